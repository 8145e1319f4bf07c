#pragma once
// The module's three classes (Rule, TaroneResult and the internal-error
// class), owned by the glue for as long as the interpreter that imported the
// module lives. The module's namespace is the user's to change: deleting or
// replacing an attribute, clearing the namespace or dropping the module from
// sys.modules must not free a class that the functions still instantiate.
// Instances hold their class too, so a class outlives the glue's reference
// while any instance lives.

#include "python/python_api.hpp"

namespace tallowmere::python {

struct ModuleClasses {
    PyObject* rule_type = nullptr;
    PyObject* tarone_result_type = nullptr;
    PyObject* internal_error = nullptr;
};

// The classes in use; all null before the module is made and after its
// interpreter let go of it.
const ModuleClasses& module_classes();

// Makes the three classes; false with a Python error set on failure.
bool create_module_classes();
// Drops the glue's references (when the owning interpreter ends).
void release_module_classes();

}  // namespace tallowmere::python
