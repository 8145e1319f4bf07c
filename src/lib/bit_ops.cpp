/*
 * Counts the set bits of word arrays, of the bitwise AND of two arrays, and of that AND while
 * storing it. The same three kernels exist in a portable form, a POPCNT form and an AVX-512 form,
 * with identical results. The processor is examined once, on first use, and the widest supported
 * set is kept for the rest of the process; callers get a table of function pointers and may ask
 * for the portable set instead.
 */
#include "lib/bit_ops.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace tallowmere::bits {
namespace {

// The three kernels are written once and instantiated per instruction set;
// __builtin_popcountll becomes the POPCNT instruction only inside a function
// compiled for that target.
#define TALLOWMERE_DEFINE_KERNELS(SUFFIX, ATTRIBUTE)                                                               \
    ATTRIBUTE std::uint64_t count_##SUFFIX(const std::uint64_t* a, std::size_t n) {                                \
        std::uint64_t ones = 0;                                                                                    \
        for (std::size_t i = 0; i < n; ++i) ones += static_cast<std::uint64_t>(__builtin_popcountll(a[i]));        \
        return ones;                                                                                               \
    }                                                                                                              \
    ATTRIBUTE std::uint64_t and_count_##SUFFIX(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {    \
        std::uint64_t ones = 0;                                                                                    \
        for (std::size_t i = 0; i < n; ++i) ones += static_cast<std::uint64_t>(__builtin_popcountll(a[i] & b[i])); \
        return ones;                                                                                               \
    }                                                                                                              \
    ATTRIBUTE std::uint64_t and_store_count_##SUFFIX(const std::uint64_t* a, const std::uint64_t* b,               \
                                                     std::uint64_t* out, std::size_t n) {                          \
        std::uint64_t ones = 0;                                                                                    \
        for (std::size_t i = 0; i < n; ++i) {                                                                      \
            out[i] = a[i] & b[i];                                                                                  \
            ones += static_cast<std::uint64_t>(__builtin_popcountll(out[i]));                                      \
        }                                                                                                          \
        return ones;                                                                                               \
    }

// With an empty attribute these are compiled for the build's ordinary target, so they run wherever
// the program itself does.
TALLOWMERE_DEFINE_KERNELS(portable, )

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TALLOWMERE_HAVE_POPCNT_KERNELS 1
TALLOWMERE_DEFINE_KERNELS(popcnt, __attribute__((target("popcnt"))))
#endif

#undef TALLOWMERE_DEFINE_KERNELS

#ifdef TALLOWMERE_HAVE_POPCNT_KERNELS
// Eight words per instruction where the processor counts the ones of
// vectors (AVX-512 VPOPCNTDQ); the last n % 8 words go through a mask, so
// that nothing past the end is read. Counts are integers: the same on every
// path.
#define TALLOWMERE_VECTOR_TARGET __attribute__((target("avx512f,avx512vpopcntdq,popcnt")))

// Through memory rather than the reduction intrinsic, whose expansion reads
// an undefined register (which GCC 12 warns about).
TALLOWMERE_VECTOR_TARGET std::uint64_t lane_sum(__m512i lanes) {
    // The store below is the aligned form, which faults unless its address is a multiple of 64.
    alignas(64) std::uint64_t values[8];
    _mm512_store_si512(values, lanes);
    std::uint64_t sum = 0;
    for (const std::uint64_t value : values) sum += value;
    return sum;
}

// Keeps eight separate 64-bit totals, one per lane, and adds them together only at the end, so the
// loop needs no horizontal step.
TALLOWMERE_VECTOR_TARGET std::uint64_t count_vector(const std::uint64_t* a, std::size_t n) {
    __m512i ones = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) ones = _mm512_add_epi64(ones, _mm512_popcnt_epi64(_mm512_loadu_si512(a + i)));
    // One bit for each word left over. For n = 19 the loop ends at i = 16, leaving 3 words and the
    // mask 7, so lanes 0 to 2 are loaded and the others are zero. When n is a multiple of 8 the
    // mask is 0 and the load touches no memory, even though a + i is then the end of the array.
    const __mmask8 rest = static_cast<__mmask8>((1u << (n - i)) - 1);
    ones = _mm512_add_epi64(ones, _mm512_popcnt_epi64(_mm512_maskz_loadu_epi64(rest, a + i)));
    return lane_sum(ones);
}

// The same scheme as count_vector, with the two blocks combined before counting; the result is not
// kept anywhere.
TALLOWMERE_VECTOR_TARGET std::uint64_t and_count_vector(const std::uint64_t* a, const std::uint64_t* b, std::size_t n) {
    __m512i ones = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512i both = _mm512_and_si512(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i));
        ones = _mm512_add_epi64(ones, _mm512_popcnt_epi64(both));
    }
    const __mmask8 rest = static_cast<__mmask8>((1u << (n - i)) - 1);
    // Lanes outside the mask are zero on both sides, so they add nothing to the count.
    const __m512i both = _mm512_and_si512(_mm512_maskz_loadu_epi64(rest, a + i), _mm512_maskz_loadu_epi64(rest, b + i));
    ones = _mm512_add_epi64(ones, _mm512_popcnt_epi64(both));
    return lane_sum(ones);
}

// Each block is loaded from both inputs before it is stored, so `out` may be the same array as `a`
// or `b`.
TALLOWMERE_VECTOR_TARGET std::uint64_t and_store_count_vector(const std::uint64_t* a, const std::uint64_t* b,
                                                              std::uint64_t* out, std::size_t n) {
    __m512i ones = _mm512_setzero_si512();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m512i both = _mm512_and_si512(_mm512_loadu_si512(a + i), _mm512_loadu_si512(b + i));
        _mm512_storeu_si512(out + i, both);
        ones = _mm512_add_epi64(ones, _mm512_popcnt_epi64(both));
    }
    const __mmask8 rest = static_cast<__mmask8>((1u << (n - i)) - 1);
    const __m512i both = _mm512_and_si512(_mm512_maskz_loadu_epi64(rest, a + i), _mm512_maskz_loadu_epi64(rest, b + i));
    // Writes only the words under the mask. A full store would overwrite up to eight words past
    // the end of `out`.
    _mm512_mask_storeu_epi64(out + i, rest, both);
    ones = _mm512_add_epi64(ones, _mm512_popcnt_epi64(both));
    return lane_sum(ones);
}

#undef TALLOWMERE_VECTOR_TARGET
#endif

// Tries the widest set first. A kernel must not be chosen without its check, since running an
// instruction the processor lacks ends the process. The braces fill Kernels by position: count,
// AND count, AND with store.
Kernels choose_kernels() {
#ifdef TALLOWMERE_HAVE_POPCNT_KERNELS
    // The checks below read data that this call fills in. It matters if a static initialiser gets
    // here before the runtime has done so, and repeating it does no harm.
    __builtin_cpu_init();
    // Both features are required: the vector kernels use the basic 512-bit loads and stores as
    // well as the vector bit count, and some processors have only the former.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq")) {
        return {count_vector, and_count_vector, and_store_count_vector};
    }
    if (__builtin_cpu_supports("popcnt")) {
        return {count_popcnt, and_count_popcnt, and_store_count_popcnt};
    }
#endif
    // Also the only way out on other architectures and compilers, where the block above is not
    // compiled.
    return {count_portable, and_count_portable, and_store_count_portable};
}

}  // namespace

// The static is initialised on the first call, once even if several threads arrive together. Later
// calls return the same table, so the reference stays valid.
const Kernels& best_kernels() {
    static const Kernels chosen = choose_kernels();
    return chosen;
}

const Kernels& portable_kernels() {
    static const Kernels portable{count_portable, and_count_portable, and_store_count_portable};
    return portable;
}

// Only an explicit request for the portable set avoids detection; any other choice gets the best
// one.
const Kernels& kernels_for(KernelChoice choice) {
    return choice == KernelChoice::portable ? portable_kernels() : best_kernels();
}

}  // namespace tallowmere::bits
