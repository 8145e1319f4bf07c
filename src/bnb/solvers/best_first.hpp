#pragma once
// Best-first branch and bound: always expand the queued node with the lowest
// bound, stop at the first node whose bound exceeds the current threshold
// (every node still queued is at least as bad), and queue only children whose
// bound does not exceed it.

#include <concepts>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../array_heap.hpp"
#include "../memory_budget.hpp"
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

// What the problem itself holds in memory that grows with the search, if it
// can say; counted against the memory budget together with the open queue.
template <class P>
std::uint64_t problem_memory_bytes(const P& problem) {
    if constexpr (requires { { problem.memory_bytes() } -> std::convertible_to<std::uint64_t>; }) {
        return problem.memory_bytes();
    } else {
        return 0;
    }
}

// How often (in expanded nodes) the memory held is compared with the budget;
// the comparison also runs before the queue's storage grows.
inline constexpr std::uint64_t kMemoryCheckInterval = 1024;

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
std::vector<std::pair<typename P::Node, double>> solve_best_first(
    const P& problem, std::uint64_t max_k, double initial_threshold, SearchStats* stats = nullptr,
    std::uint64_t memory_budget = default_search_memory_budget()) {
    using Node = typename P::Node;
    using Entry = QueueEntry<Node>;

    SolutionSet<Node> solutions(max_k, initial_threshold, true);
    ArrayHeap<Entry, QueueEntryLessEq> open;
    SearchStats counted;
    // Storage that queued nodes hold outside the queue's array.
    std::uint64_t queued_heap_bytes = 0;

    // Growing the queue's storage briefly holds the old array beside one of
    // twice its size, so a growth is judged by that peak before it happens.
    const auto check_memory = [&](bool before_growth) {
        const std::uint64_t queue_bytes = static_cast<std::uint64_t>(open.capacity()) * sizeof(Entry) + queued_heap_bytes;
        const std::uint64_t held = (before_growth ? 3 * queue_bytes : queue_bytes) + problem_memory_bytes(problem);
        if (held > memory_budget) {
            throw SearchMemoryExhausted(
                "the search needs more memory than this machine can give it (" + std::to_string(open.size()) +
                " nodes queued, " + std::to_string(held >> 20) +
                " MiB needed); lower l_max, or raise min_fr or the threshold");
        }
    };
    const auto push = [&](Entry entry) {
        if (open.size() == open.capacity()) check_memory(true);
        queued_heap_bytes += heap_bytes_of(entry.node);
        open.push(std::move(entry));
        ++counted.nodes_queued;
    };

    for (Node& node : problem.initial_nodes()) {
        const double node_bound = problem.bound(node);
        push(Entry{std::move(node), node_bound, true});
    }
    counted.peak_queue_size = open.size();

    std::vector<Node> children;
    while (auto popped = open.pop()) {
        queued_heap_bytes -= heap_bytes_of(popped->node);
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
            push(Entry{std::move(child), child_bound, true});
        }
        children.clear();
        if (open.size() > counted.peak_queue_size) counted.peak_queue_size = open.size();
        if (counted.nodes_expanded % kMemoryCheckInterval == 0) check_memory(false);
    }

    if (stats != nullptr) *stats = counted;
    return std::move(solutions).into_sorted();
}

}  // namespace tallowmere::bnb
