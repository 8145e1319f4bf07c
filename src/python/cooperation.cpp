#include "python/cooperation.hpp"

#include "util/memory_headroom.hpp"

namespace tallowmere::python {
namespace {

// Steps between looks at the clock in lock-held loops, and how long the lock
// is kept before other threads get a turn.
constexpr std::uint64_t kPacerStride = 4096;
constexpr std::chrono::milliseconds kYieldInterval{5};

}  // namespace

std::uint64_t memory_budget_for_call() {
    const std::uint64_t headroom = memory_headroom();
    if (headroom == kUnknownHeadroom) return headroom;
    return headroom - headroom / 5;
}

Heartbeat signal_heartbeat(WithoutInterpreterLock& released) {
    return Heartbeat(
        [&released] {
            bool raised = false;
            released.with_lock([&] { raised = PyErr_CheckSignals() < 0; });
            if (raised) throw WorkCancelled();
        },
        kSignalCheckInterval);
}

bool LockHeldPacer::step() {
    if (++steps_ % kPacerStride != 0) return true;
    if (PyErr_CheckSignals() < 0) return false;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_yield_ >= kYieldInterval) {
        // Dropping the lock for a moment lets a thread that asked for it in
        // the meantime take its turn.
        PyThreadState* state = PyEval_SaveThread();
        PyEval_RestoreThread(state);
        last_yield_ = std::chrono::steady_clock::now();
    }
    return true;
}

}  // namespace tallowmere::python
