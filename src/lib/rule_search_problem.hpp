#pragma once
// The rule search as a branch-and-bound problem. A node is an ascending
// itemset Y with its support; it stands for the rules Y\{A} -> A and
// Y\{A} -> not A for every A in Y. Children extend Y by one item larger than
// its last, so every itemset is met at most once.
//
// Nodes are kept small, because best-first search queues millions of them: a
// node is (prefix, last item, support), its prefix being an expanded itemset
// recorded once in an arena (lib/prefix_arena.hpp). Items are carried as
// codes: the item's slot among the present items when every node item must
// occur in the data (min_fr >= 1), the item index itself otherwise. `Id` is
// the width of codes, supports and prefix ids: 32 bits wherever they fit.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "bnb/helper_schedule.hpp"
#include "lib/child_counter.hpp"
#include "lib/item_columns.hpp"
#include "lib/item_filter.hpp"
#include "lib/itemset_rule_cache.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/measure_types.hpp"
#include "lib/node_id_hash.hpp"
#include "lib/pair_support_memo.hpp"
#include "lib/prefix_arena.hpp"
#include "lib/rule_search_options.hpp"
#include "lib/rule_set.hpp"
#include "lib/search_tuning.hpp"
#include "lib/shared_rule_set.hpp"
#include "util/dense_memo.hpp"
#include "util/heartbeat.hpp"
#include "util/joinable_pieces.hpp"
#include "util/prefetch_lines.hpp"
#include "util/shared_value_memo.hpp"
#include "util/thread_pool.hpp"

namespace tallowmere {

template <class Id>
struct RuleSearchNode {
    Id prefix = 0;  // arena id of the itemset without its last item; 0 for a single item
    Id last = 0;    // code of the last item
    Id support = 0;

    friend bool operator==(const RuleSearchNode&, const RuleSearchNode&) = default;
};

}  // namespace tallowmere

template <class Id>
struct std::hash<tallowmere::RuleSearchNode<Id>> {
    std::size_t operator()(const tallowmere::RuleSearchNode<Id>& node) const noexcept {
        return tallowmere::mix_node_ids(node.prefix, node.last);
    }
};

namespace tallowmere {

template <class Id>
class RuleSearchProblem {
public:
    using Node = RuleSearchNode<Id>;
    // Helpers take over the expansions, sharing the costly ones in pieces;
    // admission stays on the search's thread, so they come one at a time.
    static constexpr bnb::HelperPolicy kHelperPolicy = bnb::kKeptHelpersOneByOne;

    // The problem owns the rule set that evaluate() fills: its capacity is
    // options.q and it refuses rules above `search_threshold`. The memory
    // budget bounds the roots that initial_nodes() may queue.
    RuleSearchProblem(ItemColumns columns, LogFactorialTable log_factorials, const RuleSearchOptions& options,
                      double search_threshold, std::uint64_t memory_budget, SearchTuning tuning = {});

    // Whether codes, supports and a first batch of prefix ids of this data
    // and these options fit in Id.
    static bool ids_fit(const ItemColumns& columns, const RuleSearchOptions& options);

    std::vector<Node> initial_nodes() const;
    // Works out, on up to `threads` threads, the bound profiles of the
    // roots' supports, which bounding the roots would otherwise compute one
    // by one on the search's thread: milliseconds where hundreds of items
    // have supports of their own. A profile is a pure function of its
    // support, so nothing else changes.
    void profile_root_supports(std::size_t threads, ThreadPool* pool, Heartbeat* heartbeat) const;
    double bound(const Node& node) const;
    std::optional<double> evaluate(const Node& node) const;
    void branch(const Node& node, std::vector<Node>& children) const;

    // A rule a node can form, with its value: what scoring finds before any
    // rule is admitted.
    struct Candidate {
        std::size_t position;  // of the consequent in the itemset
        bool is_negative;
        std::uint64_t f_xa, f_x, f_a;
        double value;
    };

    // The expansion of a node in two parts (bnb::ExpandableProblem): what
    // only the order of the search may touch (the arena of prefixes, the
    // rule cache, the rule set) stays on the search's thread; scoring the
    // node's rules, counting its children and bounding them are pure and
    // may run on a helper thread ahead of time.
    struct Expansion {
        // Prepared: the node's itemset and its prefix's support, from the
        // arena (whose records never change once written).
        std::vector<Id> codes;
        std::uint64_t prefix_support = 0;
        // Expanded.
        std::vector<std::uint64_t> items;
        std::vector<Candidate> candidates;
        std::vector<Node> children;  // their prefix not yet set
        std::vector<double> child_bounds;
        // Whether the node had children before any were left out: the node
        // becomes their prefix either way, so that the arena grows the same
        // whichever thread expanded it and whenever.
        bool had_children = false;

        // Asks for every line of what the expansion holds.
        void prefetch() const {
            prefetch_lines(items.data(), items.size() * sizeof(std::uint64_t));
            prefetch_lines(candidates.data(), candidates.size() * sizeof(Candidate));
            prefetch_lines(children.data(), children.size() * sizeof(Node));
            prefetch_lines(child_bounds.data(), child_bounds.size() * sizeof(double));
        }
    };
    void prepare_expansion(const Node& node, Expansion& expansion) const;
    // Keeps the children whose bound is not above `threshold` (a NaN keeps
    // all). With `pieces`, counting and bounding many children is shared
    // with the threads that join them.
    void expand(const Node& node, Expansion& expansion, double threshold, JoinablePieces* pieces = nullptr) const;
    std::optional<double> evaluate_expanded(const Node& node, Expansion& expansion) const;
    void branch_expanded(const Node& node, Expansion& expansion, std::vector<std::pair<Node, double>>& children) const;

    // What the problem holds: the columns, the arena, the rule cache and the
    // kept rules.
    std::uint64_t heap_bytes() const;
    const SharedRuleSet& rule_set() const { return rule_set_; }
    // Rules in the rule set now (for progress reports).
    std::uint64_t kept_count() const { return rule_set_.size(); }
    // The kept rules in the rule set's heap order; the problem is spent
    // afterwards.
    std::vector<Rule> take_kept_rules() &&;
    // The data back, for a search that must start again with wider ids.
    std::pair<ItemColumns, LogFactorialTable> take_data() &&;

    // For tests and tools: the node of an ascending itemset with the given
    // support (its prefixes are recorded as if expanded), a node's items,
    // and what the rule cache holds.
    Node node_for(std::span<const std::uint64_t> itemset, std::uint64_t support) const;
    std::vector<std::uint64_t> itemset_of(const Node& node) const;
    std::optional<double> cached_value(std::span<const std::uint64_t> itemset, std::uint64_t consequent,
                                       bool is_negative) const;
    std::uint64_t cached_rule_count() const { return rule_cache_.size(); }
    std::uint64_t recorded_prefixes() const { return arena_.size(); }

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

    std::uint64_t item_of(Id code) const { return codes_are_slots_ ? present_items_[code] : code; }
    std::uint64_t support_of(Id code) const {
        return codes_are_slots_ ? present_supports_[code] : columns_.support(code);
    }
    RowSet rows_of(Id code) const { return codes_are_slots_ ? columns_.rows_at_slot(code) : columns_.rows_of(code); }
    Id code_of(std::uint64_t item) const;
    // Support of the itemset `codes` without its item at `skip`.
    std::uint64_t support_without(std::span<const Id> codes, std::size_t skip) const;
    // The rows of the itemset `codes`, the rarest column first.
    RowSet rows_of_itemset(std::span<const Id> codes, RowBuffer& buffer) const;

    double best_for_group(std::uint64_t support, const SupportGroup& group) const;
    double bound_over_all_groups(std::span<const Id> codes, std::uint64_t support) const;
    const BoundProfile& bound_profile(std::uint64_t support) const;
    BoundProfile make_bound_profile(std::uint64_t support) const;
    const BoundProfile& new_bound_profile(std::uint64_t support) const;
    // Whether every item of the group lies in the itemset.
    bool group_exhausted(const SupportGroup& group, std::span<const Id> codes) const;

    // The node's rules that pass the options and the confidence test and
    // may still change the search, with their values, consequent by
    // consequent, positive before negative: rules that do not beat the
    // generalisations the rule cache holds now are left out, and so are, at
    // a node of l_max items, rules above `threshold` (one the search has
    // had; a NaN or +inf leaves none out). `prefix_support` is the support
    // of the itemset without its last item.
    void score(const Node& node, std::span<const Id> codes, std::span<const std::uint64_t> items,
               std::uint64_t prefix_support, double threshold, std::vector<Candidate>& candidates) const;
    // Admits the candidates that beat their generalisations, in order, and
    // records them; returns the best admitted value.
    std::optional<double> admit(const Node& node, std::span<const Id> codes, std::span<const std::uint64_t> items,
                                std::span<const Candidate> candidates) const;
    // Reads from the rule cache the values of the itemsets of `codes`
    // without one item into this thread's buffer, and returns them.
    const double* read_generalisations(const Node& node, std::span<const Id> codes) const;
    // The bound of the node (prefix, last, support), given the prefix's codes
    // and their items' supports: pure, for whoever has the prefix at hand.
    [[gnu::always_inline]] double bound_with_prefix(std::span<const Id> prefix_codes,
                                                    std::span<const std::uint64_t> prefix_supports, Id last,
                                                    std::uint64_t support) const;
    // The value of a rule with these counts on the search scale; nothing
    // when, before it is worked out in full, a floor of it is
    // `worthless(floor)`.
    template <class Worthless>
    std::optional<double> rule_value(std::uint64_t f_xa, std::uint64_t f_x, std::uint64_t f_a,
                                     Worthless&& worthless) const;
    // Bounds `counted`, the node's children, in `shares` pieces shared
    // through `pieces`, and keeps in `expansion` those not above
    // `threshold`, in order.
    void bound_children_in_pieces(std::span<const Id> codes, std::span<const std::uint64_t> supports,
                                  std::span<const Node> counted, double threshold, JoinablePieces& pieces,
                                  std::size_t shares, Expansion& expansion) const;
    // The node's children, their prefix not yet set.
    void count_children(const Node& node, std::span<const Id> codes, std::vector<Node>& children,
                        JoinablePieces* pieces = nullptr) const;
    bool forms_positive() const { return tallowmere::forms_positive(t_type_); }
    bool forms_negative() const { return tallowmere::forms_negative(t_type_); }

    ItemColumns columns_;
    LogFactorialTable log_factorials_;
    ItemFilter required_consequents_;
    ItemFilter excluded_consequents_;
    ItemFilter excluded_attributes_;
    bool has_constraints_ = false;
    ItemPairList constraints_;  // sorted
    ItemFilter consequent_only_;
    ChildCounter child_counter_;
    bool codes_are_slots_;
    std::span<const std::uint64_t> present_items_;
    std::span<const std::uint64_t> present_supports_;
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
    // How many group values a profile keeps.
    std::size_t profile_length_;

    // What a search writes as it goes. Threads expanding nodes read the
    // fields above all the time, so each of these starts a cache line of
    // its own: a write to one does not take the others' lines (or the
    // fields above) away from the threads reading them.
    //
    // The search's thread alone, in the order of the search. The arena is
    // appended to by branch (and node_for), in the order nodes are
    // expanded.
    alignas(kCacheLineBytes) mutable PrefixArena<Id> arena_;
    alignas(kCacheLineBytes) mutable ItemsetRuleCache<Id> rule_cache_;
    alignas(kCacheLineBytes) mutable SharedRuleSet rule_set_;
    // Every thread that expands nodes.
    alignas(kCacheLineBytes) mutable PairSupportMemo<Id> pair_supports_;
    // By node support; read without a lock, references stay valid.
    alignas(kCacheLineBytes) mutable DenseMemo<BoundProfile> profiles_;
    // Fisher's tail by the three counts (rule_value); a single slot for the
    // other measures, which need none.
    alignas(kCacheLineBytes) mutable SharedValueMemo tail_values_;
    // Supports of the antecedents of nodes of four items, by their three
    // codes: each comes back for many nodes, as pairs do for nodes of three.
    // A single slot where l_max keeps nodes below four items.
    alignas(kCacheLineBytes) mutable SharedValueMemo triple_supports_;
};

extern template class RuleSearchProblem<std::uint32_t>;
extern template class RuleSearchProblem<std::uint64_t>;

}  // namespace tallowmere
