#pragma once
// The solver's best max_k (node, value) pairs and the pruning threshold they
// imply: the initial threshold until the set is full, then the worst value
// kept. Lower values are better; the heap is ordered by value alone, and
// equal values have no tie-break.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "bnb/bounded_heap.hpp"
#include "util/guarded.hpp"

namespace tallowmere::bnb {

template <class Node>
struct SolutionEntry {
    Node solution;
    double value;
};

struct SolutionEntryLessEq {
    template <class Node>
    bool operator()(const SolutionEntry<Node>& a, const SolutionEntry<Node>& b) const {
        return a.value <= b.value;
    }
};

template <class Node>
class SolutionSet {
public:
    SolutionSet(std::uint64_t max_k, double initial_threshold)
        : solutions_(max_k), max_k_(max_k), initial_threshold_(initial_threshold), threshold_(initial_threshold) {}

    std::uint64_t max_k() const { return max_k_; }
    double initial_threshold() const { return initial_threshold_; }

    // Kept only if the value is within the initial threshold (a NaN value
    // never is) and the set has room or the value beats the worst kept.
    void insert(Node solution, double value) {
        if (!(value <= initial_threshold_)) return;
        // The threshold only ever falls, so a value above even a stale one
        // cannot enter; an equal one is decided under the lock.
        if (value > threshold_.load(std::memory_order_acquire)) return;
        solutions_.with_exclusive([&](Heap& heap) {
            Entry entry{std::move(solution), value};
            if (heap.admits(entry, [](const Entry& a, const Entry& top) { return a.value < top.value; })) {
                heap.add(std::move(entry));
                threshold_.store(threshold_of(heap), std::memory_order_release);
            }
        });
    }

    // The initial threshold while the set has room (or, with max_k = 0, holds
    // nothing to compare with), else the worst value kept. Stored by each
    // insert that changes the set, under its lock, so that the search reads
    // it at every pop without taking the lock.
    double current_threshold() const { return threshold_.load(std::memory_order_acquire); }

    // The kept pairs, best first; equal values in the order the heap releases
    // them, reversed.
    std::vector<std::pair<Node, double>> into_sorted() && {
        Heap heap = std::move(solutions_).into_inner();
        std::vector<std::pair<Node, double>> out;
        out.reserve(heap.size());
        while (auto entry = heap.pop()) out.emplace_back(std::move(entry->solution), entry->value);
        std::reverse(out.begin(), out.end());
        return out;
    }

private:
    using Entry = SolutionEntry<Node>;
    using Heap = BoundedHeap<Entry, SolutionEntryLessEq>;

    double threshold_of(const Heap& heap) const {
        if (!heap.full() || heap.empty()) return initial_threshold_;
        return heap.top().value;
    }

    RwGuarded<Heap> solutions_;
    std::uint64_t max_k_;
    double initial_threshold_;
    std::atomic<double> threshold_;
};

}  // namespace tallowmere::bnb
