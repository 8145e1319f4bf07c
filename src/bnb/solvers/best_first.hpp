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

// Helpers pay for themselves only when expanding a node takes a while: the
// search's thread guesses, hands nodes over and takes results back, about a
// microsecond's work per node. The search counts nodes in windows of
// kExpansionProbeNodes; without helpers it times its own expansions (one in
// kTimedEvery, as reading the clock costs a sizeable part of a cheap one)
// and calls helpers in once a window's mean passes kSpeculationWorthSeconds.
//
// Many searches expand their largest nodes first and turn cheap for good, so
// after kFirstHelperWindows windows with helpers the search's thread times
// one window alone again (expansions timed while helpers work would look
// costlier than they are, as each reads what another core prepared); the
// helpers sit idle meanwhile, and go back to the pool unless that window
// calls them in again. Helpers called back at once stay four times as many
// windows as the time before, which keeps the time measured alone small
// against a search that stays costly; helpers called back later, after a
// window that happened to be costly, stay kFirstHelperWindows again.
//
// A window ends early once its expansions are plainly costly: kClearlyWorth
// nodes timed at a mean of kClearlyWorthSeconds or more (each such node has
// the next one timed as well). A search whose first nodes take tens or
// hundreds of microseconds each (the roots of a search over many rows count
// their children over all of them) would otherwise expand a whole window
// alone, tens of milliseconds that helpers could have shared.
//
// A search can feed only so many helpers: its own thread still evaluates,
// queues and pops every node in order, so with h helpers a node takes at
// least that serial part S, and the expansions E keep h helpers busy only
// while h <= E / S. Windows expanded alone time both (the serial part from
// the end of one expansion to the start of the next), and a search borrows
// ceil(E / S) helpers, never more than it keeps guesses open, counted again
// whenever it times a window alone: the rest stay in the pool for other
// calls rather than spin beside a search that has nothing for them.
//
// What finally counts is the wall time per node. The window timed alone
// after a stint of helper windows is compared with the stint's last window
// (the nearest, as nodes tend to cost less as a search goes on): where the
// helpers did not make nodes come faster (nodes that each lead straight to
// the next leave them little to guess right; each hand-over costs the
// search's thread too), they rest kFirstHelperWindows windows alone, four
// times as many after each further stint that did not pay, however costly
// the expansions look. Such a stint also sends the next back to one helper;
// one that paid lets the next have twice as many as it had. The first
// window's expansions are the search's roots, over all its rows, which say
// little about how many helpers the nodes after them keep busy: called in
// by them, seven helpers made the low-level mushroom search with eight
// threads 0.65 to 0.9 times as fast as one thread.
inline constexpr std::uint64_t kExpansionProbeNodes = 256;
inline constexpr std::uint64_t kTimedEvery = 8;
inline constexpr double kSpeculationWorthSeconds = 1e-6;
inline constexpr std::uint64_t kFirstHelperWindows = 4;
inline constexpr std::uint64_t kClearlyWorth = 4;
inline constexpr double kClearlyWorthSeconds = 10 * kSpeculationWorthSeconds;

// How a search's helpers are called in, kept and judged.
struct HelperPolicy {
    // The typical expansion (timed alone) that calls helpers in, and the one
    // that keeps them at work after a stint.
    double call_in_seconds;
    double keep_seconds;
    // Whether a stint whose helpers did not make nodes come faster than a
    // window alone sends them to rest.
    bool judged;
    // The most windows of a stint between two windows timed alone.
    std::uint64_t longest_stint;
    // What the expansions of each helper beyond the first must take (0: no
    // such limit).
    double seconds_per_extra_helper;
};

// Helpers judged by wall time, as above. Every helper also costs the
// search's thread (more guesses in flight, lines that more cores take back
// and forth), so one beyond the first needs expansions of 5 us (with three
// helpers the low-level chess search ran a fifth slower than with one).
inline constexpr HelperPolicy kJudgedHelpers{kSpeculationWorthSeconds, kSpeculationWorthSeconds, true,
                                             ~std::uint64_t{0}, 5e-6};

// Judging stints by wall time needs a search whose helpers may well not pay:
// one window timed alone says little against another on a shared machine
// (neighbouring windows differ by half), a stint's first windows pay for
// the helpers' start (their caches, their buffers), and each stint cut
// short pays for that again. A problem whose expansions carry most of a
// node's work and come over compactly says so with
// `static constexpr bool kHelpersKeptWhileCostly = true`: its helpers are
// called in once expansions take half a microsecond and kept while the
// expansions timed alone after each stint (of at most 16 windows) take half
// of that, expansions timed alone varying from window to window; wall
// times are not compared.
inline constexpr HelperPolicy kKeptHelpers{0.5e-6, 0.25e-6, false, 16, 0.0};

template <class P>
inline constexpr HelperPolicy kHelperPolicy = [] {
    if constexpr (requires { P::kHelpersKeptWhileCostly; }) {
        return P::kHelpersKeptWhileCostly ? kKeptHelpers : kJudgedHelpers;
    } else {
        return kJudgedHelpers;
    }
}();

// When helpers should work, and how many: decided window by window.
class HelperSchedule {
public:
    explicit HelperSchedule(const HelperPolicy& policy = kJudgedHelpers) : policy_(policy) {}

    // A node the search's thread expands alone (or takes from idle
    // helpers).
    template <class F>
    void expand_alone(F&& expand) {
        if (serial_open_) {
            serial_.add(std::chrono::duration<double>(Clock::now() - serial_from_).count());
            serial_open_ = false;
        }
        // After a costly expansion the next is timed too: the clock costs
        // nothing beside it, and the window can end a few nodes in.
        if (nodes_++ % kTimedEvery != 0 && !last_costly_) {
            expand();
            return;
        }
        const Clock::time_point start = Clock::now();
        expand();
        serial_from_ = Clock::now();
        serial_open_ = true;
        const double lap = std::chrono::duration<double>(serial_from_ - start).count();
        expansions_.add(lap);
        last_costly_ = lap >= kClearlyWorthSeconds;
    }
    // A node expanded with helpers at work.
    void helped() {
        ++nodes_;
        serial_open_ = false;
    }

    // At the end of a window expanded alone: whether to call helpers in
    // (again, if they sit idle); nothing while the window runs.
    std::optional<bool> call_in() {
        if (expansions_.count < 2) return std::nullopt;
        const double expansion = expansions_.typical_mean();
        const bool clearly_worth =
            expansions_.count >= kClearlyWorth && serial_.count >= 2 && expansion >= kClearlyWorthSeconds;
        if (nodes_ < kExpansionProbeNodes && !clearly_worth) return std::nullopt;
        bool worth = expansion >= (just_timed_alone_ ? policy_.keep_seconds : policy_.call_in_seconds);
        if (just_timed_alone_ && policy_.judged) {
            // This window also takes the guesses the helpers finished last,
            // which favours it: helpers that lose even so did not pay.
            if (last_helped_ >= window_seconds() / static_cast<double>(nodes_)) {
                resting_windows_ = rest_windows_;
                rest_windows_ *= 4;
                judged_helpers_ = 1;
            } else {
                rest_windows_ = kFirstHelperWindows;
                judged_helpers_ = helpers_ >= kAny / 2 ? kAny : 2 * helpers_;
            }
        }
        if (resting_windows_ > 0) {
            --resting_windows_;
            worth = false;
        }
        if (worth) {
            const double serial = serial_.count < 2 ? 0.0 : serial_.typical_mean();
            helpers_ = serial > 0.0 ? static_cast<std::size_t>(std::ceil(std::min(expansion / serial, 1e6))) : kAny;
            if (policy_.seconds_per_extra_helper > 0.0) {
                helpers_ =
                    std::min(helpers_,
                             1 + static_cast<std::size_t>(std::min(expansion / policy_.seconds_per_extra_helper, 1e6)));
            }
            if (policy_.judged) helpers_ = std::min(helpers_, judged_helpers_);
        }
        next_window();
        if (worth && !just_timed_alone_) stay_windows_ = kFirstHelperWindows;
        just_timed_alone_ = false;
        return worth;
    }
    // At the end of a window with helpers: whether to time the next one
    // alone.
    bool time_alone() {
        if (nodes_ < kExpansionProbeNodes) return false;
        last_helped_ = window_seconds() / static_cast<double>(nodes_);
        next_window();
        if (++helper_windows_ < stay_windows_) return false;
        helper_windows_ = 0;
        stay_windows_ = std::min(stay_windows_ * 4, policy_.longest_stint);
        just_timed_alone_ = true;
        return true;
    }
    // How many helpers the last window that called them in can keep busy;
    // without a measurement, any number.
    std::size_t helpers() const { return helpers_; }

    static constexpr std::size_t kAny = static_cast<std::size_t>(-1);

private:
    using Clock = std::chrono::steady_clock;

    // Timed durations of one window.
    struct Laps {
        std::uint64_t count = 0;
        double seconds = 0.0;
        double longest = 0.0;
        void add(double lap) {
            seconds += lap;
            longest = std::max(longest, lap);
            ++count;
        }
        // The mean without the longest lap: a thread interrupted or
        // descheduled while it was timed makes one look tens of
        // microseconds long, which alone would call helpers in for a
        // search whose expansions are cheap, or keep them from one whose
        // own work is cheap. Needs two laps.
        double typical_mean() const { return (seconds - longest) / static_cast<double>(count - 1); }
    };

    void next_window() {
        nodes_ = 0;
        expansions_ = {};
        serial_ = {};
        serial_open_ = false;
        window_from_ = Clock::now();
    }
    double window_seconds() const { return std::chrono::duration<double>(Clock::now() - window_from_).count(); }

    std::uint64_t nodes_ = 0;
    Laps expansions_;
    Laps serial_;
    // The end of the last timed expansion, while the next has not started.
    Clock::time_point serial_from_{};
    bool serial_open_ = false;
    bool last_costly_ = false;
    std::size_t helpers_ = kAny;
    // Judged helpers: the most the next stint may have. A stint starts with
    // one and doubles after each that paid.
    std::size_t judged_helpers_ = 1;
    std::uint64_t helper_windows_ = 0;
    std::uint64_t stay_windows_ = kFirstHelperWindows;
    bool just_timed_alone_ = false;
    Clock::time_point window_from_ = Clock::now();
    // Seconds per node in the last window with helpers.
    double last_helped_ = 0.0;
    // Alone windows left before helpers may be called in again, and how
    // many the next stint that does not pay earns.
    std::uint64_t resting_windows_ = 0;
    std::uint64_t rest_windows_ = kFirstHelperWindows;
    HelperPolicy policy_;
};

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
        PublishedThreshold published(pruning_threshold(problem, solutions.current_threshold()));
        HelperTeam team;
        std::optional<Speculation<Node, ExpansionOf<P>>> speculation;
        [[maybe_unused]] ExpansionOf<P> expansion{};
        std::vector<std::pair<Node, double>> bounded_children;

        [[maybe_unused]] const auto helpers_wanted = [&] {
            return std::min({limits.threads - 1, schedule.helpers(), kGuessedNodes});
        };
        [[maybe_unused]] const auto call_helpers_in = [&] {
            if constexpr (ExpandableProblem<P>) {
                ThreadPool& pool = limits.pool != nullptr ? *limits.pool : ThreadPool::shared();
                team = pool.borrow(helpers_wanted());
                stats.peak_helpers = std::max<std::uint64_t>(stats.peak_helpers, team.size());
                if (team.size() == 0) return;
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
                // A guess's expansion is read where a helper wrote it.
                ExpansionOf<P>* expanded = &expansion;
                if (speculation && helpers_idle) {
                    // Alone: the idle helpers join none of it.
                    schedule.expand_alone([&] { expanded = &speculation->take(node, expansion, false); });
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
                        helpers_idle = false;
                        // Helpers no longer worth it go back to the pool;
                        // when the search can now feed twice as many, or two
                        // more, or only half as many, the team is borrowed
                        // anew. (Not for every change: the count is a ratio
                        // of two noisy means, and a team borrowed anew
                        // starts cold, its helpers woken from the pool a
                        // good part of a millisecond late.)
                        const std::size_t wanted = helpers_wanted();
                        const std::size_t held = team.size();
                        if (!*again || wanted >= std::min(2 * held, held + 2) || 2 * wanted <= held) {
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
