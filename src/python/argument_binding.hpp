#pragma once
// Binds a vectorcall-style argument list (positional array plus keyword
// names) to a parameter table, with the interpreter's own wording for every
// mistake. All binding checks run before any value is converted.

#include <cstddef>
#include <span>

#include "python/python_api.hpp"

namespace tallowmere::python {

struct Parameter {
    const char* name;
    bool required;
};

struct Signature {
    // As it appears in messages, without "()": "tarone", "TaroneResult.m_eff_at".
    const char* display_name;
    std::span<const Parameter> parameters;
};

// Fills `slots` (one per parameter) with borrowed references, null where a
// parameter got no value. Returns false with a TypeError set when the call
// does not fit the signature.
bool bind_arguments(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::span<PyObject*> slots);

}  // namespace tallowmere::python
