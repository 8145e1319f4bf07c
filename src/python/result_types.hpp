#pragma once
// The two result classes. Their type objects are made once per process at
// module initialisation; instances are made only by the module's functions.

#include <new>
#include <utility>
#include <vector>

#include "lib/rule.hpp"
#include "lib/tarone.hpp"
#include "python_api.hpp"

namespace tallowmere::python {

PyObject* create_rule_type();
PyObject* create_tarone_result_type();

// A new list with one Rule object per record, in order; the records are
// moved into the objects.
PyObject* make_rule_list(std::vector<Rule>&& rules);
PyObject* make_tarone_result(TaroneOutcome&& outcome);

// Shared by both classes: calling the class is refused with this wording.
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Allocates an instance of a heap type and placement-constructs its native
// record from `record`; null with a Python error set on failure.
template <class Object, class Record>
PyObject* new_instance(PyObject* type, Record&& record) {
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, "result type used before module initialisation");
        return nullptr;
    }
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
    PyObject* self = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<Object*>(self)->record) decltype(Object::record)(std::move(record));
    return self;
}

// Destroys the native record, frees the instance and drops the reference
// every heap-type instance holds on its type.
template <class Object>
void dealloc_instance(PyObject* self) {
    using RecordType = decltype(Object::record);
    reinterpret_cast<Object*>(self)->record.~RecordType();
    PyTypeObject* type = Py_TYPE(self);
    auto free_function = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_function(self);
    Py_DECREF(type);
}

}  // namespace tallowmere::python
