/*
 * Creates the internal-error class and raises it through the reference in module_classes(), so
 * changes to the module's namespace do not affect which class is raised.
 */
#include "python/internal_error.hpp"

#include "python/module_classes.hpp"
#include "python/user_texts.hpp"

namespace tallowmere::python {

PyObject* create_internal_error_type() {
    return PyErr_NewExceptionWithDoc(texts::kInternalErrorName, texts::kInternalErrorDoc, PyExc_BaseException, nullptr);
}

void raise_internal_error(const char* message) {
    PyObject* internal_error = module_classes().internal_error;
    PyErr_SetString(internal_error != nullptr ? internal_error : PyExc_SystemError, message);
}

}  // namespace tallowmere::python
