#pragma once
// The rule searches with the switches that force each of their exact paths;
// the public find_rules and find_rules_exact run them untuned. Tests use it to show that every path
// gives the same rules and the same node counts.

#include <vector>

#include "lib/core.hpp"
#include "lib/search_tuning.hpp"

namespace tallowmere {

std::vector<Rule> find_rules_tuned(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits,
                                   const SearchTuning& tuning, bnb::SearchStats* stats = nullptr);

std::vector<Rule> find_rules_exact_tuned(Transactions&& data, const RuleSearchOptions& options,
                                         const CallLimits& limits, const SearchTuning& tuning,
                                         bnb::SearchStats* stats = nullptr);

}  // namespace tallowmere
