// The vertical bit columns and support counting.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/bit_ops.hpp"
#include "lib/item_columns.hpp"
#include "lib/item_supports.hpp"
#include "util/internal_error.hpp"

using tallowmere::InternalError;
using tallowmere::ItemColumns;
using Items = std::vector<std::uint64_t>;

namespace {

bool bit(const ItemColumns& columns, std::uint64_t item, std::uint64_t t) {
    return (columns.column(item)[t / 64] >> (t % 64)) & 1;
}

Items set_bits(const ItemColumns& columns, std::uint64_t item) {
    Items out;
    for (std::uint64_t t = 0; t < columns.n_transactions(); ++t)
        if (bit(columns, item, t)) out.push_back(t);
    return out;
}

// Transactions holding every item of `itemset`, counted row by row.
std::uint64_t naive_support(const std::vector<Items>& data, const Items& itemset) {
    std::uint64_t count = 0;
    for (const Items& row : data) {
        bool all = true;
        for (std::uint64_t item : itemset) all = all && std::find(row.begin(), row.end(), item) != row.end();
        count += all;
    }
    return count;
}

}  // namespace

TEST_CASE(item_columns_small_example) {
    const ItemColumns columns = ItemColumns::build(fixtures::rows({{0, 2}, {2}, {}, {0, 1, 2, 7}}), 3);
    CHECK_EQ(columns.n_transactions(), 4u);
    CHECK_EQ(columns.n_items(), 3u);
    CHECK_EQ(set_bits(columns, 0), (Items{0, 3}));
    CHECK_EQ(set_bits(columns, 1), (Items{3}));
    CHECK_EQ(set_bits(columns, 2), (Items{0, 1, 3}));
    CHECK_EQ(columns.support(0), 2u);
    CHECK_EQ(columns.support(1), 1u);
    CHECK_EQ(columns.support(2), 3u);
    CHECK_EQ(columns.itemset_support(Items{0, 2}), 2u);
    CHECK_EQ(columns.itemset_support(Items{1, 0}), 1u);
    CHECK_EQ(columns.itemset_support(Items{}), 4u);
    // Repeats and order do not matter, also past two items.
    CHECK_EQ(columns.itemset_support(Items{2, 0, 2, 0}), 2u);
    CHECK_EQ(columns.itemset_support(Items{2, 1, 0}), 1u);
    // The index above k left no trace.
    CHECK_EQ(columns.present_items().size(), 3u);
}

TEST_CASE(item_columns_repeats_empty_rows_and_absent_items) {
    const ItemColumns columns = ItemColumns::build(fixtures::rows({{2, 2}, {}, {2, 5, 2}, {}}), 6);
    CHECK_EQ(columns.n_transactions(), 4u);
    CHECK_EQ(columns.support(2), 2u);
    CHECK_EQ(columns.support(5), 1u);
    // Items 0, 1, 3, 4 occur nowhere: all-zero columns, support 0, and any
    // itemset containing one of them has support 0.
    for (std::uint64_t item : {0, 1, 3, 4}) {
        CONTEXT("item " + std::to_string(item));
        CHECK_EQ(columns.support(item), 0u);
        CHECK(set_bits(columns, item).empty());
        CHECK_EQ(columns.itemset_support(Items{item}), 0u);
        CHECK_EQ(columns.itemset_support(Items{2, item}), 0u);
        CHECK_EQ(columns.itemset_support(Items{item, 2, 5}), 0u);
    }
    CHECK_EQ(columns.itemset_support(Items{2, 5}), 1u);
    CHECK_EQ(columns.itemset_support(Items{}), 4u);
}

TEST_CASE(item_columns_empty_data) {
    const ItemColumns columns = ItemColumns::build(fixtures::rows({}), 3);
    CHECK_EQ(columns.n_transactions(), 0u);
    CHECK_EQ(columns.n_items(), 3u);
    for (std::uint64_t item = 0; item < 3; ++item) CHECK_EQ(columns.support(item), 0u);
    CHECK_EQ(columns.itemset_support(Items{}), 0u);
    CHECK_EQ(columns.itemset_support(Items{0, 1, 2}), 0u);
}

TEST_CASE(item_columns_zero_items_skip_every_index) {
    // k = 2**64 - 1 wraps to zero items.
    const ItemColumns columns = ItemColumns::build(fixtures::rows({{0, 1}, {0}}), 0);
    CHECK_EQ(columns.n_items(), 0u);
    CHECK_EQ(columns.n_transactions(), 2u);
    CHECK(columns.present_items().empty());
    CHECK_EQ(columns.itemset_support(Items{}), 2u);
    CHECK_THROWS_AS(columns.itemset_support(Items{0}), InternalError);
}

TEST_CASE(item_columns_out_of_range_item_is_internal_error) {
    const ItemColumns columns = ItemColumns::build(fixtures::rows({{0, 1}, {1, 2}}), 3);
    for (const Items& itemset :
         {Items{3}, Items{0, 3}, Items{3, 0}, Items{0, 1, 3}, Items{0, 1, 2, 1000}, Items{~std::uint64_t{0}}}) {
        CONTEXT("itemset " + harness::show(itemset));
        CHECK_THROWS_AS(columns.itemset_support(itemset), InternalError);
    }
    CHECK_THROWS_AS(columns.support(3), InternalError);
    CHECK_THROWS_AS(columns.column(3), InternalError);
}

// Counts must be exact at and around word boundaries: bits beyond
// n_transactions never count, and every row's bit lands in the right word.
TEST_CASE(item_columns_match_row_counts_at_word_boundaries) {
    std::mt19937_64 random(20240611);
    for (std::uint64_t n_rows : {1, 63, 64, 65, 127, 128, 129, 200, 1000}) {
        CONTEXT("rows " + std::to_string(n_rows));
        const std::uint64_t n_items = 7;
        std::vector<Items> data(n_rows);
        for (Items& row : data) {
            for (std::uint64_t item = 0; item < n_items + 2; ++item) {
                // Item 0 is in every row (support = n exactly at the
                // boundary); the rest at varying densities, some above k.
                if (item == 0 || random() % (item + 1) == 0) row.push_back(item);
            }
            if (random() % 3 == 0 && !row.empty()) row.push_back(row.front());
        }
        const ItemColumns columns = ItemColumns::build(fixtures::rows(data), n_items);
        CHECK_EQ(columns.n_transactions(), n_rows);
        CHECK_EQ(columns.support(0), n_rows);
        for (std::uint64_t item = 0; item < n_items; ++item) {
            CHECK_EQ(columns.support(item), naive_support(data, Items{item}));
            // Unused bits of the last word stay clear.
            if (n_rows % 64 != 0) CHECK_EQ(columns.column(item)[n_rows / 64] >> (n_rows % 64), 0u);
        }
        for (int trial = 0; trial < 60; ++trial) {
            Items itemset;
            const std::uint64_t length = 1 + random() % 5;
            for (std::uint64_t i = 0; i < length; ++i) itemset.push_back(random() % n_items);
            CONTEXT("itemset " + harness::show(itemset));
            CHECK_EQ(columns.itemset_support(itemset), naive_support(data, itemset));
        }
    }
}

// Supports are counted densely for compact item ranges and by sorting for
// item indices far beyond the data; both must agree with a plain count.
TEST_CASE(item_supports_dense_and_sparse_ranges) {
    const std::uint64_t huge = std::uint64_t{1} << 40;
    struct Case {
        const char* name;
        std::vector<Items> data;
        std::uint64_t n_items;
    };
    const std::vector<Case> cases = {
        {"dense", {{3, 1, 3}, {1}, {}, {0, 9, 1}}, 5},
        {"sparse", {{huge + 3, 1, huge + 3}, {1, huge}, {}, {huge, 0, huge + 3, 5 * huge}}, 4 * huge},
        {"sparse, everything above k", {{huge}, {huge + 1}}, huge},
    };
    for (const Case& c : cases) {
        CONTEXT(c.name);
        const tallowmere::ItemSupports supports = tallowmere::count_item_supports(fixtures::rows(c.data), c.n_items);
        CHECK_EQ(supports.n_transactions, c.data.size());
        CHECK_EQ(supports.present_items.size(), supports.present_supports.size());
        std::vector<std::uint64_t> all_items;
        for (const Items& row : c.data)
            for (std::uint64_t item : row)
                if (item < c.n_items) all_items.push_back(item);
        std::sort(all_items.begin(), all_items.end());
        all_items.erase(std::unique(all_items.begin(), all_items.end()), all_items.end());
        CHECK_EQ(std::vector<std::uint64_t>(supports.present_items.begin(), supports.present_items.end()), all_items);
        for (std::size_t i = 0; i < supports.present_items.size() && i < all_items.size(); ++i) {
            CHECK_EQ(supports.present_supports[i], naive_support(c.data, Items{all_items[i]}));
        }
        const ItemColumns columns = ItemColumns::build(fixtures::rows(c.data), c.n_items);
        for (std::uint64_t item : all_items) CHECK_EQ(columns.support(item), naive_support(c.data, Items{item}));
    }
}

// Every population-count kernel gives the same counts, on lengths around the
// word and unrolling boundaries.
TEST_CASE(popcount_kernels_agree) {
    namespace bits = tallowmere::bits;
    std::mt19937_64 random(11);
    const bits::Kernels& best = bits::best_kernels();
    const bits::Kernels& portable = bits::portable_kernels();
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 31, 64, 65, 1000}) {
        CONTEXT(std::to_string(n) + " words");
        Items a(n), b(n), out_best(n), out_portable(n);
        for (std::size_t i = 0; i < n; ++i) {
            a[i] = random() & random();
            b[i] = i % 7 == 0 ? ~std::uint64_t{0} : random();
        }
        std::uint64_t expected = 0;
        std::uint64_t expected_and = 0;
        for (std::size_t i = 0; i < n; ++i) {
            for (int bit = 0; bit < 64; ++bit) {
                expected += (a[i] >> bit) & 1;
                expected_and += ((a[i] & b[i]) >> bit) & 1;
            }
        }
        for (const bits::Kernels* kernels : {&best, &portable}) {
            CHECK_EQ(kernels->count(a.data(), n), expected);
            CHECK_EQ(kernels->and_count(a.data(), b.data(), n), expected_and);
        }
        CHECK_EQ(best.and_store_count(a.data(), b.data(), out_best.data(), n), expected_and);
        CHECK_EQ(portable.and_store_count(a.data(), b.data(), out_portable.data(), n), expected_and);
        CHECK_EQ(out_best, out_portable);
    }
}
