#include "lib/rule_set.hpp"

#include <algorithm>

namespace tallowmere {

std::vector<Rule> RuleSet::into_sorted() && {
    std::vector<Rule> rules = std::move(rules_).into_array();
    std::stable_sort(rules.begin(), rules.end(), [](const Rule& a, const Rule& b) { return compare_rules(a, b) < 0; });
    return rules;
}

}  // namespace tallowmere
