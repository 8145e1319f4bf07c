// Tarone's effective number of tests over all item pairs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/core.hpp"
#include "lib/log_factorial_table.hpp"

using tallowmere::effective_tests;
using tallowmere::fisher_log_min_p;
using tallowmere::LogFactorialTable;
using tallowmere::MERGE_TOLERANCE;
using tallowmere::run_tarone;
using tallowmere::SpectrumEntry;
using tallowmere::TaroneOutcome;
using tallowmere::TaroneSpectrum;
using Items = std::vector<std::uint64_t>;
using Data = std::vector<Items>;

namespace {

// Both values serve only as alpha arguments in the degenerate alpha test.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Here k is the highest item index, not a count: k = 3 gives items 0 to 3, hence four items and
// six pairs. An empty alpha asks for the spectrum alone.
TaroneOutcome tarone(const Data& data, std::uint64_t k, std::optional<double> alpha) {
    return run_tarone(fixtures::rows(data), k, alpha);
}

// Keeps the order of the spectrum, so comparing the result with a list checks the sorting by
// log_min_p as well as the grouping.
std::vector<std::uint64_t> counts(const TaroneSpectrum& spectrum) {
    std::vector<std::uint64_t> out;
    for (const SpectrumEntry& entry : spectrum) out.push_back(entry.pair_count);
    return out;
}

// Item j in rows j .. j + 4 (mod 10): ten items of support 5.
Data cyclic_rows() {
    // Items are pushed in increasing j, so each row comes out sorted and without duplicates; row 0
    // holds 0, 6, 7, 8, 9.
    Data data(10);
    for (std::uint64_t j = 0; j < 10; ++j)
        for (std::uint64_t r = 0; r < 5; ++r) data[(j + r) % 10].push_back(j);
    return data;
}

}  // namespace

// One item forms no pair, so the spectrum is empty, yet m_eff is still 1 and the threshold is
// alpha undivided. The empty third row counts as a transaction.
TEST_CASE(tarone_single_item) {
    const TaroneOutcome out = tarone({{0}, {0}, {}}, 0, 0.05);
    CHECK_EQ(out.n_items, 1u);
    CHECK_EQ(out.n_transactions, 3u);
    CHECK_EQ(out.n_hypotheses, 0u);
    CHECK(out.spectrum.empty());
    CHECK(out.m_eff == std::optional<std::uint64_t>(1));
    CHECK(out.threshold.has_value() && harness::same_bits(*out.threshold, 0.05));
}

// With no rows every support is 0, so all six pairs share the minimum p-value 1, whose log is 0,
// and fall into one entry.
TEST_CASE(tarone_without_rows) {
    const TaroneOutcome out = tarone({}, 3, 0.05);
    CHECK_EQ(out.n_transactions, 0u);
    CHECK_EQ(out.n_items, 4u);
    CHECK_EQ(out.n_hypotheses, 6u);
    CHECK_EQ(out.spectrum.size(), 1u);
    if (!out.spectrum.empty()) {
        CHECK_BITS(out.spectrum[0].log_min_p, 0.0);
        CHECK_EQ(out.spectrum[0].pair_count, 6u);
    }
    CHECK(out.m_eff == std::optional<std::uint64_t>(1));
    CHECK(out.threshold == std::optional<double>(0.05));
    // With alpha 1 the tolerance lets min_p = 1 count at m = 1.
    const TaroneOutcome one = tarone({}, 3, 1.0);
    // At m = 1 all six pairs count, which is more than 1. At m = 2 the cutoff drops to log(0.5),
    // no pair reaches it, and 2 is the smallest m that holds.
    CHECK(one.m_eff == std::optional<std::uint64_t>(2));
    CHECK(one.threshold == std::optional<double>(0.5));
}

TEST_CASE(tarone_small_example) {
    // The supports are 2, 3 and 0 among four rows. Pair (0, 1) has the minimum C(3, 2)/C(4, 2) =
    // 3/6; the two pairs with item 2 have 1.
    const Data data = {{0, 1}, {0, 1}, {1}, {}};
    const LogFactorialTable table(4);
    const TaroneOutcome out = tarone(data, 2, 0.05);
    CHECK_EQ(out.n_hypotheses, 3u);
    CHECK_EQ(counts(out.spectrum), (std::vector<std::uint64_t>{1, 2}));
    if (out.spectrum.size() == 2) {
        CHECK_BITS(out.spectrum[0].log_min_p, fisher_log_min_p(table, 2, 3, 4));
        CHECK_NEAR(std::exp(out.spectrum[0].log_min_p), 0.5, 1e-12);
        // Pairs with an item held nowhere can never be significant.
        CHECK_BITS(out.spectrum[1].log_min_p, 0.0);
    }
    CHECK(out.m_eff == std::optional<std::uint64_t>(1));
    CHECK(out.threshold == std::optional<double>(0.05));
    const TaroneOutcome one = tarone(data, 2, 1.0);
    // At m = 1 all three pairs count; at m = 2 only the pair at 0.5 can, and 1 <= 2.
    CHECK(one.m_eff == std::optional<std::uint64_t>(2));
    CHECK(one.threshold == std::optional<double>(0.5));

    // Without alpha the spectrum is still built in full, but m_eff and the threshold stay empty.
    const TaroneOutcome none = tarone(data, 2, std::nullopt);
    CHECK(!none.alpha.has_value());
    CHECK(!none.m_eff.has_value());
    CHECK(!none.threshold.has_value());
    CHECK_EQ(none.n_hypotheses, 3u);
    CHECK_EQ(counts(none.spectrum), (std::vector<std::uint64_t>{1, 2}));
}

TEST_CASE(tarone_one_support_group) {
    const LogFactorialTable table(10);
    const TaroneOutcome out = tarone(cyclic_rows(), 9, 0.05);
    CHECK_EQ(out.n_hypotheses, 45u);
    CHECK_EQ(counts(out.spectrum), (std::vector<std::uint64_t>{45}));
    if (!out.spectrum.empty()) {
        // Every item has support 5 in ten rows, so all 45 pairs share the minimum 1/C(10, 5) =
        // 1/252.
        CHECK_BITS(out.spectrum[0].log_min_p, fisher_log_min_p(table, 5, 5, 10));
        CHECK_NEAR(std::exp(out.spectrum[0].log_min_p), 1.0 / 252.0, 1e-15);
    }
    // 0.05 / 12 >= 1/252 > 0.05 / 13.
    CHECK(out.m_eff == std::optional<std::uint64_t>(13));
    CHECK(out.threshold.has_value() && harness::same_bits(*out.threshold, 0.05 / 13.0));

    // Two more items, held nowhere.
    const TaroneOutcome wider = tarone(cyclic_rows(), 11, 0.05);
    CHECK_EQ(wider.n_items, 12u);
    CHECK_EQ(wider.n_hypotheses, 66u);
    // The 21 extra pairs are the 10 * 2 that join an old item to a new one, plus the pair of new
    // items. Their log minimum of 0 sorts them last, and they leave m_eff at 13.
    CHECK_EQ(counts(wider.spectrum), (std::vector<std::uint64_t>{45, 21}));
    if (wider.spectrum.size() == 2) CHECK_BITS(wider.spectrum[1].log_min_p, 0.0);
    CHECK(wider.m_eff == std::optional<std::uint64_t>(13));
}

TEST_CASE(tarone_no_pair_reaches_alpha) {
    // Supports 2 and 2 in four rows give 1/C(4, 2) = 1/6, above alpha. The three items below have
    // support 2 in five rows, giving 1/10 for each pair, also above alpha, so no pair counts even
    // at m = 1.
    const TaroneOutcome out = tarone({{0, 1}, {0}, {1}, {}}, 1, 0.01);
    CHECK_EQ(out.n_hypotheses, 1u);
    CHECK(out.m_eff == std::optional<std::uint64_t>(1));
    const TaroneOutcome three = tarone({{0, 1, 2}, {0}, {1}, {2}, {}}, 2, 0.01);
    CHECK_EQ(three.n_hypotheses, 3u);
    CHECK(three.m_eff == std::optional<std::uint64_t>(1));
    CHECK(three.threshold == std::optional<double>(0.01));
}

// Supports 1, 2 and 4 among seven rows: C(2, 1)/C(7, 1) and C(4, 2)/C(7, 2)
// are both 2/7, reached through different table reads.
TEST_CASE(tarone_merges_equal_minima) {
    const Data data = {{0, 1, 2}, {1, 2}, {2}, {2}, {}, {}, {}};
    const LogFactorialTable table(7);
    const double a = fisher_log_min_p(table, 1, 2, 7);
    const double b = fisher_log_min_p(table, 2, 4, 7);
    // The premise of the test: the two values must lie within the tolerance, or the merged count
    // of 2 below could not be expected.
    CHECK(std::fabs(a - b) < MERGE_TOLERANCE);
    const TaroneOutcome out = tarone(data, 2, std::nullopt);
    CHECK_EQ(counts(out.spectrum), (std::vector<std::uint64_t>{2, 1}));
    if (out.spectrum.size() == 2) {
        // A merged entry keeps the smaller of its values, whichever pair it came from.
        CHECK_BITS(out.spectrum[0].log_min_p, std::min(a, b));
        CHECK_BITS(out.spectrum[1].log_min_p, fisher_log_min_p(table, 1, 4, 7));
    }
}

TEST_CASE(tarone_degenerate_alpha_and_item_range) {
    const Data data = cyclic_rows();
    // The log of these alphas is minus infinity or NaN, and no finite log_min_p compares <= to
    // either, so no pair counts and m_eff stays 1. The checks compare bits because NaN is not
    // equal to itself.
    for (double alpha : {0.0, -0.5, kNaN}) {
        CONTEXT("alpha " + harness::show(alpha));
        const TaroneOutcome out = tarone(data, 9, alpha);
        CHECK(out.m_eff == std::optional<std::uint64_t>(1));
        CHECK(out.threshold.has_value() && harness::same_bits(*out.threshold, alpha));
        CHECK(out.alpha.has_value() && harness::same_bits(*out.alpha, alpha));
    }
    // An infinite cutoff admits all 45 pairs at every m, so m climbs to the number of hypotheses
    // and ends there.
    const TaroneOutcome infinite = tarone(data, 9, kInfinity);
    CHECK(infinite.m_eff == std::optional<std::uint64_t>(45));
    CHECK(infinite.threshold == std::optional<double>(kInfinity));

    // k = 2**64 - 1 wraps to no items at all.
    const TaroneOutcome wrapped = tarone(data, ~std::uint64_t{0}, 0.05);
    CHECK_EQ(wrapped.n_items, 0u);
    CHECK_EQ(wrapped.n_hypotheses, 0u);
    CHECK(wrapped.spectrum.empty());
    // Even with no hypotheses m_eff is 1, not 0, so alpha can be divided by it.
    CHECK(wrapped.m_eff == std::optional<std::uint64_t>(1));
}

// Feeds handmade spectra straight to effective_tests. The last one is out of order on purpose: its
// -1.0 entry lies above log(0.05), so the scan ends with 3 pairs, whereas counting past it would
// reach 53.
TEST_CASE(effective_tests_tolerance) {
    const double alpha = 0.05;
    // Half a tolerance step above log(alpha) still counts, so two pairs exceed m = 1 and the
    // answer is 2; 2e-12 above it is too far.
    CHECK_EQ(effective_tests({{std::log(alpha) + 0.5e-12, 2}}, 2, alpha), 2u);
    CHECK_EQ(effective_tests({{std::log(alpha) + 2e-12, 2}}, 2, alpha), 1u);
    // One hypothesis or none: always 1.
    CHECK_EQ(effective_tests({{-100.0, 1}}, 1, alpha), 1u);
    CHECK_EQ(effective_tests({}, 0, alpha), 1u);
    // The scan stops at the first entry above the cutoff.
    CHECK_EQ(effective_tests({{-100.0, 3}, {-1.0, 5}, {-100.0, 50}}, 58, alpha), 3u);
}

// Every pair's minimum computed one by one, sorted and merged, must give the
// grouped spectrum exactly; m_eff must be the smallest m that qualifies.
TEST_CASE(tarone_matches_all_pairs_on_random_data) {
    // The fixed seed and the plain remainders, instead of library distributions, make the trials
    // the same on every run.
    std::mt19937_64 random(17);
    for (int trial = 0; trial < 200; ++trial) {
        const std::uint64_t k = random() % 12;
        const std::uint64_t n_rows = random() % 30;
        Data data(n_rows);
        // Few distinct supports, so that groups hold several items.
        const std::uint64_t density = 1 + random() % 3;
        // Items run to k + 1, one past the valid range, to check that out-of-range items are
        // ignored. Items 0, 4 and 8, when in reach, go into every row and so have full support.
        for (Items& row : data)
            for (std::uint64_t item = 0; item <= k + 1; ++item)
                if (random() % (density + 1) == 0 || item % 4 == 0) row.push_back(item);
        CONTEXT("trial " + std::to_string(trial) + ": k " + std::to_string(k) + ", rows " + std::to_string(n_rows));

        std::vector<std::uint64_t> supports(k + 1, 0);
        for (const Items& row : data)
            for (std::uint64_t item : row)
                if (item <= k) ++supports[item];
        const LogFactorialTable table(n_rows);
        std::vector<double> values;
        for (std::uint64_t i = 0; i <= k; ++i)
            for (std::uint64_t j = i + 1; j <= k; ++j)
                values.push_back(fisher_log_min_p(table, supports[i], supports[j], n_rows));
        // The merge below looks only at the last entry, so equal minima must be neighbours.
        std::sort(values.begin(), values.end());
        TaroneSpectrum expected;
        for (double v : values) {
            // Each value is compared with the first, smallest value of the entry, not with the one
            // before it, so a chain of close values cannot stretch an entry beyond the tolerance.
            if (!expected.empty() && std::fabs(v - expected.back().log_min_p) < MERGE_TOLERANCE) {
                ++expected.back().pair_count;
            } else {
                expected.push_back({v, 1});
            }
        }

        for (double alpha : {0.05, 0.5, 1.0, 1e-3}) {
            const TaroneOutcome out = tarone(data, k, alpha);
            CHECK_EQ(out.n_items, k + 1);
            CHECK_EQ(out.n_transactions, n_rows);
            CHECK_EQ(out.n_hypotheses, (k + 1) * k / 2);
            CHECK_EQ(out.spectrum.size(), expected.size());
            // Bounded by the shorter spectrum, so a size mismatch is reported above without
            // reading past the end.
            for (std::size_t e = 0; e < std::min(out.spectrum.size(), expected.size()); ++e) {
                CHECK_BITS(out.spectrum[e].log_min_p, expected[e].log_min_p);
                CHECK_EQ(out.spectrum[e].pair_count, expected[e].pair_count);
            }
            const std::uint64_t hypotheses = values.size();
            std::uint64_t m = 1;
            if (hypotheses > 1) {
                // Tries each m upwards and stops at the first where at most m pairs can reach
                // alpha / m. The number of hypotheses needs no test, since the count cannot exceed
                // it.
                for (m = 1; m < hypotheses; ++m) {
                    const double cutoff = (std::log(alpha) - std::log(static_cast<double>(m))) + MERGE_TOLERANCE;
                    std::uint64_t count = 0;
                    // Goes through the whole spectrum without an early stop, which makes it an
                    // independent check on the scan in effective_tests.
                    for (const SpectrumEntry& entry : expected)
                        if (entry.log_min_p <= cutoff) count += entry.pair_count;
                    if (count <= m) break;
                }
            }
            CONTEXT("alpha " + harness::show(alpha));
            CHECK(out.m_eff == std::optional<std::uint64_t>(m));
            CHECK(out.threshold.has_value() && harness::same_bits(*out.threshold, alpha / static_cast<double>(m)));
        }
    }
}
