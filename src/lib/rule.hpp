#pragma once
// A dependency rule X -> A (or X -> not A) with its counts, and the order in
// which rules are ranked: lower value first, then positive before negative,
// then antecedent lexicographically, then consequent.

#include <algorithm>
#include <cstdint>
#include <span>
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

// The keys a rule is ranked by, without owning anything: what a rule would
// be, looked at before it is made.
struct RuleKeys {
    double measure_value;
    bool is_negative;
    std::span<const std::uint64_t> antecedent;
    std::uint64_t consequent;

    static RuleKeys of(const Rule& rule) {
        return {rule.measure_value, rule.is_negative, rule.antecedent, rule.consequent};
    }
};

// Three-way comparison in the rule order: negative, zero or positive. A NaN
// value, or two equal values, leave the decision to the tie-breaks, so that
// distinct rules never compare equal.
inline int compare_rules(const RuleKeys& a, const RuleKeys& b) {
    if (a.measure_value < b.measure_value) return -1;
    if (a.measure_value > b.measure_value) return 1;
    if (a.is_negative != b.is_negative) return a.is_negative ? 1 : -1;
    const auto mismatch =
        std::mismatch(a.antecedent.begin(), a.antecedent.end(), b.antecedent.begin(), b.antecedent.end());
    if (mismatch.first != a.antecedent.end() && mismatch.second != b.antecedent.end()) {
        return *mismatch.first < *mismatch.second ? -1 : 1;
    }
    if (a.antecedent.size() != b.antecedent.size()) return a.antecedent.size() < b.antecedent.size() ? -1 : 1;
    if (a.consequent != b.consequent) return a.consequent < b.consequent ? -1 : 1;
    return 0;
}

inline int compare_rules(const Rule& a, const Rule& b) { return compare_rules(RuleKeys::of(a), RuleKeys::of(b)); }

}  // namespace tallowmere
