#pragma once
// Long native work calls beat() often; at a steady pace (every `interval`)
// the heartbeat runs its caller's callback. The glue uses it to take the
// interpreter lock for a moment, run pending signal handlers and report
// progress; a callback that wants the work to stop throws (WorkCancelled, or
// whatever it chose), and the work unwinds, releasing everything it held.
//
// A heartbeat belongs to one call and is beaten from one thread.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <utility>

namespace tallowmere {

// The work was stopped by its caller; the caller knows why (a Python
// exception is already set, for instance).
class WorkCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "the work was cancelled by its caller"; }
};

class Heartbeat {
public:
    using Clock = std::chrono::steady_clock;

    Heartbeat(std::function<void()> on_beat, Clock::duration interval)
        : on_beat_(std::move(on_beat)), interval_(interval), last_(Clock::now()) {}

    // Runs the callback when `interval` has passed since it last ran.
    void beat() {
        const Clock::time_point now = Clock::now();
        if (now - last_ < interval_) return;
        last_ = now;
        on_beat_();
    }

    // For loops whose steps cost nanoseconds: reads the clock on every
    // `stride`-th step only (stride a power of two).
    void beat_every(std::uint64_t step, std::uint64_t stride) {
        if ((step & (stride - 1)) == 0) beat();
    }

private:
    std::function<void()> on_beat_;
    Clock::duration interval_;
    Clock::time_point last_;
};

// Beats `heartbeat` when there is one; work called without one runs through.
inline void beat(Heartbeat* heartbeat) {
    if (heartbeat != nullptr) heartbeat->beat();
}
inline void beat_every(Heartbeat* heartbeat, std::uint64_t step, std::uint64_t stride) {
    if (heartbeat != nullptr) heartbeat->beat_every(step, stride);
}

}  // namespace tallowmere
