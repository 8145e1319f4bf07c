#pragma once
// Spin-waits. One step of a spin: the CPU's pause hint where there is one, so that
// a waiting thread leaves its core's resources to others and leaves the spin
// promptly once the line it polls changes; elsewhere, a yield. Named apart
// from the C library's pause(), which sleeps until a signal.

#include <cstdint>
#include <thread>

namespace tallowmere {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// A wait of unknown length: it spins a while, then lets other threads have
// the core at every step. The thread waited for may run on this very core
// (a woken helper often starts on its waker's), and a spin that never
// yields would hold it off until the scheduler steps in, milliseconds
// later.
class SpinWait {
public:
    void once() {
        if (spins_ < kSpinsBeforeYield) {
            ++spins_;
            spin_pause();
        } else {
            std::this_thread::yield();
        }
    }
    // Something came: the next wait spins again first.
    void reset() { spins_ = 0; }

private:
    static constexpr std::uint32_t kSpinsBeforeYield = 4096;
    std::uint32_t spins_ = 0;
};

}  // namespace tallowmere
