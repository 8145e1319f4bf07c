#pragma once
// The rule search as a branch-and-bound problem. A node is an ascending
// itemset Y with its support; it stands for the rules Y\{A} -> A and
// Y\{A} -> not A for every A in Y. Children extend Y by one item larger than
// its last, so every itemset is met at most once.

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <span>
#include <vector>

#include "item_columns.hpp"
#include "keyed_hash.hpp"
#include "concurrent_map.hpp"
#include "log_factorial_table.hpp"
#include "rule_search_options.hpp"
#include "rule_set.hpp"
#include "small_itemset.hpp"

namespace tallowmere {

struct RuleSearchNode {
    SmallItemset itemset;  // strictly increasing, never empty
    std::uint64_t support = 0;

    std::size_t heap_bytes() const { return itemset.heap_bytes(); }
};

// An admitted rule in the cache: its whole itemset (antecedent and
// consequent, ascending), the consequent and the polarity.
struct RuleCacheKey {
    SmallItemset itemset;
    std::uint64_t consequent = 0;
    bool is_negative = false;

    friend bool operator==(const RuleCacheKey& a, const RuleCacheKey& b) {
        return a.consequent == b.consequent && a.is_negative == b.is_negative && a.itemset == b.itemset;
    }
    std::size_t heap_bytes() const { return itemset.heap_bytes(); }
};

struct RuleCacheKeyHasher {
    std::uint64_t k0, k1;
    RuleCacheKeyHasher(std::uint64_t key0, std::uint64_t key1) : k0(key0), k1(key1) {}
    std::uint64_t operator()(const RuleCacheKey& key) const {
        SipHasher13 h(k0, k1);
        h.write_u64(key.itemset.size());
        for (std::uint64_t item : key.itemset) h.write_u64(item);
        h.write_u64(key.consequent);
        h.write_u64(key.is_negative ? 1 : 0);
        return h.finish();
    }
};

using RuleCache = ConcurrentMap<RuleCacheKey, double, RuleCacheKeyHasher>;

// Sorted, de-duplicated copy of an option list for logarithmic membership
// tests; membership is all the search asks of these lists.
class ItemFilter {
public:
    ItemFilter() = default;
    explicit ItemFilter(const std::optional<ItemList>& items);
    bool present() const { return present_; }
    bool contains(std::uint64_t item) const;

private:
    bool present_ = false;
    ItemList items_;
};

class RuleSearchProblem {
public:
    using Node = RuleSearchNode;

    RuleSearchProblem(ItemColumns columns, LogFactorialTable log_factorials, const RuleSearchOptions& options,
                      SharedRuleSet rule_set);

    std::vector<Node> initial_nodes() const;
    double bound(const Node& node) const;
    std::optional<double> evaluate(const Node& node) const;
    void branch(const Node& node, std::vector<Node>& children) const;

    // What grows with the search: the rule cache and the kept rules.
    std::uint64_t memory_bytes() const;
    const RuleCache& rule_cache() const { return rule_cache_; }
    // Hands the rule set's handle back to the caller (after the search).
    SharedRuleSet take_rule_set() { return std::move(rule_set_); }

private:
    // The best attainable value over both polarities for one support group.
    struct GroupValue {
        double value;
        std::size_t group;
    };
    // For one node support: the lowest group values, ascending. A node can
    // leave at most |Y| groups without a candidate consequent, so the first
    // |Y| + 1 entries always contain its bound.
    using BoundProfile = std::vector<GroupValue>;

    double best_for_group(std::uint64_t support, const SupportGroup& group) const;
    double bound_over_all_groups(const Node& node) const;
    const BoundProfile& bound_profile(std::uint64_t support) const;
    BoundProfile make_bound_profile(std::uint64_t support) const;
    // Whether every item of the group lies in the node's itemset.
    bool group_exhausted(const SupportGroup& group, const Node& node) const;

    // Scores one polarity of one rule and, when admitted, records it.
    void offer_rule(const Node& node, std::size_t consequent_position, std::span<const std::uint64_t> antecedent,
                    bool is_negative, std::uint64_t f_xa, std::uint64_t f_x, std::uint64_t f_a, double& best) const;
    bool forbidden_by_constraint(std::span<const std::uint64_t> antecedent, std::uint64_t consequent) const;
    bool forms_positive() const { return t_type_ == 1 || t_type_ == 3; }
    bool forms_negative() const { return t_type_ == 2 || t_type_ == 3; }
    // Items that a child may append after `after`, in ascending order.
    template <class F>
    void for_each_extension(std::uint64_t after, F&& visit) const;
    // Calls visit(item, support) for every item after `after` that co-occurs
    // with the node's rows, ascending, by counting over those rows.
    template <class F>
    void for_each_extension_by_rows(const std::uint64_t* node_bits, std::uint64_t after, F&& visit) const;
    // Whether counting over the node's rows is cheaper than one column AND
    // per candidate item.
    bool rows_are_cheaper(std::uint64_t node_support, std::uint64_t after) const;

    ItemColumns columns_;
    LogFactorialTable log_factorials_;
    ItemFilter required_consequents_;
    ItemFilter excluded_consequents_;
    ItemFilter excluded_attributes_;
    bool has_constraints_ = false;
    ItemPairList constraints_;  // sorted
    ItemFilter consequent_only_;
    mutable RuleCache rule_cache_;
    SharedRuleSet rule_set_;
    std::uint64_t l_max_;
    std::uint64_t min_fr_;
    double min_cf_;
    std::uint8_t t_type_;
    std::uint8_t measure_type_;
    // Distinct item supports (absent items included) with how many items
    // share each: the bound only needs each distinct value once.
    std::vector<SupportGroup> support_groups_;
    // eligible_from_[s]: present items at slot s or later with support >=
    // min_fr, the candidates a column-wise branch would test.
    std::vector<std::uint64_t> eligible_from_;
    // How many group values a profile keeps.
    std::size_t profile_length_;
    mutable std::mutex profiles_mutex_;
    // Node-based: references to profiles stay valid while others are added.
    mutable std::unordered_map<std::uint64_t, BoundProfile> profiles_;
};

}  // namespace tallowmere
