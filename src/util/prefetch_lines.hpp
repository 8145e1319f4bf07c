#pragma once
// Asks the cache for every line of a range at once, for data that another
// core has just written: read one after another, its lines would come over
// one at a time.

#include <cstddef>

namespace tallowmere {

inline constexpr std::size_t kCacheLineBytes = 64;

inline void prefetch_lines(const void* data, std::size_t bytes) {
    const char* const begin = static_cast<const char*>(data);
    for (std::size_t at = 0; at < bytes; at += kCacheLineBytes) __builtin_prefetch(begin + at);
}

}  // namespace tallowmere
