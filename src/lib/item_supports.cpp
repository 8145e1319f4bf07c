/*
 * Counts in how many rows each item below n_items occurs and lists the items that do, ascending,
 * beside their counts. A scan of the entries comes first; its count and largest valid item decide
 * between counters indexed by item and sorting the occurrences. Both ways count an item once per
 * row, however often the row repeats it. A caller that has already scanned the entries passes the
 * result in and saves that pass.
 */
#include "lib/item_supports.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "util/interruptible_sort.hpp"

namespace tallowmere {
namespace {

// Dense counting: one counter and one "last row seen" marker per item up to
// the largest item that occurs.
void count_dense(const Transactions& rows, std::uint64_t n_items, std::uint64_t max_item, ItemSupports& out,
                 Heartbeat* heartbeat) {
    std::vector<std::uint64_t> counts(max_item + 1, 0);
    std::vector<std::uint64_t> seen_in_row(max_item + 1, 0);
    count_rows_dense(rows, 0, rows.n_rows(), n_items, counts.data(), seen_in_row.data(),
                     [&](std::uint64_t step, std::uint64_t stride) { beat_every(heartbeat, step, stride); });
    // Walking the counters upwards leaves present_items ascending, which the binary searches in
    // ItemColumns rely on.
    for (std::uint64_t item = 0; item <= max_item; ++item) {
        if (counts[item] != 0) {
            out.present_items.push_back(item);
            out.present_supports.push_back(counts[item]);
        }
    }
}

// Sparse counting for item ranges far larger than the data: every row's
// distinct valid items are collected, then sorted and counted in runs.
void count_sparse(const Transactions& rows, std::uint64_t n_items, std::uint64_t n_valid, ItemSupports& out,
                  Heartbeat* heartbeat) {
    std::vector<std::uint64_t> occurrences;
    // n_valid includes repeats within a row, so it bounds what is inserted below and the vector
    // never regrows.
    occurrences.reserve(n_valid);
    std::vector<std::uint64_t> row_items;
    for (std::uint64_t t = 0; t < rows.n_rows(); ++t) {
        beat_every(heartbeat, t, 4096);
        row_items.clear();
        for (std::uint64_t item : rows.row(t)) {
            if (item < n_items) row_items.push_back(item);
        }
        // Repeats must go while the row is still separate, since the pooled list no longer tells
        // rows apart. Rows {7, 3, 7} and {3} pool to 3, 7, 3 and sort to 3, 3, 7: supports 2 and
        // 1.
        std::sort(row_items.begin(), row_items.end());
        row_items.erase(std::unique(row_items.begin(), row_items.end()), row_items.end());
        occurrences.insert(occurrences.end(), row_items.begin(), row_items.end());
    }
    interruptible_stable_sort(occurrences, std::less<>{}, heartbeat);
    for (std::size_t i = 0; i < occurrences.size();) {
        std::size_t run_end = i;
        while (run_end < occurrences.size() && occurrences[run_end] == occurrences[i]) ++run_end;
        out.present_items.push_back(occurrences[i]);
        out.present_supports.push_back(run_end - i);
        i = run_end;
    }
}

}  // namespace

// The ordered map yields groups by ascending support: supports 2, 5, 2 with n_absent 3 give (0,
// 3), (2, 2), (5, 1).
std::vector<SupportGroup> group_by_support(std::span<const std::uint64_t> present_supports, std::uint64_t n_absent) {
    std::map<std::uint64_t, std::uint64_t> histogram;
    if (n_absent != 0) histogram[0] = n_absent;
    for (std::uint64_t support : present_supports) ++histogram[support];
    std::vector<SupportGroup> groups;
    groups.reserve(histogram.size());
    for (const auto& [support, count] : histogram) groups.push_back({support, count});
    return groups;
}

ItemSupports count_item_supports(const Transactions& rows, std::uint64_t n_items, Heartbeat* heartbeat) {
    return count_item_supports(rows, n_items, scan_valid_entries(rows.entries, n_items), heartbeat);
}

// `valid` must come from these same rows and n_items, because its max_item sizes the dense
// counters.
ItemSupports count_item_supports(const Transactions& rows, std::uint64_t n_items, const ValidEntries& valid,
                                 Heartbeat* heartbeat) {
    ItemSupports out;
    out.n_items = n_items;
    out.n_transactions = rows.n_rows();
    // Without a valid entry max_item names no real item, so both lists stay empty.
    if (valid.count == 0) return out;
    if (valid.max_item < dense_count_limit(valid)) {
        count_dense(rows, n_items, valid.max_item, out, heartbeat);
    } else {
        count_sparse(rows, n_items, valid.count, out, heartbeat);
    }
    return out;
}

ValidEntries scan_valid_entries(std::span<const std::uint64_t> entries, std::uint64_t n_items) {
    ValidEntries valid;
    for (std::uint64_t item : entries) {
        if (item < n_items) {
            ++valid.count;
            valid.max_item = std::max(valid.max_item, item);
        }
    }
    return valid;
}

}  // namespace tallowmere
