#pragma once
// How much memory a call may take, as this process and machine stand.

#include <cstdint>

namespace tallowmere {

// Three quarters of the machine's physical memory, or of the process's
// address-space limit when that is lower; unlimited where neither is known.
std::uint64_t memory_ceiling();

}  // namespace tallowmere
