/*
 * Makes calling a result class from Python raise a TypeError with the class's own name, whatever
 * the arguments.
 */
#include "python/result_type.hpp"

#include "python/py_ref.hpp"

namespace tallowmere::python {

PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
    PyRef name = PyRef::steal(PyType_GetName(type));
    if (!name) return nullptr;
    PyErr_Format(PyExc_TypeError, texts::kNoConstructorFormat, name.get());
    return nullptr;
}

}  // namespace tallowmere::python
