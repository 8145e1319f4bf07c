#include "lib/item_columns.hpp"

#include <algorithm>

#include "lib/bit_ops.hpp"
#include "lib/memory_shortfall.hpp"
#include "util/internal_error.hpp"

namespace tallowmere {

ItemColumns ItemColumns::build(Transactions&& rows, std::uint64_t n_items, std::uint64_t memory_budget,
                               const bits::Kernels& kernels, Heartbeat* heartbeat) {
    ItemSupports supports = count_item_supports(rows, n_items, heartbeat);

    ItemColumns out;
    out.n_items_ = n_items;
    out.kernels_ = &kernels;
    out.n_transactions_ = rows.n_rows();
    out.n_words_ = bits::words_for(out.n_transactions_);
    out.present_items_ = std::move(supports.present_items);
    out.present_supports_ = std::move(supports.present_supports);
    const std::uint64_t n_present = out.present_items_.size();
    if (n_present < kAbsent && n_items <= 4 * (n_present + rows.n_rows()) + (std::uint64_t{1} << 16)) {
        out.dense_slots_.assign(n_items, kAbsent);
        for (std::uint64_t slot = 0; slot < n_present; ++slot) {
            out.dense_slots_[out.present_items_[slot]] = static_cast<std::uint32_t>(slot);
        }
    }
    const std::uint64_t n_columns = out.present_items_.size() + 1;
    if (out.n_words_ != 0) {
        // The rows are held until the columns are complete, and the
        // horizontal copy takes a slot per entry and an end per row.
        const std::uint64_t held = rows.heap_bytes() + bytes_for(rows.entries.size(), sizeof(std::uint32_t)) +
                                   bytes_for(rows.n_rows(), sizeof(std::uint64_t));
        require_memory(MemoryStage::item_columns, n_columns, out.n_words_ * sizeof(std::uint64_t), memory_budget, held);
    }
    out.words_.assign(n_columns * out.n_words_, 0);

    // Slots are 32-bit in the horizontal view; past that many distinct items
    // the view is simply not kept.
    const bool keep_rows = out.present_items_.size() < (std::uint64_t{1} << 32);
    if (keep_rows) {
        out.row_slot_ends_.reserve(rows.n_rows());
        out.row_slots_.reserve(rows.entries.size());
    }
    for (std::uint64_t t = 0; t < rows.n_rows(); ++t) {
        beat_every(heartbeat, t, 1024);
        const std::uint64_t word = t / bits::kWordBits;
        const std::uint64_t mask = std::uint64_t{1} << (t % bits::kWordBits);
        const std::size_t row_begin = out.row_slots_.size();
        for (std::uint64_t item : rows.row(t)) {
            if (item >= n_items) continue;
            const std::uint64_t slot = out.slot_of(item);
            std::uint64_t& bits_word = out.words_[slot * out.n_words_ + word];
            if (keep_rows && (bits_word & mask) == 0) out.row_slots_.push_back(static_cast<std::uint32_t>(slot));
            bits_word |= mask;
        }
        if (keep_rows) {
            std::sort(out.row_slots_.begin() + static_cast<std::ptrdiff_t>(row_begin), out.row_slots_.end());
            out.row_slot_ends_.push_back(out.row_slots_.size());
        }
    }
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

std::uint64_t ItemColumns::support(std::uint64_t item) const {
    require(item < n_items_, "item index out of range in item support");
    const std::uint64_t slot = slot_of(item);
    return slot == npos ? 0 : present_supports_[slot];
}

const std::uint64_t* ItemColumns::column(std::uint64_t item) const {
    require(item < n_items_, "item index out of range in item column");
    const std::uint64_t slot = slot_of(item);
    return column_at_slot(slot == npos ? present_items_.size() : slot);
}

std::uint64_t ItemColumns::itemset_support(std::span<const std::uint64_t> itemset) const {
    if (itemset.empty()) return n_transactions_;
    if (itemset.size() == 1) return support(itemset[0]);
    if (itemset.size() == 2) return kernels_->and_count(column(itemset[0]), column(itemset[1]), n_words_);
    // A per-thread working buffer: counting an itemset's support allocates
    // nothing once the buffer has grown to the column length.
    thread_local std::vector<std::uint64_t> working;
    working.resize(n_words_);
    kernels_->and_store_count(column(itemset[0]), column(itemset[1]), working.data(), n_words_);
    for (std::size_t i = 2; i + 1 < itemset.size(); ++i) {
        kernels_->and_store_count(working.data(), column(itemset[i]), working.data(), n_words_);
    }
    return kernels_->and_count(working.data(), column(itemset.back()), n_words_);
}

}  // namespace tallowmere
