#include "rule_set.hpp"

namespace tallowmere {

std::vector<Rule> into_sorted_rules(RuleSet&& set) {
    std::vector<RuleEntry> entries = std::move(set).into_entries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const RuleEntry& a, const RuleEntry& b) { return compare_rule_entries(a, b) < 0; });
    std::vector<Rule> rules;
    rules.reserve(entries.size());
    for (RuleEntry& entry : entries) rules.push_back(std::move(entry.rule));
    return rules;
}

}  // namespace tallowmere
