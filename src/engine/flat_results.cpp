/*
 * Turns the core's results into Python dicts whose larger fields are bytes objects holding native
 * arrays. One helper builds an array by asking a callback for each value in turn, and another
 * stores it under its key and passes failures on, so a result is a chain of stores that stops at
 * the first error. Rule results are checked against the memory budget first and freed in two steps
 * while the columns are made; Tarone results are only read.
 */
#include "engine/flat_results.hpp"

#include <cstring>
#include <limits>

#include "lib/memory_shortfall.hpp"
#include "python/py_ref.hpp"

namespace tallowmere::engine {
namespace {

using python::PyRef;

// A new bytes object of `count` native values of type T, value i being
// `value_of(i)`; null with MemoryError set when it cannot be made.
template <class T, class F>
PyRef column(std::size_t count, F&& value_of) {
    // Keeps count * sizeof(T) within Py_ssize_t. For 8-byte values on a 64-bit platform the
    // largest count let through is 2**60 - 1.
    if (count > static_cast<std::size_t>(std::numeric_limits<Py_ssize_t>::max()) / sizeof(T)) {
        PyErr_NoMemory();
        return PyRef();
    }
    // A null source leaves the content uninitialised. Writing into a bytes object is allowed only
    // while nobody else has seen it, so the loop fills it completely before it is returned.
    PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(count * sizeof(T))));
    if (!bytes) return bytes;
    char* out = PyBytes_AsString(bytes.get());
    if (out == nullptr) return PyRef();
    // The callback is called exactly once per index, in rising order. The two antecedent columns
    // rely on this because their callbacks carry state from call to call.
    for (std::size_t i = 0; i < count; ++i) {
        const T value = static_cast<T>(value_of(i));
        // Copied as raw bytes, so the target needs no particular alignment.
        std::memcpy(out + i * sizeof(T), &value, sizeof(T));
    }
    return bytes;
}

// Stores `value` (a new reference, consumed) under `key`; false with an error
// set when the value is null or the store fails.
bool put(PyObject* dict, const char* key, PyRef value) {
    // A null value is caught before the dict is touched, leaving the error of the failed column in
    // place. The dict takes its own reference, and `value` gives up the one it holds.
    return value && PyDict_SetItemString(dict, key, value.get()) == 0;
}

// An absent number becomes None, so the key is there in either case.
PyRef optional_float(const std::optional<double>& value) {
    return value ? PyRef::steal(PyFloat_FromDouble(*value)) : PyRef::borrow(Py_None);
}

}  // namespace

// Works in two phases to keep the peak low: first the antecedents are written out and freed, then
// the fixed-size columns are made from what is left of the rules.
PyObject* rule_columns(std::vector<Rule>&& rules, std::uint64_t n_transactions, std::uint64_t memory_budget) {
    const std::size_t n = rules.size();
    std::uint64_t antecedent_items = 0;
    for (const Rule& rule : rules) antecedent_items += rule.antecedent.size();
    // Five 8-byte columns, the polarity byte and the antecedent offsets per
    // rule, then the antecedents' items; the rules are still held.
    const std::uint64_t rule_bytes = rules.capacity() * sizeof(Rule) + antecedent_items * sizeof(std::uint64_t);
    // Runs before anything is allocated. Antecedent items count twice, once as held by the rules
    // and once as the new column: 1000 rules with 3 items each need 49,000 bytes for the per-rule
    // columns and 24,000 for the item column, on top of the rules and their own 24,000.
    require_memory(MemoryStage::result, n, 6 * sizeof(std::uint64_t) + 1, memory_budget,
                   rule_bytes + antecedent_items * sizeof(std::uint64_t));
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;

    std::size_t n_antecedent_items = 0;
    for (const Rule& rule : rules) n_antecedent_items += rule.antecedent.size();
    // A running sum: antecedents of 2, 0 and 3 items give 0, 2, 2, 5. Without rules the column is
    // the single offset 0.
    PyRef indptr = column<std::uint64_t>(n + 1, [&, end = std::uint64_t{0}](std::size_t i) mutable {
        if (i > 0) end += rules[i - 1].antecedent.size();
        return end;
    });
    // Left null when the offsets failed, so that nothing more is allocated with an error pending;
    // the first put below then reports it.
    PyRef items;
    if (indptr) {
        items =
            column<std::uint64_t>(n_antecedent_items, [&, r = std::size_t{0}, j = std::size_t{0}](std::size_t) mutable {
                // A loop and not a single step, because empty antecedents must be passed over.
                // With lengths 2, 0, 3 the third call moves from rule 0 past rule 1 to rule 2. It
                // cannot run off the end: the column asks for exactly as many items as there are.
                while (j == rules[r].antecedent.size()) {
                    ++r;
                    j = 0;
                }
                return rules[r].antecedent[j++];
            });
    }
    if (!put(dict.get(), "antecedent_indptr", std::move(indptr)) ||
        !put(dict.get(), "antecedent_items", std::move(items))) {
        return nullptr;
    }
    // The antecedents are written; give their memory back before the other
    // columns are made.
    for (Rule& rule : rules) std::vector<std::uint64_t>().swap(rule.antecedent);

    // Each column is built only once the one before it has been stored, so a failure stops further
    // allocation. Position i means the same rule in every column.
    const bool stored =
        put(dict.get(), "consequent", column<std::uint64_t>(n, [&](std::size_t i) { return rules[i].consequent; })) &&
        put(dict.get(), "is_negative", column<std::uint8_t>(n, [&](std::size_t i) { return rules[i].is_negative; })) &&
        put(dict.get(), "measure_value", column<double>(n, [&](std::size_t i) { return rules[i].measure_value; })) &&
        put(dict.get(), "frequency_x", column<std::uint64_t>(n, [&](std::size_t i) { return rules[i].frequency_x; })) &&
        put(dict.get(), "frequency_xa",
            column<std::uint64_t>(n, [&](std::size_t i) { return rules[i].frequency_xa; })) &&
        put(dict.get(), "frequency_a", column<std::uint64_t>(n, [&](std::size_t i) { return rules[i].frequency_a; })) &&
        put(dict.get(), "n_transactions", PyRef::steal(PyLong_FromUnsignedLongLong(n_transactions)));
    if (!stored) return nullptr;
    // Swapping with an empty vector gives the memory back, which clear() would not. `rules` refers
    // to the caller's vector, so that one ends up empty.
    std::vector<Rule>().swap(rules);
    return dict.release();
}

// Splits the spectrum into two columns where entry i of each belongs to the same pair; this is the
// form effective_tests reads back.
PyObject* tarone_columns(const TaroneOutcome& outcome) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return nullptr;
    const TaroneSpectrum& spectrum = outcome.spectrum;
    PyRef m_eff = outcome.m_eff ? PyRef::steal(PyLong_FromUnsignedLongLong(*outcome.m_eff)) : PyRef::borrow(Py_None);
    const bool stored =
        put(dict.get(), "n_items", PyRef::steal(PyLong_FromUnsignedLongLong(outcome.n_items))) &&
        put(dict.get(), "n_transactions", PyRef::steal(PyLong_FromUnsignedLongLong(outcome.n_transactions))) &&
        put(dict.get(), "n_hypotheses", PyRef::steal(PyLong_FromUnsignedLongLong(outcome.n_hypotheses))) &&
        put(dict.get(), "alpha", optional_float(outcome.alpha)) && put(dict.get(), "m_eff", std::move(m_eff)) &&
        put(dict.get(), "threshold", optional_float(outcome.threshold)) &&
        put(dict.get(), "spectrum_log_min_p",
            column<double>(spectrum.size(), [&](std::size_t i) { return spectrum[i].log_min_p; })) &&
        put(dict.get(), "spectrum_pair_count",
            column<std::uint64_t>(spectrum.size(), [&](std::size_t i) { return spectrum[i].pair_count; }));
    if (!stored) return nullptr;
    return dict.release();
}

}  // namespace tallowmere::engine
