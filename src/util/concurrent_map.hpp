#pragma once
// A hash map safe for concurrent use: entries are spread over a power-of-two
// number of shards, each an ordinary map behind its own reader-writer lock.
// Look-ups copy the value out and release the shard before returning.
//
// `Hasher` is constructed from a per-map random key pair and must provide
// `std::uint64_t operator()(const Key&) const`.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "util/heap_bytes.hpp"
#include "util/keyed_hash.hpp"

namespace tallowmere {

// Shards for every map in this process: four per processor, rounded up to a
// power of two, and never fewer than two. Fixed once per process.
inline std::size_t default_shard_count() {
    static const std::size_t count = [] {
        const std::size_t processors = std::max<std::size_t>(1, std::thread::hardware_concurrency());
        return std::max<std::size_t>(2, std::bit_ceil(processors * 4));
    }();
    return count;
}

// One shard's table: open addressing with linear probing over a power-of-two
// array, at most half full. Entries only ever get added or replaced, never
// removed, so no tombstones are needed. The full hash is stored with each
// entry: probes compare it before the key, and growing never rehashes.
template <class Key, class Value>
class FlatTable {
public:
    const Value* find(const Key& key, std::uint64_t hash) const {
        if (slots_.empty()) return nullptr;
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (!slot.occupied) return nullptr;
            if (slot.hash == hash && slot.key == key) return &slot.value;
        }
    }

    void insert_or_assign(Key&& key, std::uint64_t hash, Value&& value) {
        if ((size_ + 1) * 2 > slots_.size()) grow();
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot& slot = slots_[i];
            if (!slot.occupied) {
                outside_bytes_ += heap_bytes_of(key) + heap_bytes_of(value);
                slot = Slot{true, hash, std::move(key), std::move(value)};
                ++size_;
                return;
            }
            if (slot.hash == hash && slot.key == key) {
                outside_bytes_ = outside_bytes_ - heap_bytes_of(slot.value) + heap_bytes_of(value);
                slot.value = std::move(value);
                return;
            }
        }
    }

    // Inserts unless the key is present; returns whether it inserted.
    bool insert_if_absent(Key&& key, std::uint64_t hash, Value&& value) {
        if (find(key, hash) != nullptr) return false;
        insert_or_assign(std::move(key), hash, std::move(value));
        return true;
    }

    std::size_t size() const { return size_; }
    std::size_t heap_bytes() const { return slots_.capacity() * sizeof(Slot) + outside_bytes_; }

private:
    struct Slot {
        bool occupied = false;
        std::uint64_t hash = 0;
        Key key{};
        Value value{};
    };

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_ = std::vector<Slot>(old.empty() ? 16 : old.size() * 2);
        mask_ = slots_.size() - 1;
        for (Slot& slot : old) {
            if (!slot.occupied) continue;
            std::size_t i = slot.hash & mask_;
            while (slots_[i].occupied) i = (i + 1) & mask_;
            slots_[i] = std::move(slot);
        }
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    std::uint64_t outside_bytes_ = 0;
};

template <class Key, class Value, class Hasher>
class ConcurrentMap {
public:
    ConcurrentMap() : ConcurrentMap(default_shard_count()) {}

    explicit ConcurrentMap(std::size_t shard_count) : hasher_(random_hasher()) {
        const std::size_t count = std::bit_ceil(std::max<std::size_t>(2, shard_count));
        shard_shift_ = 64 - static_cast<unsigned>(std::countr_zero(count));
        shards_ = std::make_unique<Shard[]>(count);
        shard_count_ = count;
    }

    std::optional<Value> get(const Key& key) const {
        const std::uint64_t hash = hasher_(key);
        const Shard& shard = shard_for(hash);
        std::shared_lock lock(shard.mutex);
        if (const Value* value = shard.table.find(key, hash)) return *value;
        return std::nullopt;
    }

    // Inserts or replaces.
    void insert(Key key, Value value) {
        const std::uint64_t hash = hasher_(key);
        Shard& shard = shard_for(hash);
        std::unique_lock lock(shard.mutex);
        shard.table.insert_or_assign(std::move(key), hash, std::move(value));
    }

    // Inserts only if the key is absent; returns whether this call inserted.
    // Of several threads inserting one key, exactly one gets true.
    bool insert_if_absent(Key key, Value value) {
        const std::uint64_t hash = hasher_(key);
        Shard& shard = shard_for(hash);
        std::unique_lock lock(shard.mutex);
        return shard.table.insert_if_absent(std::move(key), hash, std::move(value));
    }

    std::size_t size() const {
        std::size_t total = 0;
        for (std::size_t i = 0; i < shard_count_; ++i) {
            std::shared_lock lock(shards_[i].mutex);
            total += shards_[i].table.size();
        }
        return total;
    }

    std::size_t shard_count() const { return shard_count_; }

    // Bytes held by the tables, heap storage of keys and values included.
    std::size_t heap_bytes() const {
        std::size_t total = 0;
        for (std::size_t i = 0; i < shard_count_; ++i) {
            std::shared_lock lock(shards_[i].mutex);
            total += shards_[i].table.heap_bytes();
        }
        return total;
    }

private:
    struct Shard {
        mutable std::shared_mutex mutex;
        FlatTable<Key, Value> table;
    };

    static Hasher random_hasher() {
        const HashKey key = random_hash_key();
        return Hasher(key.k0, key.k1);
    }

    // The top bits pick the shard; the low bits the slot within it.
    Shard& shard_for(std::uint64_t hash) const { return shards_[hash >> shard_shift_]; }

    Hasher hasher_;
    unsigned shard_shift_;
    std::unique_ptr<Shard[]> shards_;
    std::size_t shard_count_;
};

}  // namespace tallowmere
