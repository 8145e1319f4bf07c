// How long a cache line takes to go from one core to another and back: two
// threads, pinned to the two CPUs given, take turns writing a counter on a
// line of its own and waiting for the other's answer on another. Prints the
// mean round trip in nanoseconds as one JSON line.
//
// A search with helpers hands every node's expansion from one core to the
// other, so this time is what each hand-over costs at the least. On a VM it
// depends on where the host runs the two virtual CPUs (the same core
// complex, or two that share no cache) and may change from one second to
// the next.
//
//   core_round_trip CPU_A CPU_B [ROUND_TRIPS]

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <thread>

#include <pthread.h>
#include <sched.h>

namespace {

struct alignas(64) Line {
    std::atomic<std::uint64_t> value{0};
};

Line ping;
Line pong;

bool pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: core_round_trip CPU_A CPU_B [ROUND_TRIPS]\n";
        return 2;
    }
    const int cpu_a = std::atoi(argv[1]);
    const int cpu_b = std::atoi(argv[2]);
    const std::uint64_t round_trips = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20000;
    bool answerer_pinned = false;
    std::thread answerer([&] {
        answerer_pinned = pin_to(cpu_b);
        for (std::uint64_t i = 1; i <= round_trips; ++i) {
            while (ping.value.load(std::memory_order_acquire) != i) {}
            pong.value.store(i, std::memory_order_release);
        }
    });
    const bool caller_pinned = pin_to(cpu_a);
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 1; i <= round_trips; ++i) {
        ping.value.store(i, std::memory_order_release);
        while (pong.value.load(std::memory_order_acquire) != i) {}
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    answerer.join();
    if (!caller_pinned || !answerer_pinned) {
        std::cerr << "core_round_trip: cannot run on CPUs " << cpu_a << " and " << cpu_b << "\n";
        return 1;
    }
    std::cout << "{\"cpus\": [" << cpu_a << ", " << cpu_b
              << "], \"round_trip_ns\": " << seconds * 1e9 / static_cast<double>(round_trips) << "}\n";
    return 0;
}
