#pragma once
// Every fixed text that users of tallowmere_bnb_extension see: names,
// docstrings, reprs and messages. They are part of the module's interface
// (callers and tests match them), so they live here, each with its reason,
// and the code that raises or prints them refers to them by name.

#include <string>

#include "python/shortfall_text.hpp"

namespace tallowmere::python::texts {

// --- The module ------------------------------------------------------------

// The import name; also the prefix of the internal-error class's name.
inline constexpr const char* kModuleName = "tallowmere_bnb_extension";
// The module carries no docstring of its own.
inline constexpr const char* kModuleDoc = "";
// A second interpreter cannot share the process-wide classes of the first.
inline constexpr const char* kSecondInterpreter =
    "tallowmere_bnb_extension may only be initialized once per interpreter process";

// Text signatures followed by descriptions: `__text_signature__` and
// `help()` read these.
inline constexpr const char* kFindRulesDoc =
    "find_rules_from_data(data, k, q=100, l_max=3, t_type=1, m_threshold=0.05, min_fr=1, min_cf=0.0, "
    "measure_type=1, required_consequents=None, excluded_consequents=None, excluded_attributes=None, "
    "constraints=None, consequent_only=None)\n--\n\n";
inline constexpr const char* kTaroneDoc =
    "tarone(data, k, alpha=None)\n--\n\n"
    "Compute Tarone's effective number of tests over the pairwise Fisher hypothesis\n"
    "space of a transactional dataset.\n"
    "\n"
    "`data` / `k` are the same as `find_rules_from_data` (sparse rows; k = max\n"
    "attribute index). If `alpha` is given, `m_eff` and `threshold` (= alpha/m_eff)\n"
    "are filled in; either way `spectrum` and `m_eff_at(alpha)` are available.";

// --- The result classes ----------------------------------------------------

// Created as builtins.*: __module__ reads "builtins" although the classes
// are reached through the module.
inline constexpr const char* kRuleTypeName = "builtins.Rule";
inline constexpr const char* kTaroneResultTypeName = "builtins.TaroneResult";
// Calling either class is refused; the type's name follows a space.
inline constexpr const char* kNoConstructorFormat = "No constructor defined for %U";

inline constexpr const char* kTaroneResultDoc =
    "Result of a Tarone analysis over the pairwise Fisher hypothesis space.";
inline constexpr const char* kNItemsDoc = "Number of items (columns).";
inline constexpr const char* kNTransactionsDoc = "Number of transactions (rows).";
inline constexpr const char* kNHypothesesDoc = "Total hypotheses considered = C(n_items, 2).";
inline constexpr const char* kAlphaDoc = "The alpha passed in (None if not given).";
inline constexpr const char* kMEffDoc = "Tarone effective number of tests at `alpha` (None if alpha not given).";
inline constexpr const char* kThresholdDoc =
    "Corrected raw-p rejection cutoff = `alpha / m_eff` (None if alpha not given).";
inline constexpr const char* kSpectrumDoc = "The minimal-p histogram as (min_p, pair_count), ascending by min_p.";
inline constexpr const char* kMEffAtDoc =
    "m_eff_at($self, alpha)\n--\n\n"
    "Tarone effective number of tests for `alpha` \xe2\x80\x94 reuses the precomputed\n"
    "spectrum, so any alpha is free (no recomputation over the data).";
inline constexpr const char* kThresholdAtDoc =
    "threshold_at($self, alpha)\n--\n\n"
    "Corrected per-hypothesis rejection cutoff `alpha / m_eff` for `alpha`.";
// The methods are named with their class in binding errors.
inline constexpr const char* kMEffAtName = "TaroneResult.m_eff_at";
inline constexpr const char* kThresholdAtName = "TaroneResult.threshold_at";

// The repr: "TaroneResult(n_items=10, n_hypotheses=45, alpha=Some(0.05), ...)";
// optional fields read "None" or "Some(value)".
inline constexpr const char* kReprOpen = "TaroneResult(n_items=";
inline constexpr const char* kReprHypotheses = ", n_hypotheses=";
inline constexpr const char* kReprAlpha = ", alpha=";
inline constexpr const char* kReprMEff = ", m_eff=";
inline constexpr const char* kReprThreshold = ", threshold=";
inline constexpr const char* kReprClose = ")";
inline constexpr const char* kReprSomeOpen = "Some(";
inline constexpr const char* kReprSomeClose = ")";
inline constexpr const char* kReprNone = "None";

// --- Argument binding and conversion ---------------------------------------
// The interpreter's own wording, so that mistakes read like any other call's.

inline constexpr const char* kTakes = "() takes ";
inline constexpr const char* kFrom = "from ";
inline constexpr const char* kTo = " to ";
inline constexpr const char* kPositionalButGiven = " positional arguments but ";
inline constexpr const char* kWasGiven = " was given";
inline constexpr const char* kWereGiven = " were given";
inline constexpr const char* kUnexpectedKeyword = "() got an unexpected keyword argument '";
inline constexpr const char* kMultipleValues = "() got multiple values for argument '";
inline constexpr const char* kMissing = "() missing ";
inline constexpr const char* kRequiredPositional = " required positional ";
inline constexpr const char* kArgument = "argument";
inline constexpr const char* kArguments = "arguments";
// Missing names: 'a'; 'a' and 'b'; 'a', 'b', and 'c'.
inline constexpr const char* kTwoNamesJoiner = " and ";
inline constexpr const char* kLastNameJoiner = ", and ";
inline constexpr const char* kNameJoiner = ", ";
// A conversion TypeError is renamed with the parameter it belongs to.
inline constexpr const char* kArgumentPrefixFormat = "argument '%s': %U";

// Characters of a string are never taken as items.
inline constexpr const char* kStrNotAList = "a str cannot be extracted into a list";
// Objects without the sequence protocol, and constraint items that are not
// tuples: "'set' object cannot be converted to 'Sequence'".
inline constexpr const char* kSequenceTarget = "Sequence";
inline constexpr const char* kTupleTarget = "PyTuple";
inline constexpr const char* kObjectCannotBeConverted = "' object cannot be converted to '";
inline constexpr const char* kUnknownTypeName = "<failed to extract type name>";
// A constraint must be a pair; the actual length follows.
inline constexpr const char* kExpectedPair = "expected tuple of length 2, but got tuple of length ";
// t_type and measure_type are bytes; no value is reduced modulo 256.
inline constexpr const char* kByteOutOfRange = "out of range integral type conversion attempted";

// --- Failures ---------------------------------------------------------------

// The internal-error class: derived from BaseException so that a blanket
// `except Exception` does not hide a bug.
inline constexpr const char* kInternalErrorName = "tallowmere_bnb_extension.InternalError";
inline constexpr const char* kInternalErrorDoc =
    "A broken internal invariant of tallowmere_bnb_extension: a bug, never a problem with the input.";
// A failure that carried no description of its own.
inline constexpr const char* kUnknownInternalFailure = "unknown internal failure";
// A result class used before the module made it: a bug in initialisation.
inline constexpr const char* kTypeNotReady = "result type used before module initialisation";

// MemoryError texts advise changing these parameters
// (python/shortfall_text.hpp words the rest).
inline constexpr ParameterNames kParameterNames = {"q", "l_max", "min_fr", "k"};
// The rare MemoryError of an allocation outside every counted stage.
inline constexpr const char* kUnstagedMemoryError =
    "tallowmere_bnb_extension ran out of memory outside its counted stages";

}  // namespace tallowmere::python::texts
