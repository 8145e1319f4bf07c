#pragma once
// The core as its callers see it: two rule searches, a Tarone analysis, and
// the records they take and give. Everything else under lib/ and bnb/ is
// detail behind these functions.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "bnb/search_limits.hpp"
#include "lib/memory_shortfall.hpp"
#include "lib/rule.hpp"
#include "lib/rule_search_options.hpp"
#include "lib/transactions.hpp"
#include "util/heartbeat.hpp"

namespace tallowmere {

// What one call may use, and how it keeps in touch with its caller.
struct CallLimits {
    // Bytes the call's own structures may take; past it a stage throws
    // MemoryShortfall instead of exhausting the machine.
    std::uint64_t memory_budget = std::numeric_limits<std::uint64_t>::max();
    // Beaten throughout the work, when given; its callback may stop the
    // call by throwing.
    Heartbeat* heartbeat = nullptr;
    // Kept up to date by a rule search, when given, for the heartbeat's
    // callback to report (kept: the rules kept so far).
    bnb::SearchProgress* progress = nullptr;
    // Threads the call may use, its own included; helpers beyond it come
    // from the process's shared pool, as far as they are idle. Results do
    // not depend on it.
    std::size_t threads = 1;
    // Where the helpers come from: the process's shared pool when null.
    ThreadPool* pool = nullptr;
};

// The best `options.q` rules of `data`, best first. Consumes `data`.
// `stats`, when given, receives the solver's counters.
std::vector<Rule> find_rules(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits = {},
                             bnb::SearchStats* stats = nullptr);

// The true best `options.q` rules of `data` under an order-free admission
// rule, best first. Consumes `data`. A candidate is (X, A, polarity) with X
// non-empty, A not in X, |X| + 1 <= l_max, support of X + {A} >= min_fr and
// confidence >= min_cf, filtered by the option lists as in find_rules and
// scored by the same measures. It is admitted when its value is below 0 and
// below the value of every admitted rule with one antecedent item fewer
// (same consequent and polarity). The result is the first q admitted rules
// in the rule order whose values are not above the search threshold (a NaN
// threshold refuses none, as in find_rules).
std::vector<Rule> find_rules_exact(Transactions&& data, const RuleSearchOptions& options, const CallLimits& limits = {},
                                   bnb::SearchStats* stats = nullptr);

// Log-space values closer than this are one spectrum entry; also the slack of
// the comparison in effective_tests.
inline constexpr double MERGE_TOLERANCE = 1e-12;

struct SpectrumEntry {
    double log_min_p;
    std::uint64_t pair_count;
};

// Ascending by log_min_p; pair counts add up to the number of hypotheses.
using TaroneSpectrum = std::vector<SpectrumEntry>;

struct TaroneOutcome {
    std::uint64_t n_items = 0;
    std::uint64_t n_transactions = 0;
    std::uint64_t n_hypotheses = 0;
    std::optional<double> alpha;
    std::optional<std::uint64_t> m_eff;
    std::optional<double> threshold;
    TaroneSpectrum spectrum;
};

// Tarone's effective number of tests over every pair of the items 0..k.
// Consumes `data`. k = 2**64 - 1 wraps to no items.
TaroneOutcome run_tarone(Transactions&& data, std::uint64_t k, std::optional<double> alpha,
                         const CallLimits& limits = {});

// The smallest m in 1..n_hypotheses such that at most m pairs have
// ln min_p <= ln(alpha) - ln(m) + MERGE_TOLERANCE; 1 when n_hypotheses <= 1.
std::uint64_t effective_tests(const TaroneSpectrum& spectrum, std::uint64_t n_hypotheses, double alpha,
                              Heartbeat* heartbeat = nullptr);

}  // namespace tallowmere
