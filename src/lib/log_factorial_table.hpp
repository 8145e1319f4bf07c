#pragma once
// ln(j!) for j = 0..n, and the Fisher exact-test arithmetic built on it.
// Every probability stays a natural logarithm: -inf is probability 0.
//
// The table is a running sum of log(j), not a log-gamma: results are defined
// by that sum's rounding, and every operation keeps its sums and differences
// in one fixed order so that results agree to the last bit.

#include <cstdint>
#include <vector>

#include "util/internal_error.hpp"

namespace tallowmere {

class LogFactorialTable {
public:
    explicit LogFactorialTable(std::uint64_t n);

    std::uint64_t n() const { return values_.size() - 1; }
    // ln(j!); an index above n() is an internal error.
    double at(std::uint64_t j) const {
        require(j < values_.size(), "log-factorial table read beyond its end");
        return values_[j];
    }
    // For loops whose every index the caller has proven to be at most n().
    double at_unchecked(std::uint64_t j) const { return values_[j]; }

private:
    std::vector<double> values_;
};

// ln C(a, b) = T[a] - T[b] - T[a - b], for b <= a <= n.
inline double log_binomial(const LogFactorialTable& table, std::uint64_t a, std::uint64_t b) {
    require(b <= a, "binomial coefficient with b > a");
    return table.at(a) - table.at(b) - table.at(a - b);
}

// ln P(X >= x) for X hypergeometric: n transactions, m2 holding the second
// side, m1 drawn (holding the first side); requires x <= min(m1, m2).
double fisher_log_p(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                    std::uint64_t n);

// The tail in two passes, for callers that may not need the second: the
// first finds the largest term, which is a floor of the tail's value (the
// sum adds exp(0) = 1 for it and never less for the others, so its log is at
// least 0), and the second sums. The two give fisher_log_p's very bits.
// The first term alone, as the first pass computes it, is a floor too (no
// term exceeds the largest), and costs one term rather than a pass.
double fisher_first_term(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                         std::uint64_t n);
struct FisherTailPeak {
    double max_term;
    double log_total;
    std::uint64_t last;  // the last term worth adding
};
FisherTailPeak fisher_tail_peak(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                                std::uint64_t n);
double fisher_log_p(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                    std::uint64_t n, const FisherTailPeak& peak);

// The same tail, summed over every term with no shortcut. Kept as the
// reference that fisher_log_p must equal bit for bit.
double fisher_log_p_reference(const LogFactorialTable& table, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                              std::uint64_t n);

// ln of the smallest p-value any table with these margins can reach:
// ln C(max, min) - ln C(n, min).
double fisher_log_min_p(const LogFactorialTable& table, std::uint64_t m1, std::uint64_t m2, std::uint64_t n);

}  // namespace tallowmere
