#include "lib/child_counter.hpp"

namespace tallowmere {
namespace {

// Visiting one entry of a row in the horizontal view: a search step and a
// random increment, a few streamed words of bitmap AND.
constexpr double kRowEntryCost = 4.0;

}  // namespace

ChildCounter::ChildCounter(const ItemColumns& columns, std::uint64_t min_fr, ChildCounting mode)
    : min_fr_(min_fr), mode_(mode) {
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

bool ChildCounter::rows_are_cheaper(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot) const {
    const RowSetOps& ops = columns.row_sets();
    const Suffix& candidates = suffix_[first_slot];
    const double n = static_cast<double>(itemset_rows.count);
    const double probe = ops.probe_cost();
    double by_columns;
    if (itemset_rows.is_bitmap()) {
        by_columns = static_cast<double>(candidates.bitmaps) * static_cast<double>(ops.n_words()) +
                     static_cast<double>(candidates.listed_rows) * probe;
    } else {
        // A list against a list: a merge, or fewer steps when one side is
        // much shorter; the merge is the estimate.
        by_columns = static_cast<double>(candidates.bitmaps) * n * probe + static_cast<double>(candidates.lists) * n +
                     static_cast<double>(candidates.listed_rows);
    }
    double by_rows = n * columns.mean_row_length() * kRowEntryCost;
    if (itemset_rows.is_bitmap()) by_rows += static_cast<double>(ops.n_words());
    return by_rows < by_columns;
}

bool ChildCounter::by_rows(const ItemColumns& columns, RowSet itemset_rows, std::uint64_t first_slot) const {
    if (!can_count_by_rows(columns)) return false;
    switch (mode_) {
        case ChildCounting::by_rows:
            return true;
        case ChildCounting::by_columns:
            return false;
        default:
            return rows_are_cheaper(columns, itemset_rows, first_slot);
    }
}

ChildCounter::Scratch& ChildCounter::scratch() {
    thread_local Scratch s;
    return s;
}

}  // namespace tallowmere
