#pragma once
// The exact rule search as a branch-and-bound problem: the true best q
// rules under a definition that no search order enters.
//
// A candidate is (X, A, polarity): X non-empty, A not in X, |X| + 1 <=
// l_max, the itemset X + {A} has support >= min_fr and the rule has
// confidence >= min_cf; the option lists filter exactly as in the low-level
// search, and the value comes from the same measure functions. A candidate
// is admitted when its value is below 0 and below the value of every
// admitted immediate generalisation (X minus one item, same A and
// polarity); this recurses on |X| and never looks at an order. The result
// is the q admitted rules first in the rule order whose values are not
// above the search threshold.
//
// Nodes are itemsets as in the low-level search (children append an item
// after the last), and a node Z stands for every rule whose itemset X + {A}
// lies in its subtree, consequents inside Z included. Admission is decided
// on demand: checking a rule asks for the admitted values of its
// generalisations, computing and memoising those the search has not reached.
// Every admitted rule goes to the rule set once, whoever finds it first, and
// the rule set's q-th value is the pruning threshold: q admitted rules at or
// below it already exist, whatever the order.

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "bnb/helper_schedule.hpp"
#include "lib/child_counter.hpp"
#include "lib/decided_rules.hpp"
#include "lib/exact_bounds.hpp"
#include "lib/item_columns.hpp"
#include "lib/item_filter.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/node_id_hash.hpp"
#include "lib/pair_support_table.hpp"
#include "lib/prefix_arena.hpp"
#include "lib/rule_search_options.hpp"
#include "lib/rule_set.hpp"
#include "lib/search_tuning.hpp"
#include "lib/shared_rule_set.hpp"
#include "lib/small_itemset.hpp"
#include "util/inline_vector.hpp"
#include "util/joinable_pieces.hpp"
#include "util/prefetch_lines.hpp"

namespace tallowmere {

// A node is (prefix, last item, support), as in the low-level search: the
// prefix is the record of the itemset without its last item in the
// problem's arena (0 for a root), so a queued node takes 32 bytes whatever
// its length.
struct ExactRuleNode {
    std::uint64_t prefix = 0;
    std::uint64_t last = 0;
    std::uint64_t support = 0;
    // Worked out with the node's siblings when the node is made; the
    // problem's bound() (bnb::CarriesBound).
    double bound = 0.0;
    static constexpr bool kCarriesBound = true;

    // An itemset is met once per search, under one prefix record: the two
    // ids tell nodes apart.
    friend bool operator==(const ExactRuleNode& a, const ExactRuleNode& b) {
        return a.prefix == b.prefix && a.last == b.last;
    }
};

}  // namespace tallowmere

template <>
struct std::hash<tallowmere::ExactRuleNode> {
    std::size_t operator()(const tallowmere::ExactRuleNode& node) const noexcept {
        return tallowmere::mix_node_ids(node.prefix, node.last);
    }
};

namespace tallowmere {

class ExactRuleProblem {
public:
    using Node = ExactRuleNode;
    // An expansion values all of a node's rules, Fisher's tails included,
    // and its children, and comes over compactly: helpers pay wherever
    // expansions cost half a microsecond.
    static constexpr bnb::HelperPolicy kHelperPolicy = bnb::kKeptHelpers;

    // The rule set keeps options.q rules not above `search_threshold`. The
    // memory budget bounds the roots that initial_nodes() may queue.
    ExactRuleProblem(ItemColumns columns, LogFactorialTable log_factorials, const RuleSearchOptions& options,
                     double search_threshold, std::uint64_t memory_budget, SearchTuning tuning = {});

    std::vector<Node> initial_nodes() const;
    double bound(const Node& node) const { return node.bound; }
    // Decides every rule of the node (from the memo where an earlier
    // generalisation check already did); returns the lowest admitted value.
    std::optional<double> evaluate(const Node& node) const;
    void branch(const Node& node, std::vector<Node>& children) const;

    // What a node's own rules are worth before admission: for each
    // consequent position, the antecedent's support and, by polarity, the
    // rule's value where it passes the confidence test and is below 0
    // (+inf otherwise). Pure: it reads the data and the options only.
    struct OwnRules {
        static constexpr std::uint64_t kFiltered = ~std::uint64_t{0};
        // Kept inside the expansion for itemsets of up to kInlineItems
        // items: the search's thread reads them where a helper wrote them.
        static constexpr std::size_t kInlineItems = 8;
        InlineVector<std::uint64_t, kInlineItems> f_x;  // kFiltered: the option filters leave no rule here
        InlineVector<double, 2 * kInlineItems> values;  // 2 per position: positive, negative
        // The records of the itemset's subsets that the values read
        // (find_subsets), for admission to read again: one not found then
        // may have been made since, and is looked up anew.
        DecidedRules::Records subsets;
        // The itemset's own record, where it had one when valued (and the
        // measure sums Fisher's tail): its rules decided by then, as the
        // generalisations of larger itemsets' rules, are not valued again.
        // Null: admission looks it up.
        DecidedRules::Record decided = nullptr;
    };

    // A support not counted (what OwnRules::f_x holds where the option
    // filters leave a position without rules, too).
    static constexpr std::uint64_t kUnknownSupport = OwnRules::kFiltered;

    // The expansion in two parts (bnb::ExpandableProblem). Counting and
    // bounding a node's children and valuing its own rules are pure and may
    // run on a helper thread ahead of time. Admission stays on the search's
    // thread: a rule enters the rule set when it is first decided, and the
    // pruning threshold (the rule set's) must fall in the sequential order
    // for the search to visit the same nodes.
    struct Expansion {
        // Prepared on the search's thread (the arena grows there): the
        // node's itemset, and the support of its prefix (the itemset
        // without its last item), recorded when the prefix was expanded.
        SmallItemset itemset;
        std::uint64_t prefix_support = kUnknownSupport;
        std::vector<Node> children;  // their prefix not yet set
        // Whether the node had children before any were left out: it
        // becomes their prefix record either way, so that the arena grows
        // the same whoever expanded it.
        bool had_children = false;
        OwnRules own;
        // Asks for every line of the expansion at once: the search's thread
        // reads it where a helper wrote it.
        void prefetch() const {
            prefetch_lines(children.data(), children.size() * sizeof(Node));
            prefetch_lines(this, sizeof *this);
        }
    };
    void prepare_expansion(const Node& node, Expansion& expansion) const;
    // Keeps the children whose bound is not above `threshold` (a NaN keeps
    // all). With `pieces`, counting many children is shared with the
    // threads that join them.
    void expand(const Node& node, Expansion& expansion, double threshold, JoinablePieces* pieces = nullptr) const;
    std::optional<double> evaluate_expanded(const Node& node, Expansion& expansion) const {
        return admit_own_rules(expansion.itemset, node.support, expansion.own);
    }
    void branch_expanded(const Node& node, Expansion& expansion, std::vector<std::pair<Node, double>>& children) const;

    // Decides every rule of an itemset of the given support: evaluate()
    // without the node, so that tests can decide itemsets in any order on a
    // problem of their own.
    std::optional<double> evaluate_itemset(const SmallItemset& items, std::uint64_t support) const;
    // A node's items, ascending (for tests).
    SmallItemset itemset_of(const Node& node) const;
    // Whether a rule of value at least `floor`, whose generalisations
    // read_generalisations() gave, is settled without its value (see
    // rule_value).
    static bool settled_below(std::span<const double> generalisations, double floor, double matters_up_to);
    // The rule set's threshold: falls as admitted rules fill it.
    double pruning_threshold() const { return rule_set_.threshold(); }

    std::uint64_t heap_bytes() const;
    // What a node's parent tells about the consequents inside the node that
    // come from the parent, the same for all of its children.
    struct ParentFacts {
        std::vector<std::uint64_t> supports;      // of the parent's items
        std::vector<std::uint64_t> others_least;  // least support of the others
        std::vector<bool> allowed;                // passes the filters as consequent
        bool has_consequent_only = false;
    };
    // The admitted values decided so far (+inf: not admitted), by rule.
    const DecidedRules& admitted_values() const { return admitted_; }
    const SharedRuleSet& rule_set() const { return rule_set_; }
    // Rules in the rule set now (for progress reports).
    std::uint64_t kept_count() const { return rule_set_.size(); }
    // The kept rules in the rule set's heap order; the problem is spent
    // afterwards.
    std::vector<Rule> take_kept_rules() &&;

private:
    // Bounds of `nodes`, siblings made from one parent (or the roots), in
    // ascending order of their last item.
    void bound_siblings(const SmallItemset& parent_items, std::uint64_t parent_support, std::vector<Node>& nodes) const;
    // Children of the itemset `items` (support `support`), bounded; their
    // prefix is left for the caller to set.
    void children_of(const SmallItemset& items, std::uint64_t support, std::vector<Node>& children,
                     JoinablePieces* pieces = nullptr) const;
    void describe_parent(const SmallItemset& parent, ParentFacts& facts) const;
    double own_consequent_bound(const SmallItemset& parent_items, std::uint64_t parent_support, const Node& node,
                                const ParentFacts& parent) const;

    bool may_be_consequent(std::uint64_t item) const;
    // The option filters of one consequent of an itemset, apart from
    // may_be_consequent: the antecedent holds no consequent-only item and
    // no item that a constraint forbids with this consequent.
    bool antecedent_allowed(const SmallItemset& itemset, std::size_t consequent_position) const;
    // The same for an antecedent given apart from its consequent.
    bool antecedent_allows(const SmallItemset& antecedent, std::uint64_t consequent) const;
    // Whether `item` may stand in the antecedent of a rule with `consequent`.
    bool may_precede(std::uint64_t item, std::uint64_t consequent) const;
    bool contains_consequent_only(const SmallItemset& itemset) const;

    // The value of one rule of `itemset` (support f_w, antecedent support
    // f_x) that passed the option filters, if it passes the confidence test
    // and is below 0; +inf otherwise. Pure.
    //
    // Also +inf, without summing Fisher's tail, where a floor of the value
    // settles what deciding the rule gives (settled_below): decided with
    // +inf, a rule is decided at once, while decided with a value it first
    // decides its generalisations in order, which may enter the rule set.
    // So the floor may stand in for the value only where deciding the rule
    // would read decided generalisations alone, up to one at or below the
    // floor (then the rule is not admitted either way), or through all of
    // them when the floor is above `matters_up_to` (a rule of an itemset of
    // l_max items there is nobody's generalisation and cannot change the
    // search). Decided values never change, so a helper may read them.
    // `subsets`: the itemset's DecidedRules::find_subsets(), found once for
    // all rules of the itemset.
    double rule_value(const SmallItemset& itemset, std::size_t consequent_position, bool is_negative, std::uint64_t f_w,
                      std::uint64_t f_x, std::span<const DecidedRules::Record> subsets,
                      double matters_up_to = std::numeric_limits<double>::infinity()) const;
    // The records of the itemset's subsets one item smaller, where its
    // rules' generalisations are, for rule_value: none where it reads none
    // (two items or fewer, or a measure that sums no Fisher's tail). With
    // `own`, the itemset's own record too, where the measure sums the tail
    // (left as it was otherwise).
    void find_subsets(const SmallItemset& itemset, DecidedRules::Records& subsets,
                      DecidedRules::Record* own = nullptr) const;
    // The node's own rules valued (OwnRules); `threshold` is one the search
    // has had (+inf: none). `prefix_support`: the support of `items`
    // without its last item, where known.
    void value_own_rules(const SmallItemset& items, std::uint64_t support, double threshold, OwnRules& own,
                         std::uint64_t prefix_support = kUnknownSupport) const;
    // Decides every own rule of `items` from their values: evaluate()'s
    // admission.
    std::optional<double> admit_own_rules(const SmallItemset& items, std::uint64_t support, const OwnRules& own) const;
    // The admitted value of a rule worth `value` (from rule_value): +inf
    // unless it is below every admitted generalisation's. `subsets`, where
    // given, are the itemset's find_subsets(), and `subset_supports` the
    // supports of the itemset without each of its items (OwnRules::f_x).
    double decide(const SmallItemset& itemset, std::size_t consequent_position, bool is_negative, double value,
                  std::span<const DecidedRules::Record> subsets = {},
                  std::span<const std::uint64_t> subset_supports = {}) const;
    // decide() through the memo, for rules that may be a generalisation;
    // `record` is the itemset's DecidedRules::record_for().
    double memoised(const SmallItemset& itemset, std::size_t consequent_position, bool is_negative, double value,
                    std::uint64_t f_w, std::uint64_t f_x, DecidedRules::Record record,
                    std::span<const DecidedRules::Record> subsets = {},
                    std::span<const std::uint64_t> subset_supports = {}) const;
    // The admitted value of a generalisation, from the memo or counted now;
    // `support` is the itemset's, where known.
    double generalisation_value(SmallItemset itemset, std::uint64_t consequent, bool is_negative,
                                std::uint64_t support = kUnknownSupport) const;
    void keep(const SmallItemset& itemset, std::size_t consequent_position, bool is_negative, double value,
              std::uint64_t f_w, std::uint64_t f_x) const;
    // The support of a rule's antecedent, counted, or a pair's from the
    // pair table.
    std::uint64_t antecedent_support(const SmallItemset& antecedent) const;

    ItemColumns columns_;
    LogFactorialTable log_factorials_;
    ItemFilter required_consequents_;
    ItemFilter excluded_consequents_;
    ItemFilter excluded_attributes_;
    bool has_constraints_ = false;
    ItemPairList constraints_;  // sorted
    ItemFilter consequent_only_;
    std::uint64_t memory_budget_;
    std::uint64_t l_max_;
    std::uint64_t min_fr_;
    double min_cf_;
    std::uint8_t t_type_;
    std::uint8_t measure_type_;
    ChildCounter child_counter_;
    ExactBounds bounds_;
    // What a search writes as it goes. Threads expanding nodes read the
    // fields above all the time, so each of these starts a cache line of
    // its own: a write to one does not take the others' lines (or the
    // fields above) away from the threads reading them.
    //
    // Appended to in the order of the search (branch, branch_expanded).
    alignas(kCacheLineBytes) mutable PrefixArena<std::uint64_t> arena_{~std::uint64_t{0}};
    alignas(kCacheLineBytes) mutable DecidedRules admitted_;
    alignas(kCacheLineBytes) mutable PairSupportTable pair_supports_;
    alignas(kCacheLineBytes) mutable SharedRuleSet rule_set_;
};

}  // namespace tallowmere
