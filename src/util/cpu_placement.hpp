#pragma once
// Which CPU a thread runs on, and keeping a thread on one CPU for a while:
// for a helper that should run where the lines of the thread it helps
// arrive quickly. A machine (or a VM) that tells its scheduler too little of
// which cores share a cache may wake a helper on any idle core, however far.
// Linux only; elsewhere nothing is known and nothing moves.

#include <vector>

namespace tallowmere {

// The CPU the calling thread runs on now, or -1 where that is not known.
int current_cpu();

// The CPUs the calling thread may run on, ascending (empty where that is
// not known).
std::vector<int> allowed_cpus();

// Keeps the calling thread on one CPU until restore() or the end of the
// object's life, which give it back the CPUs it had before the first pin.
// A pin the system refuses (a CPU outside the thread's cgroup, say) leaves
// the thread where it was.
class CpuPin {
public:
    CpuPin() = default;
    CpuPin(const CpuPin&) = delete;
    CpuPin& operator=(const CpuPin&) = delete;
    ~CpuPin() { restore(); }

    bool pin(int cpu);
    void restore();

private:
    // The CPUs the thread had before the first pin; empty while unpinned.
    std::vector<int> before_;
};

}  // namespace tallowmere
