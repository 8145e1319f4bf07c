// The TaroneResult class: read-only views of one moved-in Tarone outcome, and
// two methods that re-answer for any alpha from the stored spectrum alone.

#include <cmath>
#include <string>

#include "python/argument_binding.hpp"
#include "python/conversion.hpp"
#include "python/float_text.hpp"
#include "python/module_classes.hpp"
#include "python/module_failures.hpp"
#include "python/py_ref.hpp"
#include "python/result_type.hpp"
#include "python/result_types.hpp"
#include "python/user_texts.hpp"

namespace tallowmere::python {
namespace {

// PyObject_HEAD is a macro without a semicolon; keep it on its own line.
// clang-format off
struct TaroneResultObject {
    // The header has to stay the first member, because record_of casts a plain PyObject pointer
    // straight to this struct.
    PyObject_HEAD
    TaroneOutcome record;
};
// clang-format on

const TaroneOutcome& record_of(PyObject* self) { return reinterpret_cast<TaroneResultObject*>(self)->record; }

PyObject* optional_float(const std::optional<double>& value) {
    if (!value) Py_RETURN_NONE;
    return PyFloat_FromDouble(*value);
}

// The scalar getters call only C functions that report failure by returning null with an exception
// set, so they run without call_guarded.
PyObject* get_n_items(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(record_of(self).n_items); }
PyObject* get_n_transactions(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(record_of(self).n_transactions);
}
PyObject* get_n_hypotheses(PyObject* self, void*) { return PyLong_FromUnsignedLongLong(record_of(self).n_hypotheses); }
PyObject* get_alpha(PyObject* self, void*) { return optional_float(record_of(self).alpha); }
// An absent value becomes None, which keeps it distinct from a stored zero.
PyObject* get_m_eff(PyObject* self, void*) {
    const auto& m_eff = record_of(self).m_eff;
    if (!m_eff) Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(*m_eff);
}
PyObject* get_threshold(PyObject* self, void*) { return optional_float(record_of(self).threshold); }

// Builds a fresh list on every read, so a caller who changes the list leaves the stored spectrum,
// and the answers computed from it, untouched. Entries keep their stored order.
PyObject* get_spectrum(PyObject* self, void*) {
    const TaroneSpectrum& spectrum = record_of(self).spectrum;
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(spectrum.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < spectrum.size(); ++i) {
        // The spectrum stores natural logarithms: -2.302585 comes out as about 0.1, and a value as
        // low as -800 underflows to 0.0.
        PyRef min_p = PyRef::steal(PyFloat_FromDouble(std::exp(spectrum[i].log_min_p)));
        PyRef count = PyRef::steal(PyLong_FromUnsignedLongLong(spectrum[i].pair_count));
        // Both objects are checked before packing, since PyTuple_Pack must not be handed a null
        // item. Leaving early is fine with a half-filled list, whose deallocation skips empty
        // slots.
        if (!min_p || !count) return nullptr;
        // The tuple takes its own references, so the two PyRefs still release theirs at the end of
        // each pass.
        PyObject* pair = PyTuple_Pack(2, min_p.get(), count.get());
        if (pair == nullptr) return nullptr;
        // PyList_SetItem takes over the reference to the pair, which is why it is held as a raw
        // pointer and not released here.
        PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), pair);
    }
    return list.release();
}

// The single entry matches the one-element slot array in bind_alpha; a further parameter means
// enlarging both.
constexpr Parameter kAlphaOnly[] = {{"alpha", true}};

// Binds and converts the single `alpha` argument of the two methods.
bool bind_alpha(const char* display_name, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, double& alpha) {
    // On false both callers return null at once, so an exception has to be pending by then.
    PyObject* slot[1];
    if (!bind_arguments(Signature{display_name, kAlphaOnly}, args, nargs, kwnames, slot)) return false;
    if (!to_f64(slot[0], alpha)) {
        name_argument_error("alpha");
        return false;
    }
    return true;
}

// Answers from the stored spectrum and hypothesis count with the alpha given here; the record's
// own alpha and m_eff are neither read nor changed.
PyObject* m_eff_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    // The return type is spelled out because the body returns both nullptr and a PyObject pointer,
    // from which the compiler could not deduce one type.
    return call_guarded([&]() -> PyObject* {
        double alpha = 0.0;
        if (!bind_alpha(texts::kMEffAtName, args, nargs, kwnames, alpha)) return nullptr;
        const TaroneOutcome& outcome = record_of(self);
        return PyLong_FromUnsignedLongLong(effective_tests(outcome.spectrum, outcome.n_hypotheses, alpha));
    });
}

PyObject* threshold_at(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        double alpha = 0.0;
        if (!bind_alpha(texts::kThresholdAtName, args, nargs, kwnames, alpha)) return nullptr;
        const TaroneOutcome& outcome = record_of(self);
        // Counts the tests afresh for this alpha instead of using the stored m_eff, which belongs
        // to the record's alpha. With alpha 0.05 and 10 tests the cutoff is 0.005.
        const std::uint64_t m = effective_tests(outcome.spectrum, outcome.n_hypotheses, alpha);
        return PyFloat_FromDouble(alpha / static_cast<double>(m));
    });
}

// "None" for an absent field, "Some(<text>)" for a present one.
template <class T, class Format>
std::string optional_text(const std::optional<T>& value, Format&& format) {
    // The formatter runs only for a present value, so it never has to handle an empty optional.
    return value ? texts::kReprSomeOpen + format(*value) + texts::kReprSomeClose : texts::kReprNone;
}

// Leaves out the transaction count and the spectrum. Without an alpha, m_eff or threshold, the
// tail reads "alpha=None, m_eff=None, threshold=None)". Building the strings can throw, hence the
// guard.
PyObject* tarone_result_repr(PyObject* self) {
    return call_guarded([&]() -> PyObject* {
        const TaroneOutcome& r = record_of(self);
        const auto integer_text = [](std::uint64_t v) { return std::to_string(v); };
        const std::string text = texts::kReprOpen + std::to_string(r.n_items) + texts::kReprHypotheses +
                                 std::to_string(r.n_hypotheses) + texts::kReprAlpha +
                                 optional_text(r.alpha, format_double) + texts::kReprMEff +
                                 optional_text(r.m_eff, integer_text) + texts::kReprThreshold +
                                 optional_text(r.threshold, format_double) + texts::kReprClose;
        return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    });
}

// The null setters make each attribute read-only from Python. The type keeps pointing at this
// table, so it needs static storage, and the all-null row marks its end.
PyGetSetDef tarone_result_getset[] = {
    {"n_items", get_n_items, nullptr, texts::kNItemsDoc, nullptr},
    {"n_transactions", get_n_transactions, nullptr, texts::kNTransactionsDoc, nullptr},
    {"n_hypotheses", get_n_hypotheses, nullptr, texts::kNHypothesesDoc, nullptr},
    {"alpha", get_alpha, nullptr, texts::kAlphaDoc, nullptr},
    {"m_eff", get_m_eff, nullptr, texts::kMEffDoc, nullptr},
    {"threshold", get_threshold, nullptr, texts::kThresholdDoc, nullptr},
    {"spectrum", get_spectrum, nullptr, texts::kSpectrumDoc, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The flags tell the interpreter to pass an argument array, a count and keyword names, so they
// must agree with the four-parameter functions. The cast through a plain function pointer avoids a
// warning about mismatched function types.
PyMethodDef tarone_result_methods[] = {
    {"m_eff_at", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(m_eff_at)), METH_FASTCALL | METH_KEYWORDS,
     texts::kMEffAtDoc},
    {"threshold_at", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(threshold_at)),
     METH_FASTCALL | METH_KEYWORDS, texts::kThresholdAtDoc},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* create_tarone_result_type() {
    return create_result_type<TaroneResultObject>(texts::kTaroneResultTypeName,
                                                  {{Py_tp_doc, const_cast<char*>(texts::kTaroneResultDoc)},
                                                   {Py_tp_getset, tarone_result_getset},
                                                   {Py_tp_methods, tarone_result_methods},
                                                   {Py_tp_repr, reinterpret_cast<void*>(tarone_result_repr)}});
}

// Moves the outcome into the new object, so the caller should not rely on its contents afterwards.
// The type must already be stored in module_classes().
PyObject* make_tarone_result(TaroneOutcome&& outcome) {
    return new_instance<TaroneResultObject>(module_classes().tarone_result_type, std::move(outcome));
}

}  // namespace tallowmere::python
