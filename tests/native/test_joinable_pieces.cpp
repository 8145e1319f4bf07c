// Work in pieces that other threads join: every piece runs once whoever
// joins, a piece's failure reaches the owner after every joiner has left,
// and a joiner that keeps polling one object across many tasks never runs a
// piece of a task that has ended. Children counted in shared pieces are the
// children counted on one thread, both ways of counting.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.hpp"
#include "lib/child_counter.hpp"
#include "lib/item_columns.hpp"
#include "util/joinable_pieces.hpp"

using tallowmere::ChildCounter;
using tallowmere::ChildCounting;
using tallowmere::ColumnForms;
using tallowmere::ItemColumns;
using tallowmere::JoinablePieces;
using Items = std::vector<std::uint64_t>;

namespace {

// Threads that join `pieces` over and over until stopped.
class Joiners {
public:
    Joiners(JoinablePieces& pieces, int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this, &pieces] {
                while (!stop_.load()) {
                    if (pieces.join()) joined_.fetch_add(1);
                }
            });
        }
    }
    ~Joiners() {
        stop_.store(true);
        for (std::thread& thread : threads_) thread.join();
    }
    int joined() const { return joined_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> joined_{0};
    std::vector<std::thread> threads_;
};

}  // namespace

TEST_CASE(joinable_pieces_run_every_piece_once_across_many_tasks) {
    JoinablePieces pieces;
    CHECK(!pieces.join());
    Joiners joiners(pieces, 3);
    for (int task = 0; task < 500; ++task) {
        const std::size_t count = 1 + static_cast<std::size_t>(task % 37);
        std::vector<std::atomic<int>> runs(count);
        std::vector<int> written(count, -1);
        pieces.run(count, [&](std::size_t i) {
            runs[i].fetch_add(1);
            written[i] = task;
            // Long enough for the joiners to find pieces left.
            fixtures::busy_for(std::chrono::microseconds(2));
        });
        // Every piece ran once, and what it wrote is seen here.
        for (std::size_t i = 0; i < count; ++i) {
            CHECK_EQ(runs[i].load(), 1);
            CHECK_EQ(written[i], task);
        }
    }
    CHECK(joiners.joined() > 0);
}

TEST_CASE(joinable_pieces_report_the_first_failure_after_the_joiners_leave) {
    JoinablePieces pieces;
    Joiners joiners(pieces, 2);
    for (int task = 0; task < 200; ++task) {
        std::atomic<int> running{0};
        bool left_early = false;
        try {
            pieces.run(64, [&](std::size_t i) {
                running.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
                running.fetch_sub(1);
                if (i == 5) throw std::runtime_error("piece 5");
            });
        } catch (const std::runtime_error& error) {
            CHECK_EQ(std::string(error.what()), "piece 5");
            left_early = running.load() != 0;
        }
        CHECK(!left_early);
    }
    // The object serves the next task as usual.
    std::atomic<int> total{0};
    pieces.run(10, [&](std::size_t i) { total.fetch_add(static_cast<int>(i)); });
    CHECK_EQ(total.load(), 45);
}

// Counting children in shared pieces gives the counts and the order of
// counting on one thread, over rows and over columns, for columns in every
// form.
TEST_CASE(child_counts_shared_in_pieces_equal_those_on_one_thread) {
    std::mt19937_64 random(17);
    const std::uint64_t n_items = 40;
    std::vector<Items> data(5000);
    const std::uint64_t per_mille[] = {2, 10, 60, 300, 700, 950};
    for (Items& row : data)
        for (std::uint64_t item = 0; item < n_items; ++item)
            if (random() % 1000 < per_mille[item % 6]) row.push_back(item);
    JoinablePieces pieces;
    Joiners joiners(pieces, 2);
    int with_children = 0;
    for (ColumnForms forms : {ColumnForms::by_support, ColumnForms::bitmaps, ColumnForms::row_lists}) {
        const ItemColumns columns = ItemColumns::build(fixtures::rows(data), n_items, ~std::uint64_t{0}, {forms});
        for (ChildCounting way : {ChildCounting::by_rows, ChildCounting::by_columns}) {
            CONTEXT("forms " + std::to_string(static_cast<int>(forms)) + ", counting " +
                    std::to_string(static_cast<int>(way)));
            const ChildCounter alone(columns, 1, way);
            const ChildCounter shared(columns, 1, way, 1);
            for (int trial = 0; trial < 60; ++trial) {
                Items itemset{random() % 8};
                if (trial % 2 == 1) itemset.push_back(itemset[0] + 1 + random() % 10);
                const auto children = [&](const ChildCounter& counter, JoinablePieces* shared_pieces) {
                    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
                    counter.for_each_child(
                        columns, itemset, 0,
                        [&](std::uint64_t item, std::uint64_t support) { out.emplace_back(item, support); },
                        shared_pieces);
                    return out;
                };
                const auto expected = children(alone, nullptr);
                with_children += !expected.empty();
                CHECK_EQ(children(shared, &pieces), expected);
            }
        }
    }
    CHECK(with_children > 250);
    CHECK(joiners.joined() > 0);
}

// A count's pieces hold more work on pieces whose scale says a hand-over
// costs more, unless a tool or test set their size.
TEST_CASE(child_count_pieces_follow_the_scale_of_the_pieces_they_are_shared_on) {
    std::vector<Items> data(200, Items{0, 1});
    const ItemColumns columns = ItemColumns::build(fixtures::rows(data), 2, ~std::uint64_t{0}, {});
    const ChildCounter chosen(columns, 1);
    const ChildCounter set_by_a_test(columns, 1, ChildCounting::cheapest, 64);
    const double cost = 64.0 * ChildCounter::kPieceWords;
    JoinablePieces pieces;
    CHECK_EQ(chosen.pieces_for(cost, 1000, pieces), 64u);
    CHECK_EQ(set_by_a_test.pieces_for(cost, 1000, pieces), static_cast<std::size_t>(ChildCounter::kMostPieces));
    pieces.set_piece_scale(4.0);
    CHECK_EQ(chosen.pieces_for(cost, 1000, pieces), 16u);
    CHECK_EQ(set_by_a_test.pieces_for(cost, 1000, pieces), static_cast<std::size_t>(ChildCounter::kMostPieces));
    // Too little for two pieces at that scale: not shared.
    CHECK_EQ(chosen.pieces_for(4.0 * ChildCounter::kPieceWords, 1000, pieces), 1u);
}
