#pragma once
// A broken internal invariant. The module boundary turns it into the
// module's internal-error exception; it must never be reachable from input.

#include <stdexcept>
#include <string>

namespace tallowmere {

class InternalError : public std::logic_error {
public:
    explicit InternalError(const std::string& what) : std::logic_error(what) {}
};

[[noreturn]] [[gnu::noinline]] [[gnu::cold]] inline void throw_internal_error(const char* what) {
    throw InternalError(what);
}

// Raises InternalError unless `condition` holds. Used for checks that protect
// memory (index bounds) on paths that valid callers never fail, so the check
// is kept but its failure path is moved out of line.
inline void require(bool condition, const char* what) {
    if (!condition) [[unlikely]] {
        throw_internal_error(what);
    }
}

}  // namespace tallowmere
