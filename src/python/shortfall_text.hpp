#pragma once
// The MemoryError text for a call that needed more memory than it may use:
// which stage ran short, by how much, and what the caller can change, named
// in the words of the caller's own interface.

#include <string>

#include "lib/memory_shortfall.hpp"

namespace tallowmere::python {

// The caller's names for the settings a message advises changing.
struct ParameterNames {
    const char* q;           // "q", or "top"
    const char* l_max;       // "l_max", or "max_items"
    const char* min_fr;      // "min_fr", or "min_support"
    const char* item_range;  // "k", or "the number of items"
};

std::string describe_shortfall(const MemoryShortfall& shortfall, const ParameterNames& names);

}  // namespace tallowmere::python
