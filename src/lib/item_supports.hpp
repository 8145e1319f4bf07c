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

}  // namespace tallowmere
