#pragma once
// The supports of an itemset's children: the itemset extended by one item
// after its last. Two exact ways give the same counts: AND the itemset's
// bits with every candidate column, or count co-occurrences over the
// itemset's own rows, which is far cheaper for a rare itemset on long,
// sparse data. The cheaper way is picked per itemset.

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/item_columns.hpp"
#include "lib/search_tuning.hpp"

namespace tallowmere {

class ChildCounter {
public:
    // Items below min_fr on their own can extend nothing and are never
    // counted (unless min_fr is 0, where every item up to n_items is).
    ChildCounter(const ItemColumns& columns, std::uint64_t min_fr, ChildCounting mode = ChildCounting::cheapest);

    // Calls visit(item, support) in ascending item order for every item
    // after the last item of `itemset` (non-empty) whose extension could
    // reach min_fr. Some visited items may still fall below min_fr; the
    // caller tests. `itemset_support` is the itemset's own support.
    template <class F>
    void for_each_child(const ItemColumns& columns, std::span<const std::uint64_t> itemset,
                        std::uint64_t itemset_support, F&& visit) const;

    // Calls visit(item, support) for every item that could be a root
    // (support >= min_fr), ascending.
    template <class F>
    void for_each_root(const ItemColumns& columns, F&& visit) const;

    // How many items for_each_root visits.
    std::uint64_t root_count(const ItemColumns& columns) const;

private:
    bool can_count_by_rows(const ItemColumns& columns) const;
    bool rows_are_cheaper(const ItemColumns& columns, std::uint64_t support, std::uint64_t after) const;
    // The itemset's bit column: an item's own column, or the intersection
    // in a per-thread buffer.
    static const std::uint64_t* itemset_bits(const ItemColumns& columns, std::span<const std::uint64_t> itemset);
    // Co-occurrence counts over the rows set in `bits`, of the present items
    // at or after `after`: calls visit(item, count) ascending.
    template <class F>
    void count_by_rows(const ItemColumns& columns, const std::uint64_t* bits, std::uint64_t after, F&& visit) const;

    struct Scratch {
        std::vector<std::uint64_t> counts;  // by slot, zero between uses
        std::vector<std::uint32_t> touched;
    };
    static Scratch& scratch();

    std::uint64_t min_fr_;
    ChildCounting mode_;
    // eligible_from_[s]: present items at slot s or later with support >=
    // min_fr, the candidates an AND per column would test.
    std::vector<std::uint64_t> eligible_from_;
};

template <class F>
void ChildCounter::for_each_root(const ItemColumns& columns, F&& visit) const {
    if (min_fr_ == 0) {
        for (std::uint64_t item = 0; item < columns.n_items(); ++item) visit(item, columns.support(item));
        return;
    }
    const auto present = columns.present_items();
    const auto supports = columns.present_supports();
    for (std::size_t slot = 0; slot < present.size(); ++slot) {
        if (supports[slot] >= min_fr_) visit(present[slot], supports[slot]);
    }
}

template <class F>
void ChildCounter::count_by_rows(const ItemColumns& columns, const std::uint64_t* bits, std::uint64_t after,
                                 F&& visit) const {
    const auto present = columns.present_items();
    const auto first_slot =
        static_cast<std::uint32_t>(std::lower_bound(present.begin(), present.end(), after) - present.begin());
    Scratch& s = scratch();
    if (s.counts.size() < present.size()) s.counts.resize(present.size(), 0);
    // The counters must be back at zero on every way out, exceptions included.
    struct Reset {
        Scratch& s;
        ~Reset() {
            for (std::uint32_t slot : s.touched) s.counts[slot] = 0;
            s.touched.clear();
        }
    } reset{s};

    const std::uint64_t n_words = columns.n_words();
    for (std::uint64_t w = 0; w < n_words; ++w) {
        for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
            const std::uint64_t t = w * bits::kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(word));
            const auto row = columns.row_slots(t);
            for (auto it = std::lower_bound(row.begin(), row.end(), first_slot); it != row.end(); ++it) {
                if (s.counts[*it]++ == 0) s.touched.push_back(*it);
            }
        }
    }
    std::sort(s.touched.begin(), s.touched.end());
    for (std::uint32_t slot : s.touched) visit(present[slot], s.counts[slot]);
}

template <class F>
void ChildCounter::for_each_child(const ItemColumns& columns, std::span<const std::uint64_t> itemset,
                                  std::uint64_t itemset_support, F&& visit) const {
    const std::uint64_t last = itemset.back();
    if (last == ~std::uint64_t{0}) return;
    const std::uint64_t after = last + 1;
    const std::uint64_t* bits = itemset_bits(columns, itemset);
    const bool by_rows = mode_ == ChildCounting::cheapest
                             ? rows_are_cheaper(columns, itemset_support, after)
                             : mode_ == ChildCounting::by_rows && can_count_by_rows(columns);
    if (by_rows) {
        // Items that never co-occur are not visited: their support, 0, is
        // below min_fr >= 1.
        count_by_rows(columns, bits, after, visit);
        return;
    }
    const std::uint64_t n_words = columns.n_words();
    if (min_fr_ == 0) {
        for (std::uint64_t item = after; item < columns.n_items(); ++item) {
            visit(item, columns.kernels().and_count(bits, columns.column(item), n_words));
        }
        return;
    }
    const auto present = columns.present_items();
    const auto supports = columns.present_supports();
    for (auto it = std::lower_bound(present.begin(), present.end(), after); it != present.end(); ++it) {
        const std::size_t slot = static_cast<std::size_t>(it - present.begin());
        if (supports[slot] < min_fr_) continue;
        visit(*it, columns.kernels().and_count(bits, columns.column_at_slot(slot), n_words));
    }
}

}  // namespace tallowmere
