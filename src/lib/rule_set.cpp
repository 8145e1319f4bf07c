#include "lib/rule_set.hpp"

#include "util/interruptible_sort.hpp"

namespace tallowmere {

std::vector<Rule> RuleSet::into_sorted() && {
    std::vector<Rule> rules = std::move(rules_).into_array();
    sort_rules(rules);
    return rules;
}

void sort_rules(std::vector<Rule>& rules, Heartbeat* heartbeat) {
    interruptible_stable_sort(rules, [](const Rule& a, const Rule& b) { return compare_rules(a, b) < 0; }, heartbeat);
}

}  // namespace tallowmere
