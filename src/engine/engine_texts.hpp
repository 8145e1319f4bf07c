/*
 * Holds the fixed strings that the module's code passes to Python: names, docstrings, the
 * exception's description and error messages. They are constants without logic, but some are tied
 * to code elsewhere: a docstring's first line has to agree with the parameter table and the
 * positional limit of its function, and a format string with the arguments given to it.
 */
#pragma once
// Every fixed text that users of tallowmere._engine see (most of them through
// the tallowmere package): its names, docstrings and messages.

#include "python/shortfall_text.hpp"

namespace tallowmere::engine::texts {

// Serves twice: as the name in the module definition and as the module name given to the functions
// that add_public_names creates.
inline constexpr const char* kModuleName = "tallowmere._engine";
inline constexpr const char* kModuleDoc =
    "Private native part of the tallowmere package: flat buffers in, flat buffers out.";
// A second interpreter cannot share the owner's classes.
inline constexpr const char* kSecondInterpreter =
    "tallowmere._engine may only be initialized once per interpreter process";

// tallowmere re-exports the class as tallowmere.InternalError.
inline constexpr const char* kInternalErrorName = "tallowmere.InternalError";
// Because of that base class, callers who want to catch it must name it or BaseException.
inline constexpr const char* kInternalErrorDoc =
    "A broken internal invariant of tallowmere: a bug, never a problem with the input. It derives from\n"
    "BaseException so that a blanket `except Exception` does not hide it.";

// MemoryError texts advise changing the package's own parameters.
inline constexpr python::ParameterNames kParameterNames = {"top", "max_items", "min_support", "the number of items"};
inline constexpr const char* kUnstagedMemoryError = "tallowmere ran out of memory outside its counted stages";

inline constexpr const char* kSpectrumLengths = "spectrum_log_min_p and spectrum_pair_count differ in length";
// Filled in by bind with the function's name, the limit and the number given, the last two as
// Py_ssize_t.
inline constexpr const char* kTooManyPositionalFormat = "%s() takes %zd positional arguments but %zd were given";
inline constexpr const char* kProgressNotCallable = "argument 'progress': expected a callable or None";

// Python takes the text before the "--" line as the signature and shows only the rest as the
// docstring, so that separator must stay exactly as it is. The bare * after n_items reflects the
// limit of three positional arguments that find_rules passes to bind.
inline constexpr const char* kFindRulesDoc =
    "find_rules(indptr, indices, n_items, *, q, l_max, t_type, m_threshold, min_fr, min_cf, measure_type, "
    "required_consequents=None, excluded_consequents=None, excluded_attributes=None, constraints=None, "
    "consequent_only=None, progress=None, exact=False, threads=None)\n--\n\n"
    "The rule search of tallowmere_bnb_extension.find_rules_from_data on rows in compressed sparse row\n"
    "form, with k = n_items - 1, or with exact=True the order-free search (the q best admitted rules).\n"
    "Returns a dict of bytes columns, one entry per rule, best first.\n"
    "progress, when given, is called at most ten times a second as\n"
    "progress(nodes_expanded, nodes_queued, rules_kept, threshold, elapsed_seconds); the threshold is\n"
    "on the search's scale. An exception it raises stops the search and propagates. threads: how many\n"
    "threads the search may use (None: TALLOWMERE_NUM_THREADS, or the cores this process may use).";
// No bare * here: the function passes 4 as its positional limit, so alpha may be given by position
// too.
inline constexpr const char* kTaroneDoc =
    "tarone(indptr, indices, n_items, alpha=None)\n--\n\n"
    "Tarone's analysis of tallowmere_bnb_extension.tarone on rows in compressed sparse row form.\n"
    "Returns a dict with the counts, alpha, m_eff, threshold and the spectrum as bytes columns.";
inline constexpr const char* kEffectiveTestsDoc =
    "effective_tests(spectrum_log_min_p, spectrum_pair_count, n_hypotheses, alpha)\n--\n\n"
    "Tarone's effective number of tests at `alpha` for a spectrum returned by tarone().";

// The order in the tuple is that of the Py_BuildValue call in rows_to_csr; callers unpack by
// position.
inline constexpr const char* kRowsToCsrDoc =
    "rows_to_csr(rows)\n--\n\n"
    "Rows of non-negative integer item ids as (indptr, indices, n_items, equal_lengths): two bytes\n"
    "columns of native unsigned 64-bit values, the number of item ids (largest + 1, 0 without items)\n"
    "and whether every row has the same length. None when the rows hold anything else.";

}  // namespace tallowmere::engine::texts
