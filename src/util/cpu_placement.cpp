/*
 * Reads and sets the calling thread's CPU affinity; pin() saves the mask that restore() writes
 * back, so both must run on the same thread.
 */
#include "util/cpu_placement.hpp"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace tallowmere {

int current_cpu() {
#if defined(__linux__)
    return sched_getcpu();
#else
    return -1;
#endif
}

std::vector<int> allowed_cpus() {
    std::vector<int> cpus;
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
#endif
    return cpus;
}

bool CpuPin::pin(int cpu) {
#if defined(__linux__)
    if (cpu < 0 || cpu >= CPU_SETSIZE) return false;
    // Saved only once: after pin(2) and then pin(5), restore() returns to the original set, not to
    // CPU 2.
    if (before_.empty()) before_ = allowed_cpus();
    // With no saved set restore() could not undo a pin, so none is made.
    if (before_.empty()) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
#else
    (void)cpu;
    return false;
#endif
}

void CpuPin::restore() {
#if defined(__linux__)
    // Nothing to undo, as when the destructor follows an explicit restore().
    if (before_.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : before_) CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    before_.clear();
#endif
}

}  // namespace tallowmere
