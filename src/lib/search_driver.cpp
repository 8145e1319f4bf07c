// One rule search, phase by phase: the data become item columns, the rule
// problem is assembled around them, the solver runs it, and the problem hands
// back the rules it kept.

#include "lib/search_driver.hpp"

#include "bnb/solvers/best_first.hpp"
#include "lib/core.hpp"
#include "lib/exact_rule_problem.hpp"
#include "lib/item_columns.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/rule_measures.hpp"
#include "lib/rule_search_problem.hpp"

namespace tallowmere {

namespace {

// Builds the columns and the log-factorial table, runs the problem and takes
// its rules; the two searches differ only in their problem.
template <class Problem>
std::vector<Rule> run_search(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits,
                             const SearchTuning& tuning, bnb::SearchStats* stats) {
    // Nothing can be kept with q = 0; a solution set of capacity zero has no
    // meaningful threshold, so the search is not run at all.
    if (options.q == 0) return {};

    // k = 2**64 - 1 wraps to zero items: every index is skipped.
    const std::uint64_t n_items = options.k + 1;
    ItemColumns columns =
        ItemColumns::build(std::move(data), n_items, limits.memory_budget, bits::kernels_for(tuning.kernels));
    LogFactorialTable log_factorials(columns.n_transactions());
    const double threshold = search_threshold(options.measure_type, options.m_threshold);
    Problem problem(std::move(columns), std::move(log_factorials), options, threshold, limits.memory_budget, tuning);

    try {
        auto outcome = bnb::solve_best_first(problem, options.q, threshold, {limits.memory_budget});
        if (stats != nullptr) *stats = outcome.stats;
    } catch (const bnb::QueueMemoryExhausted& exhausted) {
        throw MemoryShortfall(MemoryStage::search, exhausted.bytes_needed(), exhausted.nodes_queued());
    }
    return std::move(problem).take_rules();
}

}  // namespace

std::vector<Rule> find_rules(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits,
                             bnb::SearchStats* stats) {
    return find_rules_tuned(std::move(data), options, limits, SearchTuning{}, stats);
}

std::vector<Rule> find_rules_exact(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits,
                                   bnb::SearchStats* stats) {
    return find_rules_exact_tuned(std::move(data), options, limits, SearchTuning{}, stats);
}

std::vector<Rule> find_rules_tuned(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits,
                                   const SearchTuning& tuning, bnb::SearchStats* stats) {
    return run_search<RuleSearchProblem>(std::move(data), options, limits, tuning, stats);
}

std::vector<Rule> find_rules_exact_tuned(Transactions&& data, const RuleSearchOptions& options,
                                         const CallLimits& limits, const SearchTuning& tuning,
                                         bnb::SearchStats* stats) {
    return run_search<ExactRuleProblem>(std::move(data), options, limits, tuning, stats);
}

}  // namespace tallowmere
