#pragma once
// The rule search as a branch-and-bound problem. A node is an ascending
// itemset Y with its support; it stands for the rules Y\{A} -> A and
// Y\{A} -> not A for every A in Y. Children extend Y by one item larger than
// its last, so every itemset is met at most once.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "lib/item_columns.hpp"
#include "lib/item_filter.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/measure_types.hpp"
#include "lib/rule_cache.hpp"
#include "lib/rule_search_options.hpp"
#include "lib/rule_set.hpp"
#include "lib/search_tuning.hpp"
#include "lib/small_itemset.hpp"
#include "util/guarded.hpp"

namespace tallowmere {

struct RuleSearchNode {
    SmallItemset itemset;  // strictly increasing, never empty
    std::uint64_t support = 0;

    std::size_t heap_bytes() const { return itemset.heap_bytes(); }
};

class RuleSearchProblem {
public:
    using Node = RuleSearchNode;

    // The problem owns the rule set that evaluate() fills: its capacity is
    // options.q and it refuses rules above `search_threshold`. The memory
    // budget bounds the roots that initial_nodes() may queue.
    RuleSearchProblem(ItemColumns columns, LogFactorialTable log_factorials, const RuleSearchOptions& options,
                      double search_threshold, std::uint64_t memory_budget, SearchTuning tuning = {});

    std::vector<Node> initial_nodes() const;
    double bound(const Node& node) const;
    std::optional<double> evaluate(const Node& node) const;
    void branch(const Node& node, std::vector<Node>& children) const;

    // What the problem holds: the columns, the rule cache and the kept rules.
    std::uint64_t heap_bytes() const;
    const RuleCache& rule_cache() const { return rule_cache_; }
    const Guarded<RuleSet>& rule_set() const { return rule_set_; }
    // Rules in the rule set now (for progress reports).
    std::uint64_t kept_count() const { return kept_count_.load(std::memory_order_relaxed); }
    // The kept rules in the rule set's heap order; the problem is spent
    // afterwards.
    std::vector<Rule> take_kept_rules() &&;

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
    bool forms_positive() const { return tallowmere::forms_positive(t_type_); }
    bool forms_negative() const { return tallowmere::forms_negative(t_type_); }
    // Items that a child may append after `after`, in ascending order.
    template <class F>
    void for_each_extension(std::uint64_t after, F&& visit) const;
    // Calls visit(item, support) for every item after `after` that co-occurs
    // with the node's rows, ascending, by counting over those rows.
    template <class F>
    void for_each_extension_by_rows(const std::uint64_t* node_bits, std::uint64_t after, F&& visit) const;
    // Counting over rows finds only items that co-occur, so it serves only
    // while items of support 0 are no children (min_fr >= 1).
    bool can_count_by_rows() const;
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
    mutable Guarded<RuleSet> rule_set_;
    mutable std::atomic<std::uint64_t> kept_count_{0};
    std::uint64_t memory_budget_;
    SearchTuning tuning_;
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
