/*
 * Keeps 64-bit items in one contiguous block, reached through data(), which picks the heap buffer
 * whenever there is one and the inline array otherwise. Copies go through assign() and moves
 * through take(); push_back() and without() write in place once there is room. Clearing keeps a
 * heap buffer for reuse. Nothing here sorts or checks order, so callers must add items in
 * ascending order.
 */
#pragma once
// An ascending list of item indices stored inline up to kInline items and on
// the heap beyond. Search nodes, cache keys and rules carry itemsets; keeping
// the usual short ones inline means queueing a node allocates nothing.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <span>

namespace tallowmere {

class SmallItemset {
public:
    static constexpr std::uint32_t kInline = 6;

    SmallItemset() = default;
    SmallItemset(std::initializer_list<std::uint64_t> items) { assign(std::span(items.begin(), items.size())); }
    explicit SmallItemset(std::span<const std::uint64_t> items) { assign(items); }

    SmallItemset(const SmallItemset& other) { assign(other.items()); }
    SmallItemset& operator=(const SmallItemset& other) {
        if (this != &other) {
            // Emptied first so that growing inside assign() copies none of the old items; a heap
            // buffer that is already large enough is reused.
            size_ = 0;
            assign(other.items());
        }
        return *this;
    }
    SmallItemset(SmallItemset&& other) noexcept { take(other); }
    SmallItemset& operator=(SmallItemset&& other) noexcept {
        if (this != &other) {
            // data() prefers the heap buffer, so an old one left here would hide the items that
            // take() copies inline.
            heap_.reset();
            take(other);
        }
        return *this;
    }
    ~SmallItemset() = default;

    std::uint32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const std::uint64_t* data() const { return heap_ ? heap_.get() : inline_; }
    std::uint64_t* data() { return heap_ ? heap_.get() : inline_; }
    std::uint64_t operator[](std::size_t i) const { return data()[i]; }
    // Needs a non-empty set: at size 0 the index would wrap around.
    std::uint64_t back() const { return data()[size_ - 1]; }
    std::span<const std::uint64_t> items() const { return {data(), size_}; }
    const std::uint64_t* begin() const { return data(); }
    const std::uint64_t* end() const { return data() + size_; }

    // Bytes this itemset holds outside itself (with the allocator's header).
    std::size_t heap_bytes() const { return heap_ ? heap_capacity_ * sizeof(std::uint64_t) + 16 : 0; }

    void push_back(std::uint64_t item) {
        if (size_ == capacity()) grow(size_ + 1);
        data()[size_++] = item;
    }
    void clear() { size_ = 0; }

    // This itemset with the item at `position` left out.
    SmallItemset without(std::size_t position) const {
        SmallItemset out;
        // Room for the result alone, so seven items on the heap give six inline ones. `position`
        // must be below size(), which also rules out an empty set.
        out.reserve(size_ - 1);
        for (std::size_t i = 0; i < size_; ++i) {
            if (i != position) out.data()[out.size_++] = data()[i];
        }
        return out;
    }

    friend bool operator==(const SmallItemset& a, const SmallItemset& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    std::uint32_t capacity() const { return heap_ ? heap_capacity_ : kInline; }

    void reserve(std::uint32_t n) {
        if (n > capacity()) grow(n);
    }

    void grow(std::uint32_t needed) {
        // Doubling keeps repeated push_back() cheap: the seventh item takes the capacity from 6 to
        // max(7, 12) = 12.
        const std::uint32_t new_capacity = std::max(needed, capacity() * 2);
        std::unique_ptr<std::uint64_t[]> bigger(new std::uint64_t[new_capacity]);
        std::memcpy(bigger.get(), data(), size_ * sizeof(std::uint64_t));
        heap_ = std::move(bigger);
        heap_capacity_ = new_capacity;
    }

    void assign(std::span<const std::uint64_t> items) {
        reserve(static_cast<std::uint32_t>(items.size()));
        std::memcpy(data(), items.data(), items.size() * sizeof(std::uint64_t));
        size_ = static_cast<std::uint32_t>(items.size());
    }

    void take(SmallItemset& other) noexcept {
        size_ = other.size_;
        if (other.heap_) {
            heap_ = std::move(other.heap_);
            heap_capacity_ = other.heap_capacity_;
        } else {
            std::memcpy(inline_, other.inline_, size_ * sizeof(std::uint64_t));
        }
        // With its heap buffer gone or never there, the source falls back to its inline array and
        // can be filled again.
        other.size_ = 0;
    }

    // Left uninitialised; only the first size_ items at data() hold values.
    std::uint64_t inline_[kInline];
    std::uint32_t size_ = 0;
    std::uint32_t heap_capacity_ = 0;
    std::unique_ptr<std::uint64_t[]> heap_;
};

}  // namespace tallowmere
