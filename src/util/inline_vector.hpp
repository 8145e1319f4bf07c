#pragma once
// A vector that keeps its first N elements inside itself and moves to the
// heap beyond: what one thread writes and another reads then lies on the
// lines of the object itself, next to each other, rather than on lines of
// its own somewhere else in the heap.

#include <cstddef>
#include <initializer_list>
#include <span>
#include <type_traits>
#include <vector>

namespace tallowmere {

template <class T, std::size_t N>
class InlineVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    InlineVector() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The heap holds the elements exactly while it is not empty.
    const T* data() const { return heap_.empty() ? inline_ : heap_.data(); }
    T* data() { return heap_.empty() ? inline_ : heap_.data(); }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    const T& operator[](std::size_t i) const { return data()[i]; }
    T& operator[](std::size_t i) { return data()[i]; }
    operator std::span<const T>() const { return {data(), size_}; }

    void clear() {
        size_ = 0;
        heap_.clear();
    }
    void push_back(const T& value) {
        if (heap_.empty() && size_ < N) {
            inline_[size_++] = value;
            return;
        }
        if (heap_.empty()) heap_.assign(inline_, inline_ + size_);
        heap_.push_back(value);
        ++size_;
    }
    void insert_back(std::initializer_list<T> values) {
        for (const T& value : values) push_back(value);
    }

private:
    std::size_t size_ = 0;
    T inline_[N];
    // Holds every element once there are more than N.
    std::vector<T> heap_;
};

}  // namespace tallowmere
