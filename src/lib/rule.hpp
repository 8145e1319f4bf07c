#pragma once
// A dependency rule X -> A (or X -> not A) with its counts, and the order in
// which rules are ranked: value by direction, then positive before negative,
// then antecedent lexicographically, then consequent.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tallowmere {

struct Rule {
    std::vector<std::uint64_t> antecedent;  // ascending
    std::uint64_t consequent = 0;
    bool is_negative = false;
    double measure_value = 0.0;  // search scale: lower is better
    std::uint64_t frequency_x = 0;
    std::uint64_t frequency_xa = 0;  // X together with the consequent side (A or not A)
    std::uint64_t frequency_a = 0;   // the consequent side (A or not A)
};

struct RuleEntry {
    Rule rule;
    bool is_decreasing = true;
};

// Three-way comparison in the RuleEntry order: negative, zero or positive.
// A NaN value, or two equal values, leave the decision to the tie-breaks.
inline int compare_rule_entries(const RuleEntry& a, const RuleEntry& b) {
    const double va = a.rule.measure_value;
    const double vb = b.rule.measure_value;
    if (va < vb) return a.is_decreasing ? -1 : 1;
    if (va > vb) return a.is_decreasing ? 1 : -1;
    if (a.rule.is_negative != b.rule.is_negative) return a.rule.is_negative ? 1 : -1;
    const auto& xa = a.rule.antecedent;
    const auto& xb = b.rule.antecedent;
    const auto mismatch = std::mismatch(xa.begin(), xa.end(), xb.begin(), xb.end());
    if (mismatch.first != xa.end() && mismatch.second != xb.end()) return *mismatch.first < *mismatch.second ? -1 : 1;
    if (xa.size() != xb.size()) return xa.size() < xb.size() ? -1 : 1;
    if (a.rule.consequent != b.rule.consequent) return a.rule.consequent < b.rule.consequent ? -1 : 1;
    return 0;
}

}  // namespace tallowmere
