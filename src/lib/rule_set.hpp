#pragma once
// The best max_k rules offered during a search: a bounded max-heap whose top
// is the worst rule kept, so a newcomer is refused after one comparison or
// displaces exactly that rule.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "../bnb/array_heap.hpp"
#include "guarded.hpp"
#include "rule.hpp"

namespace tallowmere {

struct RuleEntryLessEq {
    bool operator()(const RuleEntry& a, const RuleEntry& b) const { return compare_rule_entries(a, b) <= 0; }
};

class RuleSet {
public:
    // Room is reserved up front only as far as a search can plausibly fill it;
    // q is often "all rules" (2**64 - 1), and the heap grows on demand.
    static constexpr std::uint64_t kMaxInitialReserve = 4096;

    RuleSet(std::uint64_t max_k, double initial_threshold, bool is_decreasing = true)
        : max_k_(max_k), is_decreasing_(is_decreasing), initial_threshold_(initial_threshold) {
        rules_.reserve(static_cast<std::size_t>(std::min(max_k, kMaxInitialReserve - 1) + 1));
    }

    std::uint64_t max_k() const { return max_k_; }
    bool is_decreasing() const { return is_decreasing_; }
    double initial_threshold() const { return initial_threshold_; }
    std::size_t size() const { return rules_.size(); }
    const std::vector<RuleEntry>& heap_array() const { return rules_.array(); }

    void insert(Rule rule) {
        if (rule.measure_value > initial_threshold_) return;
        RuleEntry entry{std::move(rule), true};
        if (rules_.size() < max_k_) {
            push(std::move(entry));
            return;
        }
        if (rules_.empty()) return;
        if (compare_rule_entries(entry, rules_.top()) < 0) {
            if (const auto evicted = rules_.pop()) antecedent_bytes_ -= antecedent_bytes(evicted->rule);
            push(std::move(entry));
        }
    }

    // Bytes held by the kept rules, their antecedents included.
    std::uint64_t memory_bytes() const { return rules_.capacity() * sizeof(RuleEntry) + antecedent_bytes_; }

    // The kept entries in heap array order.
    std::vector<RuleEntry> into_entries() && { return std::move(rules_).into_array(); }

private:
    static std::uint64_t antecedent_bytes(const Rule& rule) {
        return rule.antecedent.capacity() * sizeof(std::uint64_t);
    }
    void push(RuleEntry entry) {
        antecedent_bytes_ += antecedent_bytes(entry.rule);
        rules_.push(std::move(entry));
    }

    std::uint64_t antecedent_bytes_ = 0;
    std::uint64_t max_k_;
    bool is_decreasing_;
    double initial_threshold_;
    bnb::ArrayHeap<RuleEntry, RuleEntryLessEq> rules_;
};

// The rule set as the search shares it: behind a lock, through a counted handle.
using SharedRuleSet = std::shared_ptr<Guarded<RuleSet>>;

// Extraction after the search: sorts the entries best first (stable, in the
// RuleEntry order) and returns their rules.
std::vector<Rule> into_sorted_rules(RuleSet&& set);

}  // namespace tallowmere
