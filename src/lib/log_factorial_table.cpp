#include "lib/log_factorial_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "util/internal_error.hpp"

namespace tallowmere {
namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// Term j of the upper tail: ln[C(m2, j) C(n - m2, m1 - j) / C(n, m1)],
// -inf for a table the margins make impossible.
inline double tail_term(const LogFactorialTable& table, std::uint64_t j, std::uint64_t m1, std::uint64_t m2,
                        std::uint64_t n, double log_total) {
    const double others = (m1 - j <= n - m2) ? log_binomial(table, n - m2, m1 - j) : kMinusInfinity;
    return log_binomial(table, m2, j) + others - log_total;
}

// The same term, same operations in the same order, without per-read checks:
// for m1, m2 <= n and j <= min(m1, m2), every index read is at most n.
inline double tail_term_unchecked(const LogFactorialTable& table, std::uint64_t j, std::uint64_t m1, std::uint64_t m2,
                                  std::uint64_t n, double log_total) {
    const auto binomial = [&table](std::uint64_t a, std::uint64_t b) {
        return table.at_unchecked(a) - table.at_unchecked(b) - table.at_unchecked(a - b);
    };
    const double others = (m1 - j <= n - m2) ? binomial(n - m2, m1 - j) : kMinusInfinity;
    return binomial(m2, j) + others - log_total;
}

// Past the largest term, once a term lies this far below it, exp(term - max)
// is under 2e-22 and adding it to a sum that is already at least 1 rounds back
// to the same sum; the log-concave tail only falls from there.
constexpr double kNegligibleGap = 50.0;
// A fall per step this steep cannot be undone by the table's rounding for any
// n up to kEarlyStopMaxN (its per-step error stays below 1e-4 there).
constexpr double kSteepFall = -1e-3;
constexpr std::uint64_t kEarlyStopMaxN = std::uint64_t{1} << 30;

}  // namespace

LogFactorialTable::LogFactorialTable(std::uint64_t n) {
    values_.reserve(n + 1);
    double sum = 0.0;
    values_.push_back(sum);
    for (std::uint64_t j = 1; j <= n; ++j) {
        sum = sum + std::log(static_cast<double>(j));
        values_.push_back(sum);
    }
}

double fisher_log_p_reference(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                              std::uint64_t n) {
    const double log_total = log_binomial(table, n, m1);
    const std::uint64_t hi = std::min(m1, m2);
    require(x <= hi, "Fisher tail starts above min(m1, m2)");
    std::vector<double> terms;
    double max_term = kMinusInfinity;
    for (std::uint64_t j = x; j <= hi; ++j) {
        const double term = tail_term(table, j, m1, m2, n, log_total);
        terms.push_back(term);
        if (term > max_term) max_term = term;
    }
    double sum = 0.0;
    for (double term : terms) sum = sum + std::exp(term - max_term);
    return max_term + std::log(sum);
}

double fisher_first_term(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                         std::uint64_t n) {
    require(x <= std::min(m1, m2), "Fisher tail starts above min(m1, m2)");
    require(m2 <= n && n <= table.n(), "Fisher margins beyond the table");
    return tail_term_unchecked(table, x, m1, m2, n, log_binomial(table, n, m1));
}

// First pass: the largest term, and where the tail stops contributing.
FisherTailPeak fisher_tail_peak(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                                std::uint64_t n) {
    const double log_total = log_binomial(table, n, m1);
    const std::uint64_t hi = std::min(m1, m2);
    require(x <= hi, "Fisher tail starts above min(m1, m2)");
    require(m2 <= n && n <= table.n(), "Fisher margins beyond the table");

    const bool may_stop_early = n <= kEarlyStopMaxN;
    double max_term = kMinusInfinity;
    double previous = kMinusInfinity;
    std::uint64_t last = hi;
    for (std::uint64_t j = x; j <= hi; ++j) {
        const double term = tail_term_unchecked(table, j, m1, m2, n, log_total);
        if (term > max_term) max_term = term;
        if (may_stop_early && term < max_term - kNegligibleGap && term - previous < kSteepFall && j > x) {
            last = j;
            break;
        }
        previous = term;
    }
    return {max_term, log_total, last};
}

// Second pass: the sum. It recomputes the terms rather than storing them:
// they are pure functions of j, so they come out as the same bits.
double fisher_log_p(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                    std::uint64_t n, const FisherTailPeak& peak) {
    double sum = 0.0;
    for (std::uint64_t j = x; j <= peak.last; ++j) {
        sum = sum + std::exp(tail_term_unchecked(table, j, m1, m2, n, peak.log_total) - peak.max_term);
    }
    return peak.max_term + std::log(sum);
}

double fisher_log_p(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                    std::uint64_t n) {
    return fisher_log_p(table, x, m1, m2, n, fisher_tail_peak(table, x, m1, m2, n));
}

double fisher_log_min_p(const LogFactorialTable& table, std::uint64_t m1, std::uint64_t m2, std::uint64_t n) {
    const std::uint64_t lo = std::min(m1, m2);
    const std::uint64_t hi = std::max(m1, m2);
    return log_binomial(table, hi, lo) - log_binomial(table, n, lo);
}

}  // namespace tallowmere
