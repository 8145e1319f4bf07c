#include "lib/child_counter.hpp"

#include <type_traits>

namespace tallowmere {
namespace {

// Visiting one entry of a row in the horizontal view: a search step and a
// random increment, a few streamed words of bitmap AND.
constexpr double kRowEntryCost = 4.0;

}  // namespace

ChildCounter::ChildCounter(const ItemColumns& columns, std::uint64_t min_fr, ChildCounting mode,
                           std::uint64_t piece_words)
    : min_fr_(min_fr),
      mode_(mode),
      piece_words_(piece_words == 0 ? kPieceWords : piece_words),
      scales_pieces_(piece_words == 0) {
    const auto supports = columns.present_supports();
    suffix_.assign(supports.size() + 1, Suffix{});
    for (std::size_t slot = supports.size(); slot-- > 0;) {
        Suffix here = suffix_[slot + 1];
        if (min_fr_ > 0 && supports[slot] >= min_fr_) {
            if (columns.is_bitmap_at_slot(slot)) {
                ++here.bitmaps;
            } else {
                ++here.lists;
                here.listed_rows += supports[slot];
            }
        }
        suffix_[slot] = here;
    }
}

std::uint64_t ChildCounter::root_count(const ItemColumns& columns) const {
    return min_fr_ == 0 ? columns.n_items() : suffix_.front().bitmaps + suffix_.front().lists;
}

// Counting over rows finds only items that co-occur, so it serves only while
// items of support 0 are no children (min_fr >= 1).
bool ChildCounter::can_count_by_rows(const ItemColumns& columns) const {
    return min_fr_ != 0 && columns.has_row_slots();
}

double ChildCounter::columns_cost(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot) const {
    const RowSetOps& ops = columns.row_sets();
    const Suffix& candidates = suffix_[first_slot];
    const double n = static_cast<double>(itemset_rows.count);
    const double probe = ops.probe_cost();
    if (itemset_rows.is_bitmap()) {
        return static_cast<double>(candidates.bitmaps) * static_cast<double>(ops.n_words()) +
               static_cast<double>(candidates.listed_rows) * probe;
    }
    // A list against a list: a merge, or fewer steps when one side is much
    // shorter; the merge is the estimate.
    return static_cast<double>(candidates.bitmaps) * n * probe + static_cast<double>(candidates.lists) * n +
           static_cast<double>(candidates.listed_rows);
}

double ChildCounter::rows_cost(const ItemColumns& columns, RowSet itemset_rows) const {
    double cost = static_cast<double>(itemset_rows.count) * columns.mean_row_length() * kRowEntryCost;
    if (itemset_rows.is_bitmap()) cost += static_cast<double>(columns.row_sets().n_words());
    return cost;
}

std::size_t ChildCounter::pieces_for(double cost, std::uint64_t units, const JoinablePieces& shared) const {
    const double piece = static_cast<double>(piece_words_) * (scales_pieces_ ? shared.piece_scale() : 1.0);
    const double pieces = cost / piece;
    // Below two pieces' work, sharing costs more than it saves; beyond
    // kMostPieces, pieces grow instead, as no call has that many threads.
    if (!(pieces >= 2.0)) return 1;
    const auto count = static_cast<std::size_t>(std::min(pieces, static_cast<double>(kMostPieces)));
    return static_cast<std::size_t>(std::min<std::uint64_t>(count, units));
}

bool ChildCounter::by_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot) const {
    if (!can_count_by_rows(columns)) return false;
    switch (mode_) {
        case ChildCounting::by_rows:
            return true;
        case ChildCounting::by_columns:
            return false;
        default:
            return rows_cost(columns, itemset_rows) < columns_cost(columns, itemset_rows, first_slot);
    }
}

void ChildCounter::count_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t from, std::uint64_t to,
                              std::uint64_t first_slot, Counters& counters) {
    std::uint64_t* counts = counters.counts.data();
    std::uint64_t* touched = counters.touched.data();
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
            for (std::uint64_t w = from; w < to; ++w) {
                for (std::uint64_t word = itemset_rows.bits[w]; word != 0; word &= word - 1) {
                    count_row(w * bits::kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(word)));
                }
            }
            return;
        }
        // Rows lie far apart in the horizontal view: ask for the row ends a
        // few rows ahead, and for the rows themselves once their ends are in.
        constexpr std::uint64_t kEndsAhead = 16, kRowsAhead = 8;
        const std::uint32_t* rows = itemset_rows.rows;
        for (std::uint64_t i = from; i < to; ++i) {
            if (i + kEndsAhead < to) view.prefetch_end(rows[i + kEndsAhead]);
            if (i + kRowsAhead < to) view.prefetch_row(rows[i + kRowsAhead]);
            count_row(rows[i]);
        }
    });
}

ChildCounter::Scratch& ChildCounter::scratch() {
    thread_local Scratch s;
    return s;
}

}  // namespace tallowmere
