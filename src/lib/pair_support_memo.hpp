#pragma once
// Supports of item pairs, remembered. Scoring a node of three items needs the
// supports of two pairs, and the same pairs come back for many nodes: on
// click-stream and basket data each pair is asked for about ten times. A
// support is a pure function of the data, so a remembered one is exactly
// what counting again would give.
//
// Open addressing over a power-of-two table that grows up to a fixed number
// of slots; after that a new pair takes its home slot over, so the memo never
// holds more than kMostSlots entries whatever the search does. A mutex makes
// it safe for concurrent use.

#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

namespace tallowmere {

template <class Id>
class PairSupportMemo {
public:
    // 2**21 slots: 24 MiB with 32-bit ids at the most.
    static constexpr std::uint64_t kMostSlots = std::uint64_t{1} << 21;

    std::optional<std::uint64_t> find(Id a, Id b) const {
        const std::uint64_t h = hash(a, b);
        std::lock_guard lock(mutex_);
        return find_locked(a, b, h);
    }

    // Two look-ups at once: their slots are asked for before either is read.
    std::pair<std::optional<std::uint64_t>, std::optional<std::uint64_t>> find_two(Id a0, Id b0, Id a1, Id b1) const {
        const std::uint64_t h0 = hash(a0, b0);
        const std::uint64_t h1 = hash(a1, b1);
        std::lock_guard lock(mutex_);
        if (!slots_.empty()) {
            const std::uint64_t mask = slots_.size() - 1;
            __builtin_prefetch(slots_.data() + (h0 & mask));
            __builtin_prefetch(slots_.data() + (h1 & mask));
        }
        return {find_locked(a0, b0, h0), find_locked(a1, b1, h1)};
    }

    void insert(Id a, Id b, std::uint64_t support) {
        const std::uint64_t h = hash(a, b);
        std::lock_guard lock(mutex_);
        if (2 * (used_ + 1) > slots_.size() && slots_.size() < kMostSlots) grow();
        const std::uint64_t mask = slots_.size() - 1;
        if (2 * (used_ + 1) > slots_.size()) {
            // Full: the pair takes its home slot over (probe chains through
            // it stay intact, the pair that was there is forgotten).
            slots_[h & mask] = Slot{a, b, static_cast<Id>(support + 1)};
            return;
        }
        std::uint64_t i = h & mask;
        while (slots_[i].support_plus_one != 0) i = (i + 1) & mask;
        slots_[i] = Slot{a, b, static_cast<Id>(support + 1)};
        ++used_;
    }

    std::uint64_t heap_bytes() const {
        std::lock_guard lock(mutex_);
        return slots_.capacity() * sizeof(Slot);
    }

private:
    std::optional<std::uint64_t> find_locked(Id a, Id b, std::uint64_t h) const {
        if (slots_.empty()) return std::nullopt;
        const std::uint64_t mask = slots_.size() - 1;
        for (std::uint64_t i = h & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.support_plus_one == 0) return std::nullopt;
            if (slot.a == a && slot.b == b) return slot.support_plus_one - 1;
        }
    }

    // support + 1, so that 0 marks a free slot (supports stay below the
    // largest Id).
    struct Slot {
        Id a;
        Id b;
        Id support_plus_one;
    };

    std::uint64_t hash(Id a, Id b) const {
        std::uint64_t x =
            ((static_cast<std::uint64_t>(a) ^ key_) * 0x9e3779b97f4a7c15ULL) ^ static_cast<std::uint64_t>(b);
        x ^= x >> 32;
        x *= 0xd6e8feb86659fd93ULL;
        x ^= x >> 32;
        return x;
    }

    void grow() {
        std::vector<Slot> old(slots_.empty() ? 1024 : 2 * slots_.size(), Slot{0, 0, 0});
        old.swap(slots_);
        const std::uint64_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.support_plus_one == 0) continue;
            std::uint64_t i = hash(slot.a, slot.b) & mask;
            while (slots_[i].support_plus_one != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    mutable std::mutex mutex_;
    // Drawn per memo, so that no data can be crafted to collide everywhere.
    std::uint64_t key_ = std::random_device{}();
    std::vector<Slot> slots_;
    std::uint64_t used_ = 0;
};

}  // namespace tallowmere
