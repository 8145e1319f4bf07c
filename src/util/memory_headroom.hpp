#pragma once
// How much more memory this process may take, read afresh at the start of
// every call: what the machine still has available, what the process's
// cgroup still allows, and what its address-space limit still leaves. A
// call counts its own structures against this figure, so that it ends in a
// MemoryError that says what ran short rather than in the operating
// system's out-of-memory killer or a failed allocation somewhere deep down.

#include <cstdint>
#include <limits>

namespace tallowmere {

inline constexpr std::uint64_t kUnknownHeadroom = std::numeric_limits<std::uint64_t>::max();

// The smallest of: MemAvailable (what the machine can give without
// swapping), the cgroup v2 limit minus the cgroup's current use, and
// RLIMIT_AS minus the process's current address space. kUnknownHeadroom
// where none of them can be read.
std::uint64_t memory_headroom();

}  // namespace tallowmere
