#pragma once
// The vertical form of the transactions: for every item the set of rows that
// list it (its column) and the item's support, plus a horizontal copy of the
// rows.
//
// Each column takes the cheaper of two forms (lib/row_sets.hpp): a bitmap of
// n/8 bytes when the item is in at least one row in 32, otherwise an
// ascending list of 32-bit row ids. A bitmap then costs at most 4 bytes per
// row it holds, a list exactly 4, so the columns take at most 4 bytes per
// entry of the data plus a few words per present item, whatever the number
// of rows. Items that occur nowhere take no column at all.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/bit_ops.hpp"
#include "lib/item_supports.hpp"
#include "lib/row_sets.hpp"
#include "lib/search_tuning.hpp"
#include "lib/transactions.hpp"
#include "util/heartbeat.hpp"
#include "util/thread_pool.hpp"

namespace tallowmere {

// How a column is built and how row sets are combined.
struct ColumnLayout {
    ColumnForms forms = ColumnForms::by_support;
    RowSetTuning row_sets = {};
    bits::KernelChoice kernels = bits::KernelChoice::best;
};

// Data with fewer entries are built on the calling thread alone: they take
// a millisecond or two, about what borrowing helpers and handing them
// blocks would save (mushroom's 187,000 entries build in 1.2 ms either way).
inline constexpr std::uint64_t kParallelColumnEntries = std::uint64_t{1} << 18;

class ItemColumns {
public:
    // Consumes `rows`: their storage is released once the columns are built.
    // Columns that would not fit in `memory_budget` bytes are refused with
    // MemoryShortfall before anything is allocated for them. With `threads`
    // above one, helpers from `pool` (the shared pool when null) count and
    // fill blocks of rows beside the calling thread, to the same columns.
    static ItemColumns build(Transactions&& rows, std::uint64_t n_items,
                             std::uint64_t memory_budget = ~std::uint64_t{0}, const ColumnLayout& layout = {},
                             Heartbeat* heartbeat = nullptr, std::size_t threads = 1, ThreadPool* pool = nullptr);

    std::uint64_t n_items() const { return n_items_; }
    std::uint64_t n_transactions() const { return ops_.n_rows(); }
    // The operations between row sets of these columns.
    const RowSetOps& row_sets() const { return ops_; }

    // Items with support above zero, ascending, and their supports. An
    // item's position in this list is its slot.
    std::span<const std::uint64_t> present_items() const { return present_items_; }
    std::span<const std::uint64_t> present_supports() const { return present_supports_; }

    // Position of `item` in present_items(), or npos when it occurs nowhere.
    static constexpr std::uint64_t npos = ~std::uint64_t{0};
    std::uint64_t slot_of(std::uint64_t item) const;
    // The first slot whose item is >= `item`.
    std::uint64_t first_slot_from(std::uint64_t item) const;

    std::uint64_t support(std::uint64_t item) const;
    // The rows of an item; empty for an item that occurs nowhere. Items
    // beyond n_items() are an internal error.
    RowSet rows_of(std::uint64_t item) const;
    RowSet rows_at_slot(std::uint64_t slot) const {
        const std::uint64_t begin = column_begin_[slot];
        if (is_bitmap_[slot]) return RowSet{bitmap_words_.data() + begin, nullptr, present_supports_[slot]};
        return RowSet{nullptr, row_ids_.data() + begin, present_supports_[slot]};
    }
    bool is_bitmap_at_slot(std::uint64_t slot) const { return is_bitmap_[slot] != 0; }

    // Transactions holding every item of `itemset` (order and repeats do not
    // matter; the empty itemset is held by every transaction).
    std::uint64_t itemset_support(std::span<const std::uint64_t> itemset) const;

    // The rows holding every item of a non-empty itemset, intersected from
    // the rarest item up; the result may live in `buffer` or be a column.
    RowSet itemset_rows(std::span<const std::uint64_t> itemset, RowBuffer& buffer) const;

    // The horizontal view kept beside the columns: each row's present items
    // as ascending slots, 16 bits wide while at most 65,536 items occur.
    // Counting co-occurrences over a few rows is far cheaper than
    // intersecting thousands of columns when an itemset is rare.
    template <class Slot>
    struct RowView {
        const Slot* slots;
        const std::uint32_t* ends;  // ends[t]: one past row t's last slot

        std::uint64_t begin(std::uint64_t t) const { return t == 0 ? 0 : ends[t - 1]; }
        std::span<const Slot> row(std::uint64_t t) const { return {slots + begin(t), slots + ends[t]}; }
        // Hints that row t's end, or its slots, will be read soon.
        void prefetch_end(std::uint64_t t) const { __builtin_prefetch(ends + (t == 0 ? 0 : t - 1)); }
        void prefetch_row(std::uint64_t t) const { __builtin_prefetch(slots + begin(t)); }
    };
    // Calls f(RowView<Slot>) with the view's slot width.
    template <class F>
    decltype(auto) with_rows(F&& f) const {
        if (narrow_row_slots_) return f(RowView<std::uint16_t>{row_slots16_.data(), row_ends_.data()});
        return f(RowView<std::uint32_t>{row_slots32_.data(), row_ends_.data()});
    }
    bool has_row_slots() const { return !row_ends_.empty() || n_transactions() == 0; }
    // Mean number of present items per row.
    double mean_row_length() const {
        return n_transactions() == 0 || row_ends_.empty()
                   ? 0.0
                   : static_cast<double>(row_ends_.back()) / static_cast<double>(n_transactions());
    }

    // Bytes of the columns alone: bitmaps, row lists and the per-item
    // records that find them.
    std::uint64_t column_bytes() const;
    // Everything held: the columns, the horizontal view and the item lists.
    std::uint64_t heap_bytes() const;

private:
    std::uint64_t n_items_ = 0;
    RowSetOps ops_{0, bits::best_kernels()};
    std::vector<std::uint64_t> present_items_;
    std::vector<std::uint64_t> present_supports_;
    // Per slot: where its column starts (in bitmap_words_ or row_ids_) and
    // which form it has.
    std::vector<std::uint64_t> column_begin_;
    std::vector<std::uint8_t> is_bitmap_;
    std::vector<std::uint64_t> bitmap_words_;
    std::vector<std::uint32_t> row_ids_;
    bool narrow_row_slots_ = false;
    std::vector<std::uint16_t> row_slots16_;
    std::vector<std::uint32_t> row_slots32_;
    std::vector<std::uint32_t> row_ends_;
    // item -> slot for item ranges not much larger than the data (kAbsent
    // for items that occur nowhere); empty otherwise, and look-ups search
    // present_items_ instead.
    static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};
    std::vector<std::uint32_t> dense_slots_;
};

}  // namespace tallowmere
