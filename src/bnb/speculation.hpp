#pragma once
// Speculative expansion: helper threads work out, ahead of time, the pure
// part of expanding the nodes that a best-first search will most likely pop
// next, while the search's own thread commits nodes in the order of the
// sequential search.
//
// A problem's expansion of a node (its values before anything is admitted,
// its children and their bounds) depends on the node alone, so it is the same
// whichever thread computes it and whenever. Everything that depends on the
// order of the search (admission, the solution set, the open queue) stays on
// the search's thread. Results are therefore the sequential search's, bit
// for bit and node for node, whatever the number of helpers and however
// right or wrong the guesses are: a guess only decides who computes an
// expansion, never what it holds.
//
// The search's thread calls anticipate() with the nodes it expects after the
// next one and take() for the node it pops; take() hands over a helper's
// finished work, waits for a helper that is on it, or computes the expansion
// itself. A node's expansion costs microseconds, so the hand-over is a few
// atomic operations on a handful of slots, and idle helpers spin for a while
// before they yield their core.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "util/thread_pool.hpp"

namespace tallowmere::bnb {

template <class Node, class Expansion>
class Speculation {
public:
    using Expand = std::function<void(const Node&, Expansion&)>;

    // `prepare` runs on the search's thread when a node is guessed (or
    // taken without a guess) and `expand` on whichever thread computes it.
    // `slots`: how many guesses may be open at once. `team` runs the helpers
    // until the speculation ends.
    Speculation(Expand prepare, Expand expand, HelperTeam& team, std::size_t slots)
        : prepare_(std::move(prepare)), expand_(std::move(expand)), team_(team), slots_(slots) {
        team_.start([this](std::size_t) { help(); });
    }

    ~Speculation() {
        stopping_.store(true, std::memory_order_release);
        team_.join();
    }

    Speculation(const Speculation&) = delete;
    Speculation& operator=(const Speculation&) = delete;

    // The nodes the search expects to pop soon, most likely first. Guesses
    // already open stay open; new ones take free slots, or slots of guesses
    // not started and no longer expected. Helpers start with the second
    // node: the first is the one the search pops next, and it computes that
    // one itself unless a helper has it ready.
    void anticipate(std::span<const Node* const> likely) {
        ++round_;
        for (std::size_t rank = 0; rank < likely.size(); ++rank) {
            const std::uint64_t order = rank == 0 ? 0 : 255 - std::min<std::size_t>(rank, 254);
            const std::uint64_t priority = (round_ << 8) | order;
            const Node& node = *likely[rank];
            if (Slot* open = find(node)) {
                open->priority.store(priority, std::memory_order_relaxed);
                continue;
            }
            Slot* slot = free_slot();
            if (slot == nullptr) return;
            slot->node = node;
            slot->error = nullptr;
            prepare_(node, slot->expansion);
            slot->priority.store(priority, std::memory_order_relaxed);
            slot->state.store(kPending, std::memory_order_release);
        }
    }

    // The expansion of `node` into `out`.
    void take(const Node& node, Expansion& out) {
        Slot* slot = find(node);
        int expected = kPending;
        if (slot == nullptr) {
            // Not guessed: this thread computes it now.
            prepare_(node, out);
            expand_(node, out);
            return;
        }
        if (slot->state.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) {
            // Guessed, but nobody is on it yet: this thread computes it now,
            // from what was prepared.
            using std::swap;
            swap(out, slot->expansion);
            expand_(node, out);
            return;
        }
        // A helper is on it, or done.
        while (slot->state.load(std::memory_order_acquire) != kDone) pause();
        using std::swap;
        swap(out, slot->expansion);
        const std::exception_ptr error = std::exchange(slot->error, nullptr);
        slot->state.store(kEmpty, std::memory_order_relaxed);
        if (error) std::rethrow_exception(error);
    }

private:
    // A slot's state. Only the search's thread moves a slot out of empty
    // (writing its node first) and back into it; a helper moves it from
    // pending to running (by exchange, so one helper wins) and to done.
    static constexpr int kEmpty = 0;
    static constexpr int kPending = 1;
    static constexpr int kRunning = 2;
    static constexpr int kDone = 3;

    struct Slot {
        std::atomic<int> state{kEmpty};
        // The round of anticipation that last expected it, and its rank
        // then: helpers take the highest first.
        std::atomic<std::uint64_t> priority{0};
        Node node{};
        Expansion expansion{};
        std::exception_ptr error;
    };

    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    // The search's thread only: slots it filled stay as it wrote them.
    Slot* find(const Node& node) {
        for (Slot& slot : slots_) {
            if (slot.state.load(std::memory_order_acquire) != kEmpty && slot.node == node) return &slot;
        }
        return nullptr;
    }

    // An empty slot; else one whose guess is pending or done but no longer
    // expected (its node is still queued, just not near the top).
    Slot* free_slot() {
        for (Slot& slot : slots_) {
            if (slot.state.load(std::memory_order_acquire) == kEmpty) return &slot;
        }
        for (Slot& slot : slots_) {
            if ((slot.priority.load(std::memory_order_relaxed) >> 8) == round_) continue;
            int expected = kPending;
            if (slot.state.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) return &slot;
            if (expected == kDone) {
                slot.state.store(kEmpty, std::memory_order_relaxed);
                return &slot;
            }
        }
        return nullptr;
    }

    // The helpers' loop: the most likely pending guess first.
    void help() {
        std::uint64_t idle = 0;
        while (!stopping_.load(std::memory_order_acquire)) {
            Slot* next = nullptr;
            std::uint64_t best = 0;
            for (Slot& slot : slots_) {
                if (slot.state.load(std::memory_order_relaxed) != kPending) continue;
                const std::uint64_t priority = slot.priority.load(std::memory_order_relaxed);
                if (next == nullptr || priority > best) {
                    next = &slot;
                    best = priority;
                }
            }
            int expected = kPending;
            if (next == nullptr ||
                !next->state.compare_exchange_strong(expected, kRunning, std::memory_order_acquire)) {
                // Nothing to do: spin a while (new guesses come every few
                // microseconds), then let other threads have the core.
                if (++idle < 4096) {
                    pause();
                } else {
                    std::this_thread::yield();
                }
                continue;
            }
            idle = 0;
            // The slot's node and expansion are this helper's until it marks
            // the slot done: nobody else touches a running slot.
            try {
                expand_(next->node, next->expansion);
            } catch (...) {
                next->error = std::current_exception();
            }
            next->state.store(kDone, std::memory_order_release);
        }
    }

    Expand prepare_;
    Expand expand_;
    HelperTeam& team_;
    std::vector<Slot> slots_;
    std::uint64_t round_ = 0;
    std::atomic<bool> stopping_{false};
};

}  // namespace tallowmere::bnb
