#pragma once
// The module's internal-error class: what a broken invariant of the core
// becomes in Python. It derives directly from BaseException, so that a
// blanket `except Exception` does not hide a bug.

#include "python/python_api.hpp"

namespace tallowmere::python {

// A new internal-error class (a new reference), or null with a Python error
// set.
PyObject* create_internal_error_type();
// Raises the module's internal error with `message` (SystemError when the
// class is gone, which only a module torn down with its interpreter sees).
void raise_internal_error(const char* message);

}  // namespace tallowmere::python
