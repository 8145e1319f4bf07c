#pragma once
// Flat outputs: the core's results as a dict of bytes objects, one per
// column, holding native arrays. No Python object is made per rule or per
// field; the package builds its tables on these buffers.

#include <cstdint>
#include <vector>

#include "lib/core.hpp"
#include "python/python_api.hpp"

namespace tallowmere::engine {

// {"antecedent_indptr": u64[n + 1], "antecedent_items": u64[...],
//  "consequent": u64[n], "is_negative": u8[n], "measure_value": f64[n],
//  "frequency_x", "frequency_xa", "frequency_a": u64[n],
//  "n_transactions": int}, rules in the order given (best first).
// The rules are released as they are written. Columns that would not fit in
// `memory_budget` bytes beside the rules are refused with MemoryShortfall.
PyObject* rule_columns(std::vector<Rule>&& rules, std::uint64_t n_transactions,
                       std::uint64_t memory_budget = ~std::uint64_t{0});

// {"n_items", "n_transactions", "n_hypotheses": int, "alpha": float or None,
//  "m_eff": int or None, "threshold": float or None,
//  "spectrum_log_min_p": f64[...], "spectrum_pair_count": u64[...]}.
PyObject* tarone_columns(const TaroneOutcome& outcome);

}  // namespace tallowmere::engine
