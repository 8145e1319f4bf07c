/*
 * Turns the system's figures for physical memory and address space into a byte ceiling, and
 * refuses by exception a planned allocation larger than the budget its caller passes in.
 */
#include "memory_budget.hpp"

#include <algorithm>
#include <string>
#include <limits>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tallowmere::bnb {

void require_memory(std::uint64_t count, std::uint64_t size, std::uint64_t budget, const char* what) {
    // Dividing the budget avoids overflow in count * size: with budget 100 and size 8, 12 items
    // pass and 13 throw.
    if (size != 0 && count > budget / size) {
        const long double mib = static_cast<long double>(count) * static_cast<long double>(size) / (1 << 20);
        throw SearchMemoryExhausted(std::string(what) + " would need " + std::to_string(static_cast<std::uint64_t>(mib)) +
                                    " MiB, more than this machine can give");
    }
}

std::uint64_t default_search_memory_budget() {
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
#if defined(_SC_PHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 for a figure it cannot supply; cast to unsigned, that would look huge.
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
    // The untouched maximum stands for no ceiling, so it is not scaled down.
    if (limit == std::numeric_limits<std::uint64_t>::max()) return limit;
    // Dividing first keeps the product from overflowing, at the cost of rounding down: 10 gives 6.
    return limit / 4 * 3;
}

}  // namespace tallowmere::bnb
