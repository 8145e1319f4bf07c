#include "lib/rule_search_problem.hpp"

#include <algorithm>
#include <limits>

#include "lib/bit_ops.hpp"
#include "lib/memory_shortfall.hpp"
#include "lib/rule_measures.hpp"
#include "util/internal_error.hpp"

namespace tallowmere {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Reusable per-thread buffer for an itemset's column intersection, so that
// expanding a node allocates nothing once the buffer has grown.
std::vector<std::uint64_t>& intersection_scratch() {
    thread_local std::vector<std::uint64_t> scratch;
    return scratch;
}

// Per-thread co-occurrence counters by item slot, all zero between uses, and
// the slots touched in the current count.
struct CooccurrenceScratch {
    std::vector<std::uint64_t> counts;
    std::vector<std::uint32_t> touched;
};
CooccurrenceScratch& cooccurrence_scratch() {
    thread_local CooccurrenceScratch scratch;
    return scratch;
}

// A random increment costs a few streamed words of column AND.
constexpr double kRowEntryCost = 4.0;

}  // namespace

RuleSearchProblem::RuleSearchProblem(ItemColumns columns, LogFactorialTable log_factorials,
                                     const RuleSearchOptions& options, double search_threshold,
                                     std::uint64_t memory_budget, SearchTuning tuning)
    : columns_(std::move(columns)),
      log_factorials_(std::move(log_factorials)),
      required_consequents_(options.required_consequents),
      excluded_consequents_(options.excluded_consequents),
      excluded_attributes_(options.excluded_attributes),
      has_constraints_(options.constraints.has_value()),
      consequent_only_(options.consequent_only),
      rule_set_(options.q, search_threshold),
      memory_budget_(memory_budget),
      tuning_(tuning),
      l_max_(options.l_max),
      min_fr_(options.min_fr),
      min_cf_(options.min_cf),
      t_type_(options.t_type),
      measure_type_(options.measure_type) {
    if (options.constraints) {
        constraints_ = *options.constraints;
        std::sort(constraints_.begin(), constraints_.end());
    }
    support_groups_ =
        group_by_support(columns_.present_supports(), columns_.n_items() - columns_.present_items().size());
    const auto supports = columns_.present_supports();
    eligible_from_.assign(supports.size() + 1, 0);
    for (std::size_t slot = supports.size(); slot-- > 0;) {
        eligible_from_[slot] = eligible_from_[slot + 1] + (supports[slot] >= min_fr_ && min_fr_ > 0);
    }
    profile_length_ = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(l_max_, 1), 16)) + 1;
}

template <class F>
void RuleSearchProblem::for_each_extension(std::uint64_t after, F&& visit) const {
    if (min_fr_ == 0) {
        // Items that occur nowhere still make (empty) nodes.
        for (std::uint64_t j = after; j < columns_.n_items(); ++j) visit(j, columns_.column(j));
        return;
    }
    // A node's support never exceeds its items' supports, so only items that
    // reach min_fr on their own can extend a node.
    const auto present = columns_.present_items();
    const auto supports = columns_.present_supports();
    const auto first = std::lower_bound(present.begin(), present.end(), after);
    for (auto it = first; it != present.end(); ++it) {
        const std::size_t slot = static_cast<std::size_t>(it - present.begin());
        if (supports[slot] < min_fr_) continue;
        visit(*it, columns_.column_at_slot(slot));
    }
}

bool RuleSearchProblem::can_count_by_rows() const { return min_fr_ != 0 && columns_.has_row_slots(); }

bool RuleSearchProblem::rows_are_cheaper(std::uint64_t node_support, std::uint64_t after) const {
    if (!can_count_by_rows()) return false;
    const auto present = columns_.present_items();
    const auto first =
        static_cast<std::size_t>(std::lower_bound(present.begin(), present.end(), after) - present.begin());
    const double by_columns = static_cast<double>(eligible_from_[first]) * static_cast<double>(columns_.n_words());
    const double by_rows = static_cast<double>(node_support) * columns_.mean_row_length() * kRowEntryCost +
                           static_cast<double>(columns_.n_words());
    return by_rows < by_columns;
}

template <class F>
void RuleSearchProblem::for_each_extension_by_rows(const std::uint64_t* node_bits, std::uint64_t after,
                                                   F&& visit) const {
    const auto present = columns_.present_items();
    const auto first_slot =
        static_cast<std::uint32_t>(std::lower_bound(present.begin(), present.end(), after) - present.begin());
    CooccurrenceScratch& scratch = cooccurrence_scratch();
    if (scratch.counts.size() < present.size()) scratch.counts.resize(present.size(), 0);
    // The counters must be back at zero on every way out, exceptions included.
    struct ResetCounts {
        CooccurrenceScratch& scratch;
        ~ResetCounts() {
            for (std::uint32_t slot : scratch.touched) scratch.counts[slot] = 0;
            scratch.touched.clear();
        }
    } reset{scratch};

    const std::uint64_t n_words = columns_.n_words();
    for (std::uint64_t w = 0; w < n_words; ++w) {
        for (std::uint64_t word = node_bits[w]; word != 0; word &= word - 1) {
            const std::uint64_t t = w * bits::kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(word));
            const auto row = columns_.row_slots(t);
            for (auto it = std::lower_bound(row.begin(), row.end(), first_slot); it != row.end(); ++it) {
                if (scratch.counts[*it]++ == 0) scratch.touched.push_back(*it);
            }
        }
    }
    std::sort(scratch.touched.begin(), scratch.touched.end());
    for (std::uint32_t slot : scratch.touched) visit(present[slot], scratch.counts[slot]);
}

std::vector<RuleSearchNode> RuleSearchProblem::initial_nodes() const {
    // With min_fr = 0 every item up to k is a root, however many there are;
    // refuse at once what could never be queued rather than fill memory.
    const std::uint64_t roots = min_fr_ == 0 ? columns_.n_items() : eligible_from_.front();
    require_memory(MemoryStage::search_roots, roots, 2 * sizeof(Node), memory_budget_, columns_.heap_bytes());
    std::vector<Node> nodes;
    for_each_extension(0, [&](std::uint64_t item, const std::uint64_t*) {
        if (excluded_attributes_.present() && excluded_attributes_.contains(item)) return;
        const std::uint64_t support = columns_.support(item);
        if (support >= min_fr_) nodes.push_back(Node{SmallItemset{item}, support});
    });
    return nodes;
}

bool RuleSearchProblem::group_exhausted(const SupportGroup& group, const Node& node) const {
    if (group.item_count > node.itemset.size()) return false;
    std::uint64_t inside = 0;
    for (std::uint64_t item : node.itemset) inside += columns_.support(item) == group.support;
    return inside >= group.item_count;
}

// The best value a rule with antecedent support `support` and a consequent
// of the group's support can reach, over the polarities formed; a NaN never
// replaces the running minimum.
double RuleSearchProblem::best_for_group(std::uint64_t support, const SupportGroup& group) const {
    const std::uint64_t n = columns_.n_transactions();
    double best = kInfinity;
    if (forms_positive()) {
        const double v = best_attainable_measure(measure_type_, support, group.support, n, log_factorials_);
        if (v < best) best = v;
    }
    if (forms_negative()) {
        const double v = best_attainable_measure(measure_type_, support, n - group.support, n, log_factorials_);
        if (v < best) best = v;
    }
    return best;
}

// The definition of the bound: the lowest best-attainable value over every
// candidate consequent outside the itemset and every polarity formed. Items
// with equal supports give equal values, so each support group is scored
// once.
double RuleSearchProblem::bound_over_all_groups(const Node& node) const {
    double best = kInfinity;
    for (const SupportGroup& group : support_groups_) {
        if (group_exhausted(group, node)) continue;
        const double v = best_for_group(node.support, group);
        if (v < best) best = v;
    }
    return best;
}

RuleSearchProblem::BoundProfile RuleSearchProblem::make_bound_profile(std::uint64_t support) const {
    BoundProfile values;
    for (std::size_t g = 0; g < support_groups_.size(); ++g) {
        const double best = best_for_group(support, support_groups_[g]);
        if (best < kInfinity) values.push_back({best, g});
    }
    const auto by_value = [](const GroupValue& a, const GroupValue& b) {
        return a.value < b.value || (a.value == b.value && a.group < b.group);
    };
    const std::size_t keep = std::min(values.size(), profile_length_);
    std::partial_sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(keep), values.end(), by_value);
    values.resize(keep);
    return values;
}

const RuleSearchProblem::BoundProfile& RuleSearchProblem::bound_profile(std::uint64_t support) const {
    {
        std::lock_guard lock(profiles_mutex_);
        if (const auto it = profiles_.find(support); it != profiles_.end()) return it->second;
    }
    BoundProfile profile = make_bound_profile(support);
    std::lock_guard lock(profiles_mutex_);
    return profiles_.try_emplace(support, std::move(profile)).first->second;
}

double RuleSearchProblem::bound(const Node& node) const {
    if (!forms_positive() && !forms_negative()) return kInfinity;
    if (tuning_.bound_over_all_groups || node.itemset.size() >= profile_length_) return bound_over_all_groups(node);
    // Equal to bound_over_all_groups: the profile lists the lowest group
    // values, so the first group that still has a candidate outside the node
    // holds the minimum. Groups whose values are all +inf or NaN never lower
    // the bound and are not listed; a short profile is a complete one.
    const BoundProfile& profile = bound_profile(node.support);
    for (const GroupValue& entry : profile) {
        if (!group_exhausted(support_groups_[entry.group], node)) return entry.value;
    }
    if (profile.size() < profile_length_) return kInfinity;
    return bound_over_all_groups(node);
}

std::uint64_t RuleSearchProblem::heap_bytes() const {
    const std::uint64_t kept = rule_set_.with_shared([](const RuleSet& set) { return set.heap_bytes(); });
    return columns_.heap_bytes() + rule_cache_.heap_bytes() + kept;
}

std::vector<Rule> RuleSearchProblem::take_kept_rules() && {
    return std::move(rule_set_).into_inner().into_heap_order();
}

bool RuleSearchProblem::forbidden_by_constraint(std::span<const std::uint64_t> antecedent,
                                                std::uint64_t consequent) const {
    for (std::uint64_t item : antecedent) {
        if (std::binary_search(constraints_.begin(), constraints_.end(), std::pair{item, consequent})) return true;
    }
    return false;
}

void RuleSearchProblem::offer_rule(const Node& node, std::size_t consequent_position,
                                   std::span<const std::uint64_t> antecedent, bool is_negative, std::uint64_t f_xa,
                                   std::uint64_t f_x, std::uint64_t f_a, double& best) const {
    if (!(static_cast<double>(f_xa) / static_cast<double>(f_x) >= min_cf_)) return;
    const std::uint64_t consequent = node.itemset[consequent_position];
    const double value = rule_measure(measure_type_, f_xa, f_x, f_a, columns_.n_transactions(), log_factorials_);

    // The best admitted generalisation: the same rule with one antecedent item
    // fewer. A one-item antecedent has none worth looking up.
    double generalisation_best = 0.0;
    if (antecedent.size() > 1) {
        for (std::size_t i = 0; i < node.itemset.size(); ++i) {
            if (i == consequent_position) continue;
            const RuleCacheKey key{node.itemset.without(i), consequent, is_negative};
            if (const std::optional<double> cached = rule_cache_.get(key)) {
                if (*cached < generalisation_best) generalisation_best = *cached;
            }
        }
    }
    if (!(generalisation_best > value)) return;

    // The cache is read only for generalisations, one item shorter than the
    // node being evaluated; an itemset of l_max items can never be one, so
    // its rules need no entry.
    if (node.itemset.size() < l_max_) rule_cache_.insert(RuleCacheKey{node.itemset, consequent, is_negative}, value);
    Rule rule{std::vector<std::uint64_t>(antecedent.begin(), antecedent.end()),
              consequent,
              is_negative,
              value,
              f_x,
              f_xa,
              f_a};
    rule_set_.with_exclusive([&](RuleSet& set) {
        set.insert(std::move(rule));
        kept_count_.store(set.size(), std::memory_order_relaxed);
    });
    if (value < best) best = value;
}

std::optional<double> RuleSearchProblem::evaluate(const Node& node) const {
    const std::uint64_t n = columns_.n_transactions();
    const std::uint64_t f_y = node.support;
    double best = kInfinity;
    for (std::size_t position = 0; position < node.itemset.size(); ++position) {
        const std::uint64_t consequent = node.itemset[position];
        if (required_consequents_.present() && !required_consequents_.contains(consequent)) continue;
        if (excluded_consequents_.present() && excluded_consequents_.contains(consequent)) continue;
        const SmallItemset antecedent = node.itemset.without(position);
        if (antecedent.empty()) continue;
        if (consequent_only_.present() && std::any_of(antecedent.begin(), antecedent.end(), [&](std::uint64_t item) {
                return consequent_only_.contains(item);
            }))
            continue;
        if (has_constraints_ && forbidden_by_constraint(antecedent.items(), consequent)) continue;

        const std::uint64_t f_x = columns_.itemset_support(antecedent.items());
        const std::uint64_t f_a = columns_.support(consequent);
        if (forms_positive()) offer_rule(node, position, antecedent.items(), false, f_y, f_x, f_a, best);
        if (forms_negative()) offer_rule(node, position, antecedent.items(), true, f_x - f_y, f_x, n - f_a, best);
    }
    if (best < kInfinity) return best;
    return std::nullopt;
}

void RuleSearchProblem::branch(const Node& node, std::vector<Node>& children) const {
    children.clear();
    require(!node.itemset.empty(), "search node with an empty itemset");
    if (node.itemset.size() >= l_max_) return;
    std::uint64_t consequent_only_items = 0;
    if (consequent_only_.present()) {
        for (std::uint64_t item : node.itemset) consequent_only_items += consequent_only_.contains(item);
        if (consequent_only_items > 1) return;
    }

    // The node's own intersection, computed once; each child's support is
    // then one fused AND + count against the candidate's column.
    const std::uint64_t n_words = columns_.n_words();
    const std::uint64_t* parent = columns_.column(node.itemset[0]);
    if (node.itemset.size() > 1) {
        std::vector<std::uint64_t>& scratch = intersection_scratch();
        scratch.resize(n_words);
        columns_.kernels().and_store_count(parent, columns_.column(node.itemset[1]), scratch.data(), n_words);
        for (std::size_t i = 2; i < node.itemset.size(); ++i) {
            columns_.kernels().and_store_count(scratch.data(), columns_.column(node.itemset[i]), scratch.data(),
                                               n_words);
        }
        parent = scratch.data();
    }

    const std::uint64_t last = node.itemset.back();
    if (last == std::numeric_limits<std::uint64_t>::max()) return;
    const auto add_child = [&](std::uint64_t item, std::uint64_t support) {
        if (excluded_attributes_.present() && excluded_attributes_.contains(item)) return;
        if (consequent_only_items >= 1 && consequent_only_.contains(item)) return;
        if (support < min_fr_) return;
        SmallItemset itemset = node.itemset;
        itemset.push_back(item);
        children.push_back(Node{std::move(itemset), support});
    };
    // Two exact ways to the same children: count co-occurrences over the
    // node's rows (rare itemsets), or AND the node's bits with every candidate
    // column. Items that never co-occur have support 0 and are no children
    // while min_fr >= 1.
    const bool by_rows = tuning_.child_counting == ChildCounting::cheapest
                             ? rows_are_cheaper(node.support, last + 1)
                             : tuning_.child_counting == ChildCounting::by_rows && can_count_by_rows();
    if (by_rows) {
        for_each_extension_by_rows(parent, last + 1, add_child);
        return;
    }
    for_each_extension(last + 1, [&](std::uint64_t item, const std::uint64_t* column) {
        add_child(item, columns_.kernels().and_count(parent, column, n_words));
    });
}

}  // namespace tallowmere
