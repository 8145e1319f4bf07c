#pragma once
// How the module's calls cooperate with the interpreter. The core runs
// without the interpreter lock, so other Python threads go on; at a steady
// pace it takes the lock back for a moment to run pending signal handlers,
// and a handler that raises (Ctrl-C's KeyboardInterrupt, or any exception)
// stops the work, which unwinds and frees everything it held.

#include <chrono>
#include <cstdint>

#include "python/python_api.hpp"
#include "util/heartbeat.hpp"

namespace tallowmere::python {

// The memory one call may take: what the process may still take now
// (util/memory_headroom.hpp), less a fifth kept for the interpreter, the
// allocator's slack and what the call does not count.
std::uint64_t memory_budget_for_call();

// Signal handlers run within this long of a signal's arrival, plus the
// longest step of native work between two beats.
inline constexpr std::chrono::milliseconds kSignalCheckInterval{20};

// Releases the interpreter lock for its lifetime (it must be held when the
// object is made) and takes it back when destroyed.
class WithoutInterpreterLock {
public:
    WithoutInterpreterLock() : state_(PyEval_SaveThread()) {}
    ~WithoutInterpreterLock() { PyEval_RestoreThread(state_); }
    WithoutInterpreterLock(const WithoutInterpreterLock&) = delete;
    WithoutInterpreterLock& operator=(const WithoutInterpreterLock&) = delete;

    // Runs `f` holding the lock, and releases it again however `f` ends.
    template <class F>
    void with_lock(F&& f) {
        PyEval_RestoreThread(state_);
        struct ReleaseAgain {
            PyThreadState*& state;
            ~ReleaseAgain() { state = PyEval_SaveThread(); }
        } release_again{state_};
        f();
    }

private:
    PyThreadState* state_;
};

// A heartbeat for work that runs while `released` lacks the lock: it runs
// pending signal handlers, and throws WorkCancelled (with the handler's
// exception set) when one raised.
Heartbeat signal_heartbeat(WithoutInterpreterLock& released);

// For loops that run with the lock held (argument conversion, building
// results): every `stride`-th step, runs pending signal handlers and lets
// other threads run if they have waited. Returns false with the handler's
// exception set when one raised.
class LockHeldPacer {
public:
    bool step();

private:
    std::uint64_t steps_ = 0;
    std::chrono::steady_clock::time_point last_yield_ = std::chrono::steady_clock::now();
};

}  // namespace tallowmere::python
