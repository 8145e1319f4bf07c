#include "lib/rule_set.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "util/interruptible_sort.hpp"

namespace tallowmere {
namespace {

// The stable sort's result when no value is NaN, the rule order then being
// a strict weak order: the rules by that order, rules alike on every key
// by their position in the array. Keys are sorted, not rules: a key holds
// what the order reads first (the value, the polarity, the first two
// antecedent items, the antecedent's length, the consequent), so that only
// antecedents alike in more than two items send a comparison to the rules
// themselves; then each rule is moved once.
struct Key {
    double value;
    std::uint64_t first, second;  // antecedent items 0 and 1, where present
    std::uint64_t length;
    std::uint64_t consequent;
    std::uint64_t index;
    bool is_negative;
};

std::vector<Rule> sort_by_keys(std::vector<Rule>& rules, Heartbeat* heartbeat) {
    std::vector<Key> keys(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        beat_every(heartbeat, i, std::uint64_t{1} << 16);
        const Rule& rule = rules[i];
        const std::size_t length = rule.antecedent.size();
        keys[i] = {rule.measure_value,
                   length > 0 ? rule.antecedent[0] : 0,
                   length > 1 ? rule.antecedent[1] : 0,
                   length,
                   rule.consequent,
                   i,
                   rule.is_negative};
    }
    const auto less = [&rules](const Key& a, const Key& b) {
        if (a.value != b.value) return a.value < b.value;
        if (a.is_negative != b.is_negative) return b.is_negative;
        // Antecedents: lexicographic, a prefix before the longer list.
        const std::uint64_t common = std::min<std::uint64_t>(std::min(a.length, b.length), 2);
        if (common > 0 && a.first != b.first) return a.first < b.first;
        if (common > 1 && a.second != b.second) return a.second < b.second;
        if (common == 2 && a.length > 2 && b.length > 2) {
            const int by_rule = compare_rules(rules[a.index], rules[b.index]);
            if (by_rule != 0) return by_rule < 0;
        } else {
            if (a.length != b.length) return a.length < b.length;
            if (a.consequent != b.consequent) return a.consequent < b.consequent;
        }
        return a.index < b.index;
    };
    // Positions make the order strict and total: a stable sort of the keys
    // is just the one that beats the heartbeat as it goes.
    interruptible_stable_sort(keys, less, heartbeat);
    // Each rule moves once, from wherever it lies to its place (following
    // the permutation's cycles in place instead was no faster than the
    // stable sort: every move then both reads and writes at random).
    std::vector<Rule> sorted;
    sorted.reserve(rules.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        beat_every(heartbeat, i, std::uint64_t{1} << 16);
        sorted.push_back(std::move(rules[keys[i].index]));
    }
    return sorted;
}

}  // namespace

std::vector<Rule> RuleSet::into_sorted() && {
    std::vector<Rule> rules = std::move(rules_).into_array();
    sort_rules(rules);
    return rules;
}

// The keys, their merge buffer and the sorted rules; the stable sort of
// rules (with a NaN value) needs one rule's room instead of the two keys.
std::uint64_t rule_sort_bytes_per_rule() { return 2 * sizeof(Key) + sizeof(Rule); }

void sort_rules(std::vector<Rule>& rules, Heartbeat* heartbeat) {
    // Without NaN values every correct sort by (rule order, position) gives
    // the stable sort's sequence, and a large set (all rules, q = 2**64 - 1)
    // is sorted far faster by keys.
    const bool has_nan =
        std::any_of(rules.begin(), rules.end(), [](const Rule& rule) { return std::isnan(rule.measure_value); });
    if (!has_nan) {
        rules = sort_by_keys(rules, heartbeat);
        return;
    }
    interruptible_stable_sort(rules, [](const Rule& a, const Rule& b) { return compare_rules(a, b) < 0; }, heartbeat);
}

}  // namespace tallowmere
