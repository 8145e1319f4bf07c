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
// The search's thread calls anticipate() with the nodes it expects soon, each
// with its bound, and take() for the node it pops; take() hands over a
// finished expansion, computes it itself if nobody has started it, or, while
// another thread is on it, expands the next guess rather than wait idle.
// Guesses are taken lowest bound first, the order in which a best-first
// search pops them. The search's thread looks up among the open guesses
// every node it pops, and every expected node whose place changed since its
// last pop, so a look-up compares a short tag per slot, all slots at once,
// before it compares any node. A node's
// expansion costs microseconds, so the hand-over is a few atomic operations
// on a handful of slots, and idle helpers spin for a while before they yield
// their core.
//
// A costly expansion is shared: whoever runs it hands its heavy parts out
// as joinable pieces (util/joinable_pieces.hpp). Helpers join pieces before
// they start a new guess, as those finish work already under way (often the
// expansion the search's thread needs now), and the search's thread, when
// the node it pops is being expanded elsewhere, joins that expansion's
// pieces before it turns to another guess.
//
// What a hand-over costs depends on where the two threads run: a cache line
// written on one core reaches another in tens of nanoseconds where the two
// share a cache, and in a quarter of a microsecond or more where they do
// not (two core complexes of one processor, or two sockets; on a VM, wherever
// the host runs its virtual CPUs). So each helper in turn, once it is up,
// and the search's thread time a few round trips of a line between them,
// the helper moving nearer where it can (place_helpers()), and the search
// weighs its expansions against the round trip.

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "bnb/helper_placement.hpp"
#include "bnb/helper_probe.hpp"
#include "util/cpu_placement.hpp"
#include "util/joinable_pieces.hpp"
#include "util/prefetch_lines.hpp"
#include "util/spin_pause.hpp"
#include "util/thread_pool.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tallowmere::bnb {

// The most guesses a speculation keeps open at once: its slots' tags are
// compared in two vectors of sixteen.
inline constexpr std::size_t kMaxSpeculationSlots = 32;

template <class Node, class Expansion>
class Speculation {
public:
    using Prepare = std::function<void(const Node&, Expansion&)>;
    // Expands a node; it may share its work through the pieces given (null:
    // none).
    using Expand = std::function<void(const Node&, Expansion&, JoinablePieces*)>;

    // `prepare` runs on the search's thread when a node is guessed (or
    // taken without a guess) and `expand` on whichever thread computes it.
    // `slots`: how many guesses may be open at once, at most
    // kMaxSpeculationSlots. `team` runs the helpers until the speculation
    // ends.
    Speculation(Prepare prepare, Expand expand, HelperTeam& team, std::size_t slots)
        : prepare_(std::move(prepare)),
          expand_(std::move(expand)),
          team_(team),
          control_(checked_slots(slots)),
          work_(slots),
          guessed_(slots),
          probes_(team.size()) {
        team_.start([this](std::size_t index) { help(probes_[index]); });
    }

    ~Speculation() {
        stopping_.store(true, std::memory_order_release);
        team_.join();
    }

    Speculation(const Speculation&) = delete;
    Speculation& operator=(const Speculation&) = delete;

    // Times the round trip of a cache line between this (the search's)
    // thread and each helper in turn, moving each, where `placement` says
    // so, to where it runs near this thread (it stays there while this
    // speculation lasts). Once every helper is placed: where some run near,
    // those that stay far only join pieces from then on (a hand-over from
    // them costs this thread several times as much), and the mean round
    // trip of the helpers that take guesses; nothing before. A helper being
    // placed answers between two expansions and joins pieces while it waits;
    // the others take guesses meanwhile. Call it at every node until it has
    // a value.
    std::optional<double> place_helpers(HelperPlacement& placement) {
        while (placed_round_trips_.size() < probes_.size()) {
            HelperProbe& probe = probes_[placed_round_trips_.size()];
            const std::optional<double> round_trip = probe.round_trip();
            if (!round_trip) return std::nullopt;
            if (const std::optional<int> cpu = placement.next_move(*round_trip)) {
                probe.move(*cpu);
                return std::nullopt;
            }
            probe.finish();
            placement.settled(probe.helper_cpu());
            placed_round_trips_.push_back(*round_trip);
        }
        const auto near = [](double round_trip) { return round_trip < kNearRoundTrip; };
        const bool some_near = std::any_of(placed_round_trips_.begin(), placed_round_trips_.end(), near);
        double sum = 0.0;
        std::size_t guessing = 0;
        for (std::size_t i = 0; i < probes_.size(); ++i) {
            if (some_near && !near(placed_round_trips_[i])) {
                probes_[i].keep_off_guesses();
                continue;
            }
            sum += placed_round_trips_[i];
            ++guessing;
        }
        return sum / static_cast<double>(guessing);
    }

    // How much more work than its default each shared piece should hold,
    // for every expansion this speculation shares.
    void set_piece_scale(double scale) {
        own_pieces_.set_piece_scale(scale);
        for (Work& work : work_) work.pieces.set_piece_scale(scale);
    }

    // A node the search expects to pop soon, and its bound.
    struct Guess {
        const Node* node;
        double bound;
    };

    // The nodes expected next, by place (the place at the top of the open
    // queue first). `changed` marks the places whose node may differ from
    // the last call's; the others keep their guess as it is, so the search
    // pays only for the few places a pop and its pushes rewrite. A node
    // still expected keeps its slot, in whatever place; a new one takes a
    // free slot, or the slot of a guess no longer expected and not running.
    void anticipate(std::span<const Guess> guesses, std::uint64_t changed = ~std::uint64_t{0}) {
        anticipate(guesses.size(), [guesses](std::size_t place) { return guesses[place]; }, changed);
    }
    // The same for `places` places, `guess_at(place)` giving each place's
    // guess: asked only for the places that changed, so that the search
    // need not list the others at every pop.
    template <class GuessAt>
    void anticipate(std::size_t places, GuessAt&& guess_at, std::uint64_t changed) {
        release_taken();
        const std::size_t count = std::min(places, kMaxSpeculationSlots);
        const std::uint64_t redo = (changed | unslotted_) & places_below(std::max(count, placed_));
        // Every node leaving its place lets its slot go before any place
        // looks for a slot, so that a node that only moved finds its own.
        for (std::uint64_t bits = redo; bits != 0; bits &= bits - 1) {
            const auto place = static_cast<std::size_t>(std::countr_zero(bits));
            if (const std::size_t slot = slot_of_place_[place]; slot != kNone) {
                --references_[slot];
                slot_of_place_[place] = kNone;
            }
        }
        std::uint64_t unfound = 0;
        // A new guess keeps the tag its look-up computed.
        std::array<std::uint8_t, kMaxSpeculationSlots> unfound_tags;
        for (std::uint64_t bits = redo & places_below(count); bits != 0; bits &= bits - 1) {
            const auto place = static_cast<std::size_t>(std::countr_zero(bits));
            const Node& node = *guess_at(place).node;
            const std::uint8_t tag = tag_of(node);
            if (const std::size_t open = find(node, tag); open != kNone) {
                take_place(place, open);
            } else {
                unfound |= std::uint64_t{1} << place;
                unfound_tags[place] = tag;
            }
        }
        placed_ = count;
        unslotted_ = 0;
        for (std::uint64_t bits = unfound; bits != 0; bits &= bits - 1) {
            const auto place = static_cast<std::size_t>(std::countr_zero(bits));
            const std::size_t slot = free_slot();
            if (slot == kNone) {
                unslotted_ = bits;
                return;
            }
            const Guess guess = guess_at(place);
            Work& work = work_[slot];
            work.node = *guess.node;
            work.error = nullptr;
            prepare_(work.node, work.expansion);
            // Only a prepared guess counts as filled: should preparing throw,
            // the slot stays empty.
            guessed_[slot] = *guess.node;
            tags_[slot] = unfound_tags[place];
            control_[slot].bound.store(guess.bound, std::memory_order_relaxed);
            control_[slot].state.store(kPending, std::memory_order_release);
            take_place(place, slot);
        }
    }

    // The expansion of `node`: where a guess holds it, that guess's own,
    // read in place and good until the next take() or anticipate(); else
    // computed into `scratch`. An expansion this thread computes is shared
    // with idle helpers.
    Expansion& take(const Node& node, Expansion& scratch) {
        release_taken();
        const std::size_t slot = find(node, tag_of(node));
        if (slot == kNone) {
            // Not guessed: this thread computes it now.
            prepare_(node, scratch);
            expand_(node, scratch, &own_pieces_);
            return scratch;
        }
        tags_[slot] = kNoTag;
        std::atomic<int>& state = control_[slot].state;
        Work& work = work_[slot];
        // A guess is mostly done by now: look before trying to claim it,
        // since even a failed claim takes the line from the helpers.
        int expected = kPending;
        if (state.load(std::memory_order_relaxed) == kPending &&
            state.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) {
            // Guessed, but nobody is on it yet: this thread computes it now,
            // from what was prepared. The slot is empty, so no helper takes
            // it, and no new guess either before the next call.
            taken_ = slot;
            expand_(node, work.expansion, &work.pieces);
            return work.expansion;
        }
        // Another thread is on it, or done. Meanwhile this thread helps
        // with its pieces, or else expands the next guess: a core that waits
        // is lost to the search.
        SpinWait wait;
        while (state.load(std::memory_order_acquire) != kDone) {
            if (work.pieces.join() || run_most_urgent()) continue;
            wait.once();
        }
        // Read where the helper wrote it: copied or swapped out, its lines
        // would come over, and go back to the helper at its next guess.
        if constexpr (requires { work.expansion.prefetch(); }) work.expansion.prefetch();
        if (const std::exception_ptr error = std::exchange(work.error, nullptr)) {
            state.store(kEmpty, std::memory_order_relaxed);
            std::rethrow_exception(error);
        }
        taken_ = slot;
        taken_done_ = true;
        return work.expansion;
    }

private:
    // A slot's state. Only the search's thread moves a slot out of empty
    // (writing its node first) and back into it; a helper or the search's
    // thread moves it from pending to running (by exchange, so one wins) and
    // to done.
    static constexpr int kEmpty = 0;
    static constexpr int kPending = 1;
    static constexpr int kRunning = 2;
    static constexpr int kDone = 3;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    // A slot's data lives in three places, by who touches it, so that a
    // thread scanning for work does not pull in lines that another writes:
    // what every thread polls (a few slots per cache line), what the thread
    // that expands a guess works on (a line of its own per slot), and what
    // only the search's thread reads to find and replace guesses.
    struct Control {
        std::atomic<int> state{kEmpty};
        // Written before the slot turns pending; read by threads looking
        // for work, which take the lowest first.
        std::atomic<double> bound{0.0};
    };
    struct alignas(kCacheLineBytes) Work {
        Node node{};
        Expansion expansion{};
        std::exception_ptr error;
        // The pieces of this guess's expansion, while one is shared.
        JoinablePieces pieces;
    };

    // A slot's tag is kNoTag while it holds no guess that has not been
    // taken: the search's thread alone empties and fills slots, so this
    // mirrors `state != kEmpty` without reading it. A filled slot's tag is
    // a byte of its node's hash, never kNoTag; equal nodes have equal tags,
    // and a node meets one in eight of the others' tags at most.
    static constexpr std::uint8_t kNoTag = 0;
    static std::uint8_t tag_of(const Node& node) {
        if constexpr (requires { std::hash<Node>{}(node); }) {
            const std::uint64_t hash = static_cast<std::uint64_t>(std::hash<Node>{}(node));
            const auto tag = static_cast<std::uint8_t>(hash >> 56);
            return tag == kNoTag ? 1 : tag;
        } else {
            return 1;
        }
    }

    static std::array<std::size_t, kMaxSpeculationSlots> no_slots() {
        std::array<std::size_t, kMaxSpeculationSlots> slots;
        slots.fill(kNone);
        return slots;
    }

    static std::uint64_t places_below(std::size_t count) {
        return count >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    }

    void take_place(std::size_t place, std::size_t slot) {
        slot_of_place_[place] = slot;
        ++references_[slot];
    }

    // The slot whose expansion the last take() handed out goes back to
    // the free slots.
    void release_taken() {
        if (taken_ == kNone) return;
        if (taken_done_) control_[taken_].state.store(kEmpty, std::memory_order_relaxed);
        taken_ = kNone;
        taken_done_ = false;
    }

    static std::size_t checked_slots(std::size_t slots) {
        if (slots == 0 || slots > kMaxSpeculationSlots) throw std::invalid_argument("speculation slots out of range");
        return slots;
    }

    // The slots whose tag is `tag`, as bits: two vector compares where the
    // machine has them (every x86-64 does).
    std::uint32_t slots_tagged(std::uint8_t tag) const {
#if defined(__SSE2__)
        static_assert(kMaxSpeculationSlots == 32);
        const __m128i wanted = _mm_set1_epi8(static_cast<char>(tag));
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags_.data()));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags_.data() + 16));
        const auto low_bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(low, wanted)));
        const auto high_bits = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(high, wanted)));
        return low_bits | (high_bits << 16);
#else
        std::uint32_t mask = 0;
        for (std::size_t i = 0; i < kMaxSpeculationSlots; ++i) mask |= static_cast<std::uint32_t>(tags_[i] == tag) << i;
        return mask;
#endif
    }

    std::uint32_t slot_bits() const {
        return guessed_.size() == kMaxSpeculationSlots ? ~0u : (1u << guessed_.size()) - 1;
    }

    // The search's thread only.
    std::size_t find(const Node& node, std::uint8_t tag) const {
        for (std::uint32_t mask = slots_tagged(tag); mask != 0; mask &= mask - 1) {
            const std::size_t i = static_cast<std::size_t>(std::countr_zero(mask));
            if (guessed_[i] == node) return i;
        }
        return kNone;
    }

    // An empty slot; else one whose guess is pending or done but no longer
    // expected (its node is still queued, just not near the top).
    std::size_t free_slot() {
        // Tags past the last slot stay kNoTag and are masked off.
        const std::uint32_t empty = slots_tagged(kNoTag) & slot_bits();
        if (empty != 0) return static_cast<std::size_t>(std::countr_zero(empty));
        for (std::size_t i = 0; i < guessed_.size(); ++i) {
            if (references_[i] != 0) continue;
            std::atomic<int>& state = control_[i].state;
            int expected = kPending;
            if (!state.compare_exchange_strong(expected, kEmpty, std::memory_order_acquire)) {
                if (expected != kDone) continue;  // running: its thread owns it
                state.store(kEmpty, std::memory_order_relaxed);
            }
            tags_[i] = kNoTag;
            return i;
        }
        return kNone;
    }

    // Expands the pending guess of lowest bound, if there is one: helpers
    // run it, and so does the search's thread while it waits. The exchange
    // to running lets one thread win.
    bool run_most_urgent() {
        std::size_t next = kNone;
        double lowest = 0.0;
        for (std::size_t i = 0; i < control_.size(); ++i) {
            if (control_[i].state.load(std::memory_order_relaxed) != kPending) continue;
            const double bound = control_[i].bound.load(std::memory_order_relaxed);
            if (next == kNone || bound < lowest) {
                next = i;
                lowest = bound;
            }
        }
        if (next == kNone) return false;
        int expected = kPending;
        if (!control_[next].state.compare_exchange_strong(expected, kRunning, std::memory_order_acquire)) return false;
        // The slot's work belongs to this thread until it marks the slot
        // done: nobody else touches a running slot.
        Work& work = work_[next];
        try {
            expand_(work.node, work.expansion, &work.pieces);
        } catch (...) {
            work.error = std::current_exception();
        }
        control_[next].state.store(kDone, std::memory_order_release);
        return true;
    }

    // Runs pieces of an expansion under way, if one has pieces left.
    bool join_shared() {
        if (own_pieces_.has_pieces() && own_pieces_.join()) return true;
        for (Work& work : work_) {
            if (work.pieces.has_pieces() && work.pieces.join()) return true;
        }
        return false;
    }

    // The helpers' loop. A helper answers its round-trip probe when asked,
    // and gets back the CPUs it had once the speculation ends.
    void help(HelperProbe& probe) {
        CpuPin pin;
        bool answered = false;
        SpinWait wait;
        while (!stopping_.load(std::memory_order_acquire)) {
            if (!answered && probe.asked()) {
                answered = true;
                probe.answer(pin, stopping_, [this] { return join_shared(); });
                continue;
            }
            if (join_shared() || (probe.takes_guesses() && run_most_urgent())) {
                wait.reset();
                continue;
            }
            // Nothing to do: spin a while (new guesses come every few
            // microseconds), then let other threads have the core.
            wait.once();
        }
    }

    // Read by every thread, written once.
    Prepare prepare_;
    Expand expand_;
    HelperTeam& team_;
    std::vector<Control> control_;
    std::vector<Work> work_;
    std::vector<Node> guessed_;
    // One probe for each helper, by its place in the team.
    std::vector<HelperProbe> probes_;
    std::atomic<bool> stopping_{false};
    // The pieces of what the search's thread expands without a guess.
    JoinablePieces own_pieces_;
    // Written by the search's thread for every node it pops: on a line of
    // their own, so that helpers reading the fields above do not pull it
    // away from that thread each time.
    alignas(kCacheLineBytes) std::array<std::uint8_t, kMaxSpeculationSlots> tags_{};
    // By place among the expected nodes: the slot of that place's guess,
    // and by slot: how many places expect it (a slot no place expects may be
    // given to a new guess).
    std::array<std::size_t, kMaxSpeculationSlots> slot_of_place_ = no_slots();
    std::array<std::uint8_t, kMaxSpeculationSlots> references_{};
    // Places last given, and those among them left without a slot (every
    // slot was taken), which are looked at again at the next call.
    std::size_t placed_ = 0;
    std::uint64_t unslotted_ = ~std::uint64_t{0};
    // The slot whose expansion the last take() handed out (kNone: none),
    // and whether a helper had finished it (else it is empty already).
    std::size_t taken_ = kNone;
    bool taken_done_ = false;
    // The round trips of the helpers placed so far.
    std::vector<double> placed_round_trips_;
};

}  // namespace tallowmere::bnb
