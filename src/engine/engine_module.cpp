// tallowmere._engine: the private native module of the `tallowmere` package.
// Three entry points over flat buffers: the rule search and the Tarone
// analysis of the core, called exactly as tallowmere_bnb_extension calls
// them, and Tarone's effective number of tests for a stored spectrum. Each
// binds its arguments, converts them in parameter order (the first failure is
// the one raised), calls the core and returns flat columns.

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "buffer_input.hpp"
#include "flat_results.hpp"
#include "lib/search_driver.hpp"
#include "lib/tarone.hpp"
#include "python/argument_binding.hpp"
#include "python/conversion.hpp"
#include "python/py_ref.hpp"
#include "python/safety_net.hpp"

namespace tallowmere::python {

namespace {
PyObject* internal_error = nullptr;
}  // namespace

PyObject* internal_error_type() { return internal_error; }

bool create_internal_error_type() {
    if (internal_error != nullptr) return true;
    internal_error = PyErr_NewExceptionWithDoc(
        "tallowmere.InternalError",
        "A broken internal invariant of tallowmere: a bug, never a problem with the input. It derives from\n"
        "BaseException so that a blanket `except Exception` does not hide it.",
        PyExc_BaseException, nullptr);
    return internal_error != nullptr;
}

void raise_internal_error(const char* message) {
    PyErr_SetString(internal_error != nullptr ? internal_error : PyExc_SystemError, message);
}

}  // namespace tallowmere::python

namespace tallowmere::engine {
namespace {

using python::Parameter;
using python::PyRef;
using python::Signature;

template <class T>
bool convert_argument(bool (*convert)(PyObject*, T&), PyObject* value, const char* name, T& out) {
    if (value == nullptr) return true;
    if (convert(value, out)) return true;
    python::name_argument_error(name);
    return false;
}

template <class T>
bool convert_optional_argument(bool (*convert)(PyObject*, T&), PyObject* value, const char* name,
                               std::optional<T>& out) {
    if (python::to_optional(value, convert, out)) return true;
    python::name_argument_error(name);
    return false;
}

// The first `n_positional` parameters may be passed by position, the rest
// only by keyword.
bool bind(const Signature& signature, std::size_t n_positional, PyObject* const* args, Py_ssize_t nargs,
          PyObject* kwnames, std::span<PyObject*> slots) {
    if (nargs > static_cast<Py_ssize_t>(n_positional)) {
        PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd were given",
                     signature.display_name, static_cast<Py_ssize_t>(n_positional), nargs);
        return false;
    }
    return python::bind_arguments(signature, args, nargs, kwnames, slots);
}

constexpr Parameter kFindRulesParameters[] = {
    {"indptr", true},
    {"indices", true},
    {"n_items", true},
    {"q", true},
    {"l_max", true},
    {"t_type", true},
    {"m_threshold", true},
    {"min_fr", true},
    {"min_cf", true},
    {"measure_type", true},
    {"required_consequents", false},
    {"excluded_consequents", false},
    {"excluded_attributes", false},
    {"constraints", false},
    {"consequent_only", false},
};

PyObject* find_rules(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return python::call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kFindRulesParameters)];
        if (!bind(Signature{"find_rules", kFindRulesParameters}, 3, args, nargs, kwnames, a)) return nullptr;
        std::uint64_t n_items = 0;
        RuleSearchOptions o;
        const bool converted =
            convert_argument(python::to_u64, a[2], "n_items", n_items) &&
            convert_argument(python::to_u64, a[3], "q", o.q) &&
            convert_argument(python::to_u64, a[4], "l_max", o.l_max) &&
            convert_argument(python::to_u8, a[5], "t_type", o.t_type) &&
            convert_argument(python::to_f64, a[6], "m_threshold", o.m_threshold) &&
            convert_argument(python::to_u64, a[7], "min_fr", o.min_fr) &&
            convert_argument(python::to_f64, a[8], "min_cf", o.min_cf) &&
            convert_argument(python::to_u8, a[9], "measure_type", o.measure_type) &&
            convert_optional_argument(python::to_item_list, a[10], "required_consequents", o.required_consequents) &&
            convert_optional_argument(python::to_item_list, a[11], "excluded_consequents", o.excluded_consequents) &&
            convert_optional_argument(python::to_item_list, a[12], "excluded_attributes", o.excluded_attributes) &&
            convert_optional_argument(python::to_item_pair_list, a[13], "constraints", o.constraints) &&
            convert_optional_argument(python::to_item_list, a[14], "consequent_only", o.consequent_only);
        if (!converted) return nullptr;
        // The buffers last: they are the costly part to read.
        Transactions data;
        if (!read_csr_transactions(a[0], a[1], n_items, data)) return nullptr;
        // The low-level call takes the largest item id; n_items = 0 wraps
        // to 2**64 - 1, which the core reads as no items at all.
        o.k = n_items - 1;
        const std::uint64_t n_transactions = data.n_rows();
        return rule_columns(tallowmere::find_rules(std::move(data), o), n_transactions);
    });
}

constexpr Parameter kTaroneParameters[] = {{"indptr", true}, {"indices", true}, {"n_items", true}, {"alpha", false}};

PyObject* tarone(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return python::call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kTaroneParameters)];
        if (!bind(Signature{"tarone", kTaroneParameters}, 4, args, nargs, kwnames, a)) return nullptr;
        std::uint64_t n_items = 0;
        std::optional<double> alpha;
        if (!convert_argument(python::to_u64, a[2], "n_items", n_items) ||
            !convert_optional_argument(python::to_f64, a[3], "alpha", alpha)) {
            return nullptr;
        }
        Transactions data;
        if (!read_csr_transactions(a[0], a[1], n_items, data)) return nullptr;
        return tarone_columns(run_tarone(std::move(data), n_items - 1, alpha));
    });
}

constexpr Parameter kEffectiveTestsParameters[] = {
    {"spectrum_log_min_p", true}, {"spectrum_pair_count", true}, {"n_hypotheses", true}, {"alpha", true}};

PyObject* effective_tests(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return python::call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kEffectiveTestsParameters)];
        if (!bind(Signature{"effective_tests", kEffectiveTestsParameters}, 4, args, nargs, kwnames, a)) {
            return nullptr;
        }
        std::vector<double> log_min_p;
        std::vector<std::uint64_t> pair_count;
        std::uint64_t n_hypotheses = 0;
        double alpha = 0.0;
        if (!read_float_buffer(a[0], "spectrum_log_min_p", log_min_p) ||
            !read_index_buffer(a[1], "spectrum_pair_count", pair_count) ||
            !convert_argument(python::to_u64, a[2], "n_hypotheses", n_hypotheses) ||
            !convert_argument(python::to_f64, a[3], "alpha", alpha)) {
            return nullptr;
        }
        if (log_min_p.size() != pair_count.size()) {
            PyErr_SetString(PyExc_ValueError, "spectrum_log_min_p and spectrum_pair_count differ in length");
            return nullptr;
        }
        TaroneSpectrum spectrum;
        spectrum.reserve(log_min_p.size());
        for (std::size_t i = 0; i < log_min_p.size(); ++i) spectrum.push_back({log_min_p[i], pair_count[i]});
        return PyLong_FromUnsignedLongLong(tallowmere::effective_tests(spectrum, n_hypotheses, alpha));
    });
}

template <auto F>
PyCFunction fastcall() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

PyMethodDef engine_functions[] = {
    {"find_rules", fastcall<find_rules>(), METH_FASTCALL | METH_KEYWORDS,
     "find_rules(indptr, indices, n_items, *, q, l_max, t_type, m_threshold, min_fr, min_cf, measure_type, "
     "required_consequents=None, excluded_consequents=None, excluded_attributes=None, constraints=None, "
     "consequent_only=None)\n--\n\n"
     "The rule search of tallowmere_bnb_extension.find_rules_from_data on rows in compressed sparse row\n"
     "form, with k = n_items - 1. Returns a dict of bytes columns, one entry per rule, best first."},
    {"tarone", fastcall<tarone>(), METH_FASTCALL | METH_KEYWORDS,
     "tarone(indptr, indices, n_items, alpha=None)\n--\n\n"
     "Tarone's analysis of tallowmere_bnb_extension.tarone on rows in compressed sparse row form.\n"
     "Returns a dict with the counts, alpha, m_eff, threshold and the spectrum as bytes columns."},
    {"effective_tests", fastcall<effective_tests>(), METH_FASTCALL | METH_KEYWORDS,
     "effective_tests(spectrum_log_min_p, spectrum_pair_count, n_hypotheses, alpha)\n--\n\n"
     "Tarone's effective number of tests at `alpha` for a spectrum returned by tarone()."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef engine_definition = {
    PyModuleDef_HEAD_INIT,
    "tallowmere._engine",
    "Private native part of the tallowmere package: flat buffers in, flat buffers out.",
    0,
    engine_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Made once per process and kept, as for tallowmere_bnb_extension: the
// exception type is a process-wide object of the first interpreter, so
// another interpreter is refused.
PyObject* created_module = nullptr;
std::int64_t creating_interpreter = -1;

PyObject* create_module() {
    const std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
    if (created_module != nullptr) {
        if (interpreter == creating_interpreter) return Py_NewRef(created_module);
        PyErr_SetString(PyExc_ImportError, "tallowmere._engine may only be initialized once per interpreter process");
        return nullptr;
    }
    if (!python::create_internal_error_type()) return nullptr;
    PyRef module = PyRef::steal(PyModule_Create(&engine_definition));
    if (!module) return nullptr;
    if (PyModule_AddObjectRef(module.get(), "InternalError", python::internal_error_type()) < 0) return nullptr;
    created_module = Py_NewRef(module.get());
    creating_interpreter = interpreter;
    return module.release();
}

}  // namespace
}  // namespace tallowmere::engine

PyMODINIT_FUNC PyInit__engine() {
    return tallowmere::python::call_guarded([] { return tallowmere::engine::create_module(); });
}
