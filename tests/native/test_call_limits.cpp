// What a call may use and how it keeps in touch: each stage that would
// outgrow the memory budget refuses with MemoryShortfall naming the stage and
// the bytes it needed, a budget with room to spare changes nothing, a
// heartbeat sees the search's progress, and a heartbeat that throws stops
// the work.

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "lib/core.hpp"

using tallowmere::CallLimits;
using tallowmere::MemoryShortfall;
using tallowmere::MemoryStage;
using tallowmere::RuleSearchOptions;
using Items = std::vector<std::uint64_t>;

namespace {

// Dense random rows over items 0..k.
std::vector<Items> dense_rows(std::uint64_t k, std::uint64_t n_rows, unsigned seed) {
    std::mt19937_64 random(seed);
    std::vector<Items> rows(n_rows);
    for (Items& row : rows)
        for (std::uint64_t item = 0; item <= k; ++item)
            if (random() % 2 == 0) row.push_back(item);
    return rows;
}

// The shortfall a call raised, if any.
template <class Call>
std::optional<MemoryShortfall> shortfall_of(Call&& call) {
    try {
        call();
    } catch (const MemoryShortfall& shortfall) {
        return shortfall;
    }
    return std::nullopt;
}

using Search = std::vector<tallowmere::Rule> (*)(tallowmere::Transactions&&, const RuleSearchOptions&,
                                                 const CallLimits&, tallowmere::bnb::SearchStats*);

// Both rule searches refuse the same way.
const std::pair<const char*, Search> kSearches[] = {{"low-level", &tallowmere::find_rules},
                                                    {"exact", &tallowmere::find_rules_exact}};

}  // namespace

TEST_CASE(memory_budget_refusals_name_their_stage) {
    const std::vector<Items> rows = dense_rows(39, 300, 5);
    RuleSearchOptions options;
    options.k = 39;
    for (const auto& [name, find_rules] : kSearches) {
        CONTEXT(name);
        {
            CONTEXT("item columns");
            const auto shortfall = shortfall_of([&] { find_rules(fixtures::rows(rows), options, {1024}, nullptr); });
            CHECK(shortfall.has_value() && shortfall->stage() == MemoryStage::item_columns);
            // 40 dense columns, bitmaps of 5 words each, beside the rows
            // themselves.
            CHECK(shortfall.has_value() && shortfall->bytes_needed() > 40 * 5 * 8);
            CHECK(shortfall.has_value() && shortfall->bytes_available() == 1024);
        }
        {
            CONTEXT("roots");
            RuleSearchOptions every_item = options;
            every_item.k = std::uint64_t{1} << 40;
            every_item.min_fr = 0;
            const std::vector<Items> one_row = {{0, 1}};
            const auto shortfall =
                shortfall_of([&] { find_rules(fixtures::rows(one_row), every_item, {1 << 30}, nullptr); });
            CHECK(shortfall.has_value() && shortfall->stage() == MemoryStage::search_roots);
            CHECK(shortfall.has_value() && shortfall->count() == (std::uint64_t{1} << 40) + 1);
        }
        {
            CONTEXT("search");
            RuleSearchOptions everything = options;
            everything.l_max = 40;
            everything.m_threshold = std::numeric_limits<double>::quiet_NaN();
            // The exact search prunes by its q-th admitted rule; with a q
            // that never fills, nothing is pruned.
            if (find_rules == &tallowmere::find_rules_exact) everything.q = ~std::uint64_t{0};
            const auto shortfall =
                shortfall_of([&] { find_rules(fixtures::rows(rows), everything, {8 << 20}, nullptr); });
            CHECK(shortfall.has_value() && shortfall->stage() == MemoryStage::search);
            CHECK(shortfall.has_value() && shortfall->count() > 0 && shortfall->bytes_needed() > (8 << 20));
        }
    }
    {
        CONTEXT("tarone pairs");
        const auto shortfall =
            shortfall_of([&] { tallowmere::run_tarone(fixtures::rows(rows), 39, 0.05, CallLimits{64}); });
        CHECK(shortfall.has_value() && shortfall->stage() == MemoryStage::tarone_pairs);
    }
}

TEST_CASE(memory_budget_with_room_changes_nothing) {
    const std::vector<Items> rows = dense_rows(12, 200, 7);
    RuleSearchOptions options;
    options.k = 12;
    options.l_max = 4;
    for (const auto& [name, find_rules] : kSearches) {
        CONTEXT(name);
        const auto ample = find_rules(fixtures::rows(rows), options, {64 << 20}, nullptr);
        const auto unlimited = find_rules(fixtures::rows(rows), options, {}, nullptr);
        CHECK(!ample.empty());
        CHECK_EQ(ample.size(), unlimited.size());
        for (std::size_t i = 0; i < ample.size() && i < unlimited.size(); ++i) {
            CHECK_EQ(ample[i].antecedent, unlimited[i].antecedent);
            CHECK_EQ(ample[i].consequent, unlimited[i].consequent);
            CHECK_BITS(ample[i].measure_value, unlimited[i].measure_value);
        }
    }
}

TEST_CASE(heartbeat_sees_progress_and_can_stop_the_work) {
    const std::vector<Items> rows = dense_rows(15, 300, 9);
    RuleSearchOptions options;
    options.k = 15;
    options.l_max = 4;
    const auto expected = tallowmere::find_rules(fixtures::rows(rows), options);

    // A heartbeat that runs at every beat records the figures it sees.
    tallowmere::bnb::SearchProgress progress;
    std::vector<tallowmere::bnb::SearchProgress> seen;
    tallowmere::Heartbeat recorder([&] { seen.push_back(progress); }, std::chrono::nanoseconds(0));
    const auto watched =
        tallowmere::find_rules(fixtures::rows(rows), options, {~std::uint64_t{0}, &recorder, &progress});
    CHECK_EQ(watched.size(), expected.size());
    CHECK(seen.size() > 10);
    // Beats while the columns are built see no nodes yet; the search's see
    // the figures grow.
    for (std::size_t i = 1; i < seen.size(); ++i) {
        CHECK(seen[i].nodes_expanded >= seen[i - 1].nodes_expanded);
        CHECK(seen[i].kept >= seen[i - 1].kept);
        CHECK(!(seen[i].threshold > seen[i - 1].threshold));
    }
    if (!seen.empty()) {
        CHECK(seen.back().nodes_expanded > 10);
        CHECK(seen.back().kept <= watched.size());
    }

    // One that throws stops the search, the item columns and Tarone alike.
    int beats = 0;
    tallowmere::Heartbeat stopper(
        [&] {
            if (++beats == 3) throw tallowmere::WorkCancelled();
        },
        std::chrono::nanoseconds(0));
    CHECK_THROWS_AS(tallowmere::find_rules(fixtures::rows(rows), options, {~std::uint64_t{0}, &stopper}),
                    tallowmere::WorkCancelled);
    beats = 0;
    std::vector<Items> many(50000, Items{0, 1, 2});
    CHECK_THROWS_AS(tallowmere::run_tarone(fixtures::rows(many), 3, 0.05, {~std::uint64_t{0}, &stopper}),
                    tallowmere::WorkCancelled);
}
