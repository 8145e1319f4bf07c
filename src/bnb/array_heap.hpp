#pragma once
// An array-form binary max-heap with fully determined tie behaviour.
//
// Which of two equal elements leaves first decides search results, so the
// sift mechanics are fixed here rather than left to std::push_heap, whose tie
// order is unspecified. `LessEq(a, b)` is the heap's "a <= b"; it may be
// false both ways (NaN), and the mechanics below say what happens then.
//
// push: append, then move the element up while it is not <= its parent.
// pop: take out the last element; unless the heap is now empty, return the
//   root and sink the hole from the root to the bottom, choosing the right
//   child whenever left <= right, then sift the taken-out element up from
//   where the hole ended.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "util/prefetch_lines.hpp"

namespace tallowmere::bnb {

// Storage for a heap of elements whose size divides a cache line: placed so
// that the two children of a place (1 and 2, 3 and 4, ...) share one line,
// and the hole's way down to the bottom touches one line per level, not
// two. Other elements get the default alignment.
template <class T>
struct HeapStorage {
    using value_type = T;
    static constexpr bool kPaired = sizeof(T) <= kCacheLineBytes / 2 && kCacheLineBytes % sizeof(T) == 0;
    // The first element sits this far past a line's start, so that the
    // second starts the next line.
    static constexpr std::size_t kOffset = kPaired ? (kCacheLineBytes - sizeof(T)) : 0;

    HeapStorage() = default;
    template <class U>
    HeapStorage(const HeapStorage<U>&) {}

    // The offset is allocated too, so the size in bytes must leave room
    // for it.
    std::size_t max_size() const { return (std::numeric_limits<std::size_t>::max() - kOffset) / sizeof(T); }

    T* allocate(std::size_t n) {
        if constexpr (!kPaired) {
            return std::allocator<T>{}.allocate(n);
        } else {
            void* const raw = ::operator new(n * sizeof(T) + kOffset, std::align_val_t{kCacheLineBytes});
            return reinterpret_cast<T*>(static_cast<char*>(raw) + kOffset);
        }
    }
    void deallocate(T* p, std::size_t n) {
        if constexpr (!kPaired) {
            std::allocator<T>{}.deallocate(p, n);
        } else {
            ::operator delete(reinterpret_cast<char*>(p) - kOffset, std::align_val_t{kCacheLineBytes});
        }
    }
    template <class U>
    friend bool operator==(const HeapStorage&, const HeapStorage<U>&) {
        return true;
    }
};

template <class T, class LessEq, class Storage = std::allocator<T>>
class ArrayHeap {
public:
    explicit ArrayHeap(LessEq less_eq = LessEq{}) : less_eq_(std::move(less_eq)) {}

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const T& top() const { return items_.front(); }
    void reserve(std::size_t n) { items_.reserve(n); }
    std::size_t capacity() const { return items_.capacity(); }
    // The elements in array order (position 0 is the top).
    const std::vector<T, Storage>& array() const { return items_; }
    // The positions among the first kTrackedPlaces that were written or
    // emptied since the last call, as bits: a reader that keeps a copy of
    // the top of the heap updates only those.
    static constexpr std::size_t kTrackedPlaces = 64;
    std::uint64_t take_changed_top() { return std::exchange(changed_top_, 0); }
    std::vector<T, Storage> into_array() && { return std::move(items_); }

    void push(T element) {
        items_.push_back(std::move(element));
        sift_up(items_.size() - 1);
    }

    std::optional<T> pop() {
        if (items_.empty()) return std::nullopt;
        T last = std::move(items_.back());
        items_.pop_back();
        mark(items_.size());
        if (items_.empty()) return last;
        T result = std::move(items_.front());
        items_.front() = std::move(last);
        sift_down_to_bottom();
        return result;
    }

private:
    void mark(std::size_t position) {
        if (position < kTrackedPlaces) changed_top_ |= std::uint64_t{1} << position;
    }

    // Moves the element at `hole` up while it is not <= its parent.
    void sift_up(std::size_t hole) {
        T element = std::move(items_[hole]);
        while (hole > 0) {
            const std::size_t parent = (hole - 1) / 2;
            if (less_eq_(element, items_[parent])) break;
            items_[hole] = std::move(items_[parent]);
            mark(hole);
            hole = parent;
        }
        items_[hole] = std::move(element);
        mark(hole);
    }

    void sift_down_to_bottom() {
        const std::size_t end = items_.size();
        T element = std::move(items_[0]);
        std::size_t hole = 0;
        std::size_t child = 1;
        while (child + 1 < end) {
            // The hole sinks to the bottom of a heap too large for the cache:
            // ask for the next level's pair of children while comparing this one.
            const std::size_t grandchild = 2 * child + 1;
            if (grandchild + 2 < end) {
                __builtin_prefetch(items_.data() + grandchild);
                __builtin_prefetch(items_.data() + grandchild + 2);
            }
            if (less_eq_(items_[child], items_[child + 1])) ++child;
            items_[hole] = std::move(items_[child]);
            mark(hole);
            hole = child;
            child = 2 * hole + 1;
        }
        if (child == end - 1) {
            items_[hole] = std::move(items_[child]);
            mark(hole);
            hole = child;
        }
        items_[hole] = std::move(element);
        sift_up(hole);
    }

    std::vector<T, Storage> items_;
    LessEq less_eq_;
    std::uint64_t changed_top_ = ~std::uint64_t{0};
};

}  // namespace tallowmere::bnb
