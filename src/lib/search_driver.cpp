#include "search_driver.hpp"

#include "internal_error.hpp"
#include "item_columns.hpp"
#include "log_factorial_table.hpp"
#include "rule_measures.hpp"
#include "rule_search_problem.hpp"

namespace tallowmere {

std::vector<Rule> find_rules(Transactions&& data, const RuleSearchOptions& options, bnb::SearchStats* stats) {
    // Nothing can be kept with q = 0; a solution set of capacity zero has no
    // meaningful threshold, so the search is not run at all.
    if (options.q == 0) return {};

    // k = 2**64 - 1 wraps to zero items: every index is skipped.
    const std::uint64_t n_items = options.k + 1;
    ItemColumns columns = ItemColumns::build(std::move(data), n_items);
    LogFactorialTable log_factorials(columns.n_transactions());
    const double threshold = search_threshold(options.measure_type, options.m_threshold);

    auto rule_set = std::make_shared<Guarded<RuleSet>>(options.q, threshold, true);
    RuleSearchProblem problem(std::move(columns), std::move(log_factorials), options, std::move(rule_set));

    bnb::solve_best_first(problem, options.q, threshold, stats);

    SharedRuleSet handle = problem.take_rule_set();
    require(handle != nullptr && handle.use_count() == 1, "rule set still shared after the search");
    return into_sorted_rules(std::move(*handle).into_inner());
}

}  // namespace tallowmere
