#pragma once
// Best-first branch and bound: always expand the queued node with the lowest
// bound, stop at the first node whose bound exceeds the current threshold
// (every node still queued is at least as bad), and queue only children whose
// bound does not exceed it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "bnb/array_heap.hpp"
#include "bnb/helper_schedule.hpp"
#include "bnb/search_limits.hpp"
#include "bnb/search_problem.hpp"
#include "bnb/solution_set.hpp"
#include "bnb/speculation.hpp"
#include "util/heap_bytes.hpp"
#include "util/prefetch_lines.hpp"
#include "util/thread_pool.hpp"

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

// A node whose own `bound` member is what the problem's bound() gives
// says so with `static constexpr bool kCarriesBound = true`: its queue
// entry is the node alone, a third smaller for a node of 32 bytes, and two
// siblings in the heap share one cache line.
template <class Node>
concept CarriesBound = requires(const Node& node) {
    requires Node::kCarriesBound;
    { node.bound } -> std::convertible_to<double>;
};

template <class Node>
struct QueueEntry {
    QueueEntry(Node queued, double bound) : node(std::move(queued)), stored_bound(bound) {}
    Node node;
    std::conditional_t<(alignof(Node) < alignof(double)), UnalignedBound, double> stored_bound;
    double bound() const { return stored_bound; }
};
template <CarriesBound Node>
struct QueueEntry<Node> {
    QueueEntry(Node queued, double) : node(std::move(queued)) {}
    Node node;
    double bound() const { return node.bound; }
};

// Reverse of the solution order: the lower bound is the greater entry, so the
// heap's top is the most promising node. Equal bounds compare equal; which
// of them leaves first is fixed by the heap's mechanics.
struct QueueEntryLessEq {
    template <class Node>
    bool operator()(const QueueEntry<Node>& a, const QueueEntry<Node>& b) const {
        return a.bound() >= b.bound();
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

// How often (in expanded nodes) the heartbeat reads the clock. A node takes
// microseconds, the clock tens of nanoseconds on the search's own thread,
// which with helpers is the one every node waits for; eight nodes apart
// the beats still come within milliseconds where nodes are slowest.
inline constexpr std::uint64_t kBeatEvery = 8;

// Guesses open at once: about the heap's top five levels (with two slots
// to spare, all the slots a speculation has). Fewer leave helpers idle once
// they have worked through them; more cost the search's thread more
// bookkeeping per node than they save, and the nodes deep in the heap are
// popped later or never.
inline constexpr std::size_t kGuessedNodes = 30;
static_assert(kGuessedNodes + 2 <= kMaxSpeculationSlots);

// A problem's expansion type, or an empty stand-in for problems without one.
template <class P>
struct ExpansionType {
    struct None {
        friend void swap(None&, None&) {}
    };
    using type = None;
};
template <ExpandableProblem P>
struct ExpansionType<P> {
    using type = typename P::Expansion;
};
template <class P>
using ExpansionOf = typename ExpansionType<P>::type;

// A threshold published by the search's thread for the threads that expand
// nodes: the latest the search has had, or an earlier one, which is never
// lower. It sits on a cache line of its own and is written only when it
// changes (rarely), so that the helpers reading it after every expansion
// neither pull away the search's own variables beside it nor make the
// search's thread fetch the line back at every pop.
class alignas(kCacheLineBytes) PublishedThreshold {
public:
    explicit PublishedThreshold(double initial) : value_(initial), last_(initial) {}
    void publish(double threshold) {
        // Compared bit for bit: a NaN threshold is published once too.
        if (std::memcmp(&threshold, &last_, sizeof threshold) == 0) return;
        last_ = threshold;
        value_.store(threshold, std::memory_order_relaxed);
    }
    double latest() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<double> value_;
    // What was last stored, read by the search's thread alone (helpers
    // only read the line, so it stays in both caches).
    double last_;
};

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
    ArrayHeap<Entry, QueueEntryLessEq, HeapStorage<Entry>> open;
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

        // With helpers, the nodes expected next are expanded ahead of time;
        // everything that depends on the order of the search (evaluating,
        // queueing) stays here, in the sequential order.
        [[maybe_unused]] HelperSchedule schedule(kHelperPolicy<P>);
        // Helpers borrowed but idle while a window is timed alone.
        [[maybe_unused]] bool helpers_idle = false;
        // Whether the team's placement has been timed.
        [[maybe_unused]] bool placement_timed = false;
        PublishedThreshold published(pruning_threshold(problem, solutions.current_threshold()));
        HelperTeam team;
        std::optional<Speculation<Node, ExpansionOf<P>>> speculation;
        [[maybe_unused]] ExpansionOf<P> expansion{};
        std::vector<std::pair<Node, double>> bounded_children;

        [[maybe_unused]] const auto helpers_wanted = [&] {
            return std::min({limits.threads - 1, schedule.helpers(), kGuessedNodes});
        };
        // Where the team's helpers run, while they are being placed.
        [[maybe_unused]] std::optional<HelperPlacement> placement;
        // The round trip timed where the helpers stay: pieces follow it, and
        // it may leave this stint's guesses not worth their hand-over.
        [[maybe_unused]] const auto placed = [&](double round_trip) {
            const bool worth = schedule.placed(round_trip);
            speculation->set_piece_scale(schedule.piece_scale());
            if (!worth && !helpers_idle && !limits.speculate_from_start) {
                helpers_idle = true;
                schedule.end_stint();
            }
        };
        [[maybe_unused]] const auto call_helpers_in = [&] {
            if constexpr (ExpandableProblem<P>) {
                ThreadPool& pool = limits.pool != nullptr ? *limits.pool : ThreadPool::shared();
                team = pool.borrow(helpers_wanted());
                stats.peak_helpers = std::max<std::uint64_t>(stats.peak_helpers, team.size());
                if (team.size() == 0) return;
                placement_timed = !limits.place_helpers;
                placement.emplace();
                speculation.emplace([&problem](const Node& n, ExpansionOf<P>& e) { problem.prepare_expansion(n, e); },
                                    [&problem, &published](const Node& n, ExpansionOf<P>& e, JoinablePieces* pieces) {
                                        expand_node(problem, n, e, published.latest(), pieces);
                                    },
                                    team, kGuessedNodes + 2);
            }
        };

        std::vector<Node> children;
        while (auto popped = open.pop()) {
            queued_heap_bytes -= heap_bytes_of(popped->node);
            const double threshold = pruning_threshold(problem, solutions.current_threshold());
            if (popped->bound() > threshold) break;
            published.publish(threshold);
            ++stats.nodes_expanded;
            if (limits.progress != nullptr) {
                *limits.progress = {stats.nodes_expanded, open.size(), kept_count_of(problem), threshold};
            }
            beat_every(limits.heartbeat, stats.nodes_expanded, kBeatEvery);

            if constexpr (ExpandableProblem<P>) {
                const Node& node = popped->node;
                if (speculation && !placement_timed) {
                    // Once the team's helpers are up: what a hand-over costs
                    // where the threads run (after moving helpers nearer,
                    // where they can be), which may leave the guesses of
                    // this stint not worth their hand-over.
                    if (const std::optional<double> round_trip = speculation->place_helpers(*placement)) {
                        placement_timed = true;
                        placed(*round_trip);
                    }
                }

                // A guess's expansion is read where a helper wrote it.
                ExpansionOf<P>* expanded = &expansion;
                if (speculation && helpers_idle) {
                    // No guesses: the idle helpers only join the pieces of
                    // a costly expansion.
                    schedule.expand_alone([&] { expanded = &speculation->take(node, expansion); });
                } else if (speculation) {
                    expanded = &speculation->take(node, expansion);
                    schedule.helped();
                } else if (limits.threads > 1) {
                    schedule.expand_alone([&] {
                        problem.prepare_expansion(node, expansion);
                        problem.expand(node, expansion, threshold);
                    });
                } else {
                    problem.prepare_expansion(node, expansion);
                    problem.expand(node, expansion, threshold);
                }
                if (const std::optional<double> value = problem.evaluate_expanded(node, *expanded)) {
                    solutions.insert(Node(node), *value);
                }
                problem.branch_expanded(node, *expanded, bounded_children);
                for (auto& [child, child_bound] : bounded_children) {
                    if (child_bound > threshold) continue;
                    push(Entry{std::move(child), child_bound});
                }
                bounded_children.clear();
                if (!speculation && limits.threads > 1 &&
                    (limits.speculate_from_start || schedule.call_in().value_or(false))) {
                    call_helpers_in();
                } else if (speculation && helpers_idle) {
                    if (const std::optional<bool> again = schedule.call_in()) {
                        // Helpers not worth their guesses stay idle while
                        // costly expansions come, sharing their pieces.
                        const bool pieces_only = !*again && !schedule.cheap_for_long();
                        helpers_idle = pieces_only;
                        // Helpers no longer worth it go back to the pool;
                        // when the search can now feed twice as many, or two
                        // more, or only half as many, the team is borrowed
                        // anew. (Not for every change: the count is a ratio
                        // of two noisy means, and a team borrowed anew
                        // starts cold, its helpers woken from the pool a
                        // good part of a millisecond late.)
                        const std::size_t wanted = helpers_wanted();
                        const std::size_t held = team.size();
                        if (!pieces_only && (!*again || wanted >= std::min(2 * held, held + 2) || 2 * wanted <= held)) {
                            speculation.reset();
                            team = HelperTeam{};
                        }
                        if (*again && !speculation) call_helpers_in();
                    }
                } else if (speculation && !limits.speculate_from_start && schedule.time_alone()) {
                    helpers_idle = true;
                }
                if (speculation && !helpers_idle) {
                    // The nodes most likely popped next: the open queue's
                    // top levels, which hold the best of it. Helpers take
                    // them lowest bound first, so they need no sorting.
                    const auto& entries = open.array();
                    speculation->anticipate(
                        std::min(entries.size(), kGuessedNodes),
                        [&entries](std::size_t place) {
                            return typename Speculation<Node, ExpansionOf<P>>::Guess{&entries[place].node,
                                                                                     entries[place].bound()};
                        },
                        open.take_changed_top());
                }
            } else {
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
            }
            if (open.size() > stats.peak_queue_size) stats.peak_queue_size = open.size();
            if (stats.nodes_expanded % kMemoryCheckInterval == 0) check_memory(false);
        }
        // The helpers stop before the problem they work on can go.
        speculation.reset();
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
