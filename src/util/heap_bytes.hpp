#pragma once
// What a value holds on the heap, for types that can say. Memory ceilings
// add these figures up; a type that does not say counts as holding nothing
// beyond its own size.

#include <concepts>
#include <cstdint>

namespace tallowmere {

template <class T>
std::uint64_t heap_bytes_of(const T& value) {
    if constexpr (requires {
                      { value.heap_bytes() } -> std::convertible_to<std::uint64_t>;
                  }) {
        return value.heap_bytes();
    } else {
        return 0;
    }
}

}  // namespace tallowmere
