#pragma once
// A max-heap that keeps at most `capacity` elements, its top being the worst
// one kept. A newcomer is kept while there is room, or when it is strictly
// better than the top, which it then displaces. Both the solver's solution
// set and the rule set keep their best elements this way; they differ only in
// their orders and their threshold tests.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "bnb/array_heap.hpp"

namespace tallowmere::bnb {

template <class T, class LessEq>
class BoundedHeap {
public:
    // Capacity may be astronomically large (all rules are 2**64 - 1); room is
    // reserved up front only as far as a search plausibly fills it, and the
    // heap grows on demand beyond that.
    static constexpr std::uint64_t kMaxInitialReserve = 4096;

    explicit BoundedHeap(std::uint64_t capacity, LessEq less_eq = LessEq{})
        : heap_(std::move(less_eq)), capacity_(capacity) {
        heap_.reserve(static_cast<std::size_t>(std::min(capacity, kMaxInitialReserve)));
    }

    std::uint64_t capacity() const { return capacity_; }
    std::size_t size() const { return heap_.size(); }
    bool empty() const { return heap_.empty(); }
    // Full also with capacity 0, where there is no worst element to compare.
    bool full() const { return heap_.size() >= capacity_; }
    const T& top() const { return heap_.top(); }
    std::size_t reserved() const { return heap_.capacity(); }
    const std::vector<T>& array() const { return heap_.array(); }

    // Whether `element` would be kept: there is room, or `better(element,
    // top)` holds. A heap of capacity 0 keeps nothing.
    template <class Better>
    bool admits(const T& element, Better&& better) const {
        if (!full()) return true;
        if (heap_.empty()) return false;
        return better(element, heap_.top());
    }

    // Adds an element that `admits` accepted, first dropping the top when
    // the heap is full; returns the dropped element.
    std::optional<T> add(T element) {
        std::optional<T> dropped;
        if (full()) dropped = heap_.pop();
        heap_.push(std::move(element));
        return dropped;
    }

    std::optional<T> pop() { return heap_.pop(); }
    std::vector<T> into_array() && { return std::move(heap_).into_array(); }

private:
    ArrayHeap<T, LessEq> heap_;
    std::uint64_t capacity_;
};

}  // namespace tallowmere::bnb
