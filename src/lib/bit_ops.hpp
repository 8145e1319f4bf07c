#pragma once
// Word-wise population counts over bit columns. The kernels are chosen once
// at run time: on x86-64 a variant compiled for AVX-512's vector population
// count, else one for the POPCNT instruction, is used when the processor has
// it, so the shipped build stays portable (no -march=native) and still gets
// the fast instructions where they exist.

#include <cstddef>
#include <cstdint>

namespace tallowmere::bits {

inline constexpr std::uint64_t kWordBits = 64;

inline std::uint64_t words_for(std::uint64_t n_bits) { return n_bits / kWordBits + (n_bits % kWordBits != 0); }

struct Kernels {
    // Ones in a[0..n).
    std::uint64_t (*count)(const std::uint64_t* a, std::size_t n);
    // Ones in a[i] & b[i] over i < n, without storing the intersection.
    std::uint64_t (*and_count)(const std::uint64_t* a, const std::uint64_t* b, std::size_t n);
    // out[i] = a[i] & b[i]; returns the ones of the result.
    std::uint64_t (*and_store_count)(const std::uint64_t* a, const std::uint64_t* b, std::uint64_t* out, std::size_t n);
};

// The fastest kernels this processor runs, chosen once.
const Kernels& best_kernels();
// Plain C++ kernels that run everywhere. All kernels give the same counts.
const Kernels& portable_kernels();
// Which kernels a computation uses; the best unless a test asks for others.
enum class KernelChoice { best, portable };
const Kernels& kernels_for(KernelChoice choice);

}  // namespace tallowmere::bits
