/*
 * Holds the glue's references to the module's classes in one static set. Creation builds every
 * class before it replaces the set, so a failure part way leaves the old set in use. Release
 * empties the set first, so code run by a decref finds nulls.
 */
#include "python/module_classes.hpp"

#include "python/internal_error.hpp"
#include "python/py_ref.hpp"
#include "python/result_types.hpp"

namespace tallowmere::python {
namespace {

ModuleClasses classes;

}  // namespace

const ModuleClasses& module_classes() { return classes; }

bool create_module_classes() {
    PyRef rule_type = PyRef::steal(create_rule_type());
    if (!rule_type) return false;
    PyRef tarone_result_type = PyRef::steal(create_tarone_result_type());
    if (!tarone_result_type) return false;
    PyRef internal_error = PyRef::steal(create_internal_error_type());
    if (!internal_error) return false;
    release_module_classes();
    classes = {rule_type.release(), tarone_result_type.release(), internal_error.release()};
    return true;
}

void release_module_classes() {
    const ModuleClasses old = classes;
    classes = {};
    Py_XDECREF(old.rule_type);
    Py_XDECREF(old.tarone_result_type);
    Py_XDECREF(old.internal_error);
}

}  // namespace tallowmere::python
