#include "util/memory_ceiling.hpp"

#include <algorithm>
#include <limits>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tallowmere {

std::uint64_t memory_ceiling() {
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        limit = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
    }
#endif
#if defined(RLIMIT_AS)
    // A process confined to less address space than the machine has (a
    // container, ulimit -v) runs out there first.
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) == 0 && address_space.rlim_cur != RLIM_INFINITY) {
        limit = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(address_space.rlim_cur));
    }
#endif
    if (limit == std::numeric_limits<std::uint64_t>::max()) return limit;
    return limit / 4 * 3;
}

}  // namespace tallowmere
