#pragma once
// The vertical form of the transactions: for every item one bit column over
// the rows (bit t set when row t lists the item) and the item's support.
//
// Only items that occur get storage of their own; all other items share one
// all-zero column. Columns live back to back in one buffer so that support
// counting walks contiguous memory.

#include <cstdint>
#include <span>
#include <vector>

#include "lib/bit_ops.hpp"
#include "lib/item_supports.hpp"
#include "lib/transactions.hpp"
#include "util/heartbeat.hpp"

namespace tallowmere {

class ItemColumns {
public:
    // Consumes `rows`: their storage is released once the columns are built.
    // Columns that would not fit in `memory_budget` bytes are refused with
    // MemoryShortfall before anything is allocated for them.
    static ItemColumns build(Transactions&& rows, std::uint64_t n_items,
                             std::uint64_t memory_budget = ~std::uint64_t{0},
                             const bits::Kernels& kernels = bits::best_kernels(), Heartbeat* heartbeat = nullptr);

    // The population-count kernels every count over these columns uses.
    const bits::Kernels& kernels() const { return *kernels_; }

    std::uint64_t n_items() const { return n_items_; }
    std::uint64_t n_transactions() const { return n_transactions_; }
    std::uint64_t n_words() const { return n_words_; }

    // Items with support above zero, ascending, and their supports.
    std::span<const std::uint64_t> present_items() const { return present_items_; }
    std::span<const std::uint64_t> present_supports() const { return present_supports_; }

    // Position of `item` in present_items(), or npos when it occurs nowhere.
    static constexpr std::uint64_t npos = ~std::uint64_t{0};
    std::uint64_t slot_of(std::uint64_t item) const;

    std::uint64_t support(std::uint64_t item) const;
    // The item's column: n_words() words. Items beyond n_items() are an
    // internal error.
    const std::uint64_t* column(std::uint64_t item) const;
    const std::uint64_t* column_at_slot(std::uint64_t slot) const { return words_.data() + slot * n_words_; }

    // Transactions holding every item of `itemset` (order and repeats do not
    // matter; the empty itemset is held by every transaction).
    std::uint64_t itemset_support(std::span<const std::uint64_t> itemset) const;

    // The horizontal view kept beside the columns: row t's present items as
    // ascending slots. Counting co-occurrences over a few rows is far cheaper
    // than AND-ing thousands of long columns when an itemset is rare.
    std::span<const std::uint32_t> row_slots(std::uint64_t t) const {
        const std::uint64_t begin = t == 0 ? 0 : row_slot_ends_[t - 1];
        return {row_slots_.data() + begin, row_slots_.data() + row_slot_ends_[t]};
    }
    bool has_row_slots() const { return !row_slot_ends_.empty() || n_transactions_ == 0; }
    std::uint64_t heap_bytes() const {
        return (words_.capacity() + present_items_.capacity() + present_supports_.capacity() +
                row_slot_ends_.capacity()) *
                   sizeof(std::uint64_t) +
               (row_slots_.capacity() + dense_slots_.capacity()) * sizeof(std::uint32_t);
    }
    // Mean number of present items per row.
    double mean_row_length() const {
        return n_transactions_ == 0 ? 0.0
                                    : static_cast<double>(row_slots_.size()) / static_cast<double>(n_transactions_);
    }

private:
    std::uint64_t n_items_ = 0;
    std::uint64_t n_transactions_ = 0;
    std::uint64_t n_words_ = 0;
    const bits::Kernels* kernels_ = &bits::best_kernels();
    std::vector<std::uint64_t> present_items_;
    std::vector<std::uint64_t> present_supports_;
    // One column per present item, then the shared zero column.
    std::vector<std::uint64_t> words_;
    std::vector<std::uint32_t> row_slots_;
    std::vector<std::uint64_t> row_slot_ends_;
    // item -> slot for item ranges not much larger than the data (kAbsent
    // for items that occur nowhere); empty otherwise, and look-ups search
    // present_items_ instead.
    static constexpr std::uint32_t kAbsent = ~std::uint32_t{0};
    std::vector<std::uint32_t> dense_slots_;
};

}  // namespace tallowmere
