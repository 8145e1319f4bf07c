// The module: its two functions, their parameter tables, and initialisation.
// Each function binds its arguments, converts them in parameter order (the
// first failure is the one raised), calls the core and wraps the result.

#include "lib/core.hpp"
#include "python/argument_binding.hpp"
#include "python/conversion.hpp"
#include "python/cooperation.hpp"
#include "python/kept_module.hpp"
#include "python/module_classes.hpp"
#include "python/module_failures.hpp"
#include "python/py_ref.hpp"
#include "python/result_types.hpp"
#include "python/user_texts.hpp"
#include "util/thread_pool.hpp"

namespace tallowmere::python {
namespace {

// Converts one bound argument (null: keep the default already in `out`) and
// names the parameter in a TypeError.
template <class Convert, class T>
bool convert_argument(Convert&& convert, PyObject* value, const char* name, T& out) {
    if (value == nullptr) return true;
    if (convert(value, out)) return true;
    name_argument_error(name);
    return false;
}

// Optional lists and alpha: None and a missing value are both absent.
template <class T>
bool convert_optional_argument(bool (*convert)(PyObject*, T&), PyObject* value, const char* name,
                               std::optional<T>& out) {
    // A null value is passed on too, not skipped as in convert_argument: to_optional empties out
    // for it.
    if (to_optional(value, convert, out)) return true;
    name_argument_error(name);
    return false;
}

// A row's position is the index of its value in a[], so inserting or moving a row here means
// renumbering the conversions in find_rules_from_data.
constexpr Parameter kFindRulesParameters[] = {
    {"data", true},
    {"k", true},
    {"q", false},
    {"l_max", false},
    {"t_type", false},
    {"m_threshold", false},
    {"min_fr", false},
    {"min_cf", false},
    {"measure_type", false},
    {"required_consequents", false},
    {"excluded_consequents", false},
    {"excluded_attributes", false},
    {"constraints", false},
    {"consequent_only", false},
};

// Holds the interpreter lock while it binds and converts, gives it up for the search, and has it
// back to build the list.
PyObject* find_rules_from_data(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kFindRulesParameters)];
        if (!bind_arguments(Signature{"find_rules_from_data", kFindRulesParameters}, args, nargs, kwnames, a)) {
            return nullptr;
        }
        // Measured once, before the rows are converted, so that conversion, search and result list
        // are held to one figure instead of a headroom already reduced by this call.
        const std::uint64_t budget = memory_budget_for_call();
        const auto to_rows = [budget](PyObject* value, Transactions& rows) {
            return to_transactions(value, rows, budget);
        };
        Transactions data;
        RuleSearchOptions o;
        // The && chain stops at the first failure, so no later converter runs Python code while an
        // exception is already set.
        const bool converted =
            convert_argument(to_rows, a[0], "data", data) && convert_argument(to_u64, a[1], "k", o.k) &&
            convert_argument(to_u64, a[2], "q", o.q) && convert_argument(to_u64, a[3], "l_max", o.l_max) &&
            convert_argument(to_u8, a[4], "t_type", o.t_type) &&
            convert_argument(to_f64, a[5], "m_threshold", o.m_threshold) &&
            convert_argument(to_u64, a[6], "min_fr", o.min_fr) && convert_argument(to_f64, a[7], "min_cf", o.min_cf) &&
            convert_argument(to_u8, a[8], "measure_type", o.measure_type) &&
            convert_optional_argument(to_item_list, a[9], "required_consequents", o.required_consequents) &&
            convert_optional_argument(to_item_list, a[10], "excluded_consequents", o.excluded_consequents) &&
            convert_optional_argument(to_item_list, a[11], "excluded_attributes", o.excluded_attributes) &&
            convert_optional_argument(to_item_pair_list, a[12], "constraints", o.constraints) &&
            convert_optional_argument(to_item_list, a[13], "consequent_only", o.consequent_only);
        if (!converted) return nullptr;
        std::vector<Rule> rules;
        {
            // Until this block ends, Python may be used only through released.with_lock, as the
            // heartbeat does. If the search throws, unwinding takes the lock back before
            // call_guarded handles the exception, so a Python error can be set there.
            WithoutInterpreterLock released;
            // Refers to released, so it is declared after it and destroyed before it.
            Heartbeat heartbeat = signal_heartbeat(released);
            rules = find_rules(std::move(data), o, CallLimits{budget, &heartbeat, nullptr, configured_threads()});
        }
        // Creates Python objects, hence outside the block above. The budget goes along because the
        // records still take memory while the objects are added.
        return make_rule_list(std::move(rules), budget);
    });
}

constexpr Parameter kTaroneParameters[] = {{"data", true}, {"k", true}, {"alpha", false}};

PyObject* tarone(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kTaroneParameters)];
        if (!bind_arguments(Signature{"tarone", kTaroneParameters}, args, nargs, kwnames, a)) return nullptr;
        const std::uint64_t budget = memory_budget_for_call();
        const auto to_rows = [budget](PyObject* value, Transactions& rows) {
            return to_transactions(value, rows, budget);
        };
        Transactions data;
        std::uint64_t k = 0;
        std::optional<double> alpha;
        const bool converted = convert_argument(to_rows, a[0], "data", data) &&
                               convert_argument(to_u64, a[1], "k", k) &&
                               convert_optional_argument(to_f64, a[2], "alpha", alpha);
        if (!converted) return nullptr;
        TaroneOutcome outcome;
        {
            // The same order as in find_rules_from_data. The outcome is declared outside the block
            // because it is wrapped only once the lock is back.
            WithoutInterpreterLock released;
            Heartbeat heartbeat = signal_heartbeat(released);
            outcome = run_tarone(std::move(data), k, alpha, CallLimits{budget, &heartbeat});
        }
        return make_tarone_result(std::move(outcome));
    });
}

// The flags tell the interpreter the real four-parameter signature, which PyCFunction does not
// have; the step through void (*)() avoids a compiler warning about mismatched function types. The
// null row ends the table for Python and for the loop in add_public_names.
PyMethodDef module_functions[] = {
    {"find_rules_from_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_rules_from_data)),
     METH_FASTCALL | METH_KEYWORDS, texts::kFindRulesDoc},
    {"tarone", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tarone)), METH_FASTCALL | METH_KEYWORDS,
     texts::kTaroneDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The 0 means no per-module state: what outlives a call is in the glue's static variables. With no
// slots given, PyModule_Create can build the module in a single phase.
PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    texts::kModuleName,
    texts::kModuleDoc,
    0,
    module_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds `value` (a new reference, consumed) under `name` and appends the name
// to __all__, creating the list on first use.
bool add_public(PyObject* module, const char* name, PyObject* value) {
    // Owned from the start, so each return below drops the reference. A null value means that the
    // caller's creating call failed, and its error is passed on.
    PyRef owned = PyRef::steal(value);
    if (!owned) return false;
    if (PyModule_AddObjectRef(module, name, owned.get()) < 0) return false;
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        PyErr_Clear();
        all = PyRef::steal(PyList_New(0));
        if (!all || PyModule_AddObjectRef(module, "__all__", all.get()) < 0) return false;
    }
    PyRef text = PyRef::steal(PyUnicode_FromString(name));
    return text && PyList_Append(all.get(), text.get()) == 0;
}

// Sets `name` to a new reference `value` unless the module has it already.
bool restore_attribute(PyObject* module, const char* name, PyObject* value) {
    PyRef owned = PyRef::steal(value);
    if (!owned) return false;
    // A value the user has put in place stays; only a missing attribute is set.
    if (PyObject_HasAttrString(module, name)) return true;
    return PyObject_SetAttrString(module, name, owned.get()) == 0;
}

// The four names in order, and __all__ listing them: at creation, and again
// when the kept module is handed out after its namespace was changed (its
// name and docstring too, should they be gone).
bool add_public_names(PyObject* module) {
    const ModuleClasses& classes = module_classes();
    if (!restore_attribute(module, "__name__", PyUnicode_FromString(texts::kModuleName)) ||
        !restore_attribute(module, "__doc__", PyUnicode_FromString(texts::kModuleDoc))) {
        return false;
    }
    // Deletes the old list so that add_public starts a new one; otherwise a refresh would append
    // to it and four names would become eight. On a new module there is nothing to delete, and
    // that error is cleared.
    if (PyObject_SetAttrString(module, "__all__", nullptr) < 0) PyErr_Clear();
    PyRef module_name = PyRef::steal(PyUnicode_FromString(texts::kModuleName));
    if (!module_name) return false;
    // The functions are made anew each time, replacing those from PyModule_Create at creation and
    // bringing back deleted or overwritten ones on a refresh.
    for (PyMethodDef* function = module_functions; function->ml_name != nullptr; ++function) {
        PyObject* callable = PyCFunction_NewEx(function, module, module_name.get());
        if (!add_public(module, function->ml_name, callable)) return false;
    }
    // add_public consumes a reference, so each class gets an extra one and the glue keeps its own.
    // Both classes must exist by now, since Py_NewRef does not accept null.
    return add_public(module, "Rule", Py_NewRef(classes.rule_type)) &&
           add_public(module, "TaroneResult", Py_NewRef(classes.tarone_result_type));
}

// Makes the module: its classes first (the glue keeps them), then the
// module with its four public names.
PyObject* make_module() {
    if (!create_module_classes()) return nullptr;
    PyRef module = PyRef::steal(PyModule_Create(&module_definition));
    // A failure drops the classes as well, so a failed import leaves no glue state behind and the
    // next one can start over.
    if (!module || !add_public_names(module.get())) {
        release_module_classes();
        return nullptr;
    }
    return module.release();
}

const ModuleRecipe kRecipe = {make_module, add_public_names, release_module_classes, texts::kSecondInterpreter};

}  // namespace

}  // namespace tallowmere::python

// The interpreter finds this function by name, PyInit_ plus the last part of the module's import
// name, so the two must change together.
PyMODINIT_FUNC PyInit_tallowmere_bnb_extension() {
    return tallowmere::python::call_guarded(
        [] { return tallowmere::python::kept_module(tallowmere::python::kRecipe); });
}
