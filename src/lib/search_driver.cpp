// One rule search, phase by phase: the data become item columns, the rule
// problem is assembled around them, the solver runs it, and the problem hands
// back the rules it kept.

#include "lib/search_driver.hpp"

#include <tuple>

#include "bnb/solvers/best_first.hpp"
#include "lib/core.hpp"
#include "lib/item_columns.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/rule_measures.hpp"
#include "lib/rule_search_problem.hpp"

namespace tallowmere {
namespace {

// One search with ids of type Id. If the ids run out, the data go back to
// the caller through `columns` and `log_factorials` and IdsExhausted
// propagates, so that the search can run again with wider ids.
template <class Id>
std::vector<Rule> search_with(ItemColumns& columns, LogFactorialTable& log_factorials, const RuleSearchOptions& options,
                              double threshold, const CallLimits& limits, const SearchTuning& tuning,
                              bnb::SearchStats* stats) {
    RuleSearchProblem<Id> problem(std::move(columns), std::move(log_factorials), options, threshold,
                                  limits.memory_budget, tuning);
    try {
        auto outcome = bnb::solve_best_first(problem, options.q, threshold, {limits.memory_budget});
        if (stats != nullptr) *stats = outcome.stats;
    } catch (const bnb::QueueMemoryExhausted& exhausted) {
        throw MemoryShortfall(MemoryStage::search, exhausted.bytes_needed(), exhausted.nodes_queued());
    } catch (const IdsExhausted&) {
        std::tie(columns, log_factorials) = std::move(problem).take_data();
        throw;
    }
    return std::move(problem).take_rules();
}

}  // namespace

std::vector<Rule> find_rules(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits,
                             bnb::SearchStats* stats) {
    return find_rules_tuned(std::move(data), options, limits, SearchTuning{}, stats);
}

std::vector<Rule> find_rules_tuned(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits,
                                   const SearchTuning& tuning, bnb::SearchStats* stats) {
    // Nothing can be kept with q = 0; a solution set of capacity zero has no
    // meaningful threshold, so the search is not run at all.
    if (options.q == 0) return {};

    // k = 2**64 - 1 wraps to zero items: every index is skipped.
    const std::uint64_t n_items = options.k + 1;
    ItemColumns columns = ItemColumns::build(std::move(data), n_items, limits.memory_budget,
                                             ColumnLayout{tuning.column_forms, tuning.row_sets, tuning.kernels});
    LogFactorialTable log_factorials(columns.n_transactions());
    const double threshold = search_threshold(options.measure_type, options.m_threshold);

    // 32-bit ids halve what every queued node costs; a search whose data or
    // length outgrows them runs (again) with 64-bit ids and the same result.
    if (tuning.node_ids == NodeIds::narrowest && RuleSearchProblem<std::uint32_t>::ids_fit(columns, options)) {
        try {
            return search_with<std::uint32_t>(columns, log_factorials, options, threshold, limits, tuning, stats);
        } catch (const IdsExhausted&) {}
    }
    return search_with<std::uint64_t>(columns, log_factorials, options, threshold, limits, tuning, stats);
}

}  // namespace tallowmere
