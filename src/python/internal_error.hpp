#pragma once
// The module's internal-error class: what a broken invariant of the core
// becomes in Python. It derives directly from BaseException, so that a
// blanket `except Exception` does not hide a bug.

#include "python/python_api.hpp"

namespace tallowmere::python {

// Made once at module initialisation; false with a Python error set on
// failure.
bool create_internal_error_type();
// Raises the internal error with `message` (SystemError before the class
// exists).
void raise_internal_error(const char* message);

}  // namespace tallowmere::python
