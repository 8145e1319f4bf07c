/*
 * Turns the counts of a rule's 2x2 table into one comparable number. rule_measure picks a local
 * formula or fisher_log_p by type; best_attainable_measure reuses that dispatch except for the
 * closed-form Fisher types, and search_threshold brings the user's limit to the same scale. No
 * state is kept here, and the caller's table is used only on the Fisher paths.
 */
#include "lib/rule_measures.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tallowmere {
namespace {

double chi_squared_value(double f_xa, double f_x, double f_a, double n) {
    // A margin of 0 or n makes the variance zero, so these cases return before the division.
    if (f_a == n || f_x == 0.0 || f_a == 0.0 || f_x == n) return -0.0;
    const double expected = f_x * f_a / n;
    const double variance = (1.0 - f_x / n) * expected * (1.0 - f_a / n);
    if (variance == 0.0) return -0.0;
    // Continuity correction, clamped at zero below. With n = 100, f_x = 40, f_a = 50, f_xa = 30:
    // expected 20, variance 6, d = 9.5, result about -15.04.
    double d = std::fabs(f_xa - expected) - 0.5;
    if (d < 0.0) d = 0.0;
    return -(d * d / variance);
}

// One cell's contribution: log2((cell * n) / (row * column)) * (cell / n).
inline double mi_term(double cell, double n, double row_times_column) {
    return std::log2((cell * n) / row_times_column) * (cell / n);
}

double mutual_information_value(std::uint64_t f_xa_u, std::uint64_t f_x_u, std::uint64_t f_a_u, std::uint64_t n_u) {
    const double f_xa = static_cast<double>(f_xa_u);
    const double f_x = static_cast<double>(f_x_u);
    const double f_a = static_cast<double>(f_a_u);
    const double n = static_cast<double>(n_u);
    // Cell counts in floating point, as the margins are; the "> 0" tests are
    // on those values.
    const double x_without_a = f_x - f_xa;
    const double a_without_x = f_a - f_xa;
    const double neither = (n - f_x) - f_a + f_xa;
    double sum = 0.0;
    // Empty cells are skipped: log2(0) * 0 would be NaN and spoil the whole sum.
    if (f_xa_u != 0) sum = sum + mi_term(f_xa, n, f_x * f_a);
    if (x_without_a > 0.0) sum = sum + mi_term(x_without_a, n, (n - f_a) * f_x);
    if (a_without_x > 0.0) sum = sum + mi_term(a_without_x, n, (n - f_x) * f_a);
    if (neither > 0.0) sum = sum + mi_term(neither, n, (n - f_a) * (n - f_x));
    return -sum;
}

// Observed minus expected share, negated: 30 joint rows of 100 with margins 40 and 50 give -(0.3 -
// 0.2) = -0.1.
double leverage_value(double f_xa, double f_x, double f_a, double n) { return -(f_xa / n - (f_x * f_a) / (n * n)); }

}  // namespace

double rule_measure(std::uint8_t measure_type, std::uint64_t f_xa, std::uint64_t f_x, std::uint64_t f_a,
                    std::uint64_t n, const LogFactorialTable& table) {
    switch (measure_type) {
        case measure::chi_squared:
            return chi_squared_value(static_cast<double>(f_xa), static_cast<double>(f_x), static_cast<double>(f_a),
                                     static_cast<double>(n));
        case measure::mutual_information:
            return mutual_information_value(f_xa, f_x, f_a, n);
        case measure::leverage:
            return leverage_value(static_cast<double>(f_xa), static_cast<double>(f_x), static_cast<double>(f_a),
                                  static_cast<double>(n));
        default:
            return fisher_log_p(table, f_xa, f_x, f_a, n);
    }
}

double best_attainable_measure(std::uint8_t measure_type, std::uint64_t f_x, std::uint64_t f_a, std::uint64_t n,
                               const LogFactorialTable& table) {
    const std::uint64_t m = std::min(f_x, f_a);
    if (is_fisher_closed_form(measure_type)) {
        // Infinity is the worst value on this scale.
        if (n < m) return std::numeric_limits<double>::infinity();
        return fisher_log_min_p(table, f_x, f_a, n);
    }
    return rule_measure(measure_type, m, f_x, f_a, n, table);
}

double search_threshold(std::uint8_t measure_type, double m_threshold) {
    // For 0.05 this gives about -3.0 with closed-form Fisher types, and -0.05 otherwise.
    return is_fisher_closed_form(measure_type) ? std::log(m_threshold) : -m_threshold;
}

}  // namespace tallowmere
