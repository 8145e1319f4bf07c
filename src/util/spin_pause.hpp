#pragma once
// One step of a spin-wait: the CPU's pause hint where there is one, so that
// a waiting thread leaves its core's resources to others and leaves the spin
// promptly once the line it polls changes; elsewhere, a yield. Named apart
// from the C library's pause(), which sleeps until a signal.

#include <thread>

namespace tallowmere {

inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

}  // namespace tallowmere
