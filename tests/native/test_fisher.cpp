// The log-factorial table and Fisher's exact test on it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/log_factorial_table.hpp"
#include "util/internal_error.hpp"

using tallowmere::fisher_log_min_p;
using tallowmere::fisher_log_p;
using tallowmere::fisher_log_p_reference;
using tallowmere::InternalError;
using tallowmere::log_binomial;
using tallowmere::LogFactorialTable;

namespace {

constexpr double kMinusInfinity = -std::numeric_limits<double>::infinity();

// The table as a running sum of ln j, written out independently.
std::vector<double> running_sum_table(std::uint64_t n) {
    std::vector<double> table{0.0};
    double sum = 0.0;
    for (std::uint64_t j = 1; j <= n; ++j) {
        sum = sum + std::log(static_cast<double>(j));
        table.push_back(sum);
    }
    return table;
}

double binomial_from(const std::vector<double>& t, std::uint64_t a, std::uint64_t b) { return t[a] - t[b] - t[a - b]; }

// The upper tail as defined: every term stored, the running maximum replaced
// only by a strictly larger term, exp(term - max) summed in increasing j.
double tail_by_definition(const std::vector<double>& t, std::uint64_t x, std::uint64_t m1, std::uint64_t m2,
                          std::uint64_t n) {
    const double total = binomial_from(t, n, m1);
    const std::uint64_t hi = std::min(m1, m2);
    std::vector<double> terms;
    double max_term = kMinusInfinity;
    for (std::uint64_t j = x; j <= hi; ++j) {
        const double rest = (m1 - j <= n - m2) ? binomial_from(t, n - m2, m1 - j) : kMinusInfinity;
        const double term = binomial_from(t, m2, j) + rest - total;
        terms.push_back(term);
        if (term > max_term) max_term = term;
    }
    double sum = 0.0;
    for (double term : terms) sum = sum + std::exp(term - max_term);
    return max_term + std::log(sum);
}

}  // namespace

TEST_CASE(log_factorial_table_values) {
    const LogFactorialTable empty(0);
    CHECK_EQ(empty.n(), 0u);
    CHECK_BITS(empty.at(0), 0.0);
    CHECK_THROWS_AS(empty.at(1), InternalError);

    const LogFactorialTable table(10);
    const double rounded[] = {0.0,           0.0,           0.693147180560, 1.79175946923, 3.17805383035, 4.78749174278,
                              6.57925121201, 8.52516136107, 10.6046029027,  12.8018274801, 15.1044125731};
    const std::vector<double> sum = running_sum_table(10);
    for (std::uint64_t j = 0; j <= 10; ++j) {
        CONTEXT("j = " + std::to_string(j));
        CHECK_NEAR(table.at(j), rounded[j], 1e-11 * std::max(1.0, rounded[j]));
        CHECK_BITS(table.at(j), sum[j]);
    }
    CHECK_BITS(table.at(1), 0.0);
    CHECK_THROWS_AS(table.at(11), InternalError);

    // A long running sum carries its own rounding; a closed form would not
    // reproduce it bit for bit.
    const std::uint64_t big = 200000;
    const LogFactorialTable large(big);
    const std::vector<double> large_sum = running_sum_table(big);
    bool all_same = true;
    for (std::uint64_t j = 0; j <= big; ++j) all_same = all_same && harness::same_bits(large.at(j), large_sum[j]);
    CHECK(all_same);
}

TEST_CASE(log_binomial_reads_three_entries) {
    const LogFactorialTable table(30);
    const std::vector<double> t = running_sum_table(30);
    for (std::uint64_t a = 0; a <= 30; ++a)
        for (std::uint64_t b = 0; b <= a; ++b) CHECK_BITS(log_binomial(table, a, b), binomial_from(t, a, b));
    CHECK_NEAR(log_binomial(table, 10, 3), std::log(120.0), 1e-12);
    CHECK_THROWS_AS(log_binomial(table, 31, 1), InternalError);
}

TEST_CASE(fisher_small_tables) {
    const LogFactorialTable four(4);
    CHECK_NEAR(fisher_log_min_p(four, 2, 2, 4), std::log(1.0 / 6.0), 1e-12);
    CHECK_NEAR(fisher_log_p(four, 2, 2, 2, 4), std::log(1.0 / 6.0), 1e-12);
    CHECK_NEAR(fisher_log_p(four, 1, 2, 2, 4), std::log(5.0 / 6.0), 1e-12);
    // The whole distribution: 0 up to a few units in the last place, unclamped.
    const double whole = fisher_log_p(four, 0, 2, 2, 4);
    CHECK(std::fabs(whole) <= 8 * std::numeric_limits<double>::epsilon());

    const LogFactorialTable ten(10);
    CHECK_NEAR(fisher_log_min_p(ten, 3, 5, 10), std::log(1.0 / 12.0), 1e-12);
    CHECK_BITS(fisher_log_min_p(ten, 5, 3, 10), fisher_log_min_p(ten, 3, 5, 10));
    CHECK_NEAR(fisher_log_p(ten, 2, 3, 5, 10), std::log(0.5), 1e-12);
    CHECK_NEAR(fisher_log_p(ten, 2, 5, 3, 10), std::log(0.5), 1e-12);
}

TEST_CASE(fisher_min_p_is_zero_for_degenerate_margins) {
    const LogFactorialTable table(12);
    for (std::uint64_t other = 0; other <= 12; ++other) {
        CONTEXT("other margin " + std::to_string(other));
        CHECK_BITS(fisher_log_min_p(table, 0, other, 12), 0.0);
        CHECK_BITS(fisher_log_min_p(table, other, 0, 12), 0.0);
        CHECK_BITS(fisher_log_min_p(table, 12, other, 12), 0.0);
        CHECK_BITS(fisher_log_min_p(table, other, 12, 12), 0.0);
    }
    const LogFactorialTable empty(0);
    CHECK_BITS(fisher_log_min_p(empty, 0, 0, 0), 0.0);
    CHECK_BITS(fisher_log_p(empty, 0, 0, 0, 0), 0.0);
}

TEST_CASE(fisher_impossible_low_terms_add_nothing) {
    // n = 10, m1 = 7, m2 = 6: at least 3 transactions hold both sides.
    const LogFactorialTable table(10);
    for (std::uint64_t x = 0; x <= 3; ++x) {
        CONTEXT("x = " + std::to_string(x));
        CHECK_BITS(fisher_log_p(table, x, 7, 6, 10), fisher_log_p(table, 3, 7, 6, 10));
        CHECK_BITS(fisher_log_p(table, x, 6, 7, 10), fisher_log_p(table, 3, 6, 7, 10));
    }
    CHECK(fisher_log_p(table, 4, 7, 6, 10) < fisher_log_p(table, 3, 7, 6, 10));
}

TEST_CASE(fisher_counts_beyond_the_table_are_internal_errors) {
    const LogFactorialTable table(10);
    CHECK_THROWS_AS(fisher_log_p(table, 1, 3, 3, 11), InternalError);
    CHECK_THROWS_AS(fisher_log_p(table, 0, 11, 3, 11), InternalError);
    CHECK_THROWS_AS(fisher_log_min_p(table, 3, 3, 11), InternalError);
    CHECK_THROWS_AS(fisher_log_min_p(table, 11, 3, 10), InternalError);
}

// The tail may stop summing once further terms cannot change the sum; the
// result must still be the full definition's, to the last bit, for small and
// very large totals and for starting points on both sides of the mode. Its
// first and its largest term are floors of it.
TEST_CASE(fisher_tail_is_bit_identical_to_full_sum) {
    std::mt19937_64 random(7);
    std::uint64_t checked = 0;
    for (std::uint64_t n : {1ull, 2ull, 5ull, 10ull, 37ull, 100ull, 1000ull, 20000ull, 100000ull, 1000000ull}) {
        const LogFactorialTable table(n);
        const std::vector<double> t = running_sum_table(n);
        const auto check_case = [&](std::uint64_t x, std::uint64_t m1, std::uint64_t m2) {
            CONTEXT("n = " + std::to_string(n) + ", x = " + std::to_string(x) + ", m1 = " + std::to_string(m1) +
                    ", m2 = " + std::to_string(m2));
            const double expected = tail_by_definition(t, x, m1, m2, n);
            CHECK_BITS(fisher_log_p(table, x, m1, m2, n), expected);
            CHECK_BITS(fisher_log_p_reference(table, x, m1, m2, n), expected);
            // The search turns rules away on the largest term alone, before
            // summing: it must never lie above the tail's value.
            CHECK(tallowmere::fisher_first_term(table, x, m1, m2, n) <= expected);
            CHECK(tallowmere::fisher_tail_peak(table, x, m1, m2, n).max_term <= expected);
            ++checked;
        };
        // Long tails cost time for large n: fewer random draws there.
        const int draws = n >= 100000 ? 12 : 150;
        for (int draw = 0; draw < draws; ++draw) {
            std::uint64_t m1 = random() % (n + 1);
            std::uint64_t m2 = random() % (n + 1);
            if (draw % 3 == 0) {  // small margins, steep tails
                m1 = std::min<std::uint64_t>(n, random() % 200);
                m2 = random() % (n + 1);
            }
            const std::uint64_t hi = std::min(m1, m2);
            const double mean = static_cast<double>(m1) * static_cast<double>(m2) / static_cast<double>(n);
            const double spread = std::sqrt(
                std::max(1.0, mean * (1.0 - static_cast<double>(m1) / n) * (1.0 - static_cast<double>(m2) / n)));
            // Below the mode, at it, and above it by growing margins.
            for (double offset : {-50.0, -8.0, -3.0, -1.0, 0.0, 1.0, 3.0, 8.0, 20.0, 60.0}) {
                const double target = std::round(mean + offset * spread);
                const std::uint64_t x =
                    target <= 0.0 ? 0 : std::min<std::uint64_t>(hi, static_cast<std::uint64_t>(target));
                check_case(x, m1, m2);
            }
            check_case(0, m1, m2);
            check_case(hi, m1, m2);
        }
    }
    CHECK(checked > 1000);
}

TEST_CASE(fisher_min_p_matches_the_single_term_tail) {
    std::mt19937_64 random(11);
    for (std::uint64_t n : {1ull, 8ull, 50ull, 5000ull}) {
        const LogFactorialTable table(n);
        for (int draw = 0; draw < 300; ++draw) {
            const std::uint64_t m1 = random() % (n + 1);
            const std::uint64_t m2 = random() % (n + 1);
            CONTEXT("n = " + std::to_string(n) + ", m1 = " + std::to_string(m1) + ", m2 = " + std::to_string(m2));
            const double closed = fisher_log_min_p(table, m1, m2, n);
            CHECK_BITS(closed, fisher_log_min_p(table, m2, m1, n));
            CHECK_NEAR(closed, fisher_log_p(table, std::min(m1, m2), m1, m2, n), 1e-9 * std::max(1.0, -closed));
            CHECK(closed <= 0.0);
        }
    }
}
