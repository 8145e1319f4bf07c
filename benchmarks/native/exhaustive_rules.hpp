/*
 * Item columns are built first, then a recursive walk intersects row sets and files each itemset
 * with its support under its size. A second pass takes the sizes in ascending order, splits each
 * itemset into antecedent and consequent in every way, and scores the splits that the options
 * permit. It relies on the walk's results: antecedent supports come from its map, and admitted
 * values of smaller rules must already be recorded. Sorting and cutting to q come last, so the cut
 * influences no admission.
 */
#pragma once
// The exact search's result by exhaustive enumeration, for checking it on
// real data: every itemset of at most l_max items that reaches min_fr is
// visited depth first, every candidate rule of it is scored, and admission
// is decided level by level (all rules with one antecedent item fewer are
// decided before any rule that they generalise), so no order enters. No
// bound prunes anything.

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lib/core.hpp"
#include "lib/item_columns.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/measure_types.hpp"
#include "lib/rule_measures.hpp"

namespace tallowmere {

namespace exhaustive_detail {

// The running value is folded item by item, so order matters; the keys used here are built in
// ascending item order.
struct ItemsHash {
    std::size_t operator()(const std::vector<std::uint64_t>& items) const {
        std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ items.size();
        for (std::uint64_t item : items) h = (h ^ item) * 0x100000001b3ULL + (h >> 29);
        return static_cast<std::size_t>(h);
    }
};

// An absent list lists nothing, so a caller for whom absence means "no restriction" must test for
// the list itself first.
inline bool listed(const std::optional<ItemList>& list, std::uint64_t item) {
    return list && std::find(list->begin(), list->end(), item) != list->end();
}

}  // namespace exhaustive_detail

inline std::vector<Rule> exhaustive_rules(const Transactions& data, const RuleSearchOptions& o) {
    using namespace exhaustive_detail;
    if (o.q == 0) return {};
    Transactions copy = data;
    const ItemColumns columns = ItemColumns::build(std::move(copy), o.k + 1);
    const std::uint64_t n = columns.n_transactions();
    const LogFactorialTable table(n);

    // Itemsets by size, with their supports, visited depth first.
    std::vector<std::vector<std::pair<std::vector<std::uint64_t>, std::uint64_t>>> by_size(
        static_cast<std::size_t>(std::min<std::uint64_t>(o.l_max, 64)) + 1);
    std::unordered_map<std::vector<std::uint64_t>, std::uint64_t, ItemsHash> support_of;
    std::vector<std::uint64_t> candidates;
    for (std::uint64_t item = 0; item < columns.n_items(); ++item) {
        // Candidates end up in ascending order, which keeps every itemset sorted, and erasing an
        // item preserves that, so later lookups match.
        if (listed(o.excluded_attributes, item) || columns.support(item) < o.min_fr) continue;
        candidates.push_back(item);
    }
    // The rows of the itemset at each depth; depth d's lie in buffers[d].
    std::vector<tallowmere::RowBuffer> buffers(by_size.size() + 1);
    std::vector<tallowmere::RowSet> rows(by_size.size() + 1);
    std::vector<std::uint64_t> itemset;
    const auto visit = [&](auto&& self, std::size_t from, int consequent_only) -> void {
        const std::size_t depth = itemset.size();
        for (std::size_t c = from; c < candidates.size(); ++c) {
            const std::uint64_t item = candidates[c];
            const bool only = listed(o.consequent_only, item);
            // Two consequent-only items can't share a rule, as one would land in the antecedent.
            if (only && consequent_only > 0) continue;
            std::uint64_t support;
            if (depth == 0) {
                rows[1] = columns.rows_of(item);
            } else {
                // Each depth needs its own buffer because rows[depth] is read again for the later
                // siblings.
                rows[depth + 1] = columns.row_sets().intersect(rows[depth], columns.rows_of(item), buffers[depth + 1]);
            }
            support = rows[depth + 1].count;
            // Adding items can't raise the support, so stopping here loses no itemset that reaches
            // min_fr.
            if (support < o.min_fr) continue;
            itemset.push_back(item);
            by_size[depth + 1].emplace_back(itemset, support);
            if (depth + 1 < by_size.size() - 1) support_of.emplace(itemset, support);
            if (depth + 1 < o.l_max) self(self, c + 1, consequent_only + only);
            itemset.pop_back();
        }
    };
    if (o.l_max >= 2) visit(visit, 0, 0);

    using Key = std::pair<std::vector<std::uint64_t>, std::uint64_t>;  // itemset, consequent
    std::map<std::pair<Key, bool>, double> admitted;                   // sizes below l_max
    std::vector<Rule> kept;
    const double threshold = search_threshold(o.measure_type, o.m_threshold);
    const bool positive = forms_positive(o.t_type);
    const bool negative = forms_negative(o.t_type);
    for (std::size_t size = 2; size < by_size.size(); ++size) {
        for (const auto& [w, f_w] : by_size[size]) {
            for (std::size_t position = 0; position < w.size(); ++position) {
                const std::uint64_t a = w[position];
                if (o.required_consequents && !listed(o.required_consequents, a)) continue;
                if (listed(o.excluded_consequents, a)) continue;
                std::vector<std::uint64_t> x = w;
                x.erase(x.begin() + static_cast<std::ptrdiff_t>(position));
                bool allowed = true;
                for (std::uint64_t item : x) {
                    allowed = allowed && !listed(o.consequent_only, item);
                    if (o.constraints)
                        for (const auto& [p, c] : *o.constraints) allowed = allowed && !(p == item && c == a);
                }
                if (!allowed) continue;
                // The lookup can't miss: x is a subset of a frequent itemset and, having passed
                // the check above, holds no consequent-only item.
                const std::uint64_t f_x = x.size() == 1 ? columns.support(x[0]) : support_of.at(x);
                const std::uint64_t f_a_item = columns.support(a);
                for (const bool is_negative : {false, true}) {
                    if (is_negative ? !negative : !positive) continue;
                    // With n = 100, f_x = 40, f_w = 10 and item support 30, the positive rule has
                    // confidence 10/40 = 0.25, the negative one 30/40 = 0.75 with f_a = 70.
                    const std::uint64_t f_xa = is_negative ? f_x - f_w : f_w;
                    const std::uint64_t f_a = is_negative ? n - f_a_item : f_a_item;
                    // Written negated so that 0/0, possible when min_fr is 0, is skipped too.
                    if (!(static_cast<double>(f_xa) / static_cast<double>(f_x) >= o.min_cf)) continue;
                    const double v = rule_measure(o.measure_type, f_xa, f_x, f_a, n, table);
                    if (!(v < 0.0)) continue;
                    bool is_admitted = true;
                    for (std::size_t drop = 0; drop < w.size() && is_admitted && x.size() > 1; ++drop) {
                        if (drop == position) continue;
                        std::vector<std::uint64_t> general = w;
                        general.erase(general.begin() + static_cast<std::ptrdiff_t>(drop));
                        const auto it = admitted.find({{general, a}, is_negative});
                        // A tie also rejects: against a general rule at -5, -5 fails and -6
                        // passes. A general rule that was not admitted has no entry and blocks
                        // nothing.
                        if (it != admitted.end() && !(v < it->second)) is_admitted = false;
                    }
                    if (!is_admitted) continue;
                    // Recorded before the threshold test, so a rule too weak to be returned still
                    // blocks its specialisations.
                    if (size + 1 < by_size.size()) admitted.emplace(std::pair{Key{w, a}, is_negative}, v);
                    if (!(v > threshold)) kept.push_back(Rule{x, a, is_negative, v, f_x, f_xa, f_a});
                }
            }
        }
    }
    std::sort(kept.begin(), kept.end(), [](const Rule& a, const Rule& b) { return compare_rules(a, b) < 0; });
    if (kept.size() > o.q) kept.resize(static_cast<std::size_t>(o.q));
    return kept;
}

}  // namespace tallowmere
