#pragma once
// What the two result classes share: heap types that refuse construction
// from Python, cannot be subclassed, and whose instances each own one native
// record, placement-constructed in the object and destroyed with it.

#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#include "python/python_api.hpp"
#include "python/user_texts.hpp"

namespace tallowmere::python {

// tp_new of both classes: "No constructor defined for <name>".
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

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

// A new heap type named `name` for instances laid out as `Object`, with the
// refusing tp_new, the record-destroying tp_dealloc and the given slots.
template <class Object>
PyObject* create_result_type(const char* name, std::initializer_list<PyType_Slot> own_slots) {
    std::vector<PyType_Slot> slots = {
        {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<Object>)},
    };
    slots.insert(slots.end(), own_slots.begin(), own_slots.end());
    slots.push_back({0, nullptr});
    // Not a base type (no Py_TPFLAGS_BASETYPE), and immutable: class
    // attributes cannot be reassigned.
    PyType_Spec type_layout = {name, static_cast<int>(sizeof(Object)), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
                               slots.data()};
    return PyType_FromSpec(&type_layout);
}

// Allocates an instance of `type` and moves `record` into it; null with a
// Python error set on failure.
template <class Object, class Record>
PyObject* new_instance(PyObject* type, Record&& record) {
    if (type == nullptr) {
        PyErr_SetString(PyExc_SystemError, texts::kTypeNotReady);
        return nullptr;
    }
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc));
    PyObject* self = alloc(reinterpret_cast<PyTypeObject*>(type), 0);
    if (self == nullptr) return nullptr;
    new (&reinterpret_cast<Object*>(self)->record) decltype(Object::record)(std::move(record));
    return self;
}

}  // namespace tallowmere::python
