// Speculative expansion: whatever the guesses and however many helpers, take()
// gives every node's own expansion; a helper's failure reaches the search's
// thread when it takes that node; ending the speculation stops the helpers.

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bnb/helper_placement.hpp"
#include "bnb/helper_probe.hpp"
#include "bnb/speculation.hpp"
#include "harness.hpp"
#include "util/cpu_placement.hpp"
#include "util/thread_pool.hpp"

using tallowmere::ThreadPool;
using tallowmere::bnb::Speculation;

namespace {

using Expansion = std::vector<int>;

// A node's expansion: its multiples, after a little work.
void expand(const int& node, Expansion& out, tallowmere::JoinablePieces* = nullptr) {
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
                                                [&](const int& node, Expansion& out, tallowmere::JoinablePieces*) {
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
            Expansion scratch;
            const Expansion& out = speculation.take(step, scratch);
            CHECK_EQ(out, (Expansion{step, 2 * step, 3 * step, 4 * step}));
        }
        CHECK(computed.load() >= 300);
    }
}

TEST_CASE(speculation_reports_a_helpers_failure_when_its_node_is_taken) {
    ThreadPool pool(1);
    auto team = pool.borrow(1);
    Speculation<int, Expansion> speculation(
        [](const int&, Expansion&) {},
        [](const int& node, Expansion& out, tallowmere::JoinablePieces*) { expand(node, out); }, team, 4);
    const int bad = -1;
    const Speculation<int, Expansion>::Guess likely[] = {{&bad, 0.0}};
    speculation.anticipate(likely);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Expansion scratch;
    CHECK_THROWS_AS(speculation.take(-1, scratch), std::runtime_error);
    // And the speculation goes on.
    CHECK_EQ(speculation.take(5, scratch), (Expansion{5, 10, 15, 20}));
}

// A guess whose node only moves to another place keeps its slot and what was
// expanded there; places not reported changed keep their guesses.
TEST_CASE(speculation_keeps_the_guesses_of_nodes_that_move) {
    ThreadPool pool(1);
    auto team = pool.borrow(1);
    std::atomic<int> computed{0};
    Speculation<int, Expansion> speculation([](const int&, Expansion& out) { out.clear(); },
                                            [&](const int& node, Expansion& out, tallowmere::JoinablePieces*) {
                                                expand(node, out);
                                                ++computed;
                                            },
                                            team, 4);
    using Guess = Speculation<int, Expansion>::Guess;
    const int a = 1, b = 2, c = 3, d = 4;
    const auto wait_for = [&](int count) {
        while (computed.load() < count) std::this_thread::yield();
    };
    const Guess first[] = {{&a, 1.0}, {&b, 2.0}};
    speculation.anticipate(first);
    wait_for(2);
    // Both move; a third node comes in.
    const Guess moved[] = {{&c, 0.5}, {&b, 2.0}, {&a, 1.0}};
    speculation.anticipate(moved, 0b111);
    wait_for(3);
    // Place 1 is reported unchanged: its node stays guessed even though
    // the list now names another one there.
    const Guess partly[] = {{&c, 0.5}, {&d, 4.0}, {&a, 1.0}};
    speculation.anticipate(partly, 0b001);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    CHECK_EQ(computed.load(), 3);
    Expansion scratch;
    for (const int node : {a, b, c}) {
        CHECK_EQ(speculation.take(node, scratch), (Expansion{node, 2 * node, 3 * node, 4 * node}));
    }
    // Each was expanded once, ahead of time.
    CHECK_EQ(computed.load(), 3);
}

// A probe's helper answers once asked, moves where it is sent (and is timed
// there afresh), and goes back to its work once the probe is finished,
// where it gets back its CPUs as its pin ends.
TEST_CASE(helper_probe_times_round_trips_and_moves_its_helper) {
    const std::vector<int> cpus = tallowmere::allowed_cpus();
    tallowmere::bnb::HelperProbe probe;
    std::atomic<bool> stopping{false};
    std::atomic<bool> answered{false};
    std::vector<int> cpus_after;
    std::thread helper([&] {
        while (!probe.asked()) std::this_thread::yield();
        {
            tallowmere::CpuPin pin;
            probe.answer(pin, stopping, [] { return false; });
            answered = true;
        }
        cpus_after = tallowmere::allowed_cpus();
    });
    const auto timed = [&] {
        std::optional<double> round_trip;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!round_trip && std::chrono::steady_clock::now() < until) round_trip = probe.round_trip();
        CHECK(round_trip.has_value());
        CHECK(round_trip.value_or(0.0) > 0.0 && round_trip.value_or(1.0) < 0.1);
        CHECK(probe.round_trip() == round_trip);
    };
    timed();
    if (!cpus.empty()) probe.move(cpus.back());
    timed();
    if (!cpus.empty() && tallowmere::current_cpu() >= 0) CHECK_EQ(probe.helper_cpu(), cpus.back());
    CHECK(!answered.load());
    probe.finish();
    helper.join();
    CHECK(answered.load());
    CHECK_EQ(cpus_after, cpus);
}

// A speculation places each of its helpers in turn and they go on to
// guesses; a speculation that never places them keeps them at guesses
// throughout. Either way the pool's threads end with every CPU they had.
TEST_CASE(speculation_places_its_helpers_and_they_go_back_to_guesses) {
    const std::vector<int> cpus = tallowmere::allowed_cpus();
    for (const bool placed : {true, false}) {
        CONTEXT(placed ? "placed" : "never placed");
        ThreadPool pool(2);
        {
            auto team = pool.borrow(2);
            std::atomic<int> by_helpers{0};
            const auto search_thread = std::this_thread::get_id();
            Speculation<int, Expansion> speculation([](const int&, Expansion& out) { out.clear(); },
                                                    [&](const int& node, Expansion& out, tallowmere::JoinablePieces*) {
                                                        if (std::this_thread::get_id() != search_thread) ++by_helpers;
                                                        expand(node, out);
                                                    },
                                                    team, 4);
            if (placed) {
                tallowmere::bnb::HelperPlacement placement;
                std::optional<double> round_trip;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!round_trip && std::chrono::steady_clock::now() < until) {
                    round_trip = speculation.place_helpers(placement);
                }
                CHECK(round_trip.value_or(0.0) > 0.0 && round_trip.value_or(1.0) < 0.1);
            }
            for (int node = 1; node <= 20; ++node) {
                const Speculation<int, Expansion>::Guess likely[] = {{&node, 0.0}};
                speculation.anticipate(likely);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                Expansion scratch;
                CHECK_EQ(speculation.take(node, scratch), (Expansion{node, 2 * node, 3 * node, 4 * node}));
            }
            CHECK(by_helpers.load() > 0);
        }
        auto team = pool.borrow(2);
        std::vector<int> helper_cpus[2];
        team.start([&](std::size_t index) { helper_cpus[index] = tallowmere::allowed_cpus(); });
        team.join();
        CHECK_EQ(helper_cpus[0], cpus);
        CHECK_EQ(helper_cpus[1], cpus);
    }
}
