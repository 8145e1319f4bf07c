#pragma once
// A costly task in pieces that other threads may join while it runs. The
// thread that owns the task runs its pieces one after another; a thread with
// nothing better to do (a helper between guesses, or the search's thread
// waiting for this very task) takes pieces of it too. Pieces are independent
// and each writes only results of its own, which the owner combines in a
// fixed order once all have run, so who ran which piece changes nothing.
//
// One object serves one task at a time and is reused for the next. It
// outlives every task it runs, so that a thread looking at it between tasks
// finds nothing to do rather than a task that has gone: a joiner counts
// itself in before it looks for pieces, and the owner does not return (nor
// reuse the object) before every thread that counted itself in has left.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#include "util/prefetch_lines.hpp"
#include "util/spin_pause.hpp"

namespace tallowmere {

class JoinablePieces {
public:
    JoinablePieces() = default;
    JoinablePieces(const JoinablePieces&) = delete;
    JoinablePieces& operator=(const JoinablePieces&) = delete;

    // Runs piece(i) for every i below `count`, on this thread and on any
    // thread that joins meanwhile, and returns once every piece has run. The
    // first exception a piece throws stops the pieces not yet started and is
    // rethrown here, once every other thread has left the task.
    template <class F>
    void run(std::size_t count, F&& piece) {
        using Piece = std::remove_reference_t<F>;
        count_.store(count, std::memory_order_relaxed);
        context_ = const_cast<void*>(static_cast<const void*>(&piece));
        run_piece_ = [](void* context, std::size_t i) { (*static_cast<Piece*>(context))(i); };
        next_.store(0, std::memory_order_relaxed);
        failed_.store(false, std::memory_order_relaxed);
        error_ = nullptr;
        open_.store(true, std::memory_order_release);
        struct Close {
            JoinablePieces& pieces;
            // On every way out: no thread may still run a piece of a task
            // whose context is gone.
            ~Close() {
                pieces.open_.store(false, std::memory_order_seq_cst);
                SpinWait wait;
                while (pieces.joined_.load(std::memory_order_seq_cst) != 0) wait.once();
            }
        };
        {
            Close close{*this};
            work();
        }
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

    // How much more work than its default a piece of a task run here should
    // hold: set by whoever lends these pieces to its helpers (what a piece
    // costs to hand over depends on where they run), 1 until then.
    void set_piece_scale(double scale) { piece_scale_.store(scale, std::memory_order_relaxed); }
    double piece_scale() const { return piece_scale_.load(std::memory_order_relaxed); }

    // Whether a task may have pieces nobody has started: a cheap look (no
    // line is written) for a thread deciding what to do next.
    bool has_pieces() const {
        return open_.load(std::memory_order_relaxed) &&
               next_.load(std::memory_order_relaxed) < count_.load(std::memory_order_relaxed);
    }

    // Runs pieces of the task open now, if there is one, and returns whether
    // this thread ran any. Never throws: a piece's exception goes to the
    // task's owner.
    bool join() noexcept {
        if (!open_.load(std::memory_order_acquire)) return false;
        joined_.fetch_add(1, std::memory_order_seq_cst);
        // Looked at again once counted in: the owner either waits for this
        // thread, or has closed the task (or opened the next one, whose
        // fields the acquire makes visible).
        const bool ran = open_.load(std::memory_order_seq_cst) && work();
        joined_.fetch_sub(1, std::memory_order_release);
        return ran;
    }

private:
    bool work() noexcept {
        bool ran = false;
        const std::size_t count = count_.load(std::memory_order_relaxed);
        while (!failed_.load(std::memory_order_relaxed)) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= count) break;
            ran = true;
            try {
                run_piece_(context_, i);
            } catch (...) {
                if (!failed_.exchange(true, std::memory_order_acq_rel)) error_ = std::current_exception();
            }
        }
        return ran;
    }

    // Written by the owner before the task opens; read by joiners after
    // they see it open.
    std::atomic<std::size_t> count_{0};
    void* context_ = nullptr;
    void (*run_piece_)(void*, std::size_t) = nullptr;
    // Written by the one thread whose piece failed first; read by the owner
    // once every joiner has left.
    std::exception_ptr error_;
    std::atomic<bool> open_{false};
    std::atomic<bool> failed_{false};
    std::atomic<double> piece_scale_{1.0};
    // Written for every piece and every join: lines of their own, so that
    // the threads polling `open_` and `count_` keep theirs.
    alignas(kCacheLineBytes) std::atomic<std::size_t> next_{0};
    alignas(kCacheLineBytes) std::atomic<std::uint32_t> joined_{0};
};

// Runs piece(i) for every i below `count`: shared with joining threads when
// `shared` is given, else one after another here.
template <class F>
void run_pieces(JoinablePieces* shared, std::size_t count, F&& piece) {
    if (shared == nullptr || count < 2) {
        for (std::size_t i = 0; i < count; ++i) piece(i);
        return;
    }
    shared->run(count, piece);
}

}  // namespace tallowmere
