#include "lib/exact_rule_problem.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "lib/measure_types.hpp"
#include "lib/memory_shortfall.hpp"
#include "lib/rule_measures.hpp"
#include "util/internal_error.hpp"

namespace tallowmere {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Per-thread sibling indexes, one per event, and what the siblings' parent
// tells about them, reused from branch to branch.
struct SiblingScratch {
    ExactRuleProblem::ParentFacts parent;
    SiblingMinimum present;
    SiblingMinimum absent;
    std::vector<double> later;
    std::vector<std::uint64_t> keys;
};
SiblingScratch& sibling_scratch() {
    thread_local SiblingScratch scratch;
    return scratch;
}

}  // namespace

ExactRuleProblem::ExactRuleProblem(ItemColumns columns, LogFactorialTable log_factorials,
                                   const RuleSearchOptions& options, double search_threshold,
                                   std::uint64_t memory_budget, SearchTuning tuning)
    : columns_(std::move(columns)),
      log_factorials_(std::move(log_factorials)),
      required_consequents_(options.required_consequents),
      excluded_consequents_(options.excluded_consequents),
      excluded_attributes_(options.excluded_attributes),
      has_constraints_(options.constraints.has_value()),
      consequent_only_(options.consequent_only),
      memory_budget_(memory_budget),
      l_max_(options.l_max),
      min_fr_(options.min_fr),
      min_cf_(options.min_cf),
      t_type_(options.t_type),
      measure_type_(options.measure_type),
      child_counter_(columns_, options.min_fr, tuning.child_counting, tuning.piece_words),
      bounds_(options.measure_type, options.t_type, columns_.n_transactions(), log_factorials_),
      admitted_(columns_.n_items()),
      pair_supports_(columns_.present_items().size(), columns_.n_transactions()),
      rule_set_(options.q, search_threshold) {
    if (options.constraints) {
        constraints_ = *options.constraints;
        std::sort(constraints_.begin(), constraints_.end());
    }
}

std::uint64_t ExactRuleProblem::heap_bytes() const {
    const std::uint64_t kept = rule_set_.with_shared([](const RuleSet& set) { return set.heap_bytes(); });
    return columns_.heap_bytes() + arena_.heap_bytes() + admitted_.heap_bytes() + pair_supports_.heap_bytes() + kept;
}

std::vector<Rule> ExactRuleProblem::take_kept_rules() && { return std::move(rule_set_).into_inner().into_heap_order(); }

bool ExactRuleProblem::may_be_consequent(std::uint64_t item) const {
    if (required_consequents_.present() && !required_consequents_.contains(item)) return false;
    return !(excluded_consequents_.present() && excluded_consequents_.contains(item));
}

bool ExactRuleProblem::contains_consequent_only(const SmallItemset& itemset) const {
    if (!consequent_only_.present()) return false;
    return std::any_of(itemset.begin(), itemset.end(),
                       [&](std::uint64_t item) { return consequent_only_.contains(item); });
}

bool ExactRuleProblem::may_precede(std::uint64_t item, std::uint64_t consequent) const {
    if (consequent_only_.present() && consequent_only_.contains(item)) return false;
    return !(has_constraints_ &&
             std::binary_search(constraints_.begin(), constraints_.end(), std::pair{item, consequent}));
}

bool ExactRuleProblem::antecedent_allowed(const SmallItemset& itemset, std::size_t consequent_position) const {
    const std::uint64_t consequent = itemset[consequent_position];
    for (std::size_t i = 0; i < itemset.size(); ++i) {
        if (i != consequent_position && !may_precede(itemset[i], consequent)) return false;
    }
    return true;
}

bool ExactRuleProblem::antecedent_allows(const SmallItemset& antecedent, std::uint64_t consequent) const {
    return std::all_of(antecedent.begin(), antecedent.end(),
                       [&](std::uint64_t item) { return may_precede(item, consequent); });
}

// ---------------------------------------------------------------------------
// Nodes and bounds

std::vector<ExactRuleNode> ExactRuleProblem::initial_nodes() const {
    // With min_fr = 0 every item up to k is a root, however many there are;
    // refuse at once what could never be queued rather than fill memory.
    require_memory(MemoryStage::search_roots, child_counter_.root_count(columns_), 2 * sizeof(Node), memory_budget_);
    std::vector<Node> nodes;
    const std::uint64_t n = columns_.n_transactions();
    child_counter_.for_each_root(columns_, [&](std::uint64_t item, std::uint64_t support) {
        if (excluded_attributes_.present() && excluded_attributes_.contains(item)) return;
        nodes.push_back(Node{0, item, support, 0.0});
    });
    bound_siblings(SmallItemset{}, n, nodes);
    return nodes;
}

void ExactRuleProblem::children_of(const SmallItemset& items, std::uint64_t support, std::vector<Node>& children,
                                   JoinablePieces* pieces) const {
    children.clear();
    require(!items.empty(), "search node with an empty itemset");
    if (items.size() >= l_max_) return;
    std::uint64_t consequent_only_items = 0;
    if (consequent_only_.present()) {
        for (std::uint64_t item : items) consequent_only_items += consequent_only_.contains(item);
        if (consequent_only_items > 1) return;
    }
    child_counter_.for_each_child(
        columns_, items.items(), support,
        [&](std::uint64_t item, std::uint64_t child_support) {
            if (child_support < min_fr_) return;
            if (excluded_attributes_.present() && excluded_attributes_.contains(item)) return;
            if (consequent_only_items >= 1 && consequent_only_.contains(item)) return;
            children.push_back(Node{0, item, child_support, 0.0});
        },
        pieces);
    bound_siblings(items, support, children);
}

SmallItemset ExactRuleProblem::itemset_of(const Node& node) const {
    thread_local std::vector<std::uint64_t> items;
    arena_.decode(node.prefix, node.last, items);
    return SmallItemset(std::span<const std::uint64_t>(items));
}

void ExactRuleProblem::prepare_expansion(const Node& node, Expansion& expansion) const {
    expansion.itemset = itemset_of(node);
    expansion.prefix_support = node.prefix == 0 ? kUnknownSupport : arena_.at(node.prefix).support;
}

void ExactRuleProblem::expand(const Node& node, Expansion& expansion, double threshold, JoinablePieces* pieces) const {
    value_own_rules(expansion.itemset, node.support, threshold, expansion.own, expansion.prefix_support);
    // Counted in this thread's own buffer, and only the children the
    // threshold keeps copied out: another thread reads the expansion, and
    // every line written there crosses cores.
    thread_local std::vector<Node> counted;
    children_of(expansion.itemset, node.support, counted, pieces);
    expansion.had_children = !counted.empty();
    expansion.children.clear();
    for (const Node& child : counted) {
        if (!(child.bound > threshold)) expansion.children.push_back(child);
    }
}

// The node becomes its children's prefix record, in the order of the search.
void ExactRuleProblem::branch_expanded(const Node& node, Expansion& expansion,
                                       std::vector<std::pair<Node, double>>& children) const {
    children.clear();
    if (!expansion.had_children) return;
    const std::uint64_t prefix = arena_.append(node.prefix, node.last, node.support);
    // Copied out, not changed in place: a helper wrote the expansion, and
    // writes here would take its lines back from it.
    for (Node child : expansion.children) {
        child.prefix = prefix;
        children.emplace_back(child, child.bound);
    }
}

void ExactRuleProblem::branch(const Node& node, std::vector<Node>& children) const {
    children_of(itemset_of(node), node.support, children);
    if (children.empty()) return;
    const std::uint64_t prefix = arena_.append(node.prefix, node.last, node.support);
    for (Node& child : children) child.prefix = prefix;
}

// Consequents inside the node Z, for every rule of an itemset W >= Z in its
// subtree. A positive rule's overlap is supp(W) <= supp(Z). A negative
// rule's is supp(X) - supp(X + A) = rows of X without A, and X >= Z \ {A},
// so it is at most supp(Z \ {A}) - supp(Z). supp(Z \ {A}) is the parent's
// support for the last item; for another item it is at most the least
// support of the items left. What depends on the parent alone is worked out
// once for all its children.
void ExactRuleProblem::describe_parent(const SmallItemset& parent, ParentFacts& facts) const {
    const std::size_t size = parent.size();
    facts.supports.resize(size);
    facts.others_least.resize(size);
    facts.allowed.resize(size);
    facts.has_consequent_only = contains_consequent_only(parent);
    for (std::size_t i = 0; i < size; ++i) facts.supports[i] = columns_.support(parent[i]);
    // The least support of the other items: from the left and the right.
    std::uint64_t running = columns_.n_transactions();
    for (std::size_t i = 0; i < size; ++i) {
        facts.others_least[i] = running;
        running = std::min(running, facts.supports[i]);
    }
    running = columns_.n_transactions();
    for (std::size_t i = size; i-- > 0;) {
        facts.others_least[i] = std::min(facts.others_least[i], running);
        running = std::min(running, facts.supports[i]);
    }
    for (std::size_t i = 0; i < size; ++i) {
        facts.allowed[i] = may_be_consequent(parent[i]) && antecedent_allowed(parent, i);
    }
}

double ExactRuleProblem::own_consequent_bound(const SmallItemset& parent_items, std::uint64_t parent_support,
                                              const Node& node, const ParentFacts& parent) const {
    const std::uint64_t last = node.last;
    const std::uint64_t f_last = columns_.support(last);
    const std::size_t parent_size = parent_items.size();
    double best = kInfinity;
    // A consequent of the parent has the new item in its antecedent.
    if (!(consequent_only_.present() && consequent_only_.contains(last))) {
        for (std::size_t i = 0; i < parent_size; ++i) {
            if (!parent.allowed[i]) continue;
            if (has_constraints_ &&
                std::binary_search(constraints_.begin(), constraints_.end(), std::pair{last, parent_items[i]}))
                continue;
            const std::uint64_t without = std::min(parent.others_least[i], f_last);
            const double v = bounds_.consequent_bound(parent.supports[i], {node.support, without - node.support});
            if (v < best) best = v;
        }
    }
    // The new item as consequent, the parent in its antecedent.
    if (may_be_consequent(last) && !parent.has_consequent_only &&
        !(has_constraints_ && !antecedent_allows(parent_items, last))) {
        const double v = bounds_.consequent_bound(f_last, {node.support, parent_support - node.support});
        if (v < best) best = v;
    }
    return best;
}

// Consequents after the node: an itemset W in the subtree of Z = P + {j}
// adds only items after j, and each such item A is a later sibling of Z (the
// child P + {A} of the same parent exists, since supp(P + A) >= supp(W) >=
// min_fr). With s_A = supp(P + A), a positive rule's overlap supp(W) is at
// most min(supp(Z), s_A). A negative rule's overlap, the rows of X without
// A, is at most the rows of Z without A, supp(Z) - supp(Z + A); within the
// parent's rows supp(Z + A) >= supp(Z) + s_A - supp(P), so that overlap is
// at most min(supp(Z), supp(P) - s_A). For the roots P is empty: supp(P) is
// n and s_A is A's support. Siblings are visited from the last, so that the
// index holds exactly the later siblings of each node it is asked about.
void ExactRuleProblem::bound_siblings(const SmallItemset& parent_items, std::uint64_t parent_support,
                                      std::vector<Node>& nodes) const {
    if (nodes.empty()) return;
    const std::uint64_t n = columns_.n_transactions();
    const std::size_t size = parent_items.size() + 1;
    const bool extends = size < l_max_;
    // A consequent-only item in the parent leaves no rule with a consequent
    // after it.
    SiblingScratch& scratch = sibling_scratch();
    scratch.later.assign(nodes.size(), kInfinity);
    describe_parent(parent_items, scratch.parent);
    if (extends && !scratch.parent.has_consequent_only && nodes.size() > 1) {
        const bool present = bounds_.bounds_present();
        const bool absent = bounds_.bounds_absent();
        if (present) {
            scratch.keys.clear();
            for (const Node& node : nodes) scratch.keys.push_back(node.support);
            scratch.present.reset(scratch.keys);
        }
        if (absent) {
            scratch.keys.clear();
            for (const Node& node : nodes) scratch.keys.push_back(parent_support - node.support);
            scratch.absent.reset(scratch.keys);
        }
        for (std::size_t p = nodes.size(); p-- > 0;) {
            const Node& node = nodes[p];
            const std::uint64_t last = node.last;
            if (!(consequent_only_.present() && consequent_only_.contains(last))) {
                double best = kInfinity;
                if (present) best = std::min(best, scratch.present.lowest(bounds_, node.support));
                if (absent) {
                    const double v = scratch.absent.lowest(bounds_, node.support);
                    if (v < best) best = v;
                }
                scratch.later[p] = best;
            }
            if (may_be_consequent(last)) {
                const std::uint64_t f_a = columns_.support(last);
                if (present) scratch.present.insert(bounds_, node.support, f_a);
                if (absent) scratch.absent.insert(bounds_, parent_support - node.support, n - f_a);
            }
        }
    }

    for (std::size_t p = 0; p < nodes.size(); ++p) {
        Node& node = nodes[p];
        // Rules of the node itself, or of an itemset further down, which
        // needs room below l_max and a later sibling to add.
        const bool has_rules = size >= 2 || (extends && p + 1 < nodes.size());
        double best = has_rules ? own_consequent_bound(parent_items, parent_support, node, scratch.parent) : kInfinity;
        if (scratch.later[p] < best) best = scratch.later[p];
        node.bound = bounds_.finish(best);
    }
}

// ---------------------------------------------------------------------------
// Admission

void ExactRuleProblem::keep(const SmallItemset& itemset, std::size_t consequent_position, bool is_negative,
                            double value, std::uint64_t f_w, std::uint64_t f_x) const {
    // A rule above the set's threshold cannot enter (ties still can).
    if (value > rule_set_.threshold()) return;
    const std::uint64_t consequent = itemset[consequent_position];
    const std::uint64_t f_a = columns_.support(consequent);
    Rule rule;
    rule.antecedent.reserve(itemset.size() - 1);
    for (std::size_t i = 0; i < itemset.size(); ++i) {
        if (i != consequent_position) rule.antecedent.push_back(itemset[i]);
    }
    rule.consequent = consequent;
    rule.is_negative = is_negative;
    rule.measure_value = value;
    rule.frequency_x = f_x;
    rule.frequency_xa = is_negative ? f_x - f_w : f_w;
    rule.frequency_a = is_negative ? columns_.n_transactions() - f_a : f_a;
    rule_set_.update([&](RuleSet& set) { set.insert(std::move(rule)); });
}

std::uint64_t ExactRuleProblem::antecedent_support(const SmallItemset& antecedent) const {
    if (antecedent.size() != 2 || !pair_supports_.remembers()) return columns_.itemset_support(antecedent.items());
    // Items ascend, and so do their slots.
    const std::uint64_t low = columns_.slot_of(antecedent[0]);
    const std::uint64_t high = columns_.slot_of(antecedent[1]);
    if (low == ItemColumns::npos || high == ItemColumns::npos) return 0;
    if (const std::optional<std::uint64_t> known = pair_supports_.find(low, high)) return *known;
    const std::uint64_t support =
        columns_.row_sets().count_common(columns_.rows_at_slot(low), columns_.rows_at_slot(high));
    pair_supports_.insert(low, high, support);
    return support;
}

double ExactRuleProblem::rule_value(const SmallItemset& itemset, std::size_t consequent_position, bool is_negative,
                                    std::uint64_t f_w, std::uint64_t f_x, std::span<const DecidedRules::Record> subsets,
                                    double matters_up_to) const {
    const std::uint64_t n = columns_.n_transactions();
    const std::uint64_t f_a_item = columns_.support(itemset[consequent_position]);
    const std::uint64_t f_xa = is_negative ? f_x - f_w : f_w;
    const std::uint64_t f_a = is_negative ? n - f_a_item : f_a_item;
    if (!(static_cast<double>(f_xa) / static_cast<double>(f_x) >= min_cf_)) return kInfinity;
    if (sums_fisher_tail(measure_type_) && (itemset.size() > 2 || matters_up_to < kInfinity)) {
        // The generalisations' values in the order decide() reads them, up
        // to the first not decided yet, which is NaN. Without the subsets'
        // records every generalisation would look decided.
        require(itemset.size() <= 2 || subsets.size() == itemset.size(), "rule valued without its subsets");
        thread_local std::vector<double> generalisations;
        DecidedRules::generalisations(subsets, consequent_position, is_negative, generalisations);
        // Fisher's first term and its largest are floors of the tail.
        if (settled_below(generalisations, fisher_first_term(log_factorials_, f_xa, f_x, f_a, n), matters_up_to)) {
            return kInfinity;
        }
        const FisherTailPeak peak = fisher_tail_peak(log_factorials_, f_xa, f_x, f_a, n);
        if (settled_below(generalisations, peak.max_term, matters_up_to)) return kInfinity;
        const double value = fisher_log_p(log_factorials_, f_xa, f_x, f_a, n, peak);
        if (!(value < 0.0)) return kInfinity;
        return value;
    }
    const double value = rule_measure(measure_type_, f_xa, f_x, f_a, n, log_factorials_);
    if (!(value < 0.0)) return kInfinity;
    return value;
}

void ExactRuleProblem::find_subsets(const SmallItemset& itemset, DecidedRules::Records& subsets,
                                    DecidedRules::Record* own) const {
    subsets.clear();
    if (!sums_fisher_tail(measure_type_)) return;
    // A one-item antecedent has no generalisation.
    if (itemset.size() > 2) {
        admitted_.find_subsets(itemset.items(), subsets, own);
    } else if (own != nullptr) {
        *own = admitted_.record_of(itemset.items());
    }
}

bool ExactRuleProblem::settled_below(std::span<const double> generalisations, double floor, double matters_up_to) {
    for (const double generalisation : generalisations) {
        // Not decided: deciding the rule would decide it, which may admit
        // it, so the rule needs its value.
        if (generalisation != generalisation) return false;
        // decide() stops here whatever the value, the floor being at most
        // the value: the rule is not admitted.
        if (!(floor < generalisation)) return true;
    }
    // Admitted or not, a rule whose value lies above matters_up_to changes
    // nothing, and deciding it reads only decided rules.
    return floor > matters_up_to;
}

double ExactRuleProblem::decide(const SmallItemset& itemset, std::size_t consequent_position, bool is_negative,
                                double value, std::span<const DecidedRules::Record> subsets,
                                std::span<const std::uint64_t> subset_supports) const {
    if (!(value < kInfinity)) return kInfinity;
    // A one-item antecedent has no generalisation.
    if (itemset.size() > 2) {
        const std::uint64_t consequent = itemset[consequent_position];
        for (std::size_t i = 0; i < itemset.size(); ++i) {
            if (i == consequent_position) continue;
            std::optional<double> generalisation;
            if (!subsets.empty()) {
                generalisation = DecidedRules::generalisation(subsets, i, consequent_position, is_negative);
            }
            if (!generalisation) {
                // The generalisation's itemset is the one without item i,
                // whose support the node's expansion may have counted.
                const std::uint64_t support = i < subset_supports.size() ? subset_supports[i] : kUnknownSupport;
                generalisation = generalisation_value(itemset.without(i), consequent, is_negative, support);
            }
            if (!(value < *generalisation)) return kInfinity;
        }
    }
    return value;
}

double ExactRuleProblem::memoised(const SmallItemset& itemset, std::size_t consequent_position, bool is_negative,
                                  double value, std::uint64_t f_w, std::uint64_t f_x, DecidedRules::Record record,
                                  std::span<const DecidedRules::Record> subsets,
                                  std::span<const std::uint64_t> subset_supports) const {
    const double admitted = decide(itemset, consequent_position, is_negative, value, subsets, subset_supports);
    // Of several threads deciding one rule, only the one whose entry lands
    // offers it; all of them computed the same value.
    if (DecidedRules::insert_if_absent(record, consequent_position, is_negative, admitted) && admitted < kInfinity) {
        keep(itemset, consequent_position, is_negative, admitted, f_w, f_x);
    }
    return admitted;
}

// A generalisation of a candidate passes every option filter that the
// candidate passes (same consequent, fewer antecedent items, more support);
// only its confidence and value are its own.
double ExactRuleProblem::generalisation_value(SmallItemset itemset, std::uint64_t consequent, bool is_negative,
                                              std::uint64_t support) const {
    const std::size_t position =
        static_cast<std::size_t>(std::find(itemset.begin(), itemset.end(), consequent) - itemset.begin());
    // Looked up once: the same record, made if need be, takes the value.
    DecidedRules::Record record = admitted_.record_of(itemset.items());
    if (const std::optional<double> known = DecidedRules::value_in(record, position, is_negative)) return *known;
    const std::uint64_t f_w = support != kUnknownSupport ? support : columns_.itemset_support(itemset.items());
    const std::uint64_t f_x = antecedent_support(itemset.without(position));
    // Used up before memoised() may come back here for a smaller itemset.
    thread_local DecidedRules::Records subsets;
    find_subsets(itemset, subsets);
    const double value = rule_value(itemset, position, is_negative, f_w, f_x, subsets);
    if (record == nullptr) record = admitted_.record_for(itemset.items(), f_w);
    return memoised(itemset, position, is_negative, value, f_w, f_x, record);
}

std::optional<double> ExactRuleProblem::evaluate(const Node& node) const {
    if (node.prefix == 0) return std::nullopt;  // a single item: no antecedent
    return evaluate_itemset(itemset_of(node), node.support);
}

std::optional<double> ExactRuleProblem::evaluate_itemset(const SmallItemset& items, std::uint64_t support) const {
    thread_local OwnRules own;
    value_own_rules(items, support, kInfinity, own);
    return admit_own_rules(items, support, own);
}

// The antecedents' supports and the rules' values are most of what deciding
// a node's rules costs (Fisher's tail above all), and depend on the itemset
// alone: worked out here, on whichever thread expands the node.
void ExactRuleProblem::value_own_rules(const SmallItemset& items, std::uint64_t support, double threshold,
                                       OwnRules& own, std::uint64_t prefix_support) const {
    own.f_x.clear();
    own.values.clear();
    own.subsets.clear();
    own.decided = nullptr;
    if (items.size() < 2) return;
    // A rule of an itemset of l_max items is decided once, when its node is
    // evaluated, and is nobody's generalisation: above both thresholds it
    // changes nothing (see rule_value).
    const double matters_up_to = items.size() < l_max_ ? kInfinity : rule_set_.matters_up_to(threshold);
    // A rule that checking a larger itemset's rule decided before the search
    // reached this node keeps that decision, which admission reads: on
    // connect, accidents and chess one Fisher's tail in five would be summed
    // for such rules. Decisions are final, so one seen here holds at
    // admission. (A rule of l_max items is nobody's generalisation, and the
    // other measures cost less than the look-up.)
    find_subsets(items, own.subsets, items.size() < l_max_ ? &own.decided : nullptr);
    for (std::size_t position = 0; position < items.size(); ++position) {
        if (!may_be_consequent(items[position]) || !antecedent_allowed(items, position)) {
            own.f_x.push_back(OwnRules::kFiltered);
            own.values.insert_back({kInfinity, kInfinity});
            continue;
        }
        // Without the last item the antecedent is the node's prefix; others
        // may have their support in their record.
        std::uint64_t f_x = prefix_support;
        if (position + 1 != items.size() || prefix_support == kUnknownSupport) {
            const std::optional<std::uint64_t> recorded =
                own.subsets.empty() ? std::nullopt : DecidedRules::support_in(own.subsets[position], items.size() - 1);
            f_x = recorded ? *recorded : antecedent_support(items.without(position));
        }
        own.f_x.push_back(f_x);
        for (const bool is_negative : {false, true}) {
            const bool formed = is_negative ? forms_negative(t_type_) : forms_positive(t_type_);
            double value = kInfinity;
            if (formed && !DecidedRules::value_in(own.decided, position, is_negative)) {
                value = rule_value(items, position, is_negative, support, f_x, own.subsets, matters_up_to);
            }
            own.values.push_back(value);
        }
    }
}

std::optional<double> ExactRuleProblem::admit_own_rules(const SmallItemset& items, std::uint64_t support,
                                                        const OwnRules& own) const {
    if (items.size() < 2) return std::nullopt;
    // Rules of an itemset of l_max items are nobody's generalisation: they
    // are decided here once and never memoised.
    const bool may_generalise = items.size() < l_max_;
    // The itemset's record: looked up once, made at the first rule it
    // records.
    DecidedRules::Record decided = nullptr;
    if (may_generalise) decided = own.decided != nullptr ? own.decided : admitted_.record_of(items.items());
    double best = kInfinity;
    for (std::size_t position = 0; position < items.size(); ++position) {
        const std::uint64_t f_x = own.f_x[position];
        if (f_x == OwnRules::kFiltered) continue;
        for (const bool is_negative : {false, true}) {
            if (is_negative ? !forms_negative(t_type_) : !forms_positive(t_type_)) continue;
            const double worth = own.values[2 * position + (is_negative ? 1 : 0)];
            double value = kInfinity;
            // A rule decided earlier, as the generalisation of a rule of a
            // larger itemset, keeps the value decided then.
            const std::optional<double> known = DecidedRules::value_in(decided, position, is_negative);
            if (known) {
                value = *known;
            } else if (may_generalise) {
                if (decided == nullptr) decided = admitted_.record_for(items.items(), support);
                value = memoised(items, position, is_negative, worth, support, f_x, decided, own.subsets, own.f_x);
            } else {
                value = decide(items, position, is_negative, worth, own.subsets, own.f_x);
                if (value < kInfinity) keep(items, position, is_negative, value, support, f_x);
            }
            if (value < best) best = value;
        }
    }
    if (best < kInfinity) return best;
    return std::nullopt;
}

}  // namespace tallowmere
