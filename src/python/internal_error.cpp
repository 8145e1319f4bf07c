#include "python/internal_error.hpp"

#include "python/user_texts.hpp"

namespace tallowmere::python {
namespace {

PyObject* internal_error = nullptr;

}  // namespace

bool create_internal_error_type() {
    if (internal_error != nullptr) return true;
    internal_error =
        PyErr_NewExceptionWithDoc(texts::kInternalErrorName, texts::kInternalErrorDoc, PyExc_BaseException, nullptr);
    return internal_error != nullptr;
}

void raise_internal_error(const char* message) {
    PyErr_SetString(internal_error != nullptr ? internal_error : PyExc_SystemError, message);
}

}  // namespace tallowmere::python
