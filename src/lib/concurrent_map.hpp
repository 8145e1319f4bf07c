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
#include <random>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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
        const auto it = shard.map.find(HashedKey{key, hash});
        if (it == shard.map.end()) return std::nullopt;
        return it->second;
    }

    // Inserts or replaces.
    void insert(Key key, Value value) {
        const std::uint64_t hash = hasher_(key);
        Shard& shard = shard_for(hash);
        std::unique_lock lock(shard.mutex);
        shard.map.insert_or_assign(HashedKey{std::move(key), hash}, std::move(value));
    }

    std::size_t size() const {
        std::size_t total = 0;
        for (std::size_t i = 0; i < shard_count_; ++i) {
            std::shared_lock lock(shards_[i].mutex);
            total += shards_[i].map.size();
        }
        return total;
    }

    std::size_t shard_count() const { return shard_count_; }

private:
    // The hash is computed once, outside the shard lock, and kept with the key
    // so that rehashing never runs the keyed hash again.
    struct HashedKey {
        Key key;
        std::uint64_t hash;
        bool operator==(const HashedKey& other) const { return hash == other.hash && key == other.key; }
    };
    struct StoredHash {
        std::size_t operator()(const HashedKey& k) const { return static_cast<std::size_t>(k.hash); }
    };
    struct Shard {
        mutable std::shared_mutex mutex;
        std::unordered_map<HashedKey, Value, StoredHash> map;
    };

    static Hasher random_hasher() {
        std::random_device source;
        const auto draw = [&source] { return (std::uint64_t{source()} << 32) | source(); };
        const std::uint64_t k0 = draw();
        const std::uint64_t k1 = draw();
        return Hasher(k0, k1);
    }

    // The top bits pick the shard; the map inside uses the full hash.
    Shard& shard_for(std::uint64_t hash) const { return shards_[hash >> shard_shift_]; }

    Hasher hasher_;
    unsigned shard_shift_;
    std::unique_ptr<Shard[]> shards_;
    std::size_t shard_count_;
};

}  // namespace tallowmere
