#include "lib/row_sets.hpp"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallowmere {
namespace {

// First position p >= from in list[0..n) with list[p] >= x: steps of
// doubling length, then a binary search inside the last step.
std::uint64_t gallop_to(const std::uint32_t* list, std::uint64_t from, std::uint64_t n, std::uint32_t x) {
    std::uint64_t step = 1;
    std::uint64_t low = from;
    std::uint64_t high = from;
    while (high < n && list[high] < x) {
        low = high + 1;
        high += step;
        step <<= 1;
    }
    if (high > n) high = n;
    return static_cast<std::uint64_t>(std::lower_bound(list + low, list + high, x) - list);
}

// Where a merge of two lists stands: the next positions in both, and the
// rows found in common so far.
struct MergeState {
    std::uint64_t i = 0, j = 0, common = 0;
};

#if defined(__SSE2__)
// Blocks of four rows from each list compared all against all (the second
// block in its four rotations); the block with the smaller last row moves
// on, or both. Rows are strictly ascending in each list, so every common
// row is found once. Stops when either list has fewer than four rows left;
// a scalar merge finishes from there. SSE2 is part of every x86-64
// processor, so no run-time check is needed.
int block_matches(__m128i va, __m128i vb) {
    __m128i m = _mm_cmpeq_epi32(va, vb);
    m = _mm_or_si128(m, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, _MM_SHUFFLE(0, 3, 2, 1))));
    m = _mm_or_si128(m, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, _MM_SHUFFLE(1, 0, 3, 2))));
    m = _mm_or_si128(m, _mm_cmpeq_epi32(va, _mm_shuffle_epi32(vb, _MM_SHUFFLE(2, 1, 0, 3))));
    return _mm_movemask_ps(_mm_castsi128_ps(m));
}

// With `out`, the common rows are written to it in ascending order; it must
// not overlap either list.
MergeState merge_blocks(const std::uint32_t* a, std::uint64_t na, const std::uint32_t* b, std::uint64_t nb,
                        std::uint32_t* out) {
    MergeState at;
    if (na < 4 || nb < 4) return at;
    __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
    __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b));
    for (;;) {
        const int mask = block_matches(va, vb);
        if (out != nullptr) {
            for (int m = mask; m != 0; m &= m - 1) out[at.common++] = a[at.i + static_cast<unsigned>(__builtin_ctz(m))];
        } else {
            // A table: without the POPCNT instruction in this build the
            // builtin is a library call.
            constexpr std::uint8_t kOnes[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
            at.common += kOnes[mask];
        }
        const std::uint32_t a_last = a[at.i + 3];
        const std::uint32_t b_last = b[at.j + 3];
        if (a_last <= b_last) {
            at.i += 4;
            if (at.i + 4 > na) return at;
            va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at.i));
        }
        if (b_last <= a_last) {
            at.j += 4;
            if (at.j + 4 > nb) return at;
            vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at.j));
        }
    }
}
#endif

std::uint64_t merge_count(const std::uint32_t* a, std::uint64_t na, const std::uint32_t* b, std::uint64_t nb,
                          bool blocks) {
    MergeState at;
#if defined(__SSE2__)
    if (blocks) at = merge_blocks(a, na, b, nb, nullptr);
#else
    (void)blocks;
#endif
    std::uint64_t i = at.i, j = at.j, common = at.common;
    while (i < na && j < nb) {
        const std::uint32_t x = a[i];
        const std::uint32_t y = b[j];
        common += x == y;
        i += x <= y;
        j += y <= x;
    }
    return common;
}

std::uint64_t gallop_count(const std::uint32_t* small, std::uint64_t n_small, const std::uint32_t* large,
                           std::uint64_t n_large) {
    std::uint64_t j = 0, common = 0;
    for (std::uint64_t i = 0; i < n_small; ++i) {
        j = gallop_to(large, j, n_large, small[i]);
        if (j == n_large) break;
        if (large[j] == small[i]) {
            ++common;
            ++j;
        }
    }
    return common;
}

// The two writers below write to `out`, which must not overlap the lists.
std::uint64_t merge_into(const std::uint32_t* a, std::uint64_t na, const std::uint32_t* b, std::uint64_t nb,
                         std::uint32_t* out, bool blocks) {
    MergeState at;
#if defined(__SSE2__)
    if (blocks) at = merge_blocks(a, na, b, nb, out);
#else
    (void)blocks;
#endif
    std::uint64_t i = at.i, j = at.j, w = at.common;
    while (i < na && j < nb) {
        const std::uint32_t x = a[i];
        const std::uint32_t y = b[j];
        out[w] = x;
        w += x == y;
        i += x <= y;
        j += y <= x;
    }
    return w;
}

// Gallops through `large` for each row of `small`; the result is written
// in ascending order, at most min(n_small, n_large) rows.
std::uint64_t gallop_into(const std::uint32_t* small, std::uint64_t n_small, const std::uint32_t* large,
                          std::uint64_t n_large, std::uint32_t* out) {
    std::uint64_t j = 0, w = 0;
    for (std::uint64_t i = 0; i < n_small; ++i) {
        const std::uint32_t x = small[i];
        j = gallop_to(large, j, n_large, x);
        if (j == n_large) break;
        if (large[j] == x) {
            out[w++] = x;
            ++j;
        }
    }
    return w;
}

}  // namespace

bool RowSetOps::gallops(std::uint64_t small, std::uint64_t large) const {
    switch (tuning_.list_intersection) {
        case ListIntersection::merge:
            return false;
        case ListIntersection::gallop:
            return true;
        default:
            return large > 32 * small;
    }
}

std::uint64_t RowSetOps::list_limit() const {
    switch (tuning_.sparse_bitmaps) {
        case SparseBitmaps::keep:
            return 0;
        case SparseBitmaps::to_list:
            return n_rows_ + 1;
        default:
            return (n_rows_ + 63) / 64;  // the least count with count * 64 >= n
    }
}

bool RowSetOps::list_is_better(std::uint64_t count) const {
    switch (tuning_.sparse_bitmaps) {
        case SparseBitmaps::keep:
            return false;
        case SparseBitmaps::to_list:
            return true;
        default:
            return count * 64 < n_rows_;
    }
}

double RowSetOps::count_cost(std::uint64_t a_count, bool a_bitmap, std::uint64_t b_count, bool b_bitmap) const {
    if (a_bitmap && b_bitmap) return static_cast<double>(n_words_);
    if (a_bitmap) return static_cast<double>(b_count) * kProbeCost;
    if (b_bitmap) return static_cast<double>(a_count) * kProbeCost;
    const std::uint64_t small = std::min(a_count, b_count);
    const std::uint64_t large = std::max(a_count, b_count);
    if (gallops(small, large)) {
        return static_cast<double>(small) * kProbeCost *
               (1.0 + std::log2(static_cast<double>(large) / static_cast<double>(small + 1) + 1.0));
    }
    return static_cast<double>(a_count + b_count);
}

std::uint64_t RowSetOps::count_common(RowSet a, RowSet b) const {
    if (a.count == 0 || b.count == 0) return 0;
    if (a.is_bitmap() && b.is_bitmap()) return kernels_->and_count(a.bits, b.bits, n_words_);
    if (a.is_bitmap() || b.is_bitmap()) {
        const RowSet& list = a.is_bitmap() ? b : a;
        const std::uint64_t* bitmap = a.is_bitmap() ? a.bits : b.bits;
        std::uint64_t common = 0;
        for (std::uint64_t i = 0; i < list.count; ++i) common += test_row(bitmap, list.rows[i]);
        return common;
    }
    const RowSet& small = a.count <= b.count ? a : b;
    const RowSet& large = a.count <= b.count ? b : a;
    if (gallops(small.count, large.count)) return gallop_count(small.rows, small.count, large.rows, large.count);
    return merge_count(a.rows, a.count, b.rows, b.count, blocks_);
}

RowSet RowSetOps::intersect(RowSet a, RowSet b, RowBuffer& out) const {
    if (a.count == 0 || b.count == 0) return RowSet{};
    if (a.is_bitmap() && b.is_bitmap()) {
        // A result expected to be sparse is gathered as a list straight from
        // the words of the AND, without storing them; should it come out
        // denser, the bitmap is made after all.
        const std::uint64_t most_listed = list_limit();
        const long double expected =
            static_cast<long double>(a.count) * static_cast<long double>(b.count) / static_cast<long double>(n_rows_);
        if (most_listed != 0 && expected * 2 < static_cast<long double>(most_listed)) {
            const std::uint64_t room = std::min<std::uint64_t>(std::min(a.count, b.count), most_listed - 1);
            if (out.rows.size() < room) out.rows.resize(room);
            std::uint32_t* rows = out.rows.data();
            std::uint64_t w = 0;
            bool fits = true;
            const auto gather = [&](std::uint64_t i) {
                for (std::uint64_t word = a.bits[i] & b.bits[i]; word != 0; word &= word - 1) {
                    if (w == room) {
                        fits = false;
                        return;
                    }
                    rows[w++] = static_cast<std::uint32_t>(i * bits::kWordBits +
                                                           static_cast<std::uint64_t>(__builtin_ctzll(word)));
                }
            };
            std::uint64_t i = 0;
#if defined(__SSE2__)
            // Most words of a sparse AND are zero: four at a time are tested
            // and skipped.
            if (blocks_) {
                const __m128i zero = _mm_setzero_si128();
                for (; i + 4 <= n_words_ && fits; i += 4) {
                    const auto at = [](const std::uint64_t* p) {
                        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                    };
                    const __m128i x = _mm_or_si128(_mm_and_si128(at(a.bits + i), at(b.bits + i)),
                                                   _mm_and_si128(at(a.bits + i + 2), at(b.bits + i + 2)));
                    if (_mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)) == 0xffff) continue;
                    for (std::uint64_t j = i; j < i + 4 && fits; ++j) gather(j);
                }
            }
#endif
            for (; i < n_words_ && fits; ++i) gather(i);
            if (fits) return RowSet{nullptr, rows, w};
        }
        if (out.bits.size() < n_words_) out.bits.resize(n_words_);
        std::uint64_t* bits = out.bits.data();
        const std::uint64_t count = kernels_->and_store_count(a.bits, b.bits, bits, n_words_);
        if (!list_is_better(count)) return RowSet{bits, nullptr, count};
        if (out.rows.size() < count) out.rows.resize(count);
        std::uint32_t* rows = out.rows.data();
        std::uint64_t w = 0;
        for_each_row(RowSet{bits, nullptr, count},
                     [&](std::uint64_t row) { rows[w++] = static_cast<std::uint32_t>(row); });
        return RowSet{nullptr, rows, count};
    }
    if (a.is_bitmap() || b.is_bitmap()) {
        const RowSet& list = a.is_bitmap() ? b : a;
        const std::uint64_t* bitmap = a.is_bitmap() ? a.bits : b.bits;
        // A list that lives in `out` is `a`, and its size covers it already.
        if (out.rows.size() < list.count) out.rows.resize(list.count);
        std::uint32_t* rows = out.rows.data();
        std::uint64_t w = 0;
        for (std::uint64_t i = 0; i < list.count; ++i) {
            const std::uint32_t row = list.rows[i];
            rows[w] = row;
            w += test_row(bitmap, row);
        }
        return RowSet{nullptr, rows, w};
    }
    // The result goes to whichever list buffer does not hold `a`.
    const bool a_in_rows = a.rows == out.rows.data();
    std::vector<std::uint32_t>& target = a_in_rows ? out.spare_rows : out.rows;
    const std::uint64_t most = std::min(a.count, b.count);
    if (target.size() < most) target.resize(most);
    std::uint32_t* rows = target.data();
    std::uint64_t w;
    if (gallops(most, std::max(a.count, b.count))) {
        w = a.count <= b.count ? gallop_into(a.rows, a.count, b.rows, b.count, rows)
                               : gallop_into(b.rows, b.count, a.rows, a.count, rows);
    } else {
        w = merge_into(a.rows, a.count, b.rows, b.count, rows, blocks_);
    }
    if (a_in_rows) out.rows.swap(out.spare_rows);
    return RowSet{nullptr, rows, w};
}

}  // namespace tallowmere
