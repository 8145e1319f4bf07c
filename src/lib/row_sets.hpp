#pragma once
// Sets of rows (transactions) in one of two forms, and the exact operations
// between them. A bitmap has one bit per row and costs n/8 bytes whatever it
// holds; an ascending list of 32-bit row ids costs 4 bytes per row it holds.
// Dense sets are cheapest as bitmaps, sparse ones as lists, and every
// operation below accepts either form on either side: the counts are the
// same whichever forms meet, only the work differs.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/bit_ops.hpp"
#include "lib/search_tuning.hpp"

namespace tallowmere {

// A view of a row set; it owns nothing. A bitmap view (`bits` set) covers
// all rows in words of 64 and `count` is its number of ones; a list view
// holds `count` strictly ascending row ids at `rows`.
struct RowSet {
    const std::uint64_t* bits = nullptr;
    const std::uint32_t* rows = nullptr;
    std::uint64_t count = 0;

    bool is_bitmap() const { return bits != nullptr; }
};

// Storage for an intersection's result. A result may take the place of its
// first operand when that operand lives in the same buffer.
struct RowBuffer {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> rows;
    std::vector<std::uint32_t> spare_rows;  // where a list is merged into when `rows` holds an operand

    std::uint64_t heap_bytes() const { return bits.capacity() * 8 + (rows.capacity() + spare_rows.capacity()) * 4; }
};

inline bool test_row(const std::uint64_t* bits, std::uint64_t row) { return (bits[row >> 6] >> (row & 63)) & 1; }

class RowSetOps {
public:
    // With the portable kernels, lists are merged one row at a time too.
    RowSetOps(std::uint64_t n_rows, const bits::Kernels& kernels, const RowSetTuning& tuning = {})
        : n_rows_(n_rows),
          n_words_(bits::words_for(n_rows)),
          kernels_(&kernels),
          tuning_(tuning),
          blocks_(&kernels != &bits::portable_kernels()) {}

    std::uint64_t n_rows() const { return n_rows_; }
    std::uint64_t n_words() const { return n_words_; }
    const bits::Kernels& kernels() const { return *kernels_; }

    // |a ∩ b|, without storing the intersection.
    std::uint64_t count_common(RowSet a, RowSet b) const;

    // a ∩ b into `out`. `a` may live in `out` (the result then overwrites
    // it); `b` must not. A bitmap result with few rows is turned into a
    // list, which later operations walk faster.
    RowSet intersect(RowSet a, RowSet b, RowBuffer& out) const;

    // Calls f(row) for every row of the set, ascending.
    template <class F>
    void for_each_row(RowSet set, F&& f) const {
        if (!set.is_bitmap()) {
            for (std::uint64_t i = 0; i < set.count; ++i) f(static_cast<std::uint64_t>(set.rows[i]));
            return;
        }
        for (std::uint64_t w = 0; w < n_words_; ++w) {
            for (std::uint64_t word = set.bits[w]; word != 0; word &= word - 1) {
                f(w * bits::kWordBits + static_cast<std::uint64_t>(__builtin_ctzll(word)));
            }
        }
    }

    // Relative costs of the ways to count, in units of one streamed word of
    // a bitmap AND; the choices between exact paths are made with them.
    double probe_cost() const { return kProbeCost; }
    double count_cost(std::uint64_t a_count, bool a_bitmap, std::uint64_t b_count, bool b_bitmap) const;

private:
    // A random bit test or a step of a list walk costs a few streamed words.
    static constexpr double kProbeCost = 3.0;

    bool gallops(std::uint64_t small, std::uint64_t large) const;
    // Whether a bitmap of `count` rows is better walked as a list, and the
    // least count for which it is not (0: no count).
    bool list_is_better(std::uint64_t count) const;
    std::uint64_t list_limit() const;

    std::uint64_t n_rows_;
    std::uint64_t n_words_;
    const bits::Kernels* kernels_;
    RowSetTuning tuning_;
    bool blocks_;  // merge lists four rows at a time where the processor can
};

}  // namespace tallowmere
