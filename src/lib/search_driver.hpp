#pragma once
// One call of find_rules_from_data: builds the item columns and the
// log-factorial table, runs the best-first search over the rule-search
// problem, and returns the kept rules best first.

#include <vector>

#include "../bnb/solvers/best_first.hpp"
#include "rule.hpp"
#include "rule_search_options.hpp"
#include "transactions.hpp"

namespace tallowmere {

// Consumes `data`. `stats`, when given, receives the solver's counters.
std::vector<Rule> find_rules(Transactions&& data, const RuleSearchOptions& options,
                             bnb::SearchStats* stats = nullptr);

}  // namespace tallowmere
