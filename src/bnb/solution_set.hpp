#pragma once
// The solver's best max_k (node, value) pairs and the pruning threshold they
// imply: the initial threshold until the set is full, then the worst value
// kept. The heap is ordered by value alone; equal values have no tie-break.

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "../lib/guarded.hpp"
#include "array_heap.hpp"

namespace tallowmere::bnb {

template <class Node>
struct SolutionEntry {
    Node solution;
    double value;
    bool is_decreasing;
};

struct SolutionEntryLessEq {
    template <class Node>
    bool operator()(const SolutionEntry<Node>& a, const SolutionEntry<Node>& b) const {
        return a.is_decreasing ? a.value <= b.value : a.value >= b.value;
    }
};

template <class Node>
class SolutionSet {
public:
    // Reserve no more up front than a search is likely to fill; max_k may be
    // astronomically large.
    static constexpr std::uint64_t kMaxInitialReserve = 4096;

    SolutionSet(std::uint64_t max_k, double initial_threshold, bool is_decreasing)
        : max_k_(max_k), initial_threshold_(initial_threshold), is_decreasing_(is_decreasing) {
        solutions_.with_exclusive(
            [&](Heap& heap) { heap.reserve(static_cast<std::size_t>(std::min(max_k, kMaxInitialReserve))); });
    }

    std::uint64_t max_k() const { return max_k_; }
    double initial_threshold() const { return initial_threshold_; }
    bool is_decreasing() const { return is_decreasing_; }

    void insert(Node solution, double value) {
        const bool passes = is_decreasing_ ? value <= initial_threshold_ : value >= initial_threshold_;
        if (!passes) return;
        solutions_.with_exclusive([&](Heap& heap) {
            if (heap.size() < max_k_) {
                heap.push(Entry{std::move(solution), value, is_decreasing_});
                return;
            }
            // A set of capacity zero is always full and keeps nothing.
            if (heap.empty()) return;
            const double worst = heap.top().value;
            const bool better = is_decreasing_ ? value < worst : value > worst;
            if (better) {
                heap.pop();
                heap.push(Entry{std::move(solution), value, is_decreasing_});
            }
        });
    }

    // The initial threshold while the set has room (or, with max_k = 0, holds
    // nothing to compare with), else the worst value kept.
    double current_threshold() const {
        return solutions_.with_shared([&](const Heap& heap) {
            if (heap.size() < max_k_ || heap.empty()) return initial_threshold_;
            return heap.top().value;
        });
    }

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
    using Heap = ArrayHeap<Entry, SolutionEntryLessEq>;

    RwGuarded<Heap> solutions_;
    std::uint64_t max_k_;
    double initial_threshold_;
    bool is_decreasing_;
};

}  // namespace tallowmere::bnb
