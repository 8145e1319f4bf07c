#include "python/safety_net.hpp"

namespace tallowmere::python {

void raise_memory_error(const MemoryShortfall& shortfall) {
    try {
        PyErr_SetString(PyExc_MemoryError, texts::describe_shortfall(shortfall).c_str());
    } catch (...) {
        // Not even the message fits: the stage's fixed name still does.
        PyErr_SetString(PyExc_MemoryError, texts::kUnstagedMemoryError);
    }
}

void replace_memory_error(const MemoryShortfall& shortfall) {
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return;
    PyErr_Clear();
    raise_memory_error(shortfall);
}

}  // namespace tallowmere::python
