// Speculative expansion: whatever the guesses and however many helpers, take()
// gives every node's own expansion; a helper's failure reaches the search's
// thread when it takes that node; ending the speculation stops the helpers.

#include <atomic>
#include <chrono>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bnb/speculation.hpp"
#include "harness.hpp"
#include "util/thread_pool.hpp"

using tallowmere::ThreadPool;
using tallowmere::bnb::Speculation;

namespace {

using Expansion = std::vector<int>;

// A node's expansion: its multiples, after a little work.
void expand(const int& node, Expansion& out) {
    if (node < 0) throw std::runtime_error("a node that cannot be expanded");
    out.assign(4, 0);
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = node * (i + 1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
}

}  // namespace

TEST_CASE(speculation_gives_every_node_its_own_expansion) {
    for (std::size_t helpers : {0, 1, 3}) {
        CONTEXT(std::to_string(helpers) + " helpers");
        ThreadPool pool(helpers);
        auto team = pool.borrow(helpers);
        std::atomic<int> computed{0};
        Speculation<int, Expansion> speculation([](const int&, Expansion& out) { out.clear(); },
                                                [&](const int& node, Expansion& out) {
                                                    ++computed;
                                                    expand(node, out);
                                                },
                                                team, 8);
        std::mt19937 random(7);
        for (int step = 0; step < 300; ++step) {
            // Guesses that are often right, sometimes wrong.
            std::vector<int> guesses = {step + 1, step + 2, step + 3, static_cast<int>(random() % 400)};
            std::vector<Speculation<int, Expansion>::Guess> likely;
            for (const int& guess : guesses) likely.push_back({&guess, static_cast<double>(guess)});
            speculation.anticipate(likely);
            Expansion out;
            speculation.take(step, out);
            CHECK_EQ(out, (Expansion{step, 2 * step, 3 * step, 4 * step}));
        }
        CHECK(computed.load() >= 300);
    }
}

TEST_CASE(speculation_reports_a_helpers_failure_when_its_node_is_taken) {
    ThreadPool pool(1);
    auto team = pool.borrow(1);
    Speculation<int, Expansion> speculation([](const int&, Expansion&) {}, expand, team, 4);
    const int bad = -1;
    const Speculation<int, Expansion>::Guess likely[] = {{&bad, 0.0}};
    speculation.anticipate(likely);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Expansion out;
    CHECK_THROWS_AS(speculation.take(-1, out), std::runtime_error);
    // And the speculation goes on.
    speculation.take(5, out);
    CHECK_EQ(out, (Expansion{5, 10, 15, 20}));
}
