/*
 * Turns a shortfall into the interpreter's pending MemoryError, either directly or in place of a
 * MemoryError already pending.
 */
#include "python/safety_net.hpp"

#include <string>

namespace tallowmere::python {

void raise_memory_error(const MemoryShortfall& shortfall, const ParameterNames& names) {
    try {
        // The interpreter builds its own string object from the text, so the temporary may die
        // here.
        PyErr_SetString(PyExc_MemoryError, describe_shortfall(shortfall, names).c_str());
    } catch (...) {
        // Not even the message fits.
        PyErr_NoMemory();
    }
}

void replace_memory_error(const MemoryShortfall& shortfall, const ParameterNames& names) {
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
    PyErr_Clear();
    raise_memory_error(shortfall, names);
}

}  // namespace tallowmere::python
