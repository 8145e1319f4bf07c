#pragma once
// Best-first branch and bound: always expand the queued node with the lowest
// bound, stop at the first node whose bound exceeds the current threshold
// (every node still queued is at least as bad), and queue only children whose
// bound does not exceed it.

#include <cstdint>
#include <utility>
#include <vector>

#include "../array_heap.hpp"
#include "../search_problem.hpp"
#include "../solution_set.hpp"

namespace tallowmere::bnb {

template <class Node>
struct QueueEntry {
    Node node;
    double bound;
    bool is_decreasing;
};

// Reverse of the solution order: with is_decreasing the lower bound is the
// greater entry, so the heap's top is the most promising node.
struct QueueEntryLessEq {
    template <class Node>
    bool operator()(const QueueEntry<Node>& a, const QueueEntry<Node>& b) const {
        return a.is_decreasing ? a.bound >= b.bound : a.bound <= b.bound;
    }
};

// Counters for benchmarks and tests; they do not steer the search.
struct SearchStats {
    std::uint64_t nodes_expanded = 0;
    std::uint64_t nodes_queued = 0;
    std::uint64_t peak_queue_size = 0;
};

// Runs the search and returns the solution set's pairs, best first.
// `bound` is asked once per queued node: the problem guarantees that asking
// again gives the same value, so the filter and the push share one answer.
template <SearchProblem P>
std::vector<std::pair<typename P::Node, double>> solve_best_first(const P& problem, std::uint64_t max_k,
                                                                  double initial_threshold,
                                                                  SearchStats* stats = nullptr) {
    using Node = typename P::Node;
    using Entry = QueueEntry<Node>;

    SolutionSet<Node> solutions(max_k, initial_threshold, true);
    ArrayHeap<Entry, QueueEntryLessEq> open;
    SearchStats counted;

    for (Node& node : problem.initial_nodes()) {
        const double node_bound = problem.bound(node);
        open.push(Entry{std::move(node), node_bound, true});
        ++counted.nodes_queued;
    }
    counted.peak_queue_size = open.size();

    std::vector<Node> children;
    while (auto popped = open.pop()) {
        const double threshold = solutions.current_threshold();
        if (popped->bound > threshold) break;
        ++counted.nodes_expanded;

        if (const std::optional<double> value = problem.evaluate(popped->node)) {
            solutions.insert(Node(popped->node), *value);
        }
        problem.branch(popped->node, children);
        for (Node& child : children) {
            const double child_bound = problem.bound(child);
            if (child_bound > threshold) continue;
            open.push(Entry{std::move(child), child_bound, true});
            ++counted.nodes_queued;
        }
        children.clear();
        if (open.size() > counted.peak_queue_size) counted.peak_queue_size = open.size();
    }

    if (stats != nullptr) *stats = counted;
    return std::move(solutions).into_sorted();
}

}  // namespace tallowmere::bnb
