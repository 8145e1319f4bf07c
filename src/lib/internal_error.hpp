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

// Raises InternalError unless `condition` holds. Used for checks that protect
// memory (index bounds) on paths that valid callers never fail.
inline void require(bool condition, const char* what) {
    if (!condition) {
        throw InternalError(what);
    }
}

}  // namespace tallowmere
