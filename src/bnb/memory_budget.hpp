#pragma once
// A ceiling on the memory one search may hold. Best-first search keeps every
// queued node, and on dense data with a large itemset limit the queue (and
// what the problem caches) can outgrow the machine. Rather than let the
// operating system kill the interpreter, the solver compares what the search
// holds with this ceiling and gives up with SearchMemoryExhausted, which the
// module reports as MemoryError. A search that stays below the ceiling is not
// affected in any way.

#include <concepts>
#include <cstdint>
#include <new>
#include <string>

namespace tallowmere::bnb {

class SearchMemoryExhausted : public std::bad_alloc {
public:
    explicit SearchMemoryExhausted(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Bytes a value holds outside itself, for types that can say (heap_bytes()).
template <class T>
std::uint64_t heap_bytes_of(const T& value) {
    if constexpr (requires { { value.heap_bytes() } -> std::convertible_to<std::uint64_t>; }) {
        return value.heap_bytes();
    } else {
        return 0;
    }
}

// Throws SearchMemoryExhausted, naming `what`, when `count` items of `size`
// bytes would not fit in `budget`; used before allocations that grow with
// the data rather than with the search.
void require_memory(std::uint64_t count, std::uint64_t size, std::uint64_t budget, const char* what);

// Three quarters of the machine's physical memory, or of the process's
// address-space limit when that is lower; no ceiling where neither is known.
std::uint64_t default_search_memory_budget();

}  // namespace tallowmere::bnb
