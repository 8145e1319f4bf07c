#pragma once
// A module made once for the interpreter that first imports it, and kept:
// importing it again there (after removal from sys.modules, or by
// importlib.reload) hands out the same object, refreshed. Another
// interpreter is refused while the owner lives, since the module's classes
// are objects of the owner's; when a sub-interpreter that owned the module
// ends, it lets go of it (an atexit hook of that interpreter), and the next
// interpreter may import the module afresh. The main interpreter keeps it
// for the life of the process.
//
// Each extension module links its own copy of this state.

#include "python/python_api.hpp"

namespace tallowmere::python {

struct ModuleRecipe {
    // Makes the module (a new reference), or null with an error set.
    PyObject* (*make)();
    // Brings a kept module's namespace back to its public names.
    bool (*refresh)(PyObject* module);
    // Drops what the module's glue owns, when the owning interpreter ends.
    void (*let_go)();
    // The ImportError message for a second interpreter.
    const char* refused;
};

// The module for the calling interpreter (a new reference), or null with an
// error set.
PyObject* kept_module(const ModuleRecipe& recipe);

}  // namespace tallowmere::python
