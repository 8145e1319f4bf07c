// Rule measures, their best attainable values, and the threshold mapping.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/log_factorial_table.hpp"
#include "lib/rule_measures.hpp"

using tallowmere::best_attainable_measure;
using tallowmere::fisher_log_min_p;
using tallowmere::fisher_log_p;
using tallowmere::LogFactorialTable;
using tallowmere::rule_measure;
using tallowmere::search_threshold;

namespace {

// The statistics written out from their definitions, for bit-exact checks.
double chi_squared(std::uint64_t f_xa_u, std::uint64_t f_x_u, std::uint64_t f_a_u, std::uint64_t n_u) {
    // Chi-squared with the continuity correction of one half, negated so that smaller is better.
    // For overlap 4, margins 4 and 5 and n = 10: e = 2, v = 0.6 * 2 * 0.5 = 0.6, d = 2 - 0.5 =
    // 1.5, giving -(2.25 / 0.6) = -3.75.
    const double f_xa = static_cast<double>(f_xa_u), f_x = static_cast<double>(f_x_u);
    const double f_a = static_cast<double>(f_a_u), n = static_cast<double>(n_u);
    if (f_a == n || f_x == 0.0 || f_a == 0.0 || f_x == n) return -0.0;
    const double e = f_x * f_a / n;
    const double v = (1.0 - f_x / n) * e * (1.0 - f_a / n);
    if (v == 0.0) return -0.0;
    double d = std::fabs(f_xa - e) - 0.5;
    // Without the clamp a deviation below one half would square to a positive value: at f_xa = e =
    // 2 above, 0.25 / 0.6 instead of zero.
    if (d < 0.0) d = 0.0;
    return -(d * d / v);
}

double mutual_information(std::uint64_t f_xa, std::uint64_t f_x, std::uint64_t f_a, std::uint64_t n) {
    // Sums one term for each non-empty cell of the two-by-two table. The order of the operations
    // and of the four additions matters, because the result is compared bit for bit.
    const double dn = static_cast<double>(n), dx = static_cast<double>(f_x), da = static_cast<double>(f_a);
    const auto term = [&](std::uint64_t cell, double row_times_column) {
        const double c = static_cast<double>(cell);
        return std::log2((c * dn) / row_times_column) * (c / dn);
    };
    double sum = 0.0;
    // An empty cell has to be skipped, since log2(0) * 0 is NaN. This also covers zero margins,
    // whose cells are all empty, so no term divides by zero.
    if (f_xa != 0) sum = sum + term(f_xa, dx * da);
    if (f_x - f_xa > 0) sum = sum + term(f_x - f_xa, (dn - da) * dx);
    if (f_a - f_xa > 0) sum = sum + term(f_a - f_xa, (dn - dx) * da);
    // The unsigned arithmetic may wrap halfway and still end right: n = 10, f_x = 6, f_a = 5, f_xa
    // = 1 gives 4 - 5, which wraps, and adding 1 brings it back to 0.
    if ((n - f_x) - f_a + f_xa > 0) sum = sum + term((n - f_x) - f_a + f_xa, (dn - da) * (dn - dx));
    return -sum;
}

double leverage(std::uint64_t f_xa, std::uint64_t f_x, std::uint64_t f_a, std::uint64_t n) {
    // Observed minus expected share, negated: 4/10 - (4 * 5)/100 = 0.2 becomes -0.2. Unlike the
    // two statistics above it keeps the direction, so an overlap below expectation comes out
    // positive.
    const double dn = static_cast<double>(n);
    return -(static_cast<double>(f_xa) / dn - (static_cast<double>(f_x) * static_cast<double>(f_a)) / (dn * dn));
}

// The comparison alone accepts both zeros; the sign bit tells them apart.
bool is_negative_zero(double v) { return v == 0.0 && std::signbit(v); }

}  // namespace

TEST_CASE(measures_on_the_reference_table) {
    const LogFactorialTable table(10);
    // Expected values for margins 4 and 5 in 10 rows. Column p is the chance of an overlap at
    // least this large: 5/210 = 0.0238095 for 4, and (5 + 50)/210 = 0.261905 for 3.
    struct Row {
        std::uint64_t f_xa;
        double fisher, p, chi, mi, lev;
    };
    const Row rows[] = {
        {4, -3.737670, 0.0238095, -3.75, -0.609987, -0.2},
        {3, -1.339774, 0.261905, -0.416667, -0.124511, -0.1},
        {2, -0.303682, 0.738095, -0.0, -0.0, -0.0},
        {1, -0.024098, 0.976190, -0.416667, -0.124511, 0.1},
    };
    for (const Row& row : rows) {
        CONTEXT("f_xa = " + std::to_string(row.f_xa));
        const double fisher = rule_measure(1, row.f_xa, 4, 5, 10, table);
        CHECK_NEAR(fisher, row.fisher, 1e-6);
        CHECK_NEAR(std::exp(fisher), row.p, 1e-6);
        CHECK_NEAR(rule_measure(3, row.f_xa, 4, 5, 10, table), row.chi, 1e-6);
        CHECK_NEAR(rule_measure(4, row.f_xa, 4, 5, 10, table), row.mi, 1e-6);
        CHECK_NEAR(rule_measure(5, row.f_xa, 4, 5, 10, table), row.lev, 1e-12);
    }
    // At independence (f_xa = 2 = E) every statistic is a negated zero.
    CHECK(is_negative_zero(rule_measure(3, 2, 4, 5, 10, table)));
    CHECK(is_negative_zero(rule_measure(4, 2, 4, 5, 10, table)));
    CHECK(is_negative_zero(rule_measure(5, 2, 4, 5, 10, table)));

    // The best attainable value is the first row: the largest overlap, 4.
    for (std::uint8_t type : {1, 2, 3, 4, 5, 0, 6}) {
        CONTEXT("measure type " + std::to_string(type));
        CHECK_NEAR(best_attainable_measure(type, 4, 5, 10, table), rule_measure(type, 4, 4, 5, 10, table), 1e-12);
    }
    // Here the consequent is the smaller margin, so the best overlap is 3 and not f_x = 6:
    // ln(C(6,3) / C(20,3)) = ln(20/1140) = -4.043051.
    const LogFactorialTable twenty(20);
    CHECK_NEAR(best_attainable_measure(1, 6, 3, 20, twenty), -4.043051, 1e-6);
}

// Every count combination a search can produce, against the definitions.
TEST_CASE(measures_match_their_definitions_bit_for_bit) {
    std::mt19937_64 random(3);
    for (std::uint64_t n : {1ull, 2ull, 3ull, 7ull, 12ull, 61ull, 1000ull, 123457ull}) {
        const LogFactorialTable table(n);
        // Up to n = 12 every valid combination is enumerated; larger tables get 400 draws each,
        // the same in every run because the seed is fixed.
        const int draws = n <= 12 ? 0 : 400;
        std::vector<std::array<std::uint64_t, 3>> margins;  // f_x, f_a, f_xa
        if (draws == 0) {
            // The overlap cannot fall below f_x + f_a - n: with n = 12, margins 8 and 7 must share
            // at least 3 rows.
            for (std::uint64_t f_x = 0; f_x <= n; ++f_x)
                for (std::uint64_t f_a = 0; f_a <= n; ++f_a)
                    for (std::uint64_t f_xa = (f_x + f_a > n ? f_x + f_a - n : 0); f_xa <= std::min(f_x, f_a); ++f_xa)
                        margins.push_back({f_x, f_a, f_xa});
        }
        for (int draw = 0; draw < draws; ++draw) {
            const std::uint64_t f_x = random() % (n + 1), f_a = random() % (n + 1);
            const std::uint64_t lo = f_x + f_a > n ? f_x + f_a - n : 0, hi = std::min(f_x, f_a);
            // Draws lie at most 39 below the largest overlap, and the inner minimum keeps them
            // from passing the smallest one, which would also wrap the subtraction.
            const std::uint64_t f_xa = hi - std::min<std::uint64_t>(hi - lo, random() % 40);
            margins.push_back({f_x, f_a, f_xa});
        }
        for (const auto& [f_x, f_a, f_xa] : margins) {
            CONTEXT("n = " + std::to_string(n) + ", f_x = " + std::to_string(f_x) + ", f_a = " + std::to_string(f_a) +
                    ", f_xa = " + std::to_string(f_xa));
            // Types other than 3, 4 and 5, unknown numbers included, must all give this value.
            const double fisher = fisher_log_p(table, f_xa, f_x, f_a, n);
            for (std::uint8_t type : {1, 2, 0, 6, 99, 255})
                CHECK_BITS(rule_measure(type, f_xa, f_x, f_a, n, table), fisher);
            CHECK_BITS(rule_measure(3, f_xa, f_x, f_a, n, table), chi_squared(f_xa, f_x, f_a, n));
            CHECK_BITS(rule_measure(4, f_xa, f_x, f_a, n, table), mutual_information(f_xa, f_x, f_a, n));
            CHECK_BITS(rule_measure(5, f_xa, f_x, f_a, n, table), leverage(f_xa, f_x, f_a, n));

            // Bounds: the closed form for types 1 and 2, the general tail at
            // the largest overlap for the other Fisher types, and the
            // statistics at the largest overlap.
            const std::uint64_t m = std::min(f_x, f_a);
            CHECK_BITS(best_attainable_measure(1, f_x, f_a, n, table), fisher_log_min_p(table, f_x, f_a, n));
            CHECK_BITS(best_attainable_measure(2, f_x, f_a, n, table), fisher_log_min_p(table, f_x, f_a, n));
            for (std::uint8_t type : {0, 6, 255})
                CHECK_BITS(best_attainable_measure(type, f_x, f_a, n, table), fisher_log_p(table, m, f_x, f_a, n));
            CHECK_BITS(best_attainable_measure(3, f_x, f_a, n, table), chi_squared(m, f_x, f_a, n));
            CHECK_BITS(best_attainable_measure(4, f_x, f_a, n, table), mutual_information(m, f_x, f_a, n));
            CHECK_BITS(best_attainable_measure(5, f_x, f_a, n, table), leverage(m, f_x, f_a, n));
        }
    }
}

TEST_CASE(measures_degenerate_margins) {
    const LogFactorialTable table(10);
    // An antecedent held nowhere: nothing to gain under any measure.
    for (std::uint64_t f_a : {0, 3, 10}) {
        CONTEXT("f_a = " + std::to_string(f_a));
        // The Fisher types give a positive zero, ln 1, where the other measures give a negated
        // one, hence the two kinds of check.
        CHECK_BITS(best_attainable_measure(1, 0, f_a, 10, table), 0.0);
        CHECK_BITS(best_attainable_measure(0, 0, f_a, 10, table), 0.0);
        for (std::uint8_t type : {3, 4, 5}) CHECK(is_negative_zero(best_attainable_measure(type, 0, f_a, 10, table)));
    }
    // A consequent present everywhere or nowhere has no chi-squared signal.
    for (std::uint64_t f_x : {1, 4, 9}) {
        // With f_a = n the overlap is forced to f_x, and with f_a = 0 it is forced to 0, so these
        // are the only overlaps possible.
        CHECK(is_negative_zero(rule_measure(3, f_x, f_x, 10, 10, table)));
        CHECK(is_negative_zero(rule_measure(3, 0, f_x, 0, 10, table)));
    }
}

TEST_CASE(search_threshold_mapping) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Types 1 and 2 take the logarithm of the threshold, so its edge cases carry over: 0 becomes
    // minus infinity, 1 becomes positive zero, and a negative number becomes NaN.
    CHECK_BITS(search_threshold(1, 0.05), std::log(0.05));
    CHECK_NEAR(search_threshold(1, 0.05), -2.995732, 1e-6);
    CHECK_BITS(search_threshold(2, 0.5), std::log(0.5));
    CHECK_BITS(search_threshold(1, 0.0), -inf);
    CHECK_BITS(search_threshold(1, 1.0), 0.0);
    CHECK(std::isnan(search_threshold(1, -0.5)));
    CHECK(std::isnan(search_threshold(2, nan)));
    CHECK_BITS(search_threshold(3, 3.84), -3.84);
    // The other types only negate it. That includes 0, 6 and 255, although their measure is a log
    // p-value: 0.05 becomes -0.05, which admits p up to about 0.951 and not 0.05.
    for (std::uint8_t type : {0, 3, 4, 5, 6, 255}) {
        CONTEXT("measure type " + std::to_string(type));
        CHECK_BITS(search_threshold(type, 0.05), -0.05);
        CHECK_BITS(search_threshold(type, 0.0), -0.0);
        CHECK(std::isnan(search_threshold(type, nan)));
    }
}
