/*
 * Takes the lowest of up to three independent readings, each in bytes. Every reading has its own
 * helper, which parses a small kernel text file or asks the system, and gives nullopt when it has
 * no figure to offer. An empty reading leaves the result alone, whereas a reading of 0 brings it
 * down to 0. Nothing is cached, so each call opens the files again.
 */
#include "util/memory_headroom.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace tallowmere {
namespace {

// The number of kB in the line of `file` that starts with `key`.
std::optional<std::uint64_t> read_kib_field(const char* file, const char* key) {
    std::ifstream in(file);
    std::string line;
    const std::size_t key_length = std::strlen(key);
    while (std::getline(in, line)) {
        if (line.compare(0, key_length, key) != 0) continue;
        std::istringstream fields(line.substr(key_length));
        std::uint64_t kib = 0;
        // Extraction skips the blanks after the key and leaves the unit unread: "MemAvailable:
        // 2048 kB" gives 2048 * 1024 = 2097152.
        if (fields >> kib) return kib * 1024;
        return std::nullopt;
    }
    return std::nullopt;
}

// A whole file holding one number of bytes, or "max".
std::optional<std::uint64_t> read_bytes_file(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    // "max" means no limit, so it is reported like an unreadable file.
    if (!(in >> text) || text == "max") return std::nullopt;
    try {
        return static_cast<std::uint64_t>(std::stoull(text));
    } catch (...) {
        // std::stoull throws on text that is not a number or does not fit.
        return std::nullopt;
    }
}

// memory.max - memory.current of this process's cgroup (v2), if limited.
std::optional<std::uint64_t> cgroup_headroom() {
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    while (std::getline(membership, line)) {
        // The unified hierarchy's line reads "0::/path".
        if (line.rfind("0::", 0) != 0) continue;
        // Dropping three characters keeps the path's leading slash: "0::/work/a" becomes
        // "/sys/fs/cgroup/work/a".
        const std::string directory = "/sys/fs/cgroup" + line.substr(3);
        const std::optional<std::uint64_t> limit = read_bytes_file(directory + "/memory.max");
        const std::optional<std::uint64_t> used = read_bytes_file(directory + "/memory.current");
        if (!limit) return std::nullopt;
        const std::uint64_t current = used.value_or(0);
        // Usage may stand above the limit; the unsigned difference would then wrap to a huge
        // headroom.
        return *limit > current ? *limit - current : 0;
    }
    return std::nullopt;
}

// RLIMIT_AS minus the current address space (VmSize), if limited.
std::optional<std::uint64_t> address_space_headroom() {
#if defined(RLIMIT_AS)
    rlimit address_space{};
    if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const std::uint64_t limit = static_cast<std::uint64_t>(address_space.rlim_cur);
    // Where VmSize cannot be read, usage counts as 0 and the whole limit is returned.
    const std::uint64_t used = read_kib_field("/proc/self/status", "VmSize:").value_or(0);
    return limit > used ? limit - used : 0;
#else
    return std::nullopt;
#endif
}

std::optional<std::uint64_t> available_memory() {
    if (const auto available = read_kib_field("/proc/meminfo", "MemAvailable:")) return available;
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 for a value it cannot give, which the cast would turn into an enormous
    // count.
    if (pages > 0 && page_size > 0) return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
#endif
    return std::nullopt;
}

}  // namespace

std::uint64_t memory_headroom() {
    // Starting from the largest value lets any reading lower it, and leaves kUnknownHeadroom if
    // there is none.
    std::uint64_t headroom = kUnknownHeadroom;
    for (const std::optional<std::uint64_t>& limit :
         {available_memory(), cgroup_headroom(), address_space_headroom()}) {
        if (limit) headroom = std::min(headroom, *limit);
    }
    return headroom;
}

}  // namespace tallowmere
