/*
 * Keeps one module object in static variables, with the id of the interpreter that made it. The
 * first import runs the recipe, later ones from the same interpreter refresh the kept object, and
 * an exit hook empties the statics when an owning sub-interpreter ends.
 */
#include "python/kept_module.hpp"

#include <cstdint>

#include "python/py_ref.hpp"

namespace tallowmere::python {
namespace {

PyObject* kept = nullptr;
std::int64_t owner = -1;
void (*let_go_of_glue)() = nullptr;

PyObject* let_go(PyObject*, PyObject*) {
    PyObject* module = kept;
    kept = nullptr;
    owner = -1;
    if (let_go_of_glue != nullptr) let_go_of_glue();
    Py_XDECREF(module);
    Py_RETURN_NONE;
}

// The function object keeps a pointer to this definition, so it needs static storage.
PyMethodDef let_go_definition = {"_let_go_of_module", let_go, METH_NOARGS, nullptr};

// Registers let_go with the calling interpreter's atexit.
bool let_go_at_exit() {
    PyRef atexit = PyRef::steal(PyImport_ImportModule("atexit"));
    if (!atexit) return false;
    PyRef hook = PyRef::steal(PyCFunction_NewEx(&let_go_definition, nullptr, nullptr));
    if (!hook) return false;
    PyRef registered = PyRef::steal(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
    return static_cast<bool>(registered);
}

}  // namespace

PyObject* kept_module(const ModuleRecipe& recipe) {
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (kept != nullptr) {
        if (interpreter != owner) {
            PyErr_SetString(PyExc_ImportError, recipe.refused);
            return nullptr;
        }
        if (!recipe.refresh(kept)) return nullptr;
        return Py_NewRef(kept);
    }
    PyRef module = PyRef::steal(recipe.make());
    if (!module) return nullptr;
    // The main interpreter (id 0) lives as long as the process.
    if (interpreter != 0 && !let_go_at_exit()) {
        // make() succeeded, but without the hook nothing would release the glue's state later.
        // kept is still null, so another import starts afresh.
        recipe.let_go();
        return nullptr;
    }
    kept = Py_NewRef(module.get());
    owner = interpreter;
    let_go_of_glue = recipe.let_go;
    return module.release();
}

}  // namespace tallowmere::python
