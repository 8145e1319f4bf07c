#include "lib/rule_search_problem.hpp"

#include <algorithm>
#include <limits>
#include <tuple>

#include "lib/memory_shortfall.hpp"
#include "lib/rule_measures.hpp"
#include "util/internal_error.hpp"
#include "util/parallel_pieces.hpp"

namespace tallowmere {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Bounding a child, in streamed words of a bitmap AND (the unit of a shared
// piece's work): a bound read from a profile takes tens of nanoseconds, one
// that works out a profile several microseconds, and this is about their
// mean where children are many.
constexpr std::uint64_t kBoundWords = 256;

// Remembered tails: 32,768 slots of 40 bytes.
constexpr std::size_t kTailValueSlots = std::size_t{1} << 15;
// Remembered supports of three-item antecedents: as many slots, 1.3 MB.
constexpr std::size_t kTripleSupportSlots = std::size_t{1} << 15;

// Which node's generalisations a buffer holds, as the rule cache was after
// `inserts` insertions (arena 0: none).
struct GeneralisationsRead {
    std::uint64_t arena = 0;
    std::uint64_t prefix = 0;
    std::uint64_t last = 0;
    std::uint64_t inserts = 0;
};

// The best value among the generalisations of the rule with its consequent
// at `position` and the given polarity, from the values read for each
// itemset without one item (`block` values each): 0 when none is better.
double best_generalisation(const double* values, std::size_t k, std::size_t block, unsigned width, std::size_t position,
                           unsigned polarity) {
    double best = 0.0;
    for (std::size_t j = 0; j < k; ++j) {
        if (j == position) continue;
        const std::size_t at = position < j ? position : position - 1;
        const double cached = values[j * block + at * width + polarity];
        if (cached < best) best = cached;
    }
    return best;
}

// Per-thread buffers, so that scoring, bounding and branching a node
// allocate nothing once they have grown. Each operation has its own.
template <class Id>
struct Buffers {
    std::vector<Id> codes;
    std::vector<std::uint64_t> items;
    std::vector<std::uint64_t> antecedent;
    // The values of a node's generalisations from the rule cache, and which
    // node and which state of the cache they were read for.
    std::vector<double> generalisations;
    GeneralisationsRead generalisations_read;
    std::vector<double> admitted;
    std::vector<RowSet> columns;
    RowBuffer rows;
    std::vector<typename RuleSearchProblem<Id>::Candidate> candidates;
    std::vector<RuleSearchNode<Id>> children;
    std::vector<double> bounds;
    // The codes of the prefix `decoded_prefix` of the arena numbered
    // `decoded_arena` (0: none).
    std::vector<Id> prefix_codes;
    std::vector<std::uint64_t> prefix_supports;
    std::uint64_t decoded_arena = 0;
    Id decoded_prefix = 0;
};

template <class Id>
Buffers<Id>& evaluate_buffers() {
    thread_local Buffers<Id> buffers;
    return buffers;
}

template <class Id>
Buffers<Id>& bound_buffers() {
    thread_local Buffers<Id> buffers;
    return buffers;
}

template <class Id>
Buffers<Id>& branch_buffers() {
    thread_local Buffers<Id> buffers;
    return buffers;
}

// Sorts row sets by size, so that intersections start from the rarest.
void rarest_first(std::vector<RowSet>& columns) {
    std::sort(columns.begin(), columns.end(), [](const RowSet& a, const RowSet& b) { return a.count < b.count; });
}

}  // namespace

template <class Id>
RuleSearchProblem<Id>::RuleSearchProblem(ItemColumns columns, LogFactorialTable log_factorials,
                                         const RuleSearchOptions& options, double search_threshold,
                                         std::uint64_t memory_budget, SearchTuning tuning)
    : columns_(std::move(columns)),
      log_factorials_(std::move(log_factorials)),
      required_consequents_(options.required_consequents),
      excluded_consequents_(options.excluded_consequents),
      excluded_attributes_(options.excluded_attributes),
      has_constraints_(options.constraints.has_value()),
      consequent_only_(options.consequent_only),
      child_counter_(columns_, options.min_fr, tuning.child_counting, tuning.piece_words),
      codes_are_slots_(options.min_fr != 0),
      present_items_(columns_.present_items()),
      present_supports_(columns_.present_supports()),
      memory_budget_(memory_budget),
      tuning_(tuning),
      l_max_(options.l_max),
      min_fr_(options.min_fr),
      min_cf_(options.min_cf),
      t_type_(options.t_type),
      measure_type_(options.measure_type),
      arena_(std::is_same_v<Id, std::uint32_t>
                 ? std::min<std::uint64_t>(tuning.narrow_prefix_limit, std::numeric_limits<Id>::max())
                 : std::numeric_limits<std::uint64_t>::max()),
      rule_cache_(std::max(
          1, int{tallowmere::forms_positive(options.t_type)} + int{tallowmere::forms_negative(options.t_type)})),
      rule_set_(options.q, search_threshold),
      profiles_(columns_.n_transactions()),
      tail_values_(sums_fisher_tail(options.measure_type) ? kTailValueSlots : 1),
      triple_supports_(options.l_max >= 4 ? kTripleSupportSlots : 1) {
    if (options.constraints) {
        constraints_ = *options.constraints;
        std::sort(constraints_.begin(), constraints_.end());
    }
    support_groups_ =
        group_by_support(columns_.present_supports(), columns_.n_items() - columns_.present_items().size());
    profile_length_ = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(l_max_, 1), 16)) + 1;
}

template <class Id>
bool RuleSearchProblem<Id>::ids_fit(const ItemColumns& columns, const RuleSearchOptions& options) {
    constexpr std::uint64_t kMost = std::numeric_limits<Id>::max();
    if (columns.n_transactions() >= kMost) return false;
    if (options.min_fr != 0) return columns.present_items().size() < kMost;
    return columns.n_items() < kMost;
}

template <class Id>
Id RuleSearchProblem<Id>::code_of(std::uint64_t item) const {
    if (!codes_are_slots_) return static_cast<Id>(item);
    const std::uint64_t slot = columns_.slot_of(item);
    require(slot != ItemColumns::npos, "node item that occurs nowhere");
    return static_cast<Id>(slot);
}

template <class Id>
std::uint64_t RuleSearchProblem<Id>::support_without(std::span<const Id> codes, std::size_t skip) const {
    Buffers<Id>& buffers = evaluate_buffers<Id>();
    std::vector<RowSet>& columns = buffers.columns;
    columns.clear();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i != skip) columns.push_back(rows_of(codes[i]));
    }
    if (columns.size() == 1) return columns.front().count;
    rarest_first(columns);
    const RowSetOps& ops = columns_.row_sets();
    RowSet rows = columns.front();
    for (std::size_t i = 1; i + 1 < columns.size() && rows.count != 0; ++i) {
        rows = ops.intersect(rows, columns[i], buffers.rows);
    }
    return ops.count_common(rows, columns.back());
}

template <class Id>
RowSet RuleSearchProblem<Id>::rows_of_itemset(std::span<const Id> codes, RowBuffer& buffer) const {
    thread_local std::vector<RowSet> columns;
    columns.clear();
    for (Id code : codes) columns.push_back(rows_of(code));
    rarest_first(columns);
    const RowSetOps& ops = columns_.row_sets();
    RowSet rows = columns.front();
    for (std::size_t i = 1; i < columns.size() && rows.count != 0; ++i) rows = ops.intersect(rows, columns[i], buffer);
    return rows;
}

template <class Id>
std::vector<RuleSearchNode<Id>> RuleSearchProblem<Id>::initial_nodes() const {
    // With min_fr = 0 every item up to k is a root, however many there are;
    // refuse at once what could never be queued rather than fill memory.
    require_memory(MemoryStage::search_roots, child_counter_.root_count(columns_), 2 * sizeof(Node), memory_budget_,
                   columns_.heap_bytes());
    std::vector<Node> nodes;
    const auto keep = [&](std::uint64_t item, Id code, std::uint64_t support) {
        if (excluded_attributes_.present() && excluded_attributes_.contains(item)) return;
        if (support >= min_fr_) nodes.push_back(Node{0, code, static_cast<Id>(support)});
    };
    if (codes_are_slots_) {
        for (std::size_t slot = 0; slot < present_items_.size(); ++slot) {
            if (present_supports_[slot] >= min_fr_)
                keep(present_items_[slot], static_cast<Id>(slot), present_supports_[slot]);
        }
    } else {
        for (std::uint64_t item = 0; item < columns_.n_items(); ++item) {
            keep(item, static_cast<Id>(item), columns_.support(item));
        }
    }
    return nodes;
}

// Below this many distinct root supports (each profile costs a pass over
// every support group) the profiles take well under a millisecond.
constexpr std::size_t kParallelRootProfiles = 256;
constexpr std::size_t kRootProfilesPerPiece = 32;

template <class Id>
void RuleSearchProblem<Id>::profile_root_supports(std::size_t threads, ThreadPool* pool, Heartbeat* heartbeat) const {
    if (threads <= 1 || tuning_.bound_over_all_groups || (!forms_positive() && !forms_negative())) return;
    std::vector<std::uint64_t> supports;
    for (const SupportGroup& group : support_groups_) {
        if (group.support != 0 && group.support >= min_fr_) supports.push_back(group.support);
    }
    if (supports.size() < kParallelRootProfiles) return;
    CallWorkers workers(threads, pool);
    const std::size_t pieces = (supports.size() + kRootProfilesPerPiece - 1) / kRootProfilesPerPiece;
    workers.run(pieces, heartbeat, [&](std::size_t piece, PieceCheck&) {
        const std::size_t end = std::min(supports.size(), (piece + 1) * kRootProfilesPerPiece);
        for (std::size_t i = piece * kRootProfilesPerPiece; i < end; ++i) bound_profile(supports[i]);
    });
}

template <class Id>
bool RuleSearchProblem<Id>::group_exhausted(const SupportGroup& group, std::span<const Id> codes) const {
    if (group.item_count > codes.size()) return false;
    std::uint64_t inside = 0;
    for (Id code : codes) inside += support_of(code) == group.support;
    return inside >= group.item_count;
}

// The best value a rule with antecedent support `support` and a consequent
// of the group's support can reach, over the polarities formed; a NaN never
// replaces the running minimum.
template <class Id>
double RuleSearchProblem<Id>::best_for_group(std::uint64_t support, const SupportGroup& group) const {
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
template <class Id>
double RuleSearchProblem<Id>::bound_over_all_groups(std::span<const Id> codes, std::uint64_t support) const {
    double best = kInfinity;
    for (const SupportGroup& group : support_groups_) {
        if (group_exhausted(group, codes)) continue;
        const double v = best_for_group(support, group);
        if (v < best) best = v;
    }
    return best;
}

template <class Id>
[[gnu::noinline]] const typename RuleSearchProblem<Id>::BoundProfile& RuleSearchProblem<Id>::new_bound_profile(
    std::uint64_t support) const {
    return profiles_.insert(support, make_bound_profile(support));
}

template <class Id>
typename RuleSearchProblem<Id>::BoundProfile RuleSearchProblem<Id>::make_bound_profile(std::uint64_t support) const {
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

// Bounding runs once for every child a node has (millions of times where
// most children are dropped at once): its steps are inlined into bound().
template <class Id>
[[gnu::always_inline]] inline const typename RuleSearchProblem<Id>::BoundProfile& RuleSearchProblem<Id>::bound_profile(
    std::uint64_t support) const {
    if (const BoundProfile* known = profiles_.find(support)) [[likely]]
        return *known;
    return new_bound_profile(support);
}

template <class Id>
double RuleSearchProblem<Id>::bound(const Node& node) const {
    if (!forms_positive() && !forms_negative()) return kInfinity;
    // The solver bounds all children of a node in a row, and they share
    // their prefix: it is decoded once for all of them, with the supports
    // of its items.
    Buffers<Id>& buffers = bound_buffers<Id>();
    if (buffers.decoded_arena != arena_.serial() || buffers.decoded_prefix != node.prefix) {
        buffers.decoded_arena = 0;
        arena_.decode(node.prefix, node.last, buffers.prefix_codes);
        buffers.prefix_codes.pop_back();
        buffers.prefix_supports.clear();
        for (Id code : buffers.prefix_codes) buffers.prefix_supports.push_back(support_of(code));
        buffers.decoded_arena = arena_.serial();
        buffers.decoded_prefix = node.prefix;
    }
    return bound_with_prefix(buffers.prefix_codes, buffers.prefix_supports, node.last, node.support);
}

template <class Id>
[[gnu::always_inline]] inline double RuleSearchProblem<Id>::bound_with_prefix(
    std::span<const Id> prefix_codes, std::span<const std::uint64_t> prefix_supports, Id last,
    std::uint64_t support) const {
    const auto all_groups = [&] {
        std::vector<Id>& codes = bound_buffers<Id>().codes;
        codes.assign(prefix_codes.begin(), prefix_codes.end());
        codes.push_back(last);
        return bound_over_all_groups(codes, support);
    };
    const std::size_t length = prefix_codes.size() + 1;
    if (tuning_.bound_over_all_groups || length >= profile_length_) return all_groups();
    // Equal to bound_over_all_groups: the profile lists the lowest group
    // values, so the first group that still has a candidate outside the node
    // holds the minimum. Groups whose values are all +inf or NaN never lower
    // the bound and are not listed; a short profile is a complete one. A
    // group is exhausted when the node holds all of its items (the test of
    // group_exhausted, on the items' supports).
    const BoundProfile& profile = bound_profile(support);
    const std::uint64_t last_support = support_of(last);
    for (const GroupValue& entry : profile) {
        const SupportGroup& group = support_groups_[entry.group];
        if (group.item_count > length) return entry.value;
        std::uint64_t inside = last_support == group.support;
        for (std::uint64_t item_support : prefix_supports) inside += item_support == group.support;
        if (inside < group.item_count) return entry.value;
    }
    if (profile.size() < profile_length_) return kInfinity;
    return all_groups();
}

template <class Id>
std::uint64_t RuleSearchProblem<Id>::heap_bytes() const {
    const std::uint64_t kept = rule_set_.with_shared([](const RuleSet& set) { return set.heap_bytes(); });
    const std::uint64_t profiles =
        profiles_.table_bytes() + profiles_.size() * (sizeof(BoundProfile) + profile_length_ * sizeof(GroupValue) + 16);
    return columns_.heap_bytes() + arena_.heap_bytes() + rule_cache_.heap_bytes() + kept + profiles +
           child_counter_.heap_bytes() + pair_supports_.heap_bytes() + tail_values_.heap_bytes() +
           triple_supports_.heap_bytes();
}

template <class Id>
std::vector<Rule> RuleSearchProblem<Id>::take_kept_rules() && {
    return std::move(rule_set_).into_inner().into_heap_order();
}

template <class Id>
std::pair<ItemColumns, LogFactorialTable> RuleSearchProblem<Id>::take_data() && {
    return {std::move(columns_), std::move(log_factorials_)};
}

template <class Id>
RuleSearchNode<Id> RuleSearchProblem<Id>::node_for(std::span<const std::uint64_t> itemset,
                                                   std::uint64_t support) const {
    require(!itemset.empty(), "search node with an empty itemset");
    Id prefix = 0;
    for (std::size_t i = 0; i + 1 < itemset.size(); ++i) {
        const std::uint64_t prefix_support = columns_.itemset_support(itemset.subspan(0, i + 1));
        prefix = arena_.append(prefix, code_of(itemset[i]), static_cast<Id>(prefix_support));
    }
    return Node{prefix, code_of(itemset.back()), static_cast<Id>(support)};
}

template <class Id>
std::vector<std::uint64_t> RuleSearchProblem<Id>::itemset_of(const Node& node) const {
    std::vector<Id> codes;
    arena_.decode(node.prefix, node.last, codes);
    std::vector<std::uint64_t> items;
    for (Id code : codes) items.push_back(item_of(code));
    return items;
}

template <class Id>
std::optional<double> RuleSearchProblem<Id>::cached_value(std::span<const std::uint64_t> itemset,
                                                          std::uint64_t consequent, bool is_negative) const {
    std::vector<Id> codes;
    std::size_t position = itemset.size();
    for (std::size_t i = 0; i < itemset.size(); ++i) {
        if (codes_are_slots_ && columns_.slot_of(itemset[i]) == ItemColumns::npos) return std::nullopt;
        codes.push_back(code_of(itemset[i]));
        if (itemset[i] == consequent) position = i;
    }
    if (position == itemset.size()) return std::nullopt;
    const unsigned width = rule_cache_.values_per_item();
    std::vector<double> values(itemset.size() * width);
    if (!rule_cache_.find(codes, values.data())) return std::nullopt;
    if (is_negative ? !forms_negative() : !forms_positive()) return std::nullopt;
    const double value = values[position * width + ((is_negative && forms_positive()) ? 1 : 0)];
    if (value == ItemsetRuleCache<Id>::kNone) return std::nullopt;
    return value;
}

// Fisher's tail is a sum of exponentials, and the same three counts come
// back for many rules (nine in ten on basket data with all rules wanted):
// its values are remembered, in one table for all the threads of a search.
// A value is a pure function of the counts, so a remembered one has the very
// bits a new computation would give. A tail not remembered is summed only
// when its floors, found without exponentials, leave it worth anything. The
// other measures take a few operations and are computed each time.
template <class Id>
template <class Worthless>
std::optional<double> RuleSearchProblem<Id>::rule_value(std::uint64_t f_xa, std::uint64_t f_x, std::uint64_t f_a,
                                                        Worthless&& worthless) const {
    const std::uint64_t n = columns_.n_transactions();
    if (!sums_fisher_tail(measure_type_)) return rule_measure(measure_type_, f_xa, f_x, f_a, n, log_factorials_);
    // The first term is the largest when the rule holds more often than
    // chance would have it, the case that matters; either is a floor. The
    // first costs less than a look-up in the memo, which is large.
    if (worthless(fisher_first_term(log_factorials_, f_xa, f_x, f_a, n))) return std::nullopt;
    if (const std::optional<double> known = tail_values_.find(f_xa, f_x, f_a)) return *known;
    const FisherTailPeak peak = fisher_tail_peak(log_factorials_, f_xa, f_x, f_a, n);
    if (worthless(peak.max_term)) return std::nullopt;
    const double value = fisher_log_p(log_factorials_, f_xa, f_x, f_a, n, peak);
    tail_values_.insert(f_xa, f_x, f_a, value);
    return value;
}

template <class Id>
void RuleSearchProblem<Id>::score(const Node& node, std::span<const Id> codes, std::span<const std::uint64_t> items,
                                  std::uint64_t prefix_support, double threshold,
                                  std::vector<Candidate>& candidates) const {
    candidates.clear();
    const std::size_t k = codes.size();
    if (k == 1) return;  // no antecedent
    // The rules of an itemset of l_max items are nobody's generalisation.
    const double matters_up_to = k < l_max_ ? kInfinity : rule_set_.matters_up_to(threshold);
    const std::uint64_t n = columns_.n_transactions();
    const std::uint64_t f_y = node.support;
    bool pairs_looked_up = false;
    std::optional<std::uint64_t> pair_support[2];
    const unsigned width = rule_cache_.values_per_item();
    // Read from the rule cache when a tail is first to be summed.
    const double* generalisations = nullptr;
    for (std::size_t position = 0; position < k; ++position) {
        const std::uint64_t consequent = items[position];
        if (required_consequents_.present() && !required_consequents_.contains(consequent)) continue;
        if (excluded_consequents_.present() && excluded_consequents_.contains(consequent)) continue;
        bool allowed = true;
        for (std::size_t i = 0; i < k && allowed; ++i) {
            if (i == position) continue;
            if (consequent_only_.present() && consequent_only_.contains(items[i])) allowed = false;
            if (has_constraints_ &&
                std::binary_search(constraints_.begin(), constraints_.end(), std::pair{items[i], consequent})) {
                allowed = false;
            }
        }
        if (!allowed) continue;

        // Without the last item the antecedent is the node's prefix, whose
        // support was recorded when it was expanded. A node of three items
        // needs two pair supports besides, which come back for many nodes
        // and are remembered.
        std::uint64_t f_x;
        if (position == k - 1) {
            f_x = prefix_support;
        } else if (k == 3) {
            if (!pairs_looked_up) {
                std::tie(pair_support[0], pair_support[1]) =
                    pair_supports_.find_two(codes[1], codes[2], codes[0], codes[2]);
                pairs_looked_up = true;
            }
            if (!pair_support[position]) {
                const Id a = codes[position == 0 ? 1 : 0];
                pair_support[position] = columns_.row_sets().count_common(rows_of(a), rows_of(codes[2]));
                pair_supports_.insert(a, codes[2], *pair_support[position]);
            }
            f_x = *pair_support[position];
        } else if (k == 4) {
            // Supports below 2^53 are exact as doubles.
            Id triple[3];
            for (std::size_t i = 0, at = 0; i < k; ++i) {
                if (i != position) triple[at++] = codes[i];
            }
            if (const std::optional<double> known = triple_supports_.find(triple[0], triple[1], triple[2])) {
                f_x = static_cast<std::uint64_t>(*known);
            } else {
                f_x = support_without(codes, position);
                triple_supports_.insert(triple[0], triple[1], triple[2], static_cast<double>(f_x));
            }
        } else {
            f_x = support_without(codes, position);
        }
        const std::uint64_t f_a = support_of(codes[position]);
        const auto add = [&](bool is_negative, std::uint64_t f_xa, std::uint64_t f_event) {
            if (!(static_cast<double>(f_xa) / static_cast<double>(f_x) >= min_cf_)) return;
            const unsigned polarity = (is_negative && forms_positive()) ? 1 : 0;
            // A rule is admitted only below its best generalisation, which
            // starts at 0: a value of 0 or more (or NaN) never is. The
            // generalisations the rule cache holds now can only be joined by
            // better ones before admission (entries are added, never
            // changed), so a rule that does not beat those never will. They
            // are read once a tail is to be summed, which they may spare.
            const auto ceiling_so_far = [&] {
                if (generalisations == nullptr) return 0.0;
                return best_generalisation(generalisations, k, (k - 1) * width, width, position, polarity);
            };
            // Whether a rule worth `floor` or more can change nothing.
            const auto worthless = [&](double floor) {
                if (floor > matters_up_to) return true;
                if (k > 2 && generalisations == nullptr) generalisations = read_generalisations(node, codes);
                return floor >= ceiling_so_far();
            };
            const std::optional<double> value = rule_value(f_xa, f_x, f_event, worthless);
            if (value && *value < ceiling_so_far() && !(*value > matters_up_to)) {
                candidates.push_back(Candidate{position, is_negative, f_xa, f_x, f_event, *value});
            }
        };
        if (forms_positive()) add(false, f_y, f_a);
        if (forms_negative()) add(true, f_x - f_y, n - f_a);
    }
}

template <class Id>
const double* RuleSearchProblem<Id>::read_generalisations(const Node& node, std::span<const Id> codes) const {
    Buffers<Id>& buffers = evaluate_buffers<Id>();
    const std::size_t k = codes.size();
    buffers.generalisations.resize(k * (k - 1) * rule_cache_.values_per_item());
    const std::uint64_t inserts = rule_cache_.find_each_without_one(codes, buffers.generalisations.data());
    buffers.generalisations_read = {arena_.serial(), node.prefix, node.last, inserts};
    return buffers.generalisations.data();
}

template <class Id>
std::optional<double> RuleSearchProblem<Id>::admit(const Node& node, std::span<const Id> codes,
                                                   std::span<const std::uint64_t> items,
                                                   std::span<const Candidate> candidates) const {
    Buffers<Id>& buffers = evaluate_buffers<Id>();
    const std::size_t k = codes.size();
    const unsigned width = rule_cache_.values_per_item();
    const std::size_t block = (k - 1) * width;
    buffers.admitted.assign(k * width, ItemsetRuleCache<Id>::kNone);
    // Scoring the node on this thread may have read them from the cache as
    // it is now.
    const GeneralisationsRead& read = buffers.generalisations_read;
    bool generalisations_loaded = read.arena == arena_.serial() && read.prefix == node.prefix &&
                                  read.last == node.last && read.inserts == rule_cache_.insert_count();
    bool any_admitted = false;
    double best = kInfinity;
    for (const Candidate& rule : candidates) {
        const unsigned polarity = (rule.is_negative && forms_positive()) ? 1 : 0;
        // The best admitted generalisation: the same rule with one
        // antecedent item fewer, read from the entry of the node's itemset
        // without that item. A one-item antecedent has none worth looking up.
        double generalisation_best = 0.0;
        if (k > 2) {
            if (!generalisations_loaded) {
                read_generalisations(node, codes);
                generalisations_loaded = true;
            }
            generalisation_best =
                best_generalisation(buffers.generalisations.data(), k, block, width, rule.position, polarity);
        }
        if (!(generalisation_best > rule.value)) continue;

        buffers.admitted[rule.position * width + polarity] = rule.value;
        any_admitted = true;
        if (rule.value < best) best = rule.value;
        // Most rules are turned away by a full rule set, whose threshold
        // says so without the lock.
        if (rule.value > rule_set_.threshold()) continue;
        std::vector<std::uint64_t>& antecedent = buffers.antecedent;
        antecedent.clear();
        for (std::size_t i = 0; i < k; ++i) {
            if (i != rule.position) antecedent.push_back(items[i]);
        }
        const std::uint64_t consequent = items[rule.position];
        // Ties are decided by the rule order under the lock; only a rule the
        // set keeps is made.
        rule_set_.update([&](RuleSet& set) {
            if (set.would_keep(RuleKeys{rule.value, rule.is_negative, antecedent, consequent})) {
                set.insert(Rule{antecedent, consequent, rule.is_negative, rule.value, rule.f_x, rule.f_xa, rule.f_a});
            }
        });
    }
    // The cache is read only for generalisations, one item shorter than the
    // node being evaluated; an itemset of l_max items can never be one, so
    // its rules need no entry.
    if (any_admitted && k < l_max_) rule_cache_.insert(codes, buffers.admitted.data());
    if (best < kInfinity) return best;
    return std::nullopt;
}

// Scoring is pure (it reads the node and the data, and fills caches whose
// contents never change a result); admission reads and writes the rule
// cache and the rule set, and so belongs to the search's order. Values of
// all the node's rules come first: the rule cache is read for itemsets one
// item smaller than the node and written for the node's own, so the order
// of the two passes changes nothing.
template <class Id>
std::optional<double> RuleSearchProblem<Id>::evaluate(const Node& node) const {
    Buffers<Id>& buffers = evaluate_buffers<Id>();
    arena_.decode(node.prefix, node.last, buffers.codes);
    const std::span<const Id> codes = buffers.codes;
    buffers.items.resize(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) buffers.items[i] = item_of(codes[i]);
    score(node, codes, buffers.items, arena_.at(node.prefix).support, kInfinity, buffers.candidates);
    if (buffers.candidates.empty()) return std::nullopt;
    return admit(node, codes, buffers.items, buffers.candidates);
}

template <class Id>
void RuleSearchProblem<Id>::count_children(const Node& node, std::span<const Id> codes, std::vector<Node>& children,
                                           JoinablePieces* pieces) const {
    children.clear();
    if (codes.size() >= l_max_) return;
    std::uint64_t consequent_only_items = 0;
    if (consequent_only_.present()) {
        for (Id code : codes) consequent_only_items += consequent_only_.contains(item_of(code));
        if (consequent_only_items > 1) return;
    }
    const std::uint64_t last = item_of(node.last);
    if (last == std::numeric_limits<std::uint64_t>::max()) return;

    const RowSet rows = rows_of_itemset(codes, branch_buffers<Id>().rows);
    child_counter_.for_each_extension_with_slots(
        columns_, rows, last + 1,
        [&](std::uint64_t item, std::uint64_t slot, std::uint64_t support) {
            if (excluded_attributes_.present() && excluded_attributes_.contains(item)) return;
            if (consequent_only_items >= 1 && consequent_only_.contains(item)) return;
            if (support < min_fr_) return;
            const Id code = codes_are_slots_ ? static_cast<Id>(slot) : static_cast<Id>(item);
            children.push_back(Node{0, code, static_cast<Id>(support)});
        },
        pieces);
}

// Counting the children is pure; recording the node as their prefix gives
// it the next id of the arena, and so belongs to the search's order.
template <class Id>
void RuleSearchProblem<Id>::branch(const Node& node, std::vector<Node>& children) const {
    Buffers<Id>& buffers = branch_buffers<Id>();
    arena_.decode(node.prefix, node.last, buffers.codes);
    count_children(node, buffers.codes, children);
    // The children's common prefix is this node, recorded once for all.
    if (children.empty()) return;
    const Id prefix = arena_.append(node.prefix, node.last, node.support);
    for (Node& child : children) child.prefix = prefix;
}

template <class Id>
void RuleSearchProblem<Id>::prepare_expansion(const Node& node, Expansion& expansion) const {
    arena_.decode(node.prefix, node.last, expansion.codes);
    expansion.prefix_support = arena_.at(node.prefix).support;
}

template <class Id>
void RuleSearchProblem<Id>::expand(const Node& node, Expansion& expansion, double threshold,
                                   JoinablePieces* pieces) const {
    const std::span<const Id> codes = expansion.codes;
    expansion.items.resize(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) expansion.items[i] = item_of(codes[i]);
    score(node, codes, expansion.items, expansion.prefix_support, threshold, expansion.candidates);
    // The children are counted and bounded in this thread's own buffer, and
    // only those the threshold keeps go into the expansion: another thread
    // reads the expansion, and every line written there crosses cores.
    std::vector<Node>& counted = branch_buffers<Id>().children;
    count_children(node, codes, counted, pieces);
    expansion.had_children = !counted.empty();
    expansion.children.clear();
    expansion.child_bounds.clear();
    if (counted.empty()) return;
    if (!forms_positive() && !forms_negative()) {
        if (!(kInfinity > threshold)) {
            expansion.children.assign(counted.begin(), counted.end());
            expansion.child_bounds.assign(counted.size(), kInfinity);
        }
        return;
    }
    // The children's prefix is this node: its items and their supports
    // serve every child's bound. (Not bound()'s buffers: they remember
    // which prefix they hold.)
    std::vector<std::uint64_t>& supports = evaluate_buffers<Id>().prefix_supports;
    supports.clear();
    for (Id code : codes) supports.push_back(support_of(code));
    const std::size_t shares =
        pieces == nullptr
            ? 1
            : child_counter_.pieces_for(static_cast<double>(counted.size() * kBoundWords), counted.size(), *pieces);
    if (shares > 1) {
        bound_children_in_pieces(codes, supports, counted, threshold, *pieces, shares, expansion);
        return;
    }
    for (const Node& child : counted) {
        const double child_bound = bound_with_prefix(codes, supports, child.last, child.support);
        if (child_bound > threshold) continue;
        expansion.children.push_back(child);
        expansion.child_bounds.push_back(child_bound);
    }
}

// Apart from expand(), so that the loop above, the one every node with
// children runs, stays as the compiler lays it out alone.
template <class Id>
[[gnu::noinline]] void RuleSearchProblem<Id>::bound_children_in_pieces(std::span<const Id> codes,
                                                                       std::span<const std::uint64_t> supports,
                                                                       std::span<const Node> counted, double threshold,
                                                                       JoinablePieces& pieces, std::size_t shares,
                                                                       Expansion& expansion) const {
    // Each piece bounds a range of the children into their own entries (a
    // child's first support of its kind works out a bound profile, several
    // microseconds), and they are kept in order here.
    std::vector<double>& bounds = branch_buffers<Id>().bounds;
    bounds.resize(counted.size());
    double* found = bounds.data();
    const std::size_t n = counted.size();
    pieces.run(shares, [this, codes, supports, counted, n, shares, found](std::size_t piece) {
        for (std::size_t i = n * piece / shares; i < n * (piece + 1) / shares; ++i) {
            found[i] = bound_with_prefix(codes, supports, counted[i].last, counted[i].support);
        }
    });
    for (std::size_t i = 0; i < n; ++i) {
        if (found[i] > threshold) continue;
        expansion.children.push_back(counted[i]);
        expansion.child_bounds.push_back(found[i]);
    }
}

template <class Id>
std::optional<double> RuleSearchProblem<Id>::evaluate_expanded(const Node& node, Expansion& expansion) const {
    if (expansion.candidates.empty()) return std::nullopt;
    return admit(node, expansion.codes, expansion.items, expansion.candidates);
}

template <class Id>
void RuleSearchProblem<Id>::branch_expanded(const Node& node, Expansion& expansion,
                                            std::vector<std::pair<Node, double>>& children) const {
    children.clear();
    if (!expansion.had_children) return;
    // The children's common prefix is this node, recorded once for all, in
    // the order of the search.
    const Id prefix = arena_.append(node.prefix, node.last, node.support);
    for (std::size_t i = 0; i < expansion.children.size(); ++i) {
        Node child = expansion.children[i];
        child.prefix = prefix;
        children.emplace_back(child, expansion.child_bounds[i]);
    }
}

template class RuleSearchProblem<std::uint32_t>;
template class RuleSearchProblem<std::uint64_t>;

}  // namespace tallowmere
