#pragma once
// Best-first branch and bound: always expand the queued node with the lowest
// bound, stop at the first node whose bound exceeds the current threshold
// (every node still queued is at least as bad), and queue only children whose
// bound does not exceed it.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "bnb/array_heap.hpp"
#include "bnb/search_limits.hpp"
#include "bnb/search_problem.hpp"
#include "bnb/solution_set.hpp"
#include "util/heap_bytes.hpp"

namespace tallowmere::bnb {

// A bound stored as two 4-byte halves. Next to a node that needs only 4-byte
// alignment it leaves no padding: a 12-byte node queues in 20 bytes, not 24.
class UnalignedBound {
public:
    UnalignedBound(double value) { std::memcpy(halves_, &value, sizeof value); }
    operator double() const {
        double value;
        std::memcpy(&value, halves_, sizeof value);
        return value;
    }

private:
    std::uint32_t halves_[2];
};

template <class Node>
struct QueueEntry {
    Node node;
    std::conditional_t<(alignof(Node) < alignof(double)), UnalignedBound, double> bound;
};

// Reverse of the solution order: the lower bound is the greater entry, so the
// heap's top is the most promising node. Equal bounds compare equal; which
// of them leaves first is fixed by the heap's mechanics.
struct QueueEntryLessEq {
    template <class Node>
    bool operator()(const QueueEntry<Node>& a, const QueueEntry<Node>& b) const {
        return a.bound >= b.bound;
    }
};

// The threshold to prune against: the solution set's, or the problem's own
// when it offers a tighter one (see SearchProblem). A NaN threshold prunes
// nothing, so a number from the other side replaces it.
template <class P>
double pruning_threshold(const P& problem, double solution_threshold) {
    if constexpr (ReportsPruningThreshold<P>) {
        const double own = problem.pruning_threshold();
        if (own < solution_threshold || solution_threshold != solution_threshold) return own;
    }
    return solution_threshold;
}

// How often (in expanded nodes) the memory held is compared with the budget;
// the comparison also runs before the queue's storage grows.
inline constexpr std::uint64_t kMemoryCheckInterval = 1024;

template <class Node>
struct SearchOutcome {
    // The solution set's pairs, best first.
    std::vector<std::pair<Node, double>> solutions;
    SearchStats stats;
};

// `bound` is asked once per queued node: the problem guarantees that asking
// again gives the same value, so the child filter and the push share one
// answer.
template <SearchProblem P>
SearchOutcome<typename P::Node> solve_best_first(const P& problem, std::uint64_t max_k, double initial_threshold,
                                                 const SearchLimits& limits = {}) {
    using Node = typename P::Node;
    using Entry = QueueEntry<Node>;

    SolutionSet<Node> solutions(max_k, initial_threshold);
    ArrayHeap<Entry, QueueEntryLessEq> open;
    SearchStats stats;
    // Storage that queued nodes hold outside the queue's array.
    std::uint64_t queued_heap_bytes = 0;

    // What the search held at the last check, for reporting a failure.
    std::uint64_t last_held = 0;
    // Growing the queue's storage briefly holds the old array beside one of
    // twice its size, so a growth is judged by that peak before it happens.
    const auto check_memory = [&](bool before_growth) {
        const std::uint64_t queue_bytes =
            static_cast<std::uint64_t>(open.capacity()) * sizeof(Entry) + queued_heap_bytes;
        const std::uint64_t problem_bytes = heap_bytes_of(problem);
        last_held = queue_bytes + problem_bytes;
        const std::uint64_t held = (before_growth ? 3 * queue_bytes : queue_bytes) + problem_bytes;
        if (held > limits.memory_budget) throw QueueMemoryExhausted(open.size(), held);
    };
    const auto push = [&](Entry entry) {
        if (open.size() == open.capacity()) check_memory(true);
        queued_heap_bytes += heap_bytes_of(entry.node);
        open.push(std::move(entry));
        ++stats.nodes_queued;
        const std::uint64_t queue_bytes =
            static_cast<std::uint64_t>(open.capacity()) * sizeof(Entry) + queued_heap_bytes;
        if (queue_bytes > stats.peak_queue_bytes) stats.peak_queue_bytes = queue_bytes;
    };

    // An allocation that fails outright (the budget is an estimate, and the
    // machine is shared) is reported with the same facts as a refusal.
    try {
        for (Node& node : problem.initial_nodes()) {
            const double node_bound = problem.bound(node);
            push(Entry{std::move(node), node_bound});
        }
        stats.peak_queue_size = open.size();

        std::vector<Node> children;
        while (auto popped = open.pop()) {
            queued_heap_bytes -= heap_bytes_of(popped->node);
            const double threshold = pruning_threshold(problem, solutions.current_threshold());
            if (popped->bound > threshold) break;
            ++stats.nodes_expanded;
            if (limits.progress != nullptr) {
                *limits.progress = {stats.nodes_expanded, open.size(), kept_count_of(problem), threshold};
            }
            beat(limits.heartbeat);

            if (const std::optional<double> value = problem.evaluate(popped->node)) {
                solutions.insert(Node(popped->node), *value);
            }
            problem.branch(popped->node, children);
            for (Node& child : children) {
                const double child_bound = problem.bound(child);
                if (child_bound > threshold) continue;
                push(Entry{std::move(child), child_bound});
            }
            children.clear();
            if (open.size() > stats.peak_queue_size) stats.peak_queue_size = open.size();
            if (stats.nodes_expanded % kMemoryCheckInterval == 0) check_memory(false);
        }
        return {std::move(solutions).into_sorted(), stats};
    } catch (const DescribedShortfall&) {
        throw;
    } catch (const std::bad_alloc&) {
        // Only plain counters here: the problem's own state may be the
        // part that failed.
        const std::uint64_t queue_bytes =
            static_cast<std::uint64_t>(open.capacity()) * sizeof(Entry) + queued_heap_bytes;
        throw QueueMemoryExhausted(open.size(), std::max(last_held, queue_bytes), true);
    }
}

}  // namespace tallowmere::bnb
