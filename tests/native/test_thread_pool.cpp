// The shared helper threads: calls borrow only idle helpers, so calls made
// at the same time split the pool; work runs on every borrowed helper, and
// the helpers go back when the team ends. A call's independent pieces run on
// its caller and its helpers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "util/heartbeat.hpp"
#include "util/parallel_pieces.hpp"
#include "util/thread_pool.hpp"

using tallowmere::HelperTeam;
using tallowmere::ThreadPool;

TEST_CASE(thread_pool_teams_split_the_helpers) {
    ThreadPool pool(3);
    CHECK_EQ(pool.helpers(), 3u);
    {
        HelperTeam first = pool.borrow(2);
        HelperTeam second = pool.borrow(2);
        HelperTeam third = pool.borrow(5);
        CHECK_EQ(first.size(), 2u);
        CHECK_EQ(second.size(), 1u);
        CHECK_EQ(third.size(), 0u);

        std::mutex mutex;
        std::set<std::size_t> indices;
        std::set<std::thread::id> threads;
        first.start([&](std::size_t i) {
            std::lock_guard lock(mutex);
            indices.insert(i);
            threads.insert(std::this_thread::get_id());
        });
        first.join();
        CHECK_EQ(indices, (std::set<std::size_t>{0, 1}));
        CHECK_EQ(threads.size(), 2u);
        CHECK(threads.count(std::this_thread::get_id()) == 0);

        // A team can run work again, and an empty team runs nothing.
        std::atomic<int> runs{0};
        first.start([&](std::size_t) { ++runs; });
        third.start([&](std::size_t) { ++runs; });
        first.join();
        third.join();
        CHECK_EQ(runs.load(), 2);
    }
    // All back in the pool.
    HelperTeam all = pool.borrow(10);
    CHECK_EQ(all.size(), 3u);
}

// join() returns only once every helper of the team has finished, whether
// the work ends while the caller spins or long after it has gone to sleep;
// a team's start wakes its own helpers even while the pool's others sleep.
TEST_CASE(thread_pool_join_waits_for_short_and_long_work) {
    ThreadPool pool(4);
    HelperTeam idle = pool.borrow(2);
    HelperTeam team = pool.borrow(2);
    CHECK_EQ(team.size(), 2u);
    for (const auto pause : {std::chrono::microseconds(0), std::chrono::microseconds(20000)}) {
        std::atomic<int> finished{0};
        team.start([&](std::size_t) {
            std::this_thread::sleep_for(pause);
            finished.fetch_add(1);
        });
        team.join();
        CHECK_EQ(finished.load(), 2);
    }
}

TEST_CASE(thread_pool_shared_size_follows_the_configuration) {
    CHECK(tallowmere::usable_cores() >= 1);
    CHECK(tallowmere::configured_threads() >= 1);
    CHECK_EQ(ThreadPool::shared().helpers(), tallowmere::configured_threads() - 1);
}

// A call's pieces run once each, spread over the caller and its helpers; the
// first failure, a piece's or the heartbeat's, comes back to the caller once
// the helpers have left the pieces they were in.
TEST_CASE(call_workers_run_each_piece_once_and_stop_at_a_failure) {
    ThreadPool pool(3);
    tallowmere::CallWorkers workers(4, &pool);
    CHECK_EQ(workers.count(), 4u);
    std::vector<std::atomic<int>> runs(200);
    workers.run(runs.size(), nullptr, [&](std::size_t i, tallowmere::PieceCheck&) { ++runs[i]; });
    for (const std::atomic<int>& count : runs) CHECK_EQ(count.load(), 1);

    bool threw = false;
    try {
        workers.run(50, nullptr, [&](std::size_t i, tallowmere::PieceCheck& check) {
            if (i == 3) throw std::runtime_error("piece 3");
            // The other pieces run until told to stop.
            for (std::uint64_t step = 0;; ++step) check.beat_every(step, 1);
        });
    } catch (const std::runtime_error& error) {
        threw = std::string(error.what()) == "piece 3";
    }
    CHECK(threw);

    // The heartbeat belongs to the caller: when it cancels, helpers in
    // endless pieces stop too.
    tallowmere::Heartbeat heartbeat([] { throw tallowmere::WorkCancelled{}; }, std::chrono::milliseconds(20));
    bool cancelled = false;
    try {
        workers.run(8, &heartbeat, [&](std::size_t, tallowmere::PieceCheck& check) {
            for (std::uint64_t step = 0;; ++step) check.beat_every(step, 1);
        });
    } catch (const tallowmere::WorkCancelled&) {
        cancelled = true;
    }
    CHECK(cancelled);
    // The helpers are free for the next run.
    std::atomic<int> after{0};
    workers.run(10, nullptr, [&](std::size_t, tallowmere::PieceCheck&) { ++after; });
    CHECK_EQ(after.load(), 10);
}
