#pragma once
// The supports of an itemset's children: the itemset extended by one item
// after its last. Two exact ways give the same counts: count the itemset's
// rows against every candidate item's column (in whatever forms the two
// meet), or count co-occurrences over the itemset's own rows in the
// horizontal view, which is far cheaper for a rare itemset. The cheaper way
// is picked per itemset from the sizes and forms involved.
//
// A costly count can be shared: given JoinablePieces, it runs in pieces of
// a few microseconds that idle threads may join (a range of candidate
// columns, or of the itemset's rows), each writing counts of its own, which
// are combined and visited in the same order as a count on one thread.

#include <algorithm>
#include <cstdint>
#include <span>
#include <type_traits>
#include <vector>

#include "lib/item_columns.hpp"
#include "lib/row_sets.hpp"
#include "lib/search_tuning.hpp"
#include "util/joinable_pieces.hpp"

namespace tallowmere {

class ChildCounter {
public:
    // Items below min_fr on their own can extend nothing and are never
    // counted (unless min_fr is 0, where every item up to n_items is).
    // A shared count's pieces each hold about `piece_words` of work, in
    // streamed words of a bitmap AND (0: kPieceWords, times the piece scale
    // of the pieces the count is shared on).
    ChildCounter(const ItemColumns& columns, std::uint64_t min_fr, ChildCounting mode = ChildCounting::cheapest,
                 std::uint64_t piece_words = 0);

    // A piece's work by default: a few microseconds, against the tenth of a
    // microsecond that handing out a piece costs.
    static constexpr std::uint64_t kPieceWords = 4096;
    static constexpr std::size_t kMostPieces = 256;

    // How many pieces shared work of `cost` (in the same streamed words)
    // takes on `pieces` when it splits into `units` at most: 1 when it is
    // too cheap to share. Other work of a node's expansion is cut by the
    // same measure.
    std::size_t pieces_for(double cost, std::uint64_t units, const JoinablePieces& pieces) const;

    // Calls visit(item, support) in ascending item order for every item
    // after the last item of `itemset` (non-empty) whose extension could
    // reach min_fr. Some visited items may still fall below min_fr; the
    // caller tests. `itemset_support` is the itemset's own support.
    template <class F>
    void for_each_child(const ItemColumns& columns, std::span<const std::uint64_t> itemset,
                        std::uint64_t itemset_support, F&& visit, JoinablePieces* pieces = nullptr) const;

    // The same for an itemset whose rows are already known; `after` is the
    // first item a child may add.
    template <class F>
    void for_each_extension(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t after, F&& visit,
                            JoinablePieces* pieces = nullptr) const {
        for_each_extension_with_slots(
            columns, itemset_rows, after,
            [&](std::uint64_t item, std::uint64_t, std::uint64_t support) { visit(item, support); }, pieces);
    }

    // The same, calling visit(item, slot, support); the slot is
    // ItemColumns::npos for an item that occurs nowhere (only with min_fr 0).
    // With `pieces`, a costly count is shared with the threads that join
    // them; the visits stay on this thread, in the same order.
    template <class F>
    void for_each_extension_with_slots(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t after, F&& visit,
                                       JoinablePieces* pieces = nullptr) const;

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
    // The work of each way, in streamed words of a bitmap AND.
    double columns_cost(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot) const;
    double rows_cost(const ItemColumns& columns, RowSet itemset_rows) const;
    bool by_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot) const;

    // Counters by slot for counting over rows, zero between uses, and a bit
    // per slot that has a count.
    struct Counters {
        std::vector<std::uint64_t> counts;
        std::vector<std::uint64_t> touched;
        void fit(std::size_t slots) {
            if (counts.size() < slots) counts.resize(slots, 0);
            if (touched.size() < bits::words_for(slots)) touched.resize(bits::words_for(slots), 0);
        }
        void add(std::uint64_t slot, std::uint64_t count) {
            counts[slot] += count;
            touched[slot / bits::kWordBits] |= std::uint64_t{1} << (slot % bits::kWordBits);
        }
        // Calls visit(slot, count) for every slot counted from `first_slot`
        // on, ascending, and sets the counters back to zero; on every way
        // out, exceptions included.
        template <class F>
        void drain(std::uint64_t first_slot, std::uint64_t slots, F&& visit);
    };
    // Co-occurrence counts over the rows of the itemset, of the present
    // items from `first_slot` on: calls visit(item, slot, count) ascending.
    template <class F>
    void count_by_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot, F&& visit,
                       JoinablePieces* pieces) const;
    // Adds to `counters` the co-occurrences over the itemset's rows in
    // [from, to): row ids of a list, or words of a bitmap.
    static void count_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t from, std::uint64_t to,
                           std::uint64_t first_slot, Counters& counters);

    struct Scratch {
        Counters counters;
        RowBuffer rows;
        // What a shared count's pieces found: supports by candidate slot,
        // and (slot, count) pairs per piece of rows.
        std::vector<std::uint64_t> supports;
        std::vector<std::vector<std::pair<std::uint32_t, std::uint64_t>>> piece_counts;
    };
    static Scratch& scratch();

    std::uint64_t min_fr_;
    ChildCounting mode_;
    std::uint64_t piece_words_;
    // Whether pieces follow the scale of the pieces they are shared on (not
    // where a tool or test set their size).
    bool scales_pieces_;
    std::vector<Suffix> suffix_;  // one per slot, and one past the last
};

template <class F>
void ChildCounter::Counters::drain(std::uint64_t first_slot, std::uint64_t slots, F&& visit) {
    const std::uint64_t n_words = bits::words_for(slots);
    struct Reset {
        Counters& counters;
        std::uint64_t first_word, n_words;
        ~Reset() {
            for (std::uint64_t w = first_word; w < n_words; ++w) {
                for (std::uint64_t word = counters.touched[w]; word != 0; word &= word - 1) {
                    counters.counts[w * bits::kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(word))] = 0;
                }
                counters.touched[w] = 0;
            }
        }
    } reset{*this, first_slot / bits::kWordBits, n_words};
    for (std::uint64_t w = first_slot / bits::kWordBits; w < n_words; ++w) {
        for (std::uint64_t word = touched[w]; word != 0; word &= word - 1) {
            const std::uint64_t slot = w * bits::kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(word));
            const std::uint64_t count = counts[slot];
            counts[slot] = 0;
            visit(slot, count);
        }
        touched[w] = 0;
    }
}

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
void ChildCounter::count_by_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot, F&& visit,
                                 JoinablePieces* pieces) const {
    const auto present = columns.present_items();
    Scratch& s = scratch();
    s.counters.fit(present.size());
    if (first_slot >= present.size()) return;
    const std::uint64_t extent = itemset_rows.is_bitmap() ? columns.row_sets().n_words() : itemset_rows.count;
    const std::size_t count = pieces == nullptr ? 1 : pieces_for(rows_cost(columns, itemset_rows), extent, *pieces);
    if (count <= 1) {
        count_rows(columns, itemset_rows, 0, extent, first_slot, s.counters);
    } else {
        // Each piece counts a range of the rows on its own thread's
        // counters and leaves what it found as (slot, count) pairs; the sums
        // are the same whatever adds them up.
        if (s.piece_counts.size() < count) s.piece_counts.resize(count);
        auto* found = s.piece_counts.data();
        const std::uint64_t slots = present.size();
        pieces->run(count, [&columns, itemset_rows, extent, count, first_slot, slots, found](std::size_t piece) {
            Counters& counters = scratch().counters;
            counters.fit(slots);
            found[piece].clear();
            count_rows(columns, itemset_rows, extent * piece / count, extent * (piece + 1) / count, first_slot,
                       counters);
            counters.drain(first_slot, slots, [&](std::uint64_t slot, std::uint64_t n) {
                found[piece].emplace_back(static_cast<std::uint32_t>(slot), n);
            });
        });
        for (std::size_t piece = 0; piece < count; ++piece) {
            for (const auto& [slot, n] : found[piece]) s.counters.add(slot, n);
        }
    }
    // The counted items in ascending order.
    s.counters.drain(first_slot, present.size(),
                     [&](std::uint64_t slot, std::uint64_t n) { visit(present[slot], slot, n); });
}

template <class F>
void ChildCounter::for_each_extension_with_slots(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t after,
                                                 F&& visit, JoinablePieces* pieces) const {
    const std::uint64_t first_slot = columns.first_slot_from(after);
    if (by_rows(columns, itemset_rows, first_slot)) {
        // Items that never co-occur are not visited: their support, 0, is
        // below min_fr >= 1.
        count_by_rows(columns, itemset_rows, first_slot, visit, pieces);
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
    const std::uint64_t candidates = first_slot < present.size() ? present.size() - first_slot : 0;
    const std::size_t count =
        pieces == nullptr ? 1 : pieces_for(columns_cost(columns, itemset_rows, first_slot), candidates, *pieces);
    if (count <= 1) {
        for (std::uint64_t slot = first_slot; slot < present.size(); ++slot) {
            if (supports[slot] < min_fr_) continue;
            visit(present[slot], slot, ops.count_common(itemset_rows, columns.rows_at_slot(slot)));
        }
        return;
    }
    // Each piece counts a range of the candidates into their own entries.
    Scratch& s = scratch();
    s.supports.resize(candidates);
    std::uint64_t* found = s.supports.data();
    const std::uint64_t min_fr = min_fr_;
    pieces->run(count, [&columns, &ops, itemset_rows, supports, first_slot, candidates, count, min_fr,
                        found](std::size_t piece) {
        const std::uint64_t to = first_slot + candidates * (piece + 1) / count;
        for (std::uint64_t slot = first_slot + candidates * piece / count; slot < to; ++slot) {
            if (supports[slot] < min_fr) continue;
            found[slot - first_slot] = ops.count_common(itemset_rows, columns.rows_at_slot(slot));
        }
    });
    for (std::uint64_t slot = first_slot; slot < present.size(); ++slot) {
        if (supports[slot] < min_fr_) continue;
        visit(present[slot], slot, found[slot - first_slot]);
    }
}

template <class F>
void ChildCounter::for_each_child(const ItemColumns& columns, std::span<const std::uint64_t> itemset,
                                  std::uint64_t itemset_support, F&& visit, JoinablePieces* pieces) const {
    (void)itemset_support;  // the rows tell their own count
    const std::uint64_t last = itemset.back();
    if (last == ~std::uint64_t{0}) return;
    Scratch& s = scratch();
    for_each_extension(columns, columns.itemset_rows(itemset, s.rows), last + 1, visit, pieces);
}

}  // namespace tallowmere
