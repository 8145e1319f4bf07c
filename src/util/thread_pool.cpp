#include "util/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "util/spin_pause.hpp"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace tallowmere {

std::size_t usable_cores() {
    std::size_t cores = std::max<std::size_t>(1, std::thread::hardware_concurrency());
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cores = std::max(1, CPU_COUNT(&set));
    // cgroup v2: "max 100000" (no quota) or "<quota> <period>" in microseconds.
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    while (std::getline(membership, line)) {
        if (line.rfind("0::", 0) != 0) continue;
        std::ifstream limit("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
        std::string quota;
        double period = 0;
        if (limit >> quota >> period && quota != "max" && period > 0) {
            const double allowed = std::stod(quota) / period;
            cores = std::min(cores, std::max<std::size_t>(1, static_cast<std::size_t>(allowed + 0.999)));
        }
    }
#endif
    return cores;
}

std::size_t configured_threads() {
    static const std::size_t threads = [] {
        if (const char* text = std::getenv("TALLOWMERE_NUM_THREADS")) {
            char* end = nullptr;
            const long long value = std::strtoll(text, &end, 10);
            if (end != text && *end == '\0' && value > 0) return static_cast<std::size_t>(value);
        }
        return usable_cores();
    }();
    return threads;
}

// One helper thread: it waits for work, runs it, and reports that it is done.
//
// Each helper sleeps on a condition of its own, so that a team wakes only its
// own helpers. Woken all at once on one condition, every idle helper of the
// pool would wake to find nothing for it, and the caller would pay for each
// wake-up: on a VM, waking a sleeping core costs the waker tens of
// microseconds, so a search calling one helper in from a pool of fourteen
// waited 260 to 630 us where it now waits about 20.
struct ThreadPool::State {
    struct Helper {
        std::function<void(std::size_t)> work;
        std::size_t index_in_team = 0;
        // Written under the mutex; a joining caller also reads it without,
        // while it spins before it sleeps.
        std::atomic<bool> has_work{false};
        bool busy = false;  // borrowed by a team
        std::condition_variable wake;
    };

    explicit State(std::size_t count) : helpers(count) {}

    std::mutex mutex;
    std::condition_variable work_done;
    std::vector<Helper> helpers;
    bool stopping = false;
    std::vector<std::thread> threads;

    void run(std::size_t slot) {
        Helper& helper = helpers[slot];
        std::unique_lock lock(mutex);
        for (;;) {
            helper.wake.wait(lock, [&] { return stopping || helper.has_work.load(std::memory_order_relaxed); });
            if (stopping) return;
            std::function<void(std::size_t)> work = std::move(helper.work);
            const std::size_t index = helper.index_in_team;
            lock.unlock();
            work(index);
            lock.lock();
            helper.has_work.store(false, std::memory_order_release);
            work_done.notify_all();
        }
    }
};

namespace {

ThreadPool* shared_pool = nullptr;
std::once_flag fork_handler_installed;

// Helpers told to stop leave their work within microseconds, and a caller
// that sleeps meanwhile may take far longer to be woken: on a VM, a search
// releasing one helper waited 70 to 350 us. So the caller spins for a while
// before it sleeps.
constexpr std::chrono::microseconds kJoinSpin{50};

}  // namespace

ThreadPool& ThreadPool::shared() {
    static std::mutex making;
    std::lock_guard lock(making);
#if defined(__linux__)
    // A forked child has none of the parent's threads: it gets a pool of its
    // own on first use (the parent's object is left behind, never touched).
    std::call_once(fork_handler_installed, [] { pthread_atfork(nullptr, nullptr, [] { shared_pool = nullptr; }); });
#endif
    // Kept until the process ends: helpers may still be finishing when
    // static objects are destroyed.
    if (shared_pool == nullptr) shared_pool = new ThreadPool(configured_threads() - 1);
    return *shared_pool;
}

ThreadPool::ThreadPool(std::size_t helpers) : state_(std::make_shared<State>(helpers)) {
    for (std::size_t slot = 0; slot < helpers; ++slot) {
        state_->threads.emplace_back([state = state_, slot] { state->run(slot); });
    }
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    for (State::Helper& helper : state_->helpers) helper.wake.notify_one();
    for (std::thread& thread : state_->threads) thread.join();
}

std::size_t ThreadPool::helpers() const { return state_->helpers.size(); }

HelperTeam ThreadPool::borrow(std::size_t wanted) {
    HelperTeam team;
    team.state_ = state_;
    std::lock_guard lock(state_->mutex);
    for (std::size_t slot = 0; slot < state_->helpers.size() && team.slots_.size() < wanted; ++slot) {
        if (state_->helpers[slot].busy) continue;
        state_->helpers[slot].busy = true;
        team.slots_.push_back(slot);
    }
    return team;
}

HelperTeam::HelperTeam(HelperTeam&& other) noexcept : state_(std::move(other.state_)), slots_(std::move(other.slots_)) {
    other.slots_.clear();
}

HelperTeam& HelperTeam::operator=(HelperTeam&& other) noexcept {
    // The team this one held goes back to the pool with `old`.
    HelperTeam old(std::move(other));
    std::swap(state_, old.state_);
    std::swap(slots_, old.slots_);
    return *this;
}

HelperTeam::~HelperTeam() {
    if (!state_) return;
    join();
    std::lock_guard lock(state_->mutex);
    for (std::size_t slot : slots_) state_->helpers[slot].busy = false;
    slots_.clear();
}

void HelperTeam::start(const std::function<void(std::size_t)>& work) {
    if (slots_.empty()) return;
    {
        std::lock_guard lock(state_->mutex);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            ThreadPool::State::Helper& helper = state_->helpers[slots_[i]];
            helper.work = work;
            helper.index_in_team = i;
            helper.has_work.store(true, std::memory_order_relaxed);
        }
    }
    for (std::size_t slot : slots_) state_->helpers[slot].wake.notify_one();
}

void HelperTeam::join() {
    if (!state_ || slots_.empty()) return;
    const auto finished = [&] {
        return std::none_of(slots_.begin(), slots_.end(), [&](std::size_t slot) {
            return state_->helpers[slot].has_work.load(std::memory_order_acquire);
        });
    };
    const auto spin_until = std::chrono::steady_clock::now() + kJoinSpin;
    for (std::uint32_t spins = 1; !finished(); ++spins) {
        // The clock is read now and then: it costs more than a pause.
        if (spins % 64 == 0 && std::chrono::steady_clock::now() >= spin_until) break;
        spin_pause();
    }
    std::unique_lock lock(state_->mutex);
    state_->work_done.wait(lock, finished);
}

}  // namespace tallowmere
