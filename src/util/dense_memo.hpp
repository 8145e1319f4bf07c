#pragma once
// Values computed once per key from 0 to a known largest key, kept for
// look-up without a lock. Keys are grouped in chunks of 1,024 whose tables
// are made on first use, so that memory follows the keys asked for rather
// than their range. A look-up is two acquire loads; the first insert of a
// key wins and later ones return the stored value, so a value must be a pure
// function of its key.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tallowmere {

template <class Value>
class DenseMemo {
public:
    explicit DenseMemo(std::uint64_t largest_key)
        : n_chunks_(largest_key / kChunkSize + 1), chunks_(new std::atomic<Chunk*>[n_chunks_]()) {}

    // The value of `key`, or null if none is stored yet.
    const Value* find(std::uint64_t key) const {
        const Chunk* chunk = chunks_[key / kChunkSize].load(std::memory_order_acquire);
        return chunk == nullptr ? nullptr : chunk->values[key % kChunkSize].load(std::memory_order_acquire);
    }

    // Stores `value` for `key` unless a value is stored already; returns the
    // stored one.
    const Value& insert(std::uint64_t key, Value value) {
        std::lock_guard lock(mutex_);
        std::atomic<Chunk*>& slot = chunks_[key / kChunkSize];
        Chunk* chunk = slot.load(std::memory_order_relaxed);
        if (chunk == nullptr) {
            make_room_for_one(owned_chunks_);
            owned_chunks_.push_back(std::make_unique<Chunk>());
            chunk = owned_chunks_.back().get();
            slot.store(chunk, std::memory_order_release);
        }
        std::atomic<const Value*>& entry = chunk->values[key % kChunkSize];
        if (const Value* stored = entry.load(std::memory_order_relaxed)) return *stored;
        make_room_for_one(owned_values_);
        owned_values_.push_back(std::make_unique<Value>(std::move(value)));
        entry.store(owned_values_.back().get(), std::memory_order_release);
        return *owned_values_.back();
    }

    // Bytes held besides the values' own storage, and how many values.
    std::uint64_t table_bytes() const {
        std::lock_guard lock(mutex_);
        return n_chunks_ * sizeof(std::atomic<Chunk*>) + owned_chunks_.size() * sizeof(Chunk) +
               (owned_chunks_.capacity() + owned_values_.capacity()) * sizeof(void*);
    }
    std::uint64_t size() const {
        std::lock_guard lock(mutex_);
        return owned_values_.size();
    }

private:
    static constexpr std::uint64_t kChunkSize = 1024;

    // Room for one more owner before it is made, so that the push after it
    // cannot throw and leave the made one unowned. Doubling: reserving one
    // more each time would copy every owner on every insert, under the lock.
    template <class Owners>
    static void make_room_for_one(Owners& owners) {
        if (owners.size() == owners.capacity()) owners.reserve(std::max<std::size_t>(16, 2 * owners.capacity()));
    }
    struct Chunk {
        std::atomic<const Value*> values[kChunkSize] = {};
    };

    std::uint64_t n_chunks_;
    std::unique_ptr<std::atomic<Chunk*>[]> chunks_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Chunk>> owned_chunks_;
    std::vector<std::unique_ptr<Value>> owned_values_;
};

}  // namespace tallowmere
