// The vertical bit columns and support counting.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "harness.hpp"
#include "lib/bit_ops.hpp"
#include "lib/item_columns.hpp"
#include "lib/item_supports.hpp"
#include "util/internal_error.hpp"
#include "util/thread_pool.hpp"

using tallowmere::ColumnForms;
using tallowmere::ColumnLayout;
using tallowmere::InternalError;
using tallowmere::ItemColumns;
using tallowmere::RowSet;
using Items = std::vector<std::uint64_t>;

namespace {

// The rows an item's column holds, whatever its form.
Items set_bits(const ItemColumns& columns, std::uint64_t item) {
    Items out;
    columns.row_sets().for_each_row(columns.rows_of(item), [&](std::uint64_t t) { out.push_back(t); });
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

const ColumnForms kEveryForm[] = {ColumnForms::by_support, ColumnForms::bitmaps, ColumnForms::row_lists,
                                  ColumnForms::alternating};

std::string form_name(ColumnForms forms) {
    switch (forms) {
        case ColumnForms::bitmaps:
            return "bitmaps";
        case ColumnForms::row_lists:
            return "row lists";
        case ColumnForms::alternating:
            return "alternating";
        default:
            return "by support";
    }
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
    CHECK_THROWS_AS(columns.rows_of(3), InternalError);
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
        for (ColumnForms forms : kEveryForm) {
            CONTEXT(form_name(forms));
            const ItemColumns columns = ItemColumns::build(fixtures::rows(data), n_items, ~std::uint64_t{0}, {forms});
            CHECK_EQ(columns.n_transactions(), n_rows);
            CHECK_EQ(columns.support(0), n_rows);
            for (std::uint64_t item = 0; item < n_items; ++item) {
                CHECK_EQ(columns.support(item), naive_support(data, Items{item}));
                // Unused bits of a bitmap's last word stay clear.
                const tallowmere::RowSet rows = columns.rows_of(item);
                if (rows.is_bitmap() && n_rows % 64 != 0) CHECK_EQ(rows.bits[n_rows / 64] >> (n_rows % 64), 0u);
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
// word, unrolling and vector boundaries, and writes nothing past the end.
TEST_CASE(popcount_kernels_agree) {
    namespace bits = tallowmere::bits;
    std::mt19937_64 random(11);
    const bits::Kernels& best = bits::best_kernels();
    const bits::Kernels& portable = bits::portable_kernels();
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 64, 65, 1000, 1056}) {
        CONTEXT(std::to_string(n) + " words");
        // One word more than the kernels are given: it must stay as it is.
        constexpr std::uint64_t kUntouched = 0x5a5a5a5a5a5a5a5aULL;
        Items a(n), b(n), out_best(n + 1, kUntouched), out_portable(n + 1, kUntouched);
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
        CHECK_EQ(out_best[n], kUntouched);
    }
}

namespace {

// A row set of `n_rows` rows holding each row with probability `per_mille`
// / 1000, as ascending row ids.
Items random_rows_of(std::mt19937_64& random, std::uint64_t n_rows, std::uint64_t per_mille) {
    Items rows;
    for (std::uint64_t t = 0; t < n_rows; ++t)
        if (random() % 1000 < per_mille) rows.push_back(t);
    return rows;
}

// Storage for one row set in a chosen form, and its view.
struct StoredRows {
    std::vector<std::uint64_t> bits;
    std::vector<std::uint32_t> list;
    RowSet view;

    StoredRows(const Items& rows, std::uint64_t n_rows, bool as_bitmap) {
        if (as_bitmap) {
            bits.assign(tallowmere::bits::words_for(n_rows), 0);
            for (std::uint64_t t : rows) bits[t / 64] |= std::uint64_t{1} << (t % 64);
            view = RowSet{bits.data(), nullptr, rows.size()};
        } else {
            list.assign(rows.begin(), rows.end());
            view = RowSet{nullptr, list.data(), rows.size()};
        }
    }
};

Items rows_in(const tallowmere::RowSetOps& ops, RowSet set) {
    Items out;
    ops.for_each_row(set, [&](std::uint64_t t) { out.push_back(t); });
    return out;
}

Items plain_intersection(const Items& a, const Items& b) {
    Items out;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

}  // namespace

// Every pair of forms, every way to intersect lists and every treatment of
// sparse bitmap results: counts and intersections equal a plain set
// intersection, also when results are intersected again in place, and at
// densities from empty to full.
TEST_CASE(row_sets_every_form_and_path_match_plain_sets) {
    using tallowmere::ListIntersection;
    using tallowmere::RowSetTuning;
    using tallowmere::SparseBitmaps;
    std::mt19937_64 random(31);
    const ListIntersection list_paths[] = {ListIntersection::cheapest, ListIntersection::merge,
                                           ListIntersection::gallop};
    const SparseBitmaps sparse_paths[] = {SparseBitmaps::cheapest, SparseBitmaps::keep, SparseBitmaps::to_list};
    const std::uint64_t densities[] = {0, 1, 5, 30, 200, 700, 1000};
    for (std::uint64_t n_rows : {1, 64, 65, 1000, 5000}) {
        for (int trial = 0; trial < 12; ++trial) {
            const Items a = random_rows_of(random, n_rows, densities[random() % 7]);
            const Items b = random_rows_of(random, n_rows, densities[random() % 7]);
            const Items c = random_rows_of(random, n_rows, densities[random() % 7]);
            const Items ab = plain_intersection(a, b);
            const Items abc = plain_intersection(ab, c);
            for (ListIntersection lists : list_paths) {
                for (SparseBitmaps sparse : sparse_paths) {
                    // The portable kernels also merge lists one row at a time.
                    const auto& kernels =
                        trial % 2 == 0 ? tallowmere::bits::best_kernels() : tallowmere::bits::portable_kernels();
                    const tallowmere::RowSetOps ops(n_rows, kernels, RowSetTuning{lists, sparse});
                    for (int forms = 0; forms < 8; ++forms) {
                        CONTEXT("rows " + std::to_string(n_rows) + ", sizes " + std::to_string(a.size()) + " " +
                                std::to_string(b.size()) + " " + std::to_string(c.size()) + ", forms " +
                                std::to_string(forms) + ", paths " + std::to_string(int(lists)) + " " +
                                std::to_string(int(sparse)));
                        const StoredRows sa(a, n_rows, forms & 1), sb(b, n_rows, forms & 2), sc(c, n_rows, forms & 4);
                        CHECK_EQ(ops.count_common(sa.view, sb.view), ab.size());
                        CHECK_EQ(ops.count_common(sb.view, sa.view), ab.size());
                        tallowmere::RowBuffer buffer;
                        const RowSet first = ops.intersect(sa.view, sb.view, buffer);
                        CHECK_EQ(first.count, ab.size());
                        CHECK_EQ(rows_in(ops, first), ab);
                        CHECK_EQ(ops.count_common(first, sc.view), abc.size());
                        // The second intersection overwrites the first in the buffer.
                        const RowSet second = ops.intersect(first, sc.view, buffer);
                        CHECK_EQ(rows_in(ops, second), abc);
                    }
                }
            }
        }
    }
}

// Each form of column, chosen by support or forced, holds the same rows and
// gives the same counts; the forms are those asked for.
TEST_CASE(item_columns_every_form_gives_the_same_counts) {
    std::mt19937_64 random(5);
    const std::uint64_t n_items = 24;
    const std::uint64_t n_rows = 3000;
    std::vector<Items> data(n_rows);
    // Items from one row in a thousand to almost every row.
    const std::uint64_t per_mille[] = {1, 4, 15, 40, 150, 500, 980};
    for (Items& row : data)
        for (std::uint64_t item = 0; item < n_items; ++item)
            if (random() % 1000 < per_mille[item % 7]) row.push_back(item);
    std::vector<Items> itemsets;
    for (int i = 0; i < 300; ++i) {
        Items itemset;
        const std::uint64_t length = 1 + random() % 4;
        for (std::uint64_t j = 0; j < length; ++j) itemset.push_back(random() % n_items);
        itemsets.push_back(itemset);
    }
    for (ColumnForms forms : kEveryForm) {
        CONTEXT(form_name(forms));
        const ItemColumns columns = ItemColumns::build(fixtures::rows(data), n_items, ~std::uint64_t{0}, {forms});
        std::uint64_t bitmaps = 0;
        for (std::uint64_t item = 0; item < n_items; ++item) {
            CONTEXT("item " + std::to_string(item));
            const std::uint64_t slot = columns.slot_of(item);
            Items expected;
            for (std::uint64_t t = 0; t < n_rows; ++t)
                if (std::find(data[t].begin(), data[t].end(), item) != data[t].end()) expected.push_back(t);
            CHECK_EQ(set_bits(columns, item), expected);
            CHECK_EQ(columns.support(item), expected.size());
            // An item that occurs nowhere has no column at all.
            CHECK_EQ(slot == ItemColumns::npos, expected.empty());
            if (slot == ItemColumns::npos) continue;
            const bool bitmap = columns.is_bitmap_at_slot(slot);
            bitmaps += bitmap;
            switch (forms) {
                case ColumnForms::bitmaps:
                    CHECK(bitmap);
                    break;
                case ColumnForms::row_lists:
                    CHECK(!bitmap);
                    break;
                case ColumnForms::alternating:
                    CHECK_EQ(bitmap, slot % 2 == 0);
                    break;
                default:
                    CHECK_EQ(bitmap, expected.size() * 64 >= n_rows);
            }
        }
        if (forms == ColumnForms::by_support) CHECK(bitmaps > 0 && bitmaps < n_items);
        for (const Items& itemset : itemsets) {
            CONTEXT("itemset " + harness::show(itemset));
            CHECK_EQ(columns.itemset_support(itemset), naive_support(data, itemset));
        }
    }
}

// The columns of a long, sparse, click-stream-like set take a few bytes per
// entry of the data (bitmaps only for items in at least one row in 64),
// where one bitmap per item would take hundreds. Measured from what the
// columns hold, not from a formula of the layout.
TEST_CASE(item_columns_bytes_follow_the_data) {
    std::mt19937_64 random(8);
    const std::uint64_t n_rows = 200000;
    const std::uint64_t n_ids = 20000;
    // Zipf-like: id i drawn with weight 1 / (i + 1).
    std::vector<double> cumulative(n_ids);
    double total = 0.0;
    for (std::uint64_t i = 0; i < n_ids; ++i) cumulative[i] = total += 1.0 / static_cast<double>(i + 1);
    tallowmere::Transactions rows;
    std::uint64_t n_entries = 0;
    Items row;
    for (std::uint64_t t = 0; t < n_rows; ++t) {
        row.clear();
        const std::uint64_t length = 1 + random() % 15;
        for (std::uint64_t j = 0; j < length; ++j) {
            const double u = static_cast<double>(random() >> 11) * 0x1.0p-53 * total;
            row.push_back(static_cast<std::uint64_t>(std::lower_bound(cumulative.begin(), cumulative.end(), u) -
                                                     cumulative.begin()));
        }
        std::sort(row.begin(), row.end());
        row.erase(std::unique(row.begin(), row.end()), row.end());
        n_entries += row.size();
        rows.append_row(row);
    }
    const ItemColumns columns = ItemColumns::build(std::move(rows), n_ids);
    const double per_entry = static_cast<double>(columns.column_bytes()) / static_cast<double>(n_entries);
    const double per_item = static_cast<double>(columns.present_items().size());
    CONTEXT("column bytes " + std::to_string(columns.column_bytes()) + " for " + std::to_string(n_entries) +
            " entries and " + std::to_string(columns.present_items().size()) + " items");
    // Under 16 bytes per entry once a small constant per item is set aside;
    // in fact well under 8 in all.
    CHECK(static_cast<double>(columns.column_bytes()) - 32 * per_item < 16.0 * static_cast<double>(n_entries));
    CHECK(per_entry < 8.0);
    // One bitmap per present item would have taken n/8 bytes each.
    CHECK(static_cast<double>(columns.column_bytes()) * 50 < per_item * static_cast<double>(n_rows) / 8);
    // The horizontal copy keeps its 4 bytes per entry and 8 per row.
    CHECK(columns.heap_bytes() - columns.column_bytes() <= 4 * n_entries + 8 * n_rows + 64);
}

// Built by blocks of rows on helpers, the columns and the horizontal view
// are those of a build on one thread, item for item and row for row: block
// edges, repeats, items above k and empty rows included, in every form.
TEST_CASE(item_columns_built_by_blocks_equal_those_built_on_one_thread) {
    std::mt19937_64 random(515);
    tallowmere::ThreadPool pool(3);
    const std::uint64_t n_items = 90;
    // Enough entries to be built in parallel; row lengths vary widely, so
    // blocks of equal entries hold different numbers of rows.
    for (std::uint64_t n_rows : {16411, 21011}) {
        CONTEXT("rows " + std::to_string(n_rows));
        std::vector<Items> data(n_rows);
        std::uint64_t n_entries = 0;
        for (std::uint64_t t = 0; t < n_rows; ++t) {
            const std::uint64_t length = t % 7 == 0 ? 0 : random() % (t % 3 == 0 ? 90 : 20);
            for (std::uint64_t j = 0; j < length; ++j) {
                // Skewed: low items in most rows, high ones rare, some
                // beyond k; every tenth row repeats an entry.
                const std::uint64_t item = (random() % (n_items + 4)) * (random() % 4) / 3;
                data[t].push_back(item);
            }
            if (t % 10 == 0 && !data[t].empty()) data[t].push_back(data[t].front());
            n_entries += data[t].size();
        }
        CHECK(n_entries >= tallowmere::kParallelColumnEntries);
        for (ColumnForms forms : kEveryForm) {
            CONTEXT(form_name(forms));
            const ItemColumns alone = ItemColumns::build(fixtures::rows(data), n_items, ~std::uint64_t{0}, {forms});
            for (std::size_t threads : {2, 4}) {
                CONTEXT(std::to_string(threads) + " threads");
                const ItemColumns blocks = ItemColumns::build(fixtures::rows(data), n_items, ~std::uint64_t{0}, {forms},
                                                              nullptr, threads, &pool);
                CHECK_EQ(Items(blocks.present_items().begin(), blocks.present_items().end()),
                         Items(alone.present_items().begin(), alone.present_items().end()));
                CHECK_EQ(Items(blocks.present_supports().begin(), blocks.present_supports().end()),
                         Items(alone.present_supports().begin(), alone.present_supports().end()));
                for (std::uint64_t item = 0; item < n_items; ++item) {
                    CHECK_EQ(set_bits(blocks, item), set_bits(alone, item));
                }
                CHECK_EQ(blocks.heap_bytes(), alone.heap_bytes());
                const auto rows_of_view = [&](const ItemColumns& columns) {
                    std::vector<Items> out;
                    columns.with_rows([&](auto view) {
                        for (std::uint64_t t = 0; t < n_rows; ++t) {
                            const auto row = view.row(t);
                            out.emplace_back(row.begin(), row.end());
                        }
                    });
                    return out;
                };
                CHECK(rows_of_view(blocks) == rows_of_view(alone));
            }
        }
    }
}
