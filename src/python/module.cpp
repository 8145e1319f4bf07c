// The module: its two functions, their parameter tables, and initialisation.
// Each function binds its arguments, converts them in parameter order (the
// first failure is the one raised), calls the core and wraps the result.

#include "lib/core.hpp"
#include "python/argument_binding.hpp"
#include "python/conversion.hpp"
#include "python/internal_error.hpp"
#include "python/py_ref.hpp"
#include "python/result_types.hpp"
#include "python/safety_net.hpp"
#include "python/user_texts.hpp"
#include "util/memory_ceiling.hpp"

namespace tallowmere::python {
namespace {

// Converts one bound argument (null: keep the default already in `out`) and
// names the parameter in a TypeError.
template <class T>
bool convert_argument(bool (*convert)(PyObject*, T&), PyObject* value, const char* name, T& out) {
    if (value == nullptr) return true;
    if (convert(value, out)) return true;
    name_argument_error(name);
    return false;
}

// Optional lists and alpha: None and a missing value are both absent.
template <class T>
bool convert_optional_argument(bool (*convert)(PyObject*, T&), PyObject* value, const char* name,
                               std::optional<T>& out) {
    if (to_optional(value, convert, out)) return true;
    name_argument_error(name);
    return false;
}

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

PyObject* find_rules_from_data(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kFindRulesParameters)];
        if (!bind_arguments(Signature{"find_rules_from_data", kFindRulesParameters}, args, nargs, kwnames, a)) {
            return nullptr;
        }
        Transactions data;
        RuleSearchOptions o;
        const bool converted =
            convert_argument(to_transactions, a[0], "data", data) && convert_argument(to_u64, a[1], "k", o.k) &&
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
        return make_rule_list(find_rules(std::move(data), o, CallLimits{memory_ceiling()}));
    });
}

constexpr Parameter kTaroneParameters[] = {{"data", true}, {"k", true}, {"alpha", false}};

PyObject* tarone(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kTaroneParameters)];
        if (!bind_arguments(Signature{"tarone", kTaroneParameters}, args, nargs, kwnames, a)) return nullptr;
        Transactions data;
        std::uint64_t k = 0;
        std::optional<double> alpha;
        const bool converted = convert_argument(to_transactions, a[0], "data", data) &&
                               convert_argument(to_u64, a[1], "k", k) &&
                               convert_optional_argument(to_f64, a[2], "alpha", alpha);
        if (!converted) return nullptr;
        return make_tarone_result(run_tarone(std::move(data), k, alpha, CallLimits{memory_ceiling()}));
    });
}

PyMethodDef module_functions[] = {
    {"find_rules_from_data", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_rules_from_data)),
     METH_FASTCALL | METH_KEYWORDS, texts::kFindRulesDoc},
    {"tarone", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tarone)), METH_FASTCALL | METH_KEYWORDS,
     texts::kTaroneDoc},
    {nullptr, nullptr, 0, nullptr},
};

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

// The module is made once per process and kept. Importing it again in the
// same interpreter (after removal from sys.modules) hands out the same
// object; another interpreter cannot share it and is refused, since the
// classes and the exception type are process-wide objects of the first one.
PyObject* created_module = nullptr;
std::int64_t creating_interpreter = -1;

// Adds `value` (a new reference, consumed) under `name` and appends the name
// to __all__, creating the list on first use.
bool add_public(PyObject* module, const char* name, PyObject* value) {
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

PyObject* create_module() {
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (created_module != nullptr) {
        if (interpreter == creating_interpreter) return Py_NewRef(created_module);
        PyErr_SetString(PyExc_ImportError, texts::kSecondInterpreter);
        return nullptr;
    }
    if (!create_internal_error_type()) return nullptr;
    PyRef module = PyRef::steal(PyModule_Create(&module_definition));
    if (!module) return nullptr;
    PyRef find_rules_function = PyRef::steal(PyObject_GetAttrString(module.get(), "find_rules_from_data"));
    PyRef tarone_function = PyRef::steal(PyObject_GetAttrString(module.get(), "tarone"));
    if (!find_rules_function || !tarone_function) return nullptr;
    // The functions are already attributes; re-adding them in order keeps
    // __all__ in the order of the module's contents.
    if (!add_public(module.get(), "find_rules_from_data", find_rules_function.release()) ||
        !add_public(module.get(), "tarone", tarone_function.release()) ||
        !add_public(module.get(), "Rule", create_rule_type()) ||
        !add_public(module.get(), "TaroneResult", create_tarone_result_type())) {
        return nullptr;
    }
    created_module = Py_NewRef(module.get());
    creating_interpreter = interpreter;
    return module.release();
}

}  // namespace

}  // namespace tallowmere::python

PyMODINIT_FUNC PyInit_tallowmere_bnb_extension() {
    return tallowmere::python::call_guarded([] { return tallowmere::python::create_module(); });
}
