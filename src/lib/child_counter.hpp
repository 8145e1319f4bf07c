#pragma once
// The supports of an itemset's children: the itemset extended by one item
// after its last. Two exact ways give the same counts: count the itemset's
// rows against every candidate item's column (in whatever forms the two
// meet), or count co-occurrences over the itemset's own rows in the
// horizontal view, which is far cheaper for a rare itemset. The cheaper way
// is picked per itemset from the sizes and forms involved.

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "lib/item_columns.hpp"
#include "lib/row_sets.hpp"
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

    // The same for an itemset whose rows are already known; `after` is the
    // first item a child may add.
    template <class F>
    void for_each_extension(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t after, F&& visit) const {
        for_each_extension_with_slots(
            columns, itemset_rows, after,
            [&](std::uint64_t item, std::uint64_t, std::uint64_t support) { visit(item, support); });
    }

    // The same, calling visit(item, slot, support); the slot is
    // ItemColumns::npos for an item that occurs nowhere (only with min_fr 0).
    template <class F>
    void for_each_extension_with_slots(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t after,
                                       F&& visit) const;

    // Calls visit(item, support) for every item that could be a root
    // (support >= min_fr), ascending.
    template <class F>
    void for_each_root(const ItemColumns& columns, F&& visit) const;

    // How many items for_each_root visits.
    std::uint64_t root_count(const ItemColumns& columns) const;

    // Bytes held besides the object itself.
    std::uint64_t heap_bytes() const { return suffix_.capacity() * sizeof(Suffix); }

private:
    // The candidates a count against columns would visit from a slot on.
    struct Suffix {
        std::uint64_t bitmaps = 0;      // candidates whose column is a bitmap
        std::uint64_t lists = 0;        // candidates whose column is a list
        std::uint64_t listed_rows = 0;  // the rows of those lists
    };

    bool can_count_by_rows(const ItemColumns& columns) const;
    bool rows_are_cheaper(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot) const;
    bool by_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot) const;
    // Co-occurrence counts over the rows of the itemset, of the present
    // items from `first_slot` on: calls visit(item, slot, count) ascending.
    template <class F>
    void count_by_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot, F&& visit) const;

    struct Scratch {
        std::vector<std::uint64_t> counts;   // by slot, zero between uses
        std::vector<std::uint64_t> touched;  // a bit per slot with a count, zero between uses
        RowBuffer rows;
    };
    static Scratch& scratch();

    std::uint64_t min_fr_;
    ChildCounting mode_;
    std::vector<Suffix> suffix_;  // one per slot, and one past the last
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
void ChildCounter::count_by_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot,
                                 F&& visit) const {
    const auto present = columns.present_items();
    Scratch& s = scratch();
    if (s.counts.size() < present.size()) s.counts.resize(present.size(), 0);
    const std::uint64_t n_words = bits::words_for(present.size());
    if (s.touched.size() < n_words) s.touched.resize(n_words, 0);
    if (first_slot >= present.size()) return;
    std::uint64_t* counts = s.counts.data();
    std::uint64_t* touched = s.touched.data();
    // The counters and their bits must be back at zero on every way out,
    // exceptions included; the visit below clears them as it goes.
    struct Reset {
        std::uint64_t* counts;
        std::uint64_t* touched;
        std::uint64_t first_word, n_words;
        ~Reset() {
            for (std::uint64_t w = first_word; w < n_words; ++w) {
                for (std::uint64_t word = touched[w]; word != 0; word &= word - 1) {
                    counts[w * bits::kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(word))] = 0;
                }
                touched[w] = 0;
            }
        }
    } reset{counts, touched, first_slot / bits::kWordBits, n_words};

    columns.with_rows([&](auto view) {
        using Slot = std::remove_cv_t<std::remove_pointer_t<decltype(view.slots)>>;
        const auto first = static_cast<Slot>(first_slot);
        // A row's items after the node's last are its tail: walked from the
        // end back, with no search for where the tail starts.
        const auto count_row = [&](std::uint64_t t) {
            const Slot* begin = view.slots + view.begin(t);
            for (const Slot* it = view.slots + view.ends[t]; it != begin && it[-1] >= first;) {
                --it;
                const std::uint64_t slot = *it;
                ++counts[slot];
                touched[slot / bits::kWordBits] |= std::uint64_t{1} << (slot % bits::kWordBits);
            }
        };
        if (itemset_rows.is_bitmap()) {
            columns.row_sets().for_each_row(itemset_rows, count_row);
            return;
        }
        // Rows lie far apart in the horizontal view: ask for the row ends a
        // few rows ahead, and for the rows themselves once their ends are in.
        constexpr std::uint64_t kEndsAhead = 16, kRowsAhead = 8;
        const std::uint32_t* rows = itemset_rows.rows;
        const std::uint64_t n = itemset_rows.count;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (i + kEndsAhead < n) view.prefetch_end(rows[i + kEndsAhead]);
            if (i + kRowsAhead < n) view.prefetch_row(rows[i + kRowsAhead]);
            count_row(rows[i]);
        }
    });
    // The counted items in ascending order, from their bits.
    for (std::uint64_t w = first_slot / bits::kWordBits; w < n_words; ++w) {
        for (std::uint64_t word = touched[w]; word != 0; word &= word - 1) {
            const std::uint64_t slot = w * bits::kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(word));
            const std::uint64_t count = counts[slot];
            counts[slot] = 0;
            visit(present[slot], slot, count);
        }
        touched[w] = 0;
    }
}

template <class F>
void ChildCounter::for_each_extension_with_slots(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t after,
                                                 F&& visit) const {
    const std::uint64_t first_slot = columns.first_slot_from(after);
    if (by_rows(columns, itemset_rows, first_slot)) {
        // Items that never co-occur are not visited: their support, 0, is
        // below min_fr >= 1.
        count_by_rows(columns, itemset_rows, first_slot, visit);
        return;
    }
    const RowSetOps& ops = columns.row_sets();
    if (min_fr_ == 0) {
        for (std::uint64_t item = after; item < columns.n_items(); ++item) {
            const std::uint64_t slot = columns.slot_of(item);
            const std::uint64_t support =
                slot == ItemColumns::npos ? 0 : ops.count_common(itemset_rows, columns.rows_at_slot(slot));
            visit(item, slot, support);
        }
        return;
    }
    const auto present = columns.present_items();
    const auto supports = columns.present_supports();
    for (std::uint64_t slot = first_slot; slot < present.size(); ++slot) {
        if (supports[slot] < min_fr_) continue;
        visit(present[slot], slot, ops.count_common(itemset_rows, columns.rows_at_slot(slot)));
    }
}

template <class F>
void ChildCounter::for_each_child(const ItemColumns& columns, std::span<const std::uint64_t> itemset,
                                  std::uint64_t itemset_support, F&& visit) const {
    (void)itemset_support;  // the rows tell their own count
    const std::uint64_t last = itemset.back();
    if (last == ~std::uint64_t{0}) return;
    Scratch& s = scratch();
    for_each_extension(columns, columns.itemset_rows(itemset, s.rows), last + 1, visit);
}

}  // namespace tallowmere
