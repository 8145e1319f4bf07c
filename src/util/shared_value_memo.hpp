#pragma once
// Values of a pure function of three counts, remembered in one direct-mapped
// table that every thread reads and writes without a lock. Threads that
// expand nodes side by side ask for the same counts, so a table per thread
// would compute each value once per thread; a mutex would make every
// look-up a write to one shared line.
//
// Each slot is guarded by a sequence number (odd while written): a reader
// keeps what it read only if the number was even and unchanged around its
// reads, and a writer that finds the slot being written skips its store.
// Fields are written with release and read with acquire, which orders the
// reads against the sequence without a fence (a fence is also what the
// thread sanitizer cannot follow).
// A value is a pure function of its counts, so whichever value a slot
// holds, a hit gives the very bits a new computation would.

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace tallowmere {

class SharedValueMemo {
public:
    // `slots` is rounded up to a power of two.
    explicit SharedValueMemo(std::size_t slots) : mask_(std::bit_ceil(slots) - 1), slots_(new Slot[mask_ + 1]) {}

    std::optional<double> find(std::uint64_t a, std::uint64_t b, std::uint64_t c) const {
        const Slot& slot = slots_[index(a, b, c)];
        const std::uint64_t before = slot.sequence.load(std::memory_order_acquire);
        if (before & 1) return std::nullopt;
        // Acquire loads: a field written by a store that began after
        // `before` was read makes that writer's odd sequence visible to the
        // check below, and the check cannot be done before these loads.
        const std::uint64_t slot_a = slot.a.load(std::memory_order_acquire);
        const std::uint64_t slot_b = slot.b.load(std::memory_order_acquire);
        const std::uint64_t slot_c = slot.c.load(std::memory_order_acquire);
        const double value = slot.value.load(std::memory_order_acquire);
        if (slot.sequence.load(std::memory_order_relaxed) != before) return std::nullopt;
        // The sequence starts at 0 with all counts 0; a slot never written
        // holds no value (counts of 0, 0, 0 are stored with sequence 2 on).
        if (before == 0 || slot_a != a || slot_b != b || slot_c != c) return std::nullopt;
        return value;
    }

    void insert(std::uint64_t a, std::uint64_t b, std::uint64_t c, double value) {
        Slot& slot = slots_[index(a, b, c)];
        std::uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
        if ((sequence & 1) ||
            !slot.sequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_relaxed)) {
            return;  // another thread is writing it
        }
        // Release stores: none can be seen without the odd sequence before
        // them, and the even sequence after them publishes them all.
        slot.a.store(a, std::memory_order_release);
        slot.b.store(b, std::memory_order_release);
        slot.c.store(c, std::memory_order_release);
        slot.value.store(value, std::memory_order_release);
        slot.sequence.store(sequence + 2, std::memory_order_release);
    }

    std::uint64_t heap_bytes() const { return (mask_ + 1) * sizeof(Slot); }

private:
    struct Slot {
        std::atomic<std::uint64_t> sequence{0};
        std::atomic<std::uint64_t> a{0}, b{0}, c{0};
        std::atomic<double> value{0.0};
    };

    std::size_t index(std::uint64_t a, std::uint64_t b, std::uint64_t c) const {
        std::uint64_t h = (a * 0x9e3779b97f4a7c15ULL) ^ (b * 0xc2b2ae3d27d4eb4fULL) ^ (c * 0x165667b19e3779f9ULL);
        h ^= h >> 29;
        h *= 0xd6e8feb86659fd93ULL;
        h ^= h >> 32;
        return static_cast<std::size_t>(h & mask_);
    }

    std::size_t mask_;
    std::unique_ptr<Slot[]> slots_;
};

}  // namespace tallowmere
