#pragma once
// An insert-only hash table from two-word keys to 64-bit values, read by any
// number of threads without a lock while inserts go on, one at a time.
//
// Tables read at every node from several cores pay twice for a
// reader-writer lock: the lock itself, and the lock's line taken back and
// forth between the cores. Here a reader only loads: the current array,
// then slots. An entry is written value first and its key's high word last,
// with release; a reader that sees the high word sees the rest. Entries are
// never changed or removed, so a slot read once stays true.
//
// Growing copies the entries into an array twice the size and publishes
// it; the old array stays allocated (a reader may still be probing it)
// until the table goes, and is counted in heap_bytes(). Together the old
// arrays are smaller than the current one. A reader on an old array misses
// only entries inserted after it began, which a thread that did not insert
// them could have missed by a moment anyway.
//
// A key's high word must not be zero: zero marks an empty slot. The caller
// hashes keys (with whatever key it keeps secret) and passes the same hash
// for the same key every time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/prefetch_lines.hpp"

namespace tallowmere {

class ReadMostlyTable {
public:
    struct Key {
        std::uint64_t high;  // never zero
        std::uint64_t low;
    };

    ReadMostlyTable() = default;
    ReadMostlyTable(const ReadMostlyTable&) = delete;
    ReadMostlyTable& operator=(const ReadMostlyTable&) = delete;

    std::optional<std::uint64_t> find(Key key, std::uint64_t hash) const {
        const Array* array = current_.load(std::memory_order_acquire);
        if (array == nullptr) return std::nullopt;
        for (std::size_t i = hash & array->mask;; i = (i + 1) & array->mask) {
            const Slot& slot = array->slots[i];
            const std::uint64_t high = slot.high.load(std::memory_order_acquire);
            if (high == 0) return std::nullopt;
            if (high == key.high && slot.low.load(std::memory_order_relaxed) == key.low) {
                return slot.value.load(std::memory_order_relaxed);
            }
        }
    }

    // Starts loading the slot where a look-up of `hash` begins, so that
    // look-ups issued together wait for memory together.
    void prefetch(std::uint64_t hash) const {
        if (const Array* array = current_.load(std::memory_order_acquire)) {
            __builtin_prefetch(&array->slots[hash & array->mask]);
        }
    }

    // Inserts unless the key is present; returns whether this call
    // inserted. Of several threads inserting one key, exactly one gets true.
    bool insert_if_absent(Key key, std::uint64_t hash, std::uint64_t value) {
        const std::lock_guard lock(writing_);
        Array* array = arrays_.empty() ? nullptr : arrays_.back().get();
        if (array == nullptr || (size_ + 1) * 2 > array->mask + 1) array = grow();
        for (std::size_t i = hash & array->mask;; i = (i + 1) & array->mask) {
            Slot& slot = array->slots[i];
            const std::uint64_t high = slot.high.load(std::memory_order_relaxed);
            if (high == 0) {
                slot.hash.store(hash, std::memory_order_relaxed);
                slot.value.store(value, std::memory_order_relaxed);
                slot.low.store(key.low, std::memory_order_relaxed);
                slot.high.store(key.high, std::memory_order_release);
                ++size_;
                return true;
            }
            if (high == key.high && slot.low.load(std::memory_order_relaxed) == key.low) return false;
        }
    }

    std::uint64_t heap_bytes() const { return bytes_.load(std::memory_order_relaxed); }

private:
    // 32 bytes, aligned: a probe never straddles two cache lines. The hash
    // is kept for growing alone.
    struct alignas(32) Slot {
        std::atomic<std::uint64_t> high{0};
        std::atomic<std::uint64_t> low{0};
        std::atomic<std::uint64_t> value{0};
        std::atomic<std::uint64_t> hash{0};
    };
    struct Array {
        std::size_t mask;
        std::unique_ptr<Slot[]> slots;
    };

    // Under writing_.
    Array* grow() {
        const std::size_t old_size = arrays_.empty() ? 0 : arrays_.back()->mask + 1;
        const std::size_t new_size = old_size == 0 ? 64 : old_size * 2;
        auto bigger = std::make_unique<Array>(Array{new_size - 1, std::make_unique<Slot[]>(new_size)});
        if (old_size != 0) {
            const Array& old = *arrays_.back();
            for (std::size_t j = 0; j < old_size; ++j) {
                const Slot& from = old.slots[j];
                const std::uint64_t high = from.high.load(std::memory_order_relaxed);
                if (high == 0) continue;
                const std::uint64_t hash = from.hash.load(std::memory_order_relaxed);
                std::size_t i = hash & bigger->mask;
                while (bigger->slots[i].high.load(std::memory_order_relaxed) != 0) i = (i + 1) & bigger->mask;
                Slot& to = bigger->slots[i];
                to.hash.store(hash, std::memory_order_relaxed);
                to.value.store(from.value.load(std::memory_order_relaxed), std::memory_order_relaxed);
                to.low.store(from.low.load(std::memory_order_relaxed), std::memory_order_relaxed);
                to.high.store(high, std::memory_order_relaxed);
            }
        }
        arrays_.reserve(arrays_.size() + 1);
        arrays_.push_back(std::move(bigger));
        Array* current = arrays_.back().get();
        bytes_.fetch_add(new_size * sizeof(Slot) + sizeof(Array), std::memory_order_relaxed);
        current_.store(current, std::memory_order_release);
        return current;
    }

    // Every look-up reads the current array; every insert writes the lock
    // and the counts below it: apart, on lines of their own, inserts do
    // not take the readers' line away from them.
    alignas(kCacheLineBytes) std::atomic<const Array*> current_{nullptr};
    alignas(kCacheLineBytes) std::mutex writing_;
    // Every array the table has had, the current one last.
    std::vector<std::unique_ptr<Array>> arrays_;
    std::size_t size_ = 0;
    std::atomic<std::uint64_t> bytes_{0};
};

}  // namespace tallowmere
