#pragma once
// What a search may use, and what it reports about itself.
//
// Best-first search keeps every queued node, and on dense data with a large
// depth the queue (and whatever the problem caches) can outgrow the machine.
// Rather than let the operating system kill the process, the solver compares
// what the search holds with the caller's budget and gives up with
// QueueMemoryExhausted, which states the facts and leaves their wording to
// the caller. A search that stays below the budget is not affected.

#include <concepts>
#include <cstdint>
#include <limits>

#include "util/described_shortfall.hpp"
#include "util/heartbeat.hpp"
#include "util/thread_pool.hpp"

namespace tallowmere::bnb {

// Where a search stands, kept up to date by the solver for whoever reads it
// between nodes (a heartbeat's callback reporting progress).
struct SearchProgress {
    std::uint64_t nodes_expanded = 0;
    std::uint64_t nodes_queued = 0;  // waiting in the open queue now
    std::uint64_t kept = 0;          // what the problem kept, if it says (kept_count())
    double threshold = std::numeric_limits<double>::quiet_NaN();
};

struct SearchLimits {
    // Bytes the open queue, the solution set and the problem's own holdings
    // may take together.
    std::uint64_t memory_budget = std::numeric_limits<std::uint64_t>::max();
    // Beaten once per expanded node, when given.
    Heartbeat* heartbeat = nullptr;
    // Updated before every beat, when given.
    SearchProgress* progress = nullptr;
    // Threads the search may use, its own included. A problem that can
    // expand nodes apart (ExpandableProblem) has the extra ones expand the
    // nodes it expects next; results never depend on it.
    std::size_t threads = 1;
    // Where the helpers come from: the process's shared pool when null.
    ThreadPool* pool = nullptr;
    // Helpers from the first node, rather than once expansions prove costly
    // enough to pay for them; for tests.
    bool speculate_from_start = false;
    // Whether a team's helpers are timed (and moved) where they run, which
    // then decides what pays for them; tests of the schedule's own measures
    // turn it off.
    bool place_helpers = true;
};

// What a problem says it has kept so far (rules, for the rule search), for
// progress reports; 0 for problems that do not say.
template <class P>
std::uint64_t kept_count_of(const P& problem) {
    if constexpr (requires {
                      { problem.kept_count() } -> std::convertible_to<std::uint64_t>;
                  }) {
        return problem.kept_count();
    } else {
        return 0;
    }
}

// The search outgrew its budget (or an allocation failed outright while it
// ran: `ran_out`); the facts, for the caller to word.
class QueueMemoryExhausted : public DescribedShortfall {
public:
    QueueMemoryExhausted(std::uint64_t nodes_queued, std::uint64_t bytes_needed, bool ran_out = false)
        : nodes_queued_(nodes_queued), bytes_needed_(bytes_needed), ran_out_(ran_out) {}
    const char* what() const noexcept override { return "the search outgrew its memory budget"; }
    std::uint64_t nodes_queued() const { return nodes_queued_; }
    // What the search needed (or held, when it ran out).
    std::uint64_t bytes_needed() const { return bytes_needed_; }
    bool ran_out() const { return ran_out_; }

private:
    std::uint64_t nodes_queued_;
    std::uint64_t bytes_needed_;
    bool ran_out_;
};

// Counters for benchmarks and tests; they do not steer the search.
struct SearchStats {
    std::uint64_t nodes_expanded = 0;
    std::uint64_t nodes_queued = 0;
    std::uint64_t peak_queue_size = 0;
    // The most bytes the queue's storage and what queued nodes hold outside
    // it took at once.
    std::uint64_t peak_queue_bytes = 0;
    // The most helper threads the search had at once.
    std::uint64_t peak_helpers = 0;
};

}  // namespace tallowmere::bnb
