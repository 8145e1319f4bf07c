// The TaroneResult class: read-only views of one moved-in Tarone outcome, and
// two methods that re-answer for any alpha from the stored spectrum alone.

#include <cmath>
#include <string>

#include "argument_binding.hpp"
#include "conversion.hpp"
#include "float_text.hpp"
#include "py_ref.hpp"
#include "result_types.hpp"
#include "safety_net.hpp"

namespace tallowmere::python {
namespace {

struct TaroneResultObject {
    PyObject_HEAD
    TaroneOutcome record;
};

PyObject* tarone_result_type_object = nullptr;

const TaroneOutcome& record_of(PyObject* self) { return reinterpret_cast<TaroneResultObject*>(self)->record; }

PyObject* optional_float(const std::optional<double>& value) {
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

PyObject* get_n_items(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(record_of(self).n_items); }
PyObject* get_n_transactions(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(record_of(self).n_transactions);
}
PyObject* get_n_hypotheses(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(record_of(self).n_hypotheses); }
PyObject* get_alpha(PyObject* self, void*) { return optional_float(record_of(self).alpha); }
PyObject* get_m_eff(PyObject* self, void*) {
    const auto& m_eff = record_of(self).m_eff;
    if (!m_eff) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(*m_eff);
}
PyObject* get_threshold(PyObject* self, void*) { return optional_float(record_of(self).threshold); }

PyObject* get_spectrum(PyObject* self, void*) {
    const TaroneSpectrum& spectrum = record_of(self).spectrum;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(spectrum.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        PyRef min_p = PyRef::steal(PyFloat_FromDouble(std::exp(spectrum[i].log_min_p)));
        PyRef count = PyRef::steal(PyLong_FromUnsignedLongLong(spectrum[i].pair_count));
        if (!min_p || !count) return nullptr;
        PyObject* pair = PyTuple_Pack(2, min_p.get(), count.get());
        if (pair == nullptr) return nullptr;
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
}

constexpr Parameter kAlphaOnly[] = {{"alpha", true}};

// Binds and converts the single `alpha` argument of the two methods.
bool bind_alpha(const char* display_name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                double& alpha) {
    PyObject* slot[1];
    if (!bind_arguments(Signature{display_name, kAlphaOnly}, args, nargs, kwnames, slot)) return false;
    if (!to_f64(slot[0], alpha)) {
        name_argument_error("alpha");
        return false;
    }
    return true;
}

PyObject* m_eff_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        double alpha = 0.0;
        if (!bind_alpha("TaroneResult.m_eff_at", args, nargs, kwnames, alpha)) return nullptr;
        const TaroneOutcome& outcome = record_of(self);
        return PyLong_FromUnsignedLongLong(effective_tests(outcome.spectrum, outcome.n_hypotheses, alpha));
    });
}

PyObject* threshold_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        double alpha = 0.0;
        if (!bind_alpha("TaroneResult.threshold_at", args, nargs, kwnames, alpha)) return nullptr;
        const TaroneOutcome& outcome = record_of(self);
        const std::uint64_t m = effective_tests(outcome.spectrum, outcome.n_hypotheses, alpha);
        return PyFloat_FromDouble(alpha / static_cast<double>(m));
    });
}

std::string optional_text(const std::optional<double>& value) {
    return value ? "Some(" + format_double(*value) + ")" : "None";
}

PyObject* tarone_result_repr(PyObject* self) {
    return call_guarded([&]() -> PyObject* {
        const TaroneOutcome& r = record_of(self);
        const std::string text = "TaroneResult(n_items=" + std::to_string(r.n_items) +
                                 ", n_hypotheses=" + std::to_string(r.n_hypotheses) +
                                 ", alpha=" + optional_text(r.alpha) + ", m_eff=" +
                                 (r.m_eff ? "Some(" + std::to_string(*r.m_eff) + ")" : std::string("None")) +
                                 ", threshold=" + optional_text(r.threshold) + ")";
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

PyGetSetDef tarone_result_getset[] = {
    {"n_items", get_n_items, nullptr, "Number of items (columns).", nullptr},
    {"n_transactions", get_n_transactions, nullptr, "Number of transactions (rows).", nullptr},
    {"n_hypotheses", get_n_hypotheses, nullptr, "Total hypotheses considered = C(n_items, 2).", nullptr},
    {"alpha", get_alpha, nullptr, "The alpha passed in (None if not given).", nullptr},
    {"m_eff", get_m_eff, nullptr, "Tarone effective number of tests at `alpha` (None if alpha not given).", nullptr},
    {"threshold", get_threshold, nullptr,
     "Corrected raw-p rejection cutoff = `alpha / m_eff` (None if alpha not given).", nullptr},
    {"spectrum", get_spectrum, nullptr, "The minimal-p histogram as (min_p, pair_count), ascending by min_p.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef tarone_result_methods[] = {
    {"m_eff_at", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_eff_at)),
     METH_FASTCALL | METH_KEYWORDS,
     "m_eff_at($self, alpha)\n--\n\n"
     "Tarone effective number of tests for `alpha` \xe2\x80\x94 reuses the precomputed\n"
     "spectrum, so any alpha is free (no recomputation over the data)."},
    {"threshold_at", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(threshold_at)),
     METH_FASTCALL | METH_KEYWORDS,
     "threshold_at($self, alpha)\n--\n\n"
     "Corrected per-hypothesis rejection cutoff `alpha / m_eff` for `alpha`."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot tarone_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Result of a Tarone analysis over the pairwise Fisher hypothesis space.")},
    {Py_tp_new, reinterpret_cast<void*>(refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_instance<TaroneResultObject>)},
    {Py_tp_getset, tarone_result_getset},
    {Py_tp_methods, tarone_result_methods},
    {Py_tp_repr, reinterpret_cast<void*>(tarone_result_repr)},
    {0, nullptr},
};

PyType_Spec tarone_result_spec = {
    "builtins.TaroneResult",
    static_cast<int>(sizeof(TaroneResultObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    tarone_result_slots,
};

}  // namespace

PyObject* create_tarone_result_type() {
    tarone_result_type_object = PyType_FromSpec(&tarone_result_spec);
    return tarone_result_type_object;
}

PyObject* make_tarone_result(TaroneOutcome&& outcome) {
    return new_instance<TaroneResultObject>(tarone_result_type_object, std::move(outcome));
}

}  // namespace tallowmere::python
