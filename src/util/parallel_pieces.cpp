/*
 * Shares numbered pieces between the calling thread and borrowed helpers through one atomic
 * counter, so a thread that finishes early just takes the next. Helpers are borrowed once, at
 * construction, and each run starts and joins them anew.
 */
#include "util/parallel_pieces.hpp"

#include <exception>
#include <mutex>

namespace tallowmere {

CallWorkers::CallWorkers(std::size_t threads, ThreadPool* pool) {
    // Also keeps 0 from wrapping in threads - 1.
    if (threads <= 1) return;
    ThreadPool& from = pool != nullptr ? *pool : ThreadPool::shared();
    team_ = from.borrow(threads - 1);
}

void CallWorkers::run(std::size_t pieces, Heartbeat* heartbeat,
                      const std::function<void(std::size_t, PieceCheck&)>& piece) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    const auto take_pieces = [&](Heartbeat* beats) {
        PieceCheck check(beats, failed);
        try {
            for (;;) {
                // Beaten inside the try, so that a throwing callback is recorded and the helpers
                // are still joined.
                if (beats != nullptr) beats->beat();
                if (failed.load(std::memory_order_relaxed)) return;
                // Each index goes out once; with 3 pieces and 2 threads the counter ends at 5.
                const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
                if (i >= pieces) return;
                piece(i, check);
            }
        } catch (const PieceCheck::Stopped&) {
        } catch (...) {
            const std::lock_guard lock(error_mutex);
            if (!error) error = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
        }
    };
    // Helpers get work only when there is more than the caller's share;
    // they never beat the heartbeat, which belongs to the calling thread.
    const bool helped = team_.size() != 0 && pieces > 1;
    if (helped) team_.start([&](std::size_t) { take_pieces(nullptr); });
    take_pieces(heartbeat);
    // The helpers use this function's locals by reference, and error is read below without the
    // lock, so both need them finished.
    if (helped) team_.join();
    if (error) std::rethrow_exception(error);
}

}  // namespace tallowmere
