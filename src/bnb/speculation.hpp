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
// The search's thread calls anticipate() with the nodes it expects next and
// take() for the node it pops; take() hands over a helper's finished work,
// waits for a helper that is on it, or computes the expansion itself.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "util/thread_pool.hpp"

namespace tallowmere::bnb {

template <class Node, class Expansion>
class Speculation {
public:
    using Expand = std::function<void(const Node&, Expansion&)>;

    // `slots`: how many guesses may be open at once. `team` runs the
    // helpers until the speculation ends.
    Speculation(Expand expand, HelperTeam& team, std::size_t slots) : expand_(std::move(expand)), team_(team) {
        slots_.resize(slots);
        team_.start([this](std::size_t) { help(); });
    }

    ~Speculation() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_ready_.notify_all();
        team_.join();
    }

    Speculation(const Speculation&) = delete;
    Speculation& operator=(const Speculation&) = delete;

    // The nodes the search expects to pop next, most likely first. Guesses
    // already open stay open; new ones take free slots, or slots of guesses
    // not started and no longer expected.
    void anticipate(std::span<const Node* const> likely) {
        bool added = false;
        {
            std::lock_guard lock(mutex_);
            ++round_;
            for (std::size_t rank = 0; rank < likely.size(); ++rank) {
                const Node& node = *likely[rank];
                if (Slot* open = find(node)) {
                    open->round = round_;
                    open->rank = rank;
                    continue;
                }
                Slot* slot = free_slot();
                if (slot == nullptr) break;
                slot->node = node;
                slot->state = State::pending;
                slot->round = round_;
                slot->rank = rank;
                added = true;
            }
        }
        if (added) work_ready_.notify_all();
    }

    // The expansion of `node` into `out`.
    void take(const Node& node, Expansion& out) {
        std::unique_lock lock(mutex_);
        Slot* slot = find(node);
        if (slot == nullptr || slot->state == State::pending) {
            // Nobody is on it: this thread computes it now.
            if (slot != nullptr) slot->state = State::empty;
            lock.unlock();
            expand_(node, out);
            return;
        }
        while (slot->state == State::running) done_.wait(lock);
        const std::exception_ptr error = std::exchange(slot->error, nullptr);
        using std::swap;
        swap(out, slot->expansion);
        slot->state = State::empty;
        if (error) std::rethrow_exception(error);
    }

private:
    enum class State { empty, pending, running, done };

    struct Slot {
        Node node{};
        State state = State::empty;
        std::size_t round = 0;  // the anticipation that last expected it
        std::size_t rank = 0;   // its place in that anticipation
        Expansion expansion{};
        std::exception_ptr error;
    };

    Slot* find(const Node& node) {
        for (Slot& slot : slots_) {
            if (slot.state != State::empty && slot.node == node) return &slot;
        }
        return nullptr;
    }

    // An empty slot; else one whose guess is pending or done but no longer
    // expected (its node is still queued, just not near the top).
    Slot* free_slot() {
        for (Slot& slot : slots_) {
            if (slot.state == State::empty) return &slot;
        }
        for (Slot& slot : slots_) {
            if (slot.round != round_ && (slot.state == State::pending || slot.state == State::done)) {
                slot.state = State::empty;
                slot.error = nullptr;
                return &slot;
            }
        }
        return nullptr;
    }

    // The helpers' loop: the most likely pending guess first.
    void help() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping_) return;
            Slot* next = nullptr;
            for (Slot& slot : slots_) {
                if (slot.state != State::pending) continue;
                if (next == nullptr || slot.round > next->round ||
                    (slot.round == next->round && slot.rank < next->rank)) {
                    next = &slot;
                }
            }
            if (next == nullptr) {
                work_ready_.wait(lock);
                continue;
            }
            next->state = State::running;
            lock.unlock();
            // The slot's node and expansion are this helper's until it marks
            // the slot done: nobody else touches a running slot.
            std::exception_ptr error;
            try {
                expand_(next->node, next->expansion);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            next->error = error;
            next->state = State::done;
            done_.notify_all();
        }
    }

    Expand expand_;
    HelperTeam& team_;
    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::condition_variable done_;
    std::vector<Slot> slots_;
    std::size_t round_ = 0;
    bool stopping_ = false;
};

}  // namespace tallowmere::bnb
