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
    const std::uint64_t budget = limits.memory_budget;

    // The data become columns. k = 2**64 - 1 wraps to zero items: every
    // index is skipped.
    const std::uint64_t n_items = options.k + 1;
    const std::uint64_t data_bytes = data.heap_bytes();
    ItemColumns columns = within_stage(
        MemoryStage::item_columns, budget, [&] { return data_bytes; },
        [&] {
            return ItemColumns::build(std::move(data), n_items, budget, bits::kernels_for(tuning.kernels),
                                      limits.heartbeat);
        });

    // The search runs over the rule problem, which keeps the admitted rules.
    std::vector<Rule> rules;
    std::uint64_t rules_bytes = 0;
    {
        LogFactorialTable log_factorials(columns.n_transactions());
        const double threshold = search_threshold(options.measure_type, options.m_threshold);
        Problem problem(std::move(columns), std::move(log_factorials), options, threshold, budget, tuning);
        try {
            auto outcome =
                bnb::solve_best_first(problem, options.q, threshold, {budget, limits.heartbeat, limits.progress});
            if (stats != nullptr) *stats = outcome.stats;
        } catch (const bnb::QueueMemoryExhausted& exhausted) {
            throw MemoryShortfall(MemoryStage::search, exhausted.bytes_needed(), budget, exhausted.nodes_queued(),
                                  exhausted.ran_out());
        }
        rules_bytes = problem.rule_set().with_shared([](const RuleSet& set) { return set.heap_bytes(); });
        rules = std::move(problem).take_kept_rules();
    }

    // The kept rules, best first. The sort needs room for as many again.
    within_stage(
        MemoryStage::result, budget, [&] { return rules_bytes; },
        [&] {
            require_memory(MemoryStage::result, rules.size(), sizeof(Rule), budget, rules_bytes);
            sort_rules(rules, limits.heartbeat);
        });
    return rules;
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
