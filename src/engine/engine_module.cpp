// tallowmere._engine: the private native module of the `tallowmere` package.
// Three entry points over flat buffers: the rule search and the Tarone
// analysis of the core, called exactly as tallowmere_bnb_extension calls
// them, and Tarone's effective number of tests for a stored spectrum. Each
// binds its arguments, converts them in parameter order (the first failure is
// the one raised), runs the core without the interpreter lock and returns
// flat columns.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "engine/buffer_input.hpp"
#include "engine/engine_texts.hpp"
#include "engine/flat_results.hpp"
#include "lib/core.hpp"
#include "python/argument_binding.hpp"
#include "python/conversion.hpp"
#include "python/cooperation.hpp"
#include "python/kept_module.hpp"
#include "python/py_ref.hpp"
#include "python/safety_net.hpp"
#include "util/thread_pool.hpp"

namespace tallowmere::engine {
namespace {

using python::Parameter;
using python::PyRef;
using python::Signature;

// The engine's internal-error class, owned here for as long as the owning
// interpreter lives (see python/kept_module.hpp).
PyObject* internal_error = nullptr;

// Py_CLEAR nulls the global before dropping the reference, so code that runs during the release
// already finds no class and EngineFailures::internal falls back to SystemError.
void let_go_of_classes() { Py_CLEAR(internal_error); }

// The error policy handed to guarded_call. Each function only sets the Python error and returns
// nothing, so the failing return value has to come from the caller.
struct EngineFailures {
    static void internal(const char* message) {
        // The class is null before make_module has created it and after let_go_of_classes.
        // PyErr_SetString needs a real class, hence the stand-by SystemError.
        PyErr_SetString(internal_error != nullptr ? internal_error : PyExc_SystemError, message);
    }
    static void memory(const MemoryShortfall& shortfall) {
        python::raise_memory_error(shortfall, texts::kParameterNames);
    }
    static void unstaged_memory() { PyErr_SetString(PyExc_MemoryError, texts::kUnstagedMemoryError); }
};

// Every entry point and the module initialiser run their body through this. Being noexcept, it
// never lets a C++ exception unwind into the interpreter's C frames. The result type is the body's
// own, which is why the bodies spell out PyObject* where they return both nullptr and objects.
template <class F>
auto call_guarded(F&& body) noexcept -> decltype(body()) {
    return python::guarded_call<EngineFailures>(std::forward<F>(body));
}

// A null value is an argument that was not passed: `out` then keeps what the caller put there, so
// defaults must be set before the call. None is not treated as absent here but goes to the
// converter. On failure the converter's error is still pending when name_argument_error gets the
// parameter's name.
template <class Convert, class T>
bool convert_argument(Convert&& convert, PyObject* value, const char* name, T& out) {
    if (value == nullptr) return true;
    if (convert(value, out)) return true;
    python::name_argument_error(name);
    return false;
}

// Differs from convert_argument in leaving the question of an absent value to to_optional. The
// result is an optional, so the core can tell a list that was not given from an empty one.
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
    // With this calling convention nargs counts the positional values only; keyword values follow
    // them in `args` and are named by `kwnames`. find_rules passes 3 here, so a fourth positional
    // value is refused before any slot is bound.
    if (nargs > static_cast<Py_ssize_t>(n_positional)) {
        // The casts matter in a variadic call: each %zd reads exactly one Py_ssize_t.
        PyErr_Format(PyExc_TypeError, texts::kTooManyPositionalFormat, signature.display_name,
                     static_cast<Py_ssize_t>(n_positional), nargs);
        return false;
    }
    return python::bind_arguments(signature, args, nargs, kwnames, slots);
}

// At most this often the caller's progress callback hears from a search.
constexpr std::chrono::milliseconds kProgressInterval{100};

// A heartbeat for a search without the interpreter lock: pending signal
// handlers run every few tens of milliseconds, and `progress` (a callable,
// or null) hears the search's figures at most ten times a second. Either
// raising stops the search with that exception.
Heartbeat search_heartbeat(python::WithoutInterpreterLock& released, PyObject* progress,
                           const bnb::SearchProgress& figures) {
    using Clock = std::chrono::steady_clock;
    // Both clocks begin here, so the first report comes no sooner than 100 ms into the search and
    // a shorter search makes none. The heartbeat keeps references to `released` and `figures`;
    // both must outlive it.
    const Clock::time_point start = Clock::now();
    return Heartbeat(
        [&released, progress, &figures, start, last = start]() mutable {
            // Carries a failure out of the locked section, so that WorkCancelled is thrown after
            // with_lock has returned and not through it.
            bool raised = false;
            released.with_lock([&] {
                // Signals come before the interval test, so an interrupt is noticed on every beat
                // and not only when a report is due.
                if (PyErr_CheckSignals() < 0) {
                    raised = true;
                    return;
                }
                const Clock::time_point now = Clock::now();
                // Measured from the previous report, not from a fixed grid: with beats at 40, 80
                // and 120 ms the first report is at 120 ms and the next at 220 ms or later. Missed
                // reports are not made up for.
                if (progress == nullptr || now - last < kProgressInterval) return;
                last = now;
                const double elapsed = std::chrono::duration<double>(now - start).count();
                // K reads an unsigned long long and d a double, and variadic arguments are not
                // converted to fit, hence the casts. The callback's return value is dropped; only
                // null, meaning it raised, counts.
                PyRef result = PyRef::steal(
                    PyObject_CallFunction(progress, "KKKdd", static_cast<unsigned long long>(figures.nodes_expanded),
                                          static_cast<unsigned long long>(figures.nodes_queued),
                                          static_cast<unsigned long long>(figures.kept), figures.threshold, elapsed));
                raised = !result;
            });
            // The Python exception stays pending while this unwinds the search; it is the one the
            // caller gets to see.
            if (raised) throw WorkCancelled();
        },
        python::kSignalCheckInterval);
}

// A parameter's position here is its index in the slot array of find_rules, so a new entry in the
// middle shifts every a[i] after it. The first three may also be passed by position. The entries
// marked false are those that have a default in the docstring.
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
    {"progress", false},
    {"exact", false},
    {"threads", false},
};

// Scalars and lists are converted first, then the rows are copied into native memory. From there
// the search needs no Python object except the progress callback, which the heartbeat calls with
// the lock held.
PyObject* find_rules(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kFindRulesParameters)];
        if (!bind(Signature{"find_rules", kFindRulesParameters}, 3, args, nargs, kwnames, a)) return nullptr;
        // Taken once, so that reading the rows, the search and the result columns are all held to
        // the same figure.
        const std::uint64_t budget = python::memory_budget_for_call();
        std::uint64_t n_items = 0;
        RuleSearchOptions o;
        // The chain stops at the first failure, so no converter runs with an error already
        // pending. Omitted optional arguments leave the defaults of RuleSearchOptions in place.
        // The order of the lines decides which of two bad arguments is reported.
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
        // A borrowed reference: the caller keeps its arguments alive for the length of the call,
        // which covers the whole search.
        PyObject* progress = a[15] == nullptr || a[15] == Py_None ? nullptr : a[15];
        // Accepts any object with a truth value, so an empty list means false. The test can itself
        // raise, which gives -1 and is handled apart from true and false.
        const int exact = a[16] == nullptr ? 0 : PyObject_IsTrue(a[16]);
        if (exact < 0) return nullptr;
        // None: the process's configured number (TALLOWMERE_NUM_THREADS, or
        // the cores it may use).
        std::uint64_t threads = configured_threads();
        // Omitted and None both keep the configured number; only a real value is converted and
        // replaces it.
        if (a[17] != nullptr && a[17] != Py_None && !convert_argument(python::to_u64, a[17], "threads", threads)) {
            return nullptr;
        }
        // A request for 0 threads runs on one.
        threads = std::max<std::uint64_t>(threads, 1);
        if (progress != nullptr && !PyCallable_Check(progress)) {
            PyErr_SetString(PyExc_TypeError, texts::kProgressNotCallable);
            return nullptr;
        }
        // The buffers last: they are the costly part to read.
        Transactions data;
        // `data` owns its copy of the rows, which is what allows the search to run while other
        // Python threads may change or free the original buffers.
        if (!read_csr_transactions(a[0], a[1], n_items, data, budget)) return nullptr;
        // The low-level call takes the largest item id; n_items = 0 wraps
        // to 2**64 - 1, which the core reads as no items at all.
        o.k = n_items - 1;
        // Read now because `data` is moved into the search below, and the result columns still
        // need the row count.
        const std::uint64_t n_transactions = data.n_rows();
        std::vector<Rule> rules;
        {
            // Order matters: locals are destroyed in reverse, so the heartbeat goes before the
            // figures and the lock handle it refers to. The block ends before rule_columns, which
            // creates Python objects and must hold the lock again.
            python::WithoutInterpreterLock released;
            bnb::SearchProgress figures;
            Heartbeat heartbeat = search_heartbeat(released, progress, figures);
            const CallLimits limits{budget, &heartbeat, &figures, static_cast<std::size_t>(threads)};
            // The search is named with its namespace because this entry point has the same name.
            // Either branch consumes `data`, and both fill the same rule list.
            rules = exact != 0 ? find_rules_exact(std::move(data), o, limits)
                               : tallowmere::find_rules(std::move(data), o, limits);
        }
        return rule_columns(std::move(rules), n_transactions, budget);
    });
}

constexpr Parameter kTaroneParameters[] = {{"indptr", true}, {"indices", true}, {"n_items", true}, {"alpha", false}};

// Follows the steps of find_rules with fewer options and no progress callback, so the plain signal
// heartbeat is enough. All four parameters may be passed by position.
PyObject* tarone(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kTaroneParameters)];
        if (!bind(Signature{"tarone", kTaroneParameters}, 4, args, nargs, kwnames, a)) return nullptr;
        const std::uint64_t budget = python::memory_budget_for_call();
        std::uint64_t n_items = 0;
        // Stays empty when no alpha is given, so run_tarone sees the absence itself and not a
        // made-up level.
        std::optional<double> alpha;
        if (!convert_argument(python::to_u64, a[2], "n_items", n_items) ||
            !convert_optional_argument(python::to_f64, a[3], "alpha", alpha)) {
            return nullptr;
        }
        Transactions data;
        if (!read_csr_transactions(a[0], a[1], n_items, data, budget)) return nullptr;
        TaroneOutcome outcome;
        {
            python::WithoutInterpreterLock released;
            Heartbeat heartbeat = python::signal_heartbeat(released);
            // As in find_rules, the core gets the largest item id, and n_items = 0 wraps to the
            // largest 64-bit value.
            outcome = run_tarone(std::move(data), n_items - 1, alpha, CallLimits{budget, &heartbeat});
        }
        return tarone_columns(outcome);
    });
}

constexpr Parameter kEffectiveTestsParameters[] = {
    {"spectrum_log_min_p", true}, {"spectrum_pair_count", true}, {"n_hypotheses", true}, {"alpha", true}};

// Takes the two spectrum columns that tarone returns and puts them back together as pairs. It
// keeps the interpreter lock throughout and has no heartbeat.
PyObject* effective_tests(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* a[std::size(kEffectiveTestsParameters)];
        if (!bind(Signature{"effective_tests", kEffectiveTestsParameters}, 4, args, nargs, kwnames, a)) {
            return nullptr;
        }
        std::vector<double> log_min_p;
        std::vector<std::uint64_t> pair_count;
        std::uint64_t n_hypotheses = 0;
        double alpha = 0.0;
        // The buffer readers take the parameter name and put it in their own messages, so they
        // need no convert_argument around them.
        if (!read_float_buffer(a[0], "spectrum_log_min_p", log_min_p) ||
            !read_index_buffer(a[1], "spectrum_pair_count", pair_count) ||
            !convert_argument(python::to_u64, a[2], "n_hypotheses", n_hypotheses) ||
            !convert_argument(python::to_f64, a[3], "alpha", alpha)) {
            return nullptr;
        }
        // The loop below indexes both columns by the length of the first, so unequal lengths have
        // to be refused here. Two empty columns pass and give an empty spectrum.
        if (log_min_p.size() != pair_count.size()) {
            PyErr_SetString(PyExc_ValueError, texts::kSpectrumLengths);
            return nullptr;
        }
        TaroneSpectrum spectrum;
        spectrum.reserve(log_min_p.size());
        for (std::size_t i = 0; i < log_min_p.size(); ++i) spectrum.push_back({log_min_p[i], pair_count[i]});
        return PyLong_FromUnsignedLongLong(tallowmere::effective_tests(spectrum, n_hypotheses, alpha));
    });
}

constexpr Parameter kRowsToCsrParameters[] = {{"rows", true}};

// Rows of non-negative integers, converted by the same code and at the same
// cost as tallowmere_bnb_extension converts its `data`, as compressed sparse
// row buffers. None (no error) for rows that are not all such integers, which
// the package then reads label by label.
PyObject* rows_to_csr(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return call_guarded([&]() -> PyObject* {
        PyObject* a[1];
        if (!bind(Signature{"rows_to_csr", kRowsToCsrParameters}, 1, args, nargs, kwnames, a)) return nullptr;
        Transactions rows;
        if (!python::to_transactions(a[0], rows, python::memory_budget_for_call())) {
            // These two errors mean that the rows hold something other than such integers, which
            // is an answer and not a failure. Anything else, such as running out of memory or an
            // interrupt, is passed on.
            if (!PyErr_ExceptionMatches(PyExc_TypeError) && !PyErr_ExceptionMatches(PyExc_OverflowError)) {
                return nullptr;
            }
            // The interpreter rejects a function that returns a value while an error is set, so it
            // must be cleared before None is returned.
            PyErr_Clear();
            Py_RETURN_NONE;
        }
        // Remains 0 both for no items and for item 0 alone; the two are told apart below by
        // whether there are entries, giving n_items 0 and 1.
        std::uint64_t largest = 0;
        for (std::uint64_t item : rows.entries) largest = std::max(largest, item);
        // n_items = largest + 1 must fit.
        if (largest == ~std::uint64_t{0}) Py_RETURN_NONE;
        // Each row is compared with row 0, stopping at the first difference. The loop starts at
        // row 1, so no rows or a single row count as equal and row 0 is not read when there is
        // none.
        bool equal_lengths = true;
        for (std::uint64_t t = 1; t < rows.n_rows() && equal_lengths; ++t) {
            equal_lengths = rows.row(t).size() == rows.row(0).size();
        }
        // The bytes object takes a copy, so the vectors may go when the function returns.
        const auto as_bytes = [](const std::uint64_t* values, std::size_t count) {
            return PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(values),
                                                          static_cast<Py_ssize_t>(count * sizeof(std::uint64_t))));
        };
        // The stored row ends lack the leading 0 of the compressed form. Rows [3, 5] and [1] have
        // ends 2, 3 and give indptr 0, 2, 3 with indices 3, 5, 1, n_items 6 and unequal lengths.
        std::vector<std::uint64_t> indptr(rows.n_rows() + 1, 0);
        std::copy(rows.row_ends.begin(), rows.row_ends.end(), indptr.begin() + 1);
        PyRef indptr_bytes = as_bytes(indptr.data(), indptr.size());
        PyRef indices_bytes = as_bytes(rows.entries.data(), rows.entries.size());
        if (!indptr_bytes || !indices_bytes) return nullptr;
        const std::uint64_t n_items = rows.entries.empty() ? 0 : largest + 1;
        // O adds a reference of its own for the tuple, so the two PyRefs can release theirs on
        // return.
        return Py_BuildValue("(OOKO)", indptr_bytes.get(), indices_bytes.get(),
                             static_cast<unsigned long long>(n_items), equal_lengths ? Py_True : Py_False);
    });
}

// Method tables store one generic function type. The interpreter casts back according to the
// flags, so a function passed here must have the four-parameter form that METH_FASTCALL with
// METH_KEYWORDS stands for. The step through void (*)() avoids the compiler's warning about
// mismatched function types.
template <auto F>
PyCFunction fastcall() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F));
}

// The null entry ends the table for Python and for the loop in add_public_names. Function objects
// keep pointers into the table, so it has to live as long as the process.
PyMethodDef engine_functions[] = {
    {"find_rules", fastcall<find_rules>(), METH_FASTCALL | METH_KEYWORDS, texts::kFindRulesDoc},
    {"tarone", fastcall<tarone>(), METH_FASTCALL | METH_KEYWORDS, texts::kTaroneDoc},
    {"effective_tests", fastcall<effective_tests>(), METH_FASTCALL | METH_KEYWORDS, texts::kEffectiveTestsDoc},
    {"rows_to_csr", fastcall<rows_to_csr>(), METH_FASTCALL | METH_KEYWORDS, texts::kRowsToCsrDoc},
    {nullptr, nullptr, 0, nullptr},
};

// The module asks for no state of its own because the exception class is held in a global. It has
// no slots, so PyModule_Create returns it complete.
PyModuleDef engine_definition = {
    PyModuleDef_HEAD_INIT,
    texts::kModuleName,
    texts::kModuleDoc,
    0,
    engine_functions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// The functions and InternalError, at creation and again when the kept
// module is handed out after its namespace was changed.
bool add_public_names(PyObject* module) {
    // Makes new function objects bound to the module and overwrites whatever stands under their
    // names, which restores entries that were replaced or deleted. Other names in the namespace
    // are left alone.
    PyRef module_name = PyRef::steal(PyUnicode_FromString(texts::kModuleName));
    if (!module_name) return false;
    for (PyMethodDef* function = engine_functions; function->ml_name != nullptr; ++function) {
        PyRef callable = PyRef::steal(PyCFunction_NewEx(function, module, module_name.get()));
        if (!callable || PyModule_AddObjectRef(module, function->ml_name, callable.get()) < 0) return false;
    }
    // This call does not take over a reference, so the global keeps its own and the class survives
    // deletion of the module attribute.
    return PyModule_AddObjectRef(module, "InternalError", internal_error) == 0;
}

// The class comes first because add_public_names publishes it. If a later step fails, the class is
// released as well, so another attempt starts from null and does not overwrite a held reference.
PyObject* make_module() {
    internal_error =
        PyErr_NewExceptionWithDoc(texts::kInternalErrorName, texts::kInternalErrorDoc, PyExc_BaseException, nullptr);
    if (internal_error == nullptr) return nullptr;
    PyRef module = PyRef::steal(PyModule_Create(&engine_definition));
    if (!module || !add_public_names(module.get())) {
        let_go_of_classes();
        return nullptr;
    }
    return module.release();
}

// kept_module gets the steps for creating, refilling and letting go of the module through this one
// table.
const python::ModuleRecipe kRecipe = {make_module, add_public_names, let_go_of_classes, texts::kSecondInterpreter};

}  // namespace
}  // namespace tallowmere::engine

// Python looks for PyInit_ followed by the last part of the module's name; that part is _engine,
// hence the two underscores.
PyMODINIT_FUNC PyInit__engine() {
    return tallowmere::engine::call_guarded(
        [] { return tallowmere::python::kept_module(tallowmere::engine::kRecipe); });
}
