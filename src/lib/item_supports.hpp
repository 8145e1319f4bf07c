#pragma once
// Supports of the items 0..n_items-1 of a set of transactions, kept sparse:
// only items that occur in some row are listed, every other item has support
// 0. A sparse form keeps memory proportional to the data even when the item
// range (k + 1) is astronomically larger than the data.

#include <cstdint>
#include <span>
#include <vector>

#include "lib/transactions.hpp"
#include "util/heartbeat.hpp"

namespace tallowmere {

struct ItemSupports {
    std::uint64_t n_items = 0;
    std::uint64_t n_transactions = 0;
    // Items that occur in at least one row, ascending, with their supports.
    std::vector<std::uint64_t> present_items;
    std::vector<std::uint64_t> present_supports;

    std::uint64_t n_absent() const { return n_items - present_items.size(); }
};

// Items grouped by support: every distinct support value, ascending, with how
// many items have it.
struct SupportGroup {
    std::uint64_t support;
    std::uint64_t item_count;
};

// Groups the supports of the present items together with `n_absent` items of
// support 0.
std::vector<SupportGroup> group_by_support(std::span<const std::uint64_t> present_supports, std::uint64_t n_absent);

// Counts every item below `n_items` once per row that lists it (repeats
// within a row count once); indices at or above `n_items` are ignored.
ItemSupports count_item_supports(const Transactions& rows, std::uint64_t n_items, Heartbeat* heartbeat = nullptr);

// The entries below `n_items`, and the largest of them.
struct ValidEntries {
    std::uint64_t count = 0;
    std::uint64_t max_item = 0;
};
ValidEntries scan_valid_entries(std::span<const std::uint64_t> entries, std::uint64_t n_items);

// count_item_supports() for a caller that has scanned the entries already.
ItemSupports count_item_supports(const Transactions& rows, std::uint64_t n_items, const ValidEntries& valid,
                                 Heartbeat* heartbeat = nullptr);

// Items are counted in dense arrays (16 bytes per item up to the largest)
// while the largest item is below this limit, a small multiple of the data
// itself; beyond it, by sorting.
inline std::uint64_t dense_count_limit(const ValidEntries& valid) { return 2 * valid.count + (std::uint64_t{1} << 16); }

// Adds to counts[item] the rows in [begin, end) that list `item`, for every
// item below `n_items`, once per row. `seen[item]` is the last row counted
// plus one (zero before any): a repeat within a row counts once without
// sorting the row. Both arrays hold an entry for every such item that
// occurs. `beat(step, stride)` is called as the rows go by.
template <class Beat>
void count_rows_dense(const Transactions& rows, std::uint64_t begin, std::uint64_t end, std::uint64_t n_items,
                      std::uint64_t* counts, std::uint64_t* seen, Beat&& beat) {
    for (std::uint64_t t = begin; t < end; ++t) {
        beat(t, 4096);
        for (std::uint64_t item : rows.row(t)) {
            if (item >= n_items) continue;
            if (seen[item] != t + 1) {
                seen[item] = t + 1;
                ++counts[item];
            }
        }
    }
}

}  // namespace tallowmere
