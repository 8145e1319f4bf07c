#pragma once
// The values of the admitted rules of the search, kept per itemset: one
// entry for an itemset Y holds, for every item A of Y and every polarity the
// search forms, the value of the admitted rule Y\{A} -> A (or -> not A), or
// +inf where no such rule was admitted. A +inf never lowers the best value
// of a generalisation (that starts at 0), so it answers exactly as a missing
// entry would.
//
// Checking a rule against its generalisations asks for the itemsets one item
// smaller than the node: one look-up per such itemset serves every
// consequent and polarity of the node. An entry costs its item codes, its
// values and one 8-byte slot (16 bytes with 64-bit ids) in a table at most
// half full, instead of one hashed key and slot per rule.
//
// Itemsets of each length have a table of their own, so that keys and values
// lie in flat arrays at fixed strides. A reader-writer lock makes the cache
// safe for concurrent use: look-ups copy the values out.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <shared_mutex>
#include <span>
#include <vector>

#include "lib/prefix_arena.hpp"

namespace tallowmere {

template <class Id>
class ItemsetRuleCache {
public:
    static constexpr double kNone = std::numeric_limits<double>::infinity();

    // `values_per_item`: how many polarities the search forms (1 or 2).
    explicit ItemsetRuleCache(unsigned values_per_item) : values_per_item_(values_per_item) {
        std::random_device source;
        const auto draw = [&source] { return (std::uint64_t{source()} << 32) | source(); };
        k0_ = draw();
        k1_ = draw();
    }

    unsigned values_per_item() const { return values_per_item_; }

    // When `itemset` (ascending codes) has an entry, copies its
    // itemset.size() * values_per_item() values (by item position, then
    // polarity) to `out` and returns true.
    bool find(std::span<const Id> itemset, double* out) const {
        const std::uint64_t h = hash(itemset);
        std::shared_lock lock(mutex_);
        if (itemset.size() >= tables_.size()) return false;
        const Table& table = tables_[itemset.size()];
        const std::uint64_t entry = table.find(itemset, h);
        if (entry == kNoEntry) return false;
        const std::size_t width = itemset.size() * values_per_item_;
        const double* values = table.values.data() + entry * width;
        for (std::size_t i = 0; i < width; ++i) out[i] = values[i];
        return true;
    }

    // Records the values of an itemset that has no entry yet. Everything is
    // allocated before anything changes, so a failed allocation leaves the
    // cache as it was.
    void insert(std::span<const Id> itemset, const double* values) {
        const std::uint64_t h = hash(itemset);
        std::unique_lock lock(mutex_);
        if (itemset.size() >= tables_.size()) tables_.resize(itemset.size() + 1);
        Table& table = tables_[itemset.size()];
        if (table.entries + 1 >= static_cast<std::uint64_t>(std::numeric_limits<Id>::max())) throw IdsExhausted();
        const std::size_t width = itemset.size() * values_per_item_;
        make_room(table.keys, itemset.size());
        make_room(table.values, width);
        if (2 * (table.entries + 1) > table.slots.size()) rehash(table, itemset.size());
        table.keys.insert(table.keys.end(), itemset.begin(), itemset.end());
        table.values.insert(table.values.end(), values, values + width);
        for (std::size_t i = 0; i < width; ++i) held_ += values[i] != kNone;
        table.place(h, static_cast<Id>(table.entries));
        ++table.entries;
    }

    // How many rule values the cache holds.
    std::uint64_t size() const {
        std::shared_lock lock(mutex_);
        return held_;
    }

    std::uint64_t heap_bytes() const {
        std::shared_lock lock(mutex_);
        std::uint64_t bytes = tables_.capacity() * sizeof(Table);
        for (const Table& table : tables_) {
            bytes += table.keys.capacity() * sizeof(Id) + table.values.capacity() * sizeof(double) +
                     table.slots.capacity() * sizeof(Slot);
        }
        return bytes;
    }

private:
    static constexpr std::uint64_t kNoEntry = ~std::uint64_t{0};

    // entry + 1 (0: free) and the hash's upper half, compared before the key.
    struct Slot {
        Id entry_plus_one;
        std::uint32_t tag;
    };

    // Open addressing with linear probing over a power-of-two array kept at
    // most half full; entries are only added.
    struct Table {
        std::vector<Id> keys;
        std::vector<double> values;
        std::vector<Slot> slots;
        std::uint64_t entries = 0;

        std::uint64_t find(std::span<const Id> itemset, std::uint64_t h) const {
            if (slots.empty()) return kNoEntry;
            const std::uint64_t mask = slots.size() - 1;
            const auto tag = static_cast<std::uint32_t>(h >> 32);
            for (std::uint64_t i = h & mask;; i = (i + 1) & mask) {
                const Slot& slot = slots[i];
                if (slot.entry_plus_one == 0) return kNoEntry;
                if (slot.tag != tag) continue;
                const std::uint64_t entry = slot.entry_plus_one - 1;
                const Id* key = keys.data() + entry * itemset.size();
                bool same = true;
                for (std::size_t j = 0; j < itemset.size(); ++j) same = same && key[j] == itemset[j];
                if (same) return entry;
            }
        }

        void place(std::uint64_t h, Id entry) {
            const std::uint64_t mask = slots.size() - 1;
            std::uint64_t i = h & mask;
            while (slots[i].entry_plus_one != 0) i = (i + 1) & mask;
            slots[i] = Slot{static_cast<Id>(entry + 1), static_cast<std::uint32_t>(h >> 32)};
        }
    };

    template <class T>
    static void make_room(std::vector<T>& v, std::size_t more) {
        if (v.capacity() - v.size() < more) v.reserve(std::max(v.size() + more, 2 * v.capacity()));
    }

    // Twice the slots. Slots do not keep the low half of the hash, so the
    // entries are hashed again from their keys; that happens a logarithmic
    // number of times.
    void rehash(Table& table, std::size_t length) const {
        std::vector<Slot> slots(table.slots.empty() ? 16 : 2 * table.slots.size(), Slot{0, 0});
        table.slots.swap(slots);
        for (std::uint64_t e = 0; e < table.entries; ++e) {
            table.place(hash({table.keys.data() + e * length, length}), static_cast<Id>(e));
        }
    }

    std::uint64_t hash(std::span<const Id> itemset) const {
        std::uint64_t h = k0_ ^ itemset.size();
        for (Id code : itemset) h = mix(h ^ static_cast<std::uint64_t>(code));
        return mix(h ^ k1_);
    }

    static std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 32;
        x *= 0xd6e8feb86659fd93ULL;
        x ^= x >> 32;
        x *= 0xd6e8feb86659fd93ULL;
        x ^= x >> 32;
        return x;
    }

    mutable std::shared_mutex mutex_;
    std::vector<Table> tables_;  // by itemset length
    unsigned values_per_item_;
    std::uint64_t held_ = 0;
    std::uint64_t k0_ = 0, k1_ = 0;
};

}  // namespace tallowmere
