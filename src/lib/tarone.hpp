#pragma once
// Tarone's effective number of tests over all pairwise Fisher tests between
// items. A pair's smallest attainable p-value depends only on the two item
// supports, so pairs are counted per pair of support groups.

#include <cstdint>
#include <optional>
#include <vector>

#include "transactions.hpp"

namespace tallowmere {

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

// Consumes `data`. `k` + 1 items, wrapping to none for k = 2**64 - 1.
TaroneOutcome run_tarone(Transactions&& data, std::uint64_t k, std::optional<double> alpha);

// The smallest m in 1..n_hypotheses such that at most m pairs have
// ln min_p <= ln(alpha) - ln(m) + MERGE_TOLERANCE; 1 when n_hypotheses <= 1.
std::uint64_t effective_tests(const TaroneSpectrum& spectrum, std::uint64_t n_hypotheses, double alpha);

}  // namespace tallowmere
