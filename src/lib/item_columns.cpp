#include "lib/item_columns.hpp"

#include <algorithm>
#include <optional>

#include "lib/memory_shortfall.hpp"
#include "util/internal_error.hpp"
#include "util/parallel_pieces.hpp"

namespace tallowmere {
namespace {

// Row ids in lists are 32-bit; data with more rows keeps bitmaps only.
constexpr std::uint64_t kMostListRows = std::uint64_t{1} << 32;

bool wants_bitmap(ColumnForms forms, std::uint64_t slot, std::uint64_t support, std::uint64_t n_rows) {
    if (n_rows >= kMostListRows) return true;
    switch (forms) {
        case ColumnForms::bitmaps:
            return true;
        case ColumnForms::row_lists:
            return false;
        case ColumnForms::alternating:
            return slot % 2 == 0;
        default:
            // n/8 bytes of bitmap against 4 bytes per listed row.
            return support * 64 >= n_rows;
    }
}

// Row blocks filled apart from one another: `begins[b]` is block b's first
// row and `begins.back()` the number of rows. Every block but the last
// starts at a multiple of 64 rows, so no bitmap word holds rows of two
// blocks; blocks hold about equal numbers of entries.
std::vector<std::uint64_t> row_blocks(const Transactions& rows, std::uint64_t n_blocks) {
    std::vector<std::uint64_t> begins(n_blocks + 1, 0);
    begins.back() = rows.n_rows();
    const std::uint64_t n_entries = rows.entries.size();
    for (std::uint64_t b = 1; b < n_blocks; ++b) {
        const std::uint64_t target =
            static_cast<std::uint64_t>(static_cast<unsigned __int128>(n_entries) * b / n_blocks);
        const auto past = std::upper_bound(rows.row_ends.begin(), rows.row_ends.end(), target);
        const auto row = static_cast<std::uint64_t>(past - rows.row_ends.begin());
        begins[b] = std::max(begins[b - 1], row / bits::kWordBits * bits::kWordBits);
    }
    return begins;
}

// The entries below `n_items` and the largest of them, scanned by blocks.
ValidEntries scan_blocks(const Transactions& rows, std::uint64_t n_items, std::span<const std::uint64_t> begins,
                         CallWorkers& workers, Heartbeat* heartbeat) {
    std::vector<ValidEntries> blocks(begins.size() - 1);
    workers.run(blocks.size(), heartbeat, [&](std::size_t b, PieceCheck&) {
        const std::uint64_t first = begins[b] == 0 ? 0 : rows.row_ends[begins[b] - 1];
        const std::uint64_t last = begins[b + 1] == 0 ? 0 : rows.row_ends[begins[b + 1] - 1];
        blocks[b] = scan_valid_entries(std::span(rows.entries).subspan(first, last - first), n_items);
    });
    ValidEntries all;
    for (const ValidEntries& block : blocks) {
        all.count += block.count;
        all.max_item = std::max(all.max_item, block.max_item);
    }
    return all;
}

// Per block, the support of every item below max_item + 1 within the block,
// counted in parallel: `counts[b][item]`.
std::vector<std::vector<std::uint64_t>> count_blocks(const Transactions& rows, std::uint64_t n_items,
                                                     std::uint64_t max_item, std::span<const std::uint64_t> begins,
                                                     CallWorkers& workers, Heartbeat* heartbeat) {
    const std::size_t n_blocks = begins.size() - 1;
    std::vector<std::vector<std::uint64_t>> counts(n_blocks);
    // Each block's arrays are zeroed by the thread that counts it: over a
    // wide item range that is much of the work.
    workers.run(n_blocks, heartbeat, [&](std::size_t b, PieceCheck& check) {
        counts[b].assign(max_item + 1, 0);
        std::vector<std::uint64_t> seen(max_item + 1, 0);
        count_rows_dense(rows, begins[b], begins[b + 1], n_items, counts[b].data(), seen.data(),
                         [&](std::uint64_t step, std::uint64_t stride) { check.beat_every(step, stride); });
    });
    return counts;
}

}  // namespace

ItemColumns ItemColumns::build(Transactions&& rows, std::uint64_t n_items, std::uint64_t memory_budget,
                               const ColumnLayout& layout, Heartbeat* heartbeat, std::size_t threads,
                               ThreadPool* pool) {
    // Small data are not worth borrowing helpers for.
    CallWorkers workers(rows.entries.size() >= kParallelColumnEntries ? threads : 1, pool);

    // Supports, and with helpers the supports of each row block. Blocks are
    // counted densely only: their arrays together stay within what one dense
    // count may take, and data counted by sorting are filled as one block.
    std::vector<std::uint64_t> begins{0, rows.n_rows()};
    std::vector<std::vector<std::uint64_t>> block_counts;
    ItemSupports supports;
    supports.n_items = n_items;
    supports.n_transactions = rows.n_rows();
    std::optional<ValidEntries> scanned;
    if (workers.count() > 1) {
        std::vector<std::uint64_t> scan_begins = row_blocks(rows, workers.count());
        const ValidEntries valid = scan_blocks(rows, n_items, scan_begins, workers, heartbeat);
        scanned = valid;
        const std::uint64_t limit = dense_count_limit(valid);
        const std::uint64_t n_blocks =
            valid.max_item < limit ? std::min<std::uint64_t>(workers.count(), limit / (valid.max_item + 1)) : 1;
        if (valid.count != 0 && n_blocks > 1) {
            begins = n_blocks == workers.count() ? std::move(scan_begins) : row_blocks(rows, n_blocks);
            block_counts = count_blocks(rows, n_items, valid.max_item, begins, workers, heartbeat);
            for (std::uint64_t item = 0; item <= valid.max_item; ++item) {
                std::uint64_t support = 0;
                for (const auto& block : block_counts) support += block[item];
                if (support == 0) continue;
                supports.present_items.push_back(item);
                supports.present_supports.push_back(support);
            }
        }
    }
    if (block_counts.empty()) {
        supports = scanned ? count_item_supports(rows, n_items, *scanned, heartbeat)
                           : count_item_supports(rows, n_items, heartbeat);
    }
    const std::size_t n_blocks = begins.size() - 1;

    ItemColumns out;
    out.n_items_ = n_items;
    out.ops_ = RowSetOps(rows.n_rows(), bits::kernels_for(layout.kernels), layout.row_sets);
    const std::uint64_t n_rows = rows.n_rows();
    const std::uint64_t n_words = out.ops_.n_words();
    out.present_items_ = std::move(supports.present_items);
    out.present_supports_ = std::move(supports.present_supports);
    const std::uint64_t n_present = out.present_items_.size();
    if (n_present < kAbsent && n_items <= 4 * (n_present + n_rows) + (std::uint64_t{1} << 16)) {
        out.dense_slots_.assign(n_items, kAbsent);
        for (std::uint64_t slot = 0; slot < n_present; ++slot) {
            out.dense_slots_[out.present_items_[slot]] = static_cast<std::uint32_t>(slot);
        }
    }

    // Each column's form and place, and what they all take together.
    out.column_begin_.resize(n_present);
    out.is_bitmap_.resize(n_present);
    std::uint64_t n_bitmaps = 0;
    std::uint64_t n_listed = 0;
    std::uint64_t n_slots = 0;
    for (std::uint64_t slot = 0; slot < n_present; ++slot) {
        const bool bitmap = wants_bitmap(layout.forms, slot, out.present_supports_[slot], n_rows);
        out.is_bitmap_[slot] = bitmap;
        out.column_begin_[slot] = bitmap ? n_bitmaps++ * n_words : n_listed;
        if (!bitmap) n_listed += out.present_supports_[slot];
        n_slots += out.present_supports_[slot];
    }

    // Where each block writes first: in every listed column (after the
    // rows of the blocks before it) and in the horizontal copy.
    std::vector<std::vector<std::uint64_t>> list_ends(n_blocks, out.column_begin_);
    std::vector<std::uint64_t> slot_begins(n_blocks, 0);
    for (std::size_t b = 1; b < n_blocks; ++b) {
        slot_begins[b] = slot_begins[b - 1];
        for (std::uint64_t slot = 0; slot < n_present; ++slot) {
            const std::uint64_t in_block = block_counts[b - 1][out.present_items_[slot]];
            list_ends[b][slot] = list_ends[b - 1][slot] + (out.is_bitmap_[slot] ? 0 : in_block);
            slot_begins[b] += in_block;
        }
    }
    block_counts = {};

    // The rows are held until the columns are complete, beside the
    // horizontal copy (a slot per entry, an end per row) and, per block, a
    // start and a cursor for every column.
    const std::uint64_t slot_bytes = n_present <= (std::uint64_t{1} << 16) ? 2 : 4;
    const std::uint64_t held = rows.heap_bytes() + bytes_for(n_slots, slot_bytes) +
                               bytes_for(n_rows, sizeof(std::uint32_t)) + bytes_for(n_present, 8 * (2 * n_blocks + 1));
    const std::uint64_t column_bytes =
        bytes_for(n_bitmaps, bytes_for(n_words, sizeof(std::uint64_t))) + bytes_for(n_listed, sizeof(std::uint32_t));
    require_memory(MemoryStage::item_columns, column_bytes, 1, memory_budget, held);
    out.bitmap_words_.assign(n_bitmaps * n_words, 0);
    out.row_ids_.resize(n_listed);

    // The horizontal view takes 16-bit slots while they fit and 32-bit ones
    // otherwise; its row ends are 32-bit, and past 2**32 entries (or items)
    // the view is simply not kept.
    const bool keep_rows = n_present < (std::uint64_t{1} << 32) && n_slots < (std::uint64_t{1} << 32);
    out.narrow_row_slots_ = n_present <= (std::uint64_t{1} << 16);
    if (keep_rows) {
        out.row_ends_.resize(n_rows);
        if (out.narrow_row_slots_) {
            out.row_slots16_.resize(n_slots);
        } else {
            out.row_slots32_.resize(n_slots);
        }
    }
    // Rows arrive in order within a block, so every list comes out
    // ascending, and a repeat within a row is its last entry.
    workers.run(n_blocks, heartbeat, [&](std::size_t b, PieceCheck& check) {
        std::vector<std::uint64_t>& list_end = list_ends[b];
        // A list's entry before the block's first belongs to another block:
        // a repeat is looked for only among the block's own.
        const std::vector<std::uint64_t> list_begin = list_end;
        std::uint64_t slot_end = slot_begins[b];
        std::vector<std::uint32_t> row;
        for (std::uint64_t t = begins[b]; t < begins[b + 1]; ++t) {
            check.beat_every(t, 1024);
            row.clear();
            for (std::uint64_t item : rows.row(t)) {
                if (item >= n_items) continue;
                const std::uint64_t slot = out.slot_of(item);
                bool first_time;
                if (out.is_bitmap_[slot]) {
                    std::uint64_t& word = out.bitmap_words_[out.column_begin_[slot] + t / bits::kWordBits];
                    const std::uint64_t mask = std::uint64_t{1} << (t % bits::kWordBits);
                    first_time = (word & mask) == 0;
                    word |= mask;
                } else {
                    std::uint64_t& end = list_end[slot];
                    first_time = end == list_begin[slot] || out.row_ids_[end - 1] != t;
                    if (first_time) out.row_ids_[end++] = static_cast<std::uint32_t>(t);
                }
                if (first_time) row.push_back(static_cast<std::uint32_t>(slot));
            }
            if (keep_rows) {
                // Rows mostly list their items in order already.
                if (!std::is_sorted(row.begin(), row.end())) std::sort(row.begin(), row.end());
                if (out.narrow_row_slots_) {
                    for (std::uint32_t slot : row) out.row_slots16_[slot_end++] = static_cast<std::uint16_t>(slot);
                } else {
                    for (std::uint32_t slot : row) out.row_slots32_[slot_end++] = slot;
                }
                out.row_ends_[t] = static_cast<std::uint32_t>(slot_end);
            }
        }
    });
    rows.release();
    return out;
}

std::uint64_t ItemColumns::slot_of(std::uint64_t item) const {
    if (!dense_slots_.empty()) {
        if (item >= dense_slots_.size()) return npos;
        const std::uint32_t slot = dense_slots_[item];
        return slot == kAbsent ? npos : slot;
    }
    const auto it = std::lower_bound(present_items_.begin(), present_items_.end(), item);
    if (it == present_items_.end() || *it != item) return npos;
    return static_cast<std::uint64_t>(it - present_items_.begin());
}

std::uint64_t ItemColumns::first_slot_from(std::uint64_t item) const {
    return static_cast<std::uint64_t>(std::lower_bound(present_items_.begin(), present_items_.end(), item) -
                                      present_items_.begin());
}

std::uint64_t ItemColumns::support(std::uint64_t item) const {
    require(item < n_items_, "item index out of range in item support");
    const std::uint64_t slot = slot_of(item);
    return slot == npos ? 0 : present_supports_[slot];
}

RowSet ItemColumns::rows_of(std::uint64_t item) const {
    require(item < n_items_, "item index out of range in item column");
    const std::uint64_t slot = slot_of(item);
    return slot == npos ? RowSet{} : rows_at_slot(slot);
}

RowSet ItemColumns::itemset_rows(std::span<const std::uint64_t> itemset, RowBuffer& buffer) const {
    require(!itemset.empty(), "rows of an empty itemset");
    // The rarest column first: every intersection is then at most that long.
    // Sorting a copy keeps the caller's order; itemsets are short.
    thread_local std::vector<RowSet> columns;
    columns.clear();
    for (std::uint64_t item : itemset) columns.push_back(rows_of(item));
    std::sort(columns.begin(), columns.end(), [](const RowSet& a, const RowSet& b) { return a.count < b.count; });
    RowSet rows = columns.front();
    // Columns never live in the buffer, so each step may write over the
    // previous result; a repeated item intersects to the same rows.
    for (std::size_t i = 1; i < columns.size() && rows.count != 0; ++i) rows = ops_.intersect(rows, columns[i], buffer);
    return rows;
}

std::uint64_t ItemColumns::itemset_support(std::span<const std::uint64_t> itemset) const {
    if (itemset.empty()) return n_transactions();
    if (itemset.size() == 1) return support(itemset[0]);
    if (itemset.size() == 2) return ops_.count_common(rows_of(itemset[0]), rows_of(itemset[1]));
    thread_local RowBuffer buffer;
    return itemset_rows(itemset, buffer).count;
}

std::uint64_t ItemColumns::column_bytes() const {
    return bitmap_words_.capacity() * sizeof(std::uint64_t) + row_ids_.capacity() * sizeof(std::uint32_t) +
           (present_items_.capacity() + present_supports_.capacity() + column_begin_.capacity()) *
               sizeof(std::uint64_t) +
           is_bitmap_.capacity() + dense_slots_.capacity() * sizeof(std::uint32_t);
}

std::uint64_t ItemColumns::heap_bytes() const {
    return column_bytes() + row_slots16_.capacity() * sizeof(std::uint16_t) +
           (row_slots32_.capacity() + row_ends_.capacity()) * sizeof(std::uint32_t);
}

}  // namespace tallowmere
