// One rule search, phase by phase: the data become item columns, the rule
// problem is assembled around them, the solver runs it, and the problem hands
// back the rules it kept.

#include "lib/search_driver.hpp"

#include <cstdint>
#include <tuple>
#include <type_traits>

#include "bnb/solvers/best_first.hpp"
#include "lib/core.hpp"
#include "lib/exact_rule_problem.hpp"
#include "lib/item_columns.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/prefix_arena.hpp"
#include "lib/rule_measures.hpp"
#include "lib/rule_search_problem.hpp"

namespace tallowmere {

namespace {

// What a search's problem leaves behind: the kept rules in the rule set's
// heap order, and what they hold.
struct KeptRules {
    std::vector<Rule> rules;
    std::uint64_t bytes = 0;
};

// Runs the solver over a `Problem` made from the columns. If the problem's
// node ids run out (IdsExhausted), the data go back to the caller through
// `columns` and `log_factorials` before the exception propagates, so that
// the search can start again with wider ids.
template <class Problem>
KeptRules solve(ItemColumns& columns, LogFactorialTable& log_factorials, const RuleSearchOptions& options,
                double threshold, const CallLimits& limits, const SearchTuning& tuning, bnb::SearchStats* stats) {
    const std::uint64_t budget = limits.memory_budget;
    Problem problem(std::move(columns), std::move(log_factorials), options, threshold, budget, tuning);
    if constexpr (requires { problem.profile_root_supports(limits.threads, limits.pool, limits.heartbeat); }) {
        problem.profile_root_supports(limits.threads, limits.pool, limits.heartbeat);
    }
    try {
        auto outcome = bnb::solve_best_first(
            problem, options.q, threshold,
            {budget, limits.heartbeat, limits.progress, limits.threads, limits.pool, tuning.speculate_from_start});
        if (stats != nullptr) *stats = outcome.stats;
    } catch (const bnb::QueueMemoryExhausted& exhausted) {
        throw MemoryShortfall(MemoryStage::search, exhausted.bytes_needed(), budget, exhausted.nodes_queued(),
                              exhausted.ran_out());
    } catch (const IdsExhausted&) {
        if constexpr (requires { std::move(problem).take_data(); }) {
            std::tie(columns, log_factorials) = std::move(problem).take_data();
        }
        throw;
    }
    KeptRules kept;
    kept.bytes = problem.rule_set().with_shared([](const RuleSet& set) { return set.heap_bytes(); });
    kept.rules = std::move(problem).take_kept_rules();
    return kept;
}

// The low-level search: 32-bit node ids halve what every queued node costs;
// a search whose data or length outgrows them runs (again) with 64-bit ids,
// to the same result.
struct LowLevelSearch {
    static KeptRules run(ItemColumns& columns, LogFactorialTable& log_factorials, const RuleSearchOptions& options,
                         double threshold, const CallLimits& limits, const SearchTuning& tuning,
                         bnb::SearchStats* stats) {
        if (tuning.node_ids == NodeIds::narrowest && RuleSearchProblem<std::uint32_t>::ids_fit(columns, options)) {
            try {
                return solve<RuleSearchProblem<std::uint32_t>>(columns, log_factorials, options, threshold, limits,
                                                               tuning, stats);
            } catch (const IdsExhausted&) {}
        }
        return solve<RuleSearchProblem<std::uint64_t>>(columns, log_factorials, options, threshold, limits, tuning,
                                                       stats);
    }
};

struct ExactSearch {
    static KeptRules run(ItemColumns& columns, LogFactorialTable& log_factorials, const RuleSearchOptions& options,
                         double threshold, const CallLimits& limits, const SearchTuning& tuning,
                         bnb::SearchStats* stats) {
        return solve<ExactRuleProblem>(columns, log_factorials, options, threshold, limits, tuning, stats);
    }
};

// Builds the columns and the log-factorial table, runs the search and sorts
// its rules; the two searches differ only in their problem.
template <class Search>
std::vector<Rule> run_search(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits,
                             const SearchTuning& tuning, bnb::SearchStats* stats) {
    // Nothing can be kept with q = 0; a solution set of capacity zero has no
    // meaningful threshold, so the search is not run at all.
    if (options.q == 0) return {};
    const std::uint64_t budget = limits.memory_budget;

    // The data become columns. k = 2**64 - 1 wraps to zero items: every
    // index is skipped.
    const std::uint64_t n_items = options.k + 1;
    const std::uint64_t data_bytes = data.heap_bytes();
    ItemColumns columns = within_stage(
        MemoryStage::item_columns, budget, [&] { return data_bytes; },
        [&] {
            return ItemColumns::build(std::move(data), n_items, budget,
                                      ColumnLayout{tuning.column_forms, tuning.row_sets, tuning.kernels},
                                      limits.heartbeat, limits.threads, limits.pool);
        });

    // The search runs over the rule problem, which keeps the admitted rules.
    KeptRules kept;
    {
        LogFactorialTable log_factorials(columns.n_transactions());
        const double threshold = search_threshold(options.measure_type, options.m_threshold);
        kept = Search::run(columns, log_factorials, options, threshold, limits, tuning, stats);
    }

    // The kept rules, best first. The sort needs room besides the rules.
    std::vector<Rule>& rules = kept.rules;
    within_stage(
        MemoryStage::result, budget, [&] { return kept.bytes; },
        [&] {
            require_memory(MemoryStage::result, rules.size(), rule_sort_bytes_per_rule(), budget, kept.bytes);
            sort_rules(rules, limits.heartbeat);
        });
    return std::move(rules);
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
    return run_search<LowLevelSearch>(std::move(data), options, limits, tuning, stats);
}

std::vector<Rule> find_rules_exact_tuned(Transactions&& data, const RuleSearchOptions& options,
                                         const CallLimits& limits, const SearchTuning& tuning,
                                         bnb::SearchStats* stats) {
    return run_search<ExactSearch>(std::move(data), options, limits, tuning, stats);
}

}  // namespace tallowmere
