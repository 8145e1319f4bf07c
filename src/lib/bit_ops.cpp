#include "lib/bit_ops.hpp"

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

TALLOWMERE_DEFINE_KERNELS(portable, )

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TALLOWMERE_HAVE_POPCNT_KERNELS 1
TALLOWMERE_DEFINE_KERNELS(popcnt, __attribute__((target("popcnt"))))
#endif

#undef TALLOWMERE_DEFINE_KERNELS

Kernels choose_kernels() {
#ifdef TALLOWMERE_HAVE_POPCNT_KERNELS
    __builtin_cpu_init();
    if (__builtin_cpu_supports("popcnt")) {
        return {count_popcnt, and_count_popcnt, and_store_count_popcnt};
    }
#endif
    return {count_portable, and_count_portable, and_store_count_portable};
}

}  // namespace

const Kernels& best_kernels() {
    static const Kernels chosen = choose_kernels();
    return chosen;
}

const Kernels& portable_kernels() {
    static const Kernels portable{count_portable, and_count_portable, and_store_count_portable};
    return portable;
}

const Kernels& kernels_for(KernelChoice choice) {
    return choice == KernelChoice::portable ? portable_kernels() : best_kernels();
}

}  // namespace tallowmere::bits
