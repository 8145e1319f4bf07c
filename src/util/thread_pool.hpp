#pragma once
// Helper threads shared by every call in the process. A call borrows up to
// as many helpers as it wants from those that are idle, runs its own work on
// them beside the calling thread, and hands them back; calls made at the same
// time from several threads split the helpers between them, so the process
// never runs more busy helpers than it was sized for, however many calls run.
//
// The pool's size is the environment variable TALLOWMERE_NUM_THREADS, or the
// cores this process may use (its CPU affinity, capped by a cgroup v2 CPU
// quota); the calling thread counts as one of them, so the pool keeps one
// helper fewer.

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tallowmere {

// Cores this process may run on: its CPU affinity, capped by the cgroup v2
// quota (cpu.max) when one is set; at least 1.
std::size_t usable_cores();

// The threads a call may use in all, its own included: TALLOWMERE_NUM_THREADS
// when set to a positive number, else usable_cores(). Read once per process.
std::size_t configured_threads();

class HelperTeam;

class ThreadPool {
public:
    // The process's pool, made on first use with configured_threads() - 1
    // helpers. A process forked after that starts afresh in the child.
    static ThreadPool& shared();

    explicit ThreadPool(std::size_t helpers);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    std::size_t helpers() const;
    // Up to `wanted` helpers that no other call is using, for one call.
    HelperTeam borrow(std::size_t wanted);

private:
    friend class HelperTeam;
    struct State;
    std::shared_ptr<State> state_;
};

// The helpers one call borrowed; they return to the pool when the team is
// destroyed, after the work started on them has finished.
class HelperTeam {
public:
    HelperTeam() = default;
    HelperTeam(HelperTeam&& other) noexcept;
    HelperTeam& operator=(HelperTeam&& other) noexcept;
    ~HelperTeam();

    std::size_t size() const { return slots_.size(); }
    // Runs work(i) on helper i, for every helper of the team, and returns at
    // once. The work must not throw (it runs where nothing could catch it).
    void start(const std::function<void(std::size_t)>& work);
    // Waits until the work started on every helper has finished.
    void join();

private:
    friend class ThreadPool;
    std::shared_ptr<ThreadPool::State> state_;
    std::vector<std::size_t> slots_;
};

}  // namespace tallowmere
