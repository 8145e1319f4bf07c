#pragma once
// Timing a cache line's round trip between the search's thread and one
// helper, and moving that helper to another CPU on request: what a node
// handed over between the two costs depends on where they run (see
// HelperSchedule and HelperPlacement).
//
// Each side writes one line of its own and polls the other's. The ping line
// holds 0, then kAsked, then the trips' numbers and the moves (kMoved with a
// count), then kDone; the pong line 0, then kUp, then each trip's or move's
// value as it is answered, with the CPU the helper then runs on.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "util/cpu_placement.hpp"
#include "util/prefetch_lines.hpp"
#include "util/spin_pause.hpp"

namespace tallowmere::bnb {

class HelperProbe {
public:
    // The search's thread. The least round trip, in seconds, over
    // kRoundTrips. The first call asks the helper to answer, which it does
    // once it is up and between two expansions; a call after that times the
    // trips, and every call after those gives their least. Nothing until
    // then, so the search's thread asks again until it has a value. The
    // helper then waits for finish() or move().
    std::optional<double> round_trip() {
        if (round_trip_) return round_trip_;
        if (!asked_) {
            ping_.value.store(kAsked, std::memory_order_release);
            asked_ = true;
            return std::nullopt;
        }
        if (pong_.value.load(std::memory_order_acquire) != ready_) return std::nullopt;
        double least = std::numeric_limits<double>::infinity();
        for (std::uint32_t i = 0; i < kRoundTrips; ++i) {
            const std::uint32_t trip = ++trips_;
            const auto start = std::chrono::steady_clock::now();
            ping_.value.store(trip, std::memory_order_release);
            // Two threads on one core answer each other only as the core
            // is handed back and forth: a round trip of the scheduler's,
            // which rightly keeps guesses away.
            SpinWait wait;
            while (pong_.value.load(std::memory_order_acquire) != trip) wait.once();
            least = std::min(least, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        round_trip_ = least;
        return round_trip_;
    }
    // The CPU the helper ran on at its last answer (-1: not known).
    int helper_cpu() const { return pong_.cpu.load(std::memory_order_relaxed); }
    // The helper, its round trip timed, goes back to its work.
    void finish() { ping_.value.store(kDone, std::memory_order_release); }
    // The helper, its round trip timed, moves to `cpu` and stays there until
    // its work ends (where the system lets it); round_trip() times it there
    // afresh.
    void move(int cpu) {
        move_to_.store(cpu, std::memory_order_relaxed);
        ready_ = kMoved | ++moves_;
        ping_.value.store(ready_, std::memory_order_release);
        round_trip_.reset();
    }

    // The helper, placed, only joins pieces from now on: it stays far from
    // the search's thread while others of its team run near.
    void keep_off_guesses() { ping_.guesses.store(false, std::memory_order_relaxed); }

    // The helper: whether the search's thread has asked it to answer, and
    // whether it takes guesses.
    bool asked() const { return ping_.value.load(std::memory_order_relaxed) == kAsked; }
    bool takes_guesses() const { return ping_.guesses.load(std::memory_order_relaxed); }
    // The helper, once asked: says it is up, then answers trips and moves
    // (running `meanwhile()` while it waits, which says whether it did
    // anything) until the search's thread is done or `stopping` is set.
    template <class Meanwhile>
    void answer(CpuPin& pin, const std::atomic<bool>& stopping, Meanwhile&& meanwhile) {
        reply(kUp);
        std::uint32_t answered = kUp;
        SpinWait wait;
        while (!stopping.load(std::memory_order_acquire)) {
            const std::uint32_t ping = ping_.value.load(std::memory_order_acquire);
            if (ping == kDone) return;
            if (ping != answered && ping != kAsked) {
                // The system moves the thread before the pin returns.
                if (ping & kMoved) pin.pin(move_to_.load(std::memory_order_relaxed));
                reply(ping);
                answered = ping;
                wait.reset();
            } else if (meanwhile()) {
                wait.reset();
            } else {
                wait.once();
            }
        }
    }

private:
    static constexpr std::uint32_t kRoundTrips = 16;
    static constexpr std::uint32_t kAsked = 1;
    static constexpr std::uint32_t kUp = 1;
    static constexpr std::uint32_t kMoved = std::uint32_t{1} << 31;
    static constexpr std::uint32_t kDone = ~std::uint32_t{0};

    void reply(std::uint32_t value) {
        pong_.cpu.store(current_cpu(), std::memory_order_relaxed);
        pong_.value.store(value, std::memory_order_release);
    }

    struct alignas(kCacheLineBytes) Ping {
        std::atomic<std::uint32_t> value{0};
        std::atomic<bool> guesses{true};
    };
    struct alignas(kCacheLineBytes) Pong {
        std::atomic<std::uint32_t> value{0};
        std::atomic<int> cpu{-1};
    };
    Ping ping_;
    Pong pong_;
    // Where the helper moves; written before the move's ping.
    std::atomic<int> move_to_{-1};
    // The search's thread only: what the pong line holds once the helper is
    // ready for trips, and how many trips and moves there have been.
    bool asked_ = false;
    std::uint32_t ready_ = kUp;
    std::uint32_t trips_ = kUp;
    std::uint32_t moves_ = 0;
    std::optional<double> round_trip_;
};

}  // namespace tallowmere::bnb
