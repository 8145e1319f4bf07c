// The best-first solver on a scripted toy problem: every node's bound, value
// and children are given by a table, and the problem logs which nodes were
// evaluated and branched.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bnb/search_problem.hpp"
#include "bnb/solvers/best_first.hpp"
#include "harness.hpp"
#include "util/internal_error.hpp"
#include "util/thread_pool.hpp"

using tallowmere::bnb::SearchStats;
using tallowmere::bnb::solve_best_first;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct ToyNode {
    int id = 0;
    std::vector<int> path;  // owned storage, so a shallow copy would show
};

struct Script {
    double bound;
    std::optional<double> value;
    std::vector<int> children;
};

class ToyProblem {
public:
    using Node = ToyNode;

    ToyProblem(std::vector<int> roots, std::map<int, Script> script)
        : roots_(std::move(roots)), script_(std::move(script)) {}

    std::vector<Node> initial_nodes() const {
        std::vector<Node> nodes;
        for (int id : roots_) nodes.push_back(Node{id, {id}});
        return nodes;
    }
    double bound(const Node& node) const { return script_.at(node.id).bound; }
    std::optional<double> evaluate(const Node& node) const {
        log_ += "E" + std::to_string(node.id) + " ";
        return script_.at(node.id).value;
    }
    void branch(const Node& node, std::vector<Node>& children) const {
        log_ += "B" + std::to_string(node.id) + " ";
        children.clear();
        for (int id : script_.at(node.id).children) {
            Node child{id, node.path};
            child.path.push_back(id);
            children.push_back(std::move(child));
        }
    }

    // "E1 B1 E2 B2 ..." in call order.
    const std::string& log() const { return log_; }
    // The evaluated nodes in order.
    std::string expanded() const {
        std::string out;
        for (std::size_t i = 0; i < log_.size(); ++i)
            if (log_[i] == 'E') {
                const std::size_t end = log_.find(' ', i);
                out += log_.substr(i + 1, end - i - 1) + " ";
            }
        return out;
    }

private:
    std::vector<int> roots_;
    std::map<int, Script> script_;
    mutable std::string log_;
};

static_assert(tallowmere::bnb::SearchProblem<ToyProblem>);

// Runs the solver; its counters go to `stats` when given.
std::vector<std::pair<ToyNode, double>> solve(const ToyProblem& problem, std::uint64_t max_k, double threshold,
                                              SearchStats* stats = nullptr, std::uint64_t budget = ~std::uint64_t{0}) {
    auto outcome = solve_best_first(problem, max_k, threshold, tallowmere::bnb::SearchLimits{budget});
    if (stats != nullptr) *stats = outcome.stats;
    return std::move(outcome.solutions);
}

std::vector<std::pair<std::vector<int>, double>> plain(std::vector<std::pair<ToyNode, double>> result) {
    std::vector<std::pair<std::vector<int>, double>> out;
    for (auto& [node, value] : result) out.emplace_back(node.path, value);
    return out;
}

}  // namespace

TEST_CASE(best_first_without_initial_nodes) {
    const ToyProblem problem({}, {});
    SearchStats stats;
    CHECK(solve(problem, 5, 0.0, &stats).empty());
    CHECK_EQ(problem.log(), std::string());
    CHECK_EQ(stats.nodes_queued, 0u);
    CHECK_EQ(stats.nodes_expanded, 0u);
}

// Initial nodes are queued whatever their bound; the first node popped above
// the threshold ends the search, and nothing is evaluated or branched after.
TEST_CASE(best_first_stop_test) {
    const ToyProblem problem({4, 1, 2, 3}, {
                                               {1, {-5.0, std::nullopt, {}}},
                                               {2, {0.0, -1.0, {5}}},  // bound equal to the threshold: expanded
                                               {3, {1.0, -9.0, {}}},   // above: the stop
                                               {4, {2.0, -9.0, {}}},
                                               {5, {0.5, -9.0, {}}},  // child above the threshold: dropped
                                           });
    SearchStats stats;
    const auto result = plain(solve(problem, 5, 0.0, &stats));
    CHECK_EQ(problem.log(), std::string("E1 B1 E2 B2 "));
    CHECK_EQ(result, (std::vector<std::pair<std::vector<int>, double>>{{{2}, -1.0}}));
    CHECK_EQ(stats.nodes_queued, 4u);
    CHECK_EQ(stats.nodes_expanded, 2u);
}

// Nodes of equal bound leave the queue in the order of the heap mechanics.
TEST_CASE(best_first_equal_bounds_follow_heap_order) {
    {
        const ToyProblem problem({1, 2, 3, 4}, {{1, {-1.0, std::nullopt, {}}},
                                                {2, {-1.0, std::nullopt, {}}},
                                                {3, {-1.0, std::nullopt, {}}},
                                                {4, {-1.0, std::nullopt, {}}}});
        solve(problem, 5, 0.0);
        CHECK_EQ(problem.expanded(), std::string("1 3 2 4 "));
    }
    {
        // Children of equal bound join a queued root of the same bound.
        const ToyProblem problem({10, 20}, {{10, {-9.0, std::nullopt, {11, 12, 13}}},
                                            {20, {-2.0, std::nullopt, {}}},
                                            {11, {-2.0, std::nullopt, {}}},
                                            {12, {-2.0, std::nullopt, {}}},
                                            {13, {-2.0, std::nullopt, {}}}});
        solve(problem, 5, 0.0);
        CHECK_EQ(problem.expanded(), std::string("10 20 12 11 13 "));
    }
    {
        // Lower bounds first, whatever the order they were queued in.
        const ToyProblem problem({1, 2, 3}, {{1, {-1.0, std::nullopt, {4}}},
                                             {2, {-3.0, std::nullopt, {5}}},
                                             {3, {-2.0, std::nullopt, {}}},
                                             {4, {-4.0, std::nullopt, {}}},
                                             {5, {-0.5, std::nullopt, {}}}});
        solve(problem, 5, 0.0);
        CHECK_EQ(problem.expanded(), std::string("2 3 1 4 5 "));
    }
}

TEST_CASE(best_first_node_without_value_is_still_branched) {
    const ToyProblem problem({1}, {{1, {-3.0, std::nullopt, {2}}}, {2, {-2.0, -2.5, {}}}});
    const auto result = plain(solve(problem, 5, 0.0));
    CHECK_EQ(problem.log(), std::string("E1 B1 E2 B2 "));
    CHECK_EQ(result, (std::vector<std::pair<std::vector<int>, double>>{{{1, 2}, -2.5}}));
}

TEST_CASE(best_first_child_filter_at_the_threshold) {
    const double t = -1.0;
    const ToyProblem problem({1}, {
                                      {1, {-3.0, std::nullopt, {2, 3, 4}}},
                                      {2, {t, std::nullopt, {}}},                     // equal: queued
                                      {3, {std::nextafter(t, kInfinity), -9.0, {}}},  // just above: dropped
                                      {4, {kNaN, std::nullopt, {}}},                  // NaN: kept
                                  });
    SearchStats stats;
    solve(problem, 5, t, &stats);
    const std::string expanded = problem.expanded();
    CHECK(expanded.find("2 ") != std::string::npos);
    CHECK(expanded.find("3 ") == std::string::npos);
    CHECK(expanded.find("4 ") != std::string::npos);
    CHECK_EQ(stats.nodes_queued, 3u);
}

// The threshold is read once per popped node, before evaluation: a child is
// filtered against that value even when evaluating its parent lowered it, and
// such a child then stops the search when it comes up.
TEST_CASE(best_first_children_filtered_against_threshold_before_evaluation) {
    const ToyProblem problem({1}, {
                                      {1, {-10.0, -5.0, {2, 3}}},
                                      {2, {-3.0, -9.0, {}}},  // between the new and the old threshold
                                      {3, {-7.0, std::nullopt, {4}}},
                                      {4, {-4.0, -9.0, {}}},  // above the lowered threshold: dropped
                                  });
    SearchStats stats;
    const auto result = plain(solve(problem, 1, 0.0, &stats));
    CHECK_EQ(problem.log(), std::string("E1 B1 E3 B3 "));
    CHECK_EQ(stats.nodes_queued, 3u);  // 1, 2 and 3; not 4
    CHECK_EQ(stats.nodes_expanded, 2u);
    CHECK_EQ(result, (std::vector<std::pair<std::vector<int>, double>>{{{1}, -5.0}}));
}

// Solutions are deep copies, kept best first, limited to max_k and to values
// at most the initial threshold; a filled set prunes later children.
TEST_CASE(best_first_collects_solutions) {
    const ToyProblem problem({1, 2}, {
                                         {1, {-10.0, -1.0, {3, 4}}},
                                         {2, {-6.0, 0.5, {}}},  // value above the initial threshold
                                         {3, {-9.0, -4.0, {5}}},
                                         {4, {-8.0, -3.0, {6, 7}}},
                                         {5, {-2.5, -2.0, {}}},  // queued early; ends the search
                                         {6, {-3.5, -3.5, {}}},
                                         {7, {-0.5, -9.0, {}}},  // above the lowered threshold: dropped
                                     });
    SearchStats stats;
    const auto result = plain(solve(problem, 2, 0.0, &stats));
    CHECK_EQ(problem.expanded(), std::string("1 3 4 2 6 "));
    CHECK_EQ(stats.nodes_queued, 6u);
    CHECK_EQ(result, (std::vector<std::pair<std::vector<int>, double>>{{{1, 3}, -4.0}, {{1, 4, 6}, -3.5}}));
}

// A search whose queue outgrows the memory budget stops with
// QueueMemoryExhausted, which tells how many nodes were queued and how much
// the search held; the same search with room to spare is not affected.
TEST_CASE(best_first_memory_ceiling) {
    // Node 1 has 4 children that all lead back to node 1: the queue only grows.
    std::map<int, Script> script{{1, {0.0, std::nullopt, {1, 1, 1, 1}}}};
    const ToyProblem endless({1}, script);
    bool stopped = false;
    try {
        solve(endless, 1, 0.0, nullptr, 1 << 20);
    } catch (const tallowmere::bnb::QueueMemoryExhausted& exhausted) {
        stopped = exhausted.nodes_queued() > 0 && exhausted.bytes_needed() > (1 << 20);
    }
    CHECK(stopped);

    std::map<int, Script> finite{{1, {0.0, -1.0, {2, 3}}}, {2, {-0.5, -2.0, {}}}, {3, {-0.2, -3.0, {}}}};
    const ToyProblem small({1}, finite);
    const ToyProblem unlimited({1}, finite);
    CHECK_EQ(plain(solve(small, 5, 0.0, nullptr, 1 << 20)), plain(solve(unlimited, 5, 0.0)));
}

namespace {

using fixtures::busy_for;

// A problem of many nodes whose expansion is split into a pure part, which
// records the thread it ran on, and an ordered part: nodes are numbers,
// children 3n+1..3n+3 up to a depth, bounds and values pseudo-random with
// many ties.
class SplitProblem {
public:
    struct Node {
        std::uint32_t id = 0;
        std::uint32_t depth = 0;
        friend bool operator==(const Node&, const Node&) = default;
    };
    struct Expansion {
        std::optional<double> value;
        std::vector<std::pair<Node, double>> children;
        std::thread::id thread;
    };

    static double score(std::uint32_t id, std::uint32_t salt) {
        return -static_cast<double>((id * 2654435761u + salt) % 13);
    }

    std::vector<Node> initial_nodes() const { return {{1, 0}, {2, 0}, {3, 0}}; }
    double bound(const Node& node) const { return score(node.id, 7) - 2.0; }
    std::optional<double> evaluate(const Node& node) const {
        log_.push_back(node.id);
        if (node.id % 4 == 0) return std::nullopt;
        return score(node.id, 11);
    }
    void branch(const Node& node, std::vector<Node>& children) const {
        children.clear();
        if (node.depth >= max_depth) return;
        for (std::uint32_t i = 1; i <= 3; ++i) children.push_back({node.id * 3 + i, node.depth + 1});
    }

    void prepare_expansion(const Node&, Expansion& expansion) const { expansion.children.clear(); }
    void expand(const Node& node, Expansion& expansion, double) const {
        if (node.id == fail_at) throw tallowmere::InternalError("a broken invariant while expanding");
        expansion.value = node.id % 4 == 0 ? std::nullopt : std::optional<double>(score(node.id, 11));
        std::vector<Node> children;
        branch(node, children);
        expansion.children.clear();
        for (const Node& child : children) expansion.children.emplace_back(child, bound(child));
        expansion.thread = std::this_thread::get_id();
        // Work worth handing to a helper: a few microseconds.
        if (costly == nullptr || costly->contains(node.id)) busy_for(expansion_cost);
        if (expansion.thread != search_thread) busy_for(helper_extra_cost);
    }
    std::optional<double> evaluate_expanded(const Node& node, Expansion& expansion) const {
        log_.push_back(node.id);
        const bool by_helper = expansion.thread != std::this_thread::get_id();
        helped_.push_back(by_helper);
        threads_.push_back(expansion.thread);
        if (ordered_costly == nullptr || ordered_costly->contains(node.id)) busy_for(ordered_cost);
        return expansion.value;
    }
    void branch_expanded(const Node&, Expansion& expansion, std::vector<std::pair<Node, double>>& children) const {
        children = expansion.children;
    }

    const std::vector<std::uint32_t>& log() const { return log_; }
    // For each node in the order evaluated: whether a helper expanded it.
    const std::vector<bool>& helped() const { return helped_; }
    std::size_t by_helpers() const {
        return static_cast<std::size_t>(std::count(helped_.begin(), helped_.end(), true));
    }
    // How many helper threads expanded nodes from the `from`-th evaluated on
    // (up to the `to`-th).
    std::size_t helper_threads_from(std::size_t from, std::size_t to = static_cast<std::size_t>(-1)) const {
        std::set<std::thread::id> seen;
        for (std::size_t i = from; i < std::min(to, helped_.size()); ++i) {
            if (helped_[i]) seen.insert(threads_[i]);
        }
        return seen.size();
    }
    // The node whose expansion fails, if any.
    std::uint32_t fail_at = 0;
    // The nodes whose expansion is costly, when not all are; the others
    // cost next to nothing.
    const std::unordered_set<std::uint32_t>* costly = nullptr;
    std::chrono::microseconds expansion_cost{5};
    // What an expansion costs on a thread other than `search_thread` on top
    // of that: helpers that only slow the search down.
    std::chrono::microseconds helper_extra_cost{0};
    std::thread::id search_thread;
    std::uint32_t max_depth = 6;
    // The search's own work for each node, beside the expansion: for every
    // node, or for the nodes of `ordered_costly` when it is set.
    std::chrono::microseconds ordered_cost{0};
    const std::unordered_set<std::uint32_t>* ordered_costly = nullptr;

private:
    mutable std::vector<std::uint32_t> log_;
    mutable std::vector<bool> helped_;
    mutable std::vector<std::thread::id> threads_;
};

static_assert(tallowmere::bnb::ExpandableProblem<SplitProblem>);

std::vector<std::pair<std::uint32_t, double>> ids(const std::vector<std::pair<SplitProblem::Node, double>>& solutions) {
    std::vector<std::pair<std::uint32_t, double>> out;
    for (const auto& [node, value] : solutions) out.emplace_back(node.id, value);
    return out;
}

// Limits for a search on up to `threads` threads, helpers from `pool`,
// with helpers from the first node or only once the schedule calls them in,
// and timed and placed where they run or judged by the policy's own
// measures alone (as wherever their cores are: some tests make expansions
// cheap for any machine's hand-over).
tallowmere::bnb::SearchLimits with_helpers(std::size_t threads, tallowmere::ThreadPool& pool, bool from_start,
                                           bool placed = true) {
    tallowmere::bnb::SearchLimits limits;
    limits.threads = threads;
    limits.pool = &pool;
    limits.speculate_from_start = from_start;
    limits.place_helpers = placed;
    return limits;
}

// Solves `problem` on two threads, the schedule calling the helper in, and
// checks that it gives what `alone` gave on one thread (`expected`), node
// for node; returns for each node whether the helper expanded it.
template <class Problem>
const std::vector<bool>& solve_beside(Problem& problem, const SplitProblem& alone,
                                      const tallowmere::bnb::SearchOutcome<SplitProblem::Node>& expected,
                                      bool placed = true) {
    tallowmere::ThreadPool pool(1);
    const auto outcome = solve_best_first(problem, 50000, 0.0, with_helpers(2, pool, false, placed));
    CHECK_EQ(ids(outcome.solutions), ids(expected.solutions));
    CHECK_EQ(problem.log(), alone.log());
    CHECK(problem.helped().size() > 20000);
    return problem.helped();
}

}  // namespace

// Helpers expand nodes ahead of the search, yet the nodes are evaluated in
// the sequential order and the solutions are the same, for any number of
// threads.
TEST_CASE(best_first_with_helpers_keeps_the_sequential_order) {
    tallowmere::ThreadPool pool(7);
    SplitProblem alone;
    const auto expected = solve_best_first(alone, 5000, 0.0);
    CHECK(alone.log().size() > 100);
    for (std::size_t threads : {2, 3, 8}) {
        CONTEXT(std::to_string(threads) + " threads");
        SplitProblem problem;
        const auto outcome = solve_best_first(problem, 5000, 0.0, with_helpers(threads, pool, true));
        CHECK_EQ(ids(outcome.solutions), ids(expected.solutions));
        CHECK_EQ(outcome.stats.nodes_expanded, expected.stats.nodes_expanded);
        CHECK_EQ(outcome.stats.nodes_queued, expected.stats.nodes_queued);
        CHECK_EQ(problem.log(), alone.log());
        CHECK(problem.by_helpers() > 0);
    }
}

namespace {

// A one-thread search of `max_depth` in which no expansion is costly: the
// order and the solutions that a search with helpers must give.
struct CheapAlone {
    explicit CheapAlone(std::uint32_t max_depth) {
        static const std::unordered_set<std::uint32_t> none;
        problem.max_depth = max_depth;
        problem.costly = &none;
        outcome = solve_best_first(problem, 50000, 0.0);
    }
    SplitProblem problem;
    tallowmere::bnb::SearchOutcome<SplitProblem::Node> outcome;
};

}  // namespace

// Helpers are called in while expansions are costly, kept on while a
// window timed without them is still costly, and let go once expansions
// turn cheap; the answer stays the sequential one.
TEST_CASE(best_first_lets_helpers_go_when_expansions_turn_cheap) {
    const CheapAlone reference(8);
    const SplitProblem& alone = reference.problem;
    const auto& expected = reference.outcome;
    // Costly: the first 2,200 nodes evaluated, whoever expands them and
    // however many guesses are expanded in vain; costly enough that helpers
    // plainly pay even under a sanitizer, whose checks make each hand-over
    // cost microseconds.
    const std::unordered_set<std::uint32_t> costly(alone.log().begin(), alone.log().begin() + 2200);
    SplitProblem problem;
    problem.max_depth = 8;
    problem.costly = &costly;
    problem.expansion_cost = std::chrono::microseconds(20);
    // By the policy's measures: on near cores a placement timed keeps
    // helpers for expansions as cheap as these cheap ones, which pays there.
    const std::vector<bool>& helped = solve_beside(problem, alone, expected, false);
    // Helpers from the second window on; after the sixth, timed alone and
    // still costly, they come back.
    CHECK(std::count(helped.begin(), helped.begin() + 1280, true) > 0);
    CHECK(std::count(helped.begin() + 1600, helped.begin() + 5000, true) > 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's checks make even a cheap expansion look costly.)
    CHECK_EQ(std::count(helped.end() - 10000, helped.end(), true), 0);
#endif
}

namespace {

// A problem whose helpers come one at a time, and are judged where
// expansions are cheap.
struct OneByOneSplitProblem : SplitProblem {
    static constexpr tallowmere::bnb::HelperPolicy kHelperPolicy = tallowmere::bnb::kKeptHelpersOneByOne;
};

}  // namespace

// Helpers whose nodes come slower than the search's thread expands them
// alone are let go, and rest longer after each stint that does not pay:
// judged helpers however costly expansions are, helpers that come one by one
// where expansions are cheap. The answer stays the sequential one.
TEST_CASE(best_first_lets_helpers_go_when_they_do_not_pay) {
    SplitProblem alone;
    alone.max_depth = 9;
    const auto expected = solve_best_first(alone, 50000, 0.0);
    const auto check = [&](auto& problem, int expansion_micros) {
        problem.max_depth = 9;
        problem.search_thread = std::this_thread::get_id();
        problem.expansion_cost = std::chrono::microseconds(expansion_micros);
        // Far slower on the helper, so that a busy machine's noise in a
        // window of a millisecond or two cannot make the helper look worth
        // it.
        problem.helper_extra_cost = std::chrono::microseconds(200);
        // Judged by the policy's measures: on far cores a placement timed
        // would keep helpers from expansions this cheap altogether.
        const std::vector<bool>& helped = solve_beside(problem, alone, expected, false);
        // Called in after the first window; after four windows, timed alone
        // and found slower, they rest four windows, then sixteen, and so on.
        // Without the rests they would be called back after every window
        // timed alone: at work in four windows of five.
        CHECK(std::count(helped.begin(), helped.begin() + 1280, true) > 0);
        std::size_t windows = 0;
        std::size_t windows_helped = 0;
        for (std::size_t from = 0; from + 256 <= helped.size(); from += 256, ++windows) {
            windows_helped += std::count(helped.begin() + from, helped.begin() + from + 256, true) > 0;
        }
        CHECK(windows_helped * 2 < windows);
    };
    {
        CONTEXT("judged helpers, expansions of 5 us");
        SplitProblem problem;
        check(problem, 5);
    }
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's checks make even a cheap expansion look costly.)
    {
        CONTEXT("helpers one by one, expansions of 1 us");
        OneByOneSplitProblem problem;
        check(problem, 1);
    }
#endif
}

namespace {

// A problem that keeps its helpers while its expansions are costly.
struct KeptSplitProblem : SplitProblem {
    static constexpr tallowmere::bnb::HelperPolicy kHelperPolicy = tallowmere::bnb::kKeptHelpers;
};

}  // namespace

// Kept helpers stay at work while expansions are costly, even where windows
// timed alone come faster, and still go once expansions turn cheap; the
// answer stays the sequential one.
TEST_CASE(best_first_keeps_helpers_while_expansions_are_costly) {
    const CheapAlone reference(9);
    const SplitProblem& alone = reference.problem;
    const auto& expected = reference.outcome;
    // Costly for the first half of the search, cheap from then on.
    const std::unordered_set<std::uint32_t> costly(alone.log().begin(), alone.log().begin() + alone.log().size() / 2);
    KeptSplitProblem problem;
    problem.max_depth = 9;
    problem.costly = &costly;
    problem.search_thread = std::this_thread::get_id();
    problem.helper_extra_cost = std::chrono::microseconds(20);
    tallowmere::ThreadPool pool(1);
    // By the policy's measures, as above.
    const auto outcome = solve_best_first(problem, 50000, 0.0, with_helpers(2, pool, false, false));
    CHECK_EQ(ids(outcome.solutions), ids(expected.solutions));
    CHECK_EQ(problem.log(), alone.log());
    const std::vector<bool>& helped = problem.helped();
    const std::size_t half = helped.size() / 2;
    std::size_t windows = 0;
    std::size_t windows_helped = 0;
    for (std::size_t from = 0; from + 256 <= half; from += 256, ++windows) {
        windows_helped += std::count(helped.begin() + from, helped.begin() + from + 256, true) > 0;
    }
    // Judged by wall time, these helpers would rest most of the time.
    CHECK(windows_helped * 4 > windows * 3);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // (A sanitizer's checks make even a cheap expansion look costly.)
    CHECK_EQ(std::count(helped.end() - 10000, helped.end(), true), 0);
#endif
}

// Windows whose typical expansion is cheap but which hold costly ones keep
// idle helpers beside the search, for those expansions' pieces; four cheap
// windows in a row without one let them go.
TEST_CASE(helper_schedule_keeps_idle_helpers_while_costly_expansions_come) {
    tallowmere::bnb::HelperSchedule schedule(tallowmere::bnb::kKeptHelpers);
    const auto window = [&](bool with_costly_one) {
        for (std::uint64_t n = 0; n < tallowmere::bnb::kExpansionProbeNodes; ++n) {
            // Node 16 is timed: one in eight is.
            schedule.expand_alone([&] {
                if (with_costly_one && n == 16) busy_for(std::chrono::microseconds(30));
            });
        }
        const std::optional<bool> worth = schedule.call_in();
        CHECK(worth.has_value() && !*worth);
        return schedule.cheap_for_long();
    };
    for (int i = 0; i < 6; ++i) CHECK(!window(true));
    CHECK(!window(false));
    CHECK(!window(false));
    CHECK(!window(false));
    CHECK(window(false));
    CHECK(!window(true));
}

// A timed placement replaces the policy's measures: helpers are worth their
// guesses where the typical expansion takes several of the round trips
// between the two cores (far cores end the stint under way, for a window
// timed alone to decide), and shared pieces grow with the round trip; a
// round trip of the scheduler's counts as one between far cores.
TEST_CASE(helper_schedule_weighs_expansions_against_the_placement) {
    const auto window = [](tallowmere::bnb::HelperSchedule& schedule) {
        for (std::uint64_t n = 0; n < tallowmere::bnb::kExpansionProbeNodes; ++n) {
            schedule.expand_alone([&] { busy_for(std::chrono::microseconds(2)); });
        }
        return schedule.call_in();
    };
    tallowmere::bnb::HelperSchedule schedule(tallowmere::bnb::kKeptHelpers);
    CHECK_EQ(schedule.piece_scale(), 1.0);
    // Expansions of 2 us call helpers in by the policy's own measure, and
    // near cores keep them.
    CHECK(window(schedule) == std::optional<bool>(true));
    CHECK(schedule.placed(100e-9));
    CHECK(!schedule.placed(1e-6));
    CHECK_EQ(schedule.piece_scale(), 1e-6 / tallowmere::bnb::kPieceRoundTrip);
    CHECK(window(schedule) == std::optional<bool>(false));
    CHECK(!schedule.placed(300e-6));
    CHECK_EQ(schedule.piece_scale(), tallowmere::bnb::kLongestRoundTrip / tallowmere::bnb::kPieceRoundTrip);
    CHECK(schedule.placed(50e-9));
    CHECK(window(schedule) == std::optional<bool>(true));
}

// A search borrows as many helpers as its own ordered work per node leaves
// busy, counted again whenever it times a window alone: one of seven beside
// ordered work that outlasts an expansion, several where expansions dwarf
// it. Its first stint has one helper, and each stint that paid lets the next
// have twice as many; the answer stays the sequential one. (The costs keep a
// wide margin: under the sanitizers the search's own work is several
// microseconds. Stints are judged by wall time, which a loaded machine can
// sway, so the searches that must grow their teams run long enough for a
// stint misjudged to be followed by another.)
TEST_CASE(best_first_borrows_the_helpers_it_can_feed) {
    tallowmere::ThreadPool pool(7);
    SplitProblem shallow;
    const auto shallow_outcome = solve_best_first(shallow, 50000, 0.0);
    SplitProblem deep;
    deep.max_depth = 7;
    const auto deep_outcome = solve_best_first(deep, 50000, 0.0);
    CHECK(shallow.log().size() > 3000);
    CHECK(deep.log().size() > 9500);
    const std::unordered_set<std::uint32_t> after_3000(deep.log().begin() + 3000, deep.log().end());
    struct Case {
        const char* name;
        int expansion_micros;
        int ordered_micros;
        const std::unordered_set<std::uint32_t>* ordered_costly;
        bool one_helper_throughout;
    };
    for (const Case& c : {Case{"40 us of ordered work per node beside 5 us expansions", 5, 40, nullptr, true},
                          Case{"no ordered work beside 60 us expansions", 60, 0, nullptr, false},
                          Case{"80 us of ordered work after the first 3,000 nodes", 20, 80, &after_3000, false}}) {
        CONTEXT(c.name);
        const bool long_search = !c.one_helper_throughout;
        const SplitProblem& alone = long_search ? deep : shallow;
        SplitProblem problem;
        problem.max_depth = alone.max_depth;
        problem.expansion_cost = std::chrono::microseconds(c.expansion_micros);
        problem.ordered_cost = std::chrono::microseconds(c.ordered_micros);
        problem.ordered_costly = c.ordered_costly;
        // Helpers counted by the policy's measures: on far cores a placement
        // timed would keep them from 5 us expansions.
        const auto outcome = solve_best_first(problem, 50000, 0.0, with_helpers(8, pool, false, false));
        CHECK_EQ(ids(outcome.solutions), ids((long_search ? deep_outcome : shallow_outcome).solutions));
        CHECK_EQ(problem.log(), alone.log());
        CHECK(problem.by_helpers() > 0);
        // The first stint, 1,024 nodes from a few nodes in, has one helper.
        CHECK_EQ(problem.helper_threads_from(0, 1000), 1u);
        if (c.one_helper_throughout) {
            CHECK_EQ(problem.helper_threads_from(0), 1u);
        } else if (c.ordered_costly == nullptr) {
            CHECK(problem.helper_threads_from(0) > 1);
        }
        // Ordered work from node 3,000 on is seen in a window timed alone
        // (at the latest after a stint of 16 windows), which leaves the
        // search one helper at most.
        if (c.ordered_costly != nullptr) CHECK(problem.helper_threads_from(9000) <= 1);
    }
}

// A failure while a helper expands a node reaches the search's thread when it
// takes that node, and the search ends with it; the helpers stop.
TEST_CASE(best_first_failure_on_a_helper_ends_the_search) {
    tallowmere::ThreadPool pool(3);
    for (std::size_t threads : {1, 2, 4}) {
        CONTEXT(std::to_string(threads) + " threads");
        SplitProblem problem;
        problem.fail_at = 200;
        CHECK_THROWS_AS(solve_best_first(problem, 5000, 0.0, with_helpers(threads, pool, true)),
                        tallowmere::InternalError);
        // The helpers are back in the pool.
        CHECK_EQ(pool.borrow(3).size(), 3u);
    }
}
