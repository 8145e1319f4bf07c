#pragma once
// The best max_k rules offered during a search: a bounded max-heap whose top
// is the worst rule kept, so a newcomer is refused after one comparison or
// displaces exactly that rule.

#include <cstdint>
#include <vector>

#include "bnb/bounded_heap.hpp"
#include "lib/rule.hpp"
#include "util/heartbeat.hpp"

namespace tallowmere {

struct RuleLessEq {
    bool operator()(const Rule& a, const Rule& b) const { return compare_rules(a, b) <= 0; }
};

class RuleSet {
public:
    RuleSet(std::uint64_t max_k, double initial_threshold) : rules_(max_k), initial_threshold_(initial_threshold) {}

    std::uint64_t max_k() const { return rules_.capacity(); }
    double initial_threshold() const { return initial_threshold_; }
    std::size_t size() const { return rules_.size(); }
    const std::vector<Rule>& heap_array() const { return rules_.array(); }

    // Whether insert() would keep a rule with these keys: most offered rules
    // are refused, and need not be made at all.
    bool would_keep(const RuleKeys& keys) const {
        if (keys.measure_value > initial_threshold_) return false;
        if (!rules_.full()) return true;
        if (rules_.empty()) return false;
        return compare_rules(keys, RuleKeys::of(rules_.top())) < 0;
    }

    // A rule above the initial threshold is refused (a NaN value is not); a
    // full set keeps a newcomer only if it is strictly better than its worst
    // rule in the rule order.
    void insert(Rule rule) {
        if (rule.measure_value > initial_threshold_) return;
        if (!rules_.admits(rule, [](const Rule& a, const Rule& top) { return compare_rules(a, top) < 0; })) return;
        antecedent_bytes_ += antecedent_bytes(rule);
        if (const auto dropped = rules_.add(std::move(rule))) antecedent_bytes_ -= antecedent_bytes(*dropped);
    }

    // No rule whose value is above this can still enter: the initial
    // threshold while the set has room, then the value of the worst rule
    // kept.
    double current_threshold() const {
        if (!rules_.full() || rules_.empty()) return initial_threshold_;
        return rules_.top().measure_value;
    }

    // Bytes held by the kept rules, their antecedents included.
    std::uint64_t heap_bytes() const { return rules_.reserved() * sizeof(Rule) + antecedent_bytes_; }

    // The kept rules in heap order, and best first (stable sort in the rule
    // order).
    std::vector<Rule> into_heap_order() && { return std::move(rules_).into_array(); }
    std::vector<Rule> into_sorted() &&;

private:
    static std::uint64_t antecedent_bytes(const Rule& rule) {
        return rule.antecedent.capacity() * sizeof(std::uint64_t);
    }

    bnb::BoundedHeap<Rule, RuleLessEq> rules_;
    double initial_threshold_;
    std::uint64_t antecedent_bytes_ = 0;
};

// Sorts rules best first: stable, in the rule order; beats `heartbeat`
// throughout.
void sort_rules(std::vector<Rule>& rules, Heartbeat* heartbeat = nullptr);
// What sort_rules takes per rule besides the rules themselves, at most.
std::uint64_t rule_sort_bytes_per_rule();

}  // namespace tallowmere
