// The shared helper threads: calls borrow only idle helpers, so calls made
// at the same time split the pool; work runs on every borrowed helper, and
// the helpers go back when the team ends.

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "harness.hpp"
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

TEST_CASE(thread_pool_shared_size_follows_the_configuration) {
    CHECK(tallowmere::usable_cores() >= 1);
    CHECK(tallowmere::configured_threads() >= 1);
    CHECK_EQ(ThreadPool::shared().helpers(), tallowmere::configured_threads() - 1);
}
