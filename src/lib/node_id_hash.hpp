#pragma once
// A search node is told apart from the others by two ids (its prefix record
// and its last item). Speculative expansion looks queued nodes up by a hash
// of them, among a few dozen at most: the mix only has to spread the ids
// over a short tag, not to resist crafted input.

#include <cstddef>
#include <cstdint>

namespace tallowmere {

inline std::size_t mix_node_ids(std::uint64_t prefix, std::uint64_t last) {
    std::uint64_t h = (prefix * 0x9E3779B97F4A7C15ULL) ^ last;
    h *= 0xBF58476D1CE4E5B9ULL;
    return static_cast<std::size_t>(h ^ (h >> 31));
}

}  // namespace tallowmere
