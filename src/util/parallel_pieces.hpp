#pragma once
// Work split into independent pieces, run on the calling thread and on
// helpers borrowed from the pool. The phases of a call that come before its
// search (building the item columns, bounding the roots) run this way: each
// is a pass over data the search has not started on, with nothing to commit
// in order.
//
// The calling thread beats its heartbeat between pieces and within long ones,
// so interrupts and progress keep working; once a piece throws, or the
// heartbeat does, the pieces not yet started are skipped, long ones stop at
// their next check, and the first exception is rethrown on the calling
// thread after every helper has finished.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "util/heartbeat.hpp"
#include "util/thread_pool.hpp"

namespace tallowmere {

// Handed to every piece: long pieces call beat_every() as they go.
class PieceCheck {
public:
    // On the calling thread, beats the heartbeat every `stride`-th step (a
    // power of two); on any thread, stops the piece once another has failed.
    void beat_every(std::uint64_t step, std::uint64_t stride) {
        if ((step & (stride - 1)) != 0) return;
        if (heartbeat_ != nullptr) heartbeat_->beat();
        if (failed_.load(std::memory_order_relaxed)) throw Stopped{};
    }

private:
    friend class CallWorkers;
    // Thrown to leave a piece whose work is no longer wanted; never seen
    // outside.
    struct Stopped {};
    PieceCheck(Heartbeat* heartbeat, const std::atomic<bool>& failed) : heartbeat_(heartbeat), failed_(failed) {}
    Heartbeat* heartbeat_;
    const std::atomic<bool>& failed_;
};

// The threads of one call: the caller and up to `threads` - 1 helpers
// borrowed from `pool` (the process's shared pool when null), held until it
// is destroyed.
class CallWorkers {
public:
    CallWorkers(std::size_t threads, ThreadPool* pool);

    // The caller and the helpers it got.
    std::size_t count() const { return team_.size() + 1; }

    // Runs piece(i, check) for every i < pieces and returns when all have
    // finished, rethrowing the first exception any of them threw.
    void run(std::size_t pieces, Heartbeat* heartbeat, const std::function<void(std::size_t, PieceCheck&)>& piece);

private:
    HelperTeam team_;
};

}  // namespace tallowmere
