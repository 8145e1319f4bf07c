#pragma once
// The two result classes. Their type objects are made once per process at
// module initialisation; instances are made only by the module's functions.

#include <cstdint>
#include <vector>

#include "lib/core.hpp"
#include "python/python_api.hpp"

namespace tallowmere::python {

PyObject* create_rule_type();
PyObject* create_tarone_result_type();

// A new list with one Rule object per record, in order; the records are
// moved into the objects. A list that would not fit in `budget` bytes
// (together with the records) is refused with MemoryShortfall.
PyObject* make_rule_list(std::vector<Rule>&& rules, std::uint64_t budget);
PyObject* make_tarone_result(TaroneOutcome&& outcome);

}  // namespace tallowmere::python
