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
// consequent and polarity of the node, and all of a node's look-ups share
// one pass under the lock.
//
// Itemsets of each length have a table of their own: open addressing with
// linear probing over a power-of-two array of fixed-size records, at most
// half full, each record holding the hash, the item codes and the values
// together, so that a look-up touches one record. A reader-writer lock makes
// the cache safe for concurrent use: look-ups copy the values out.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <vector>

#include "util/keyed_hash.hpp"

namespace tallowmere {

template <class Id>
class ItemsetRuleCache {
public:
    static constexpr double kNone = std::numeric_limits<double>::infinity();

    // `values_per_item`: how many polarities the search forms (1 or 2).
    explicit ItemsetRuleCache(unsigned values_per_item) : values_per_item_(values_per_item) {
        const HashKey key = random_hash_key();
        k0_ = key.k0;
        k1_ = key.k1;
    }

    unsigned values_per_item() const { return values_per_item_; }

    // For each j < itemset.size(), the itemset without its j-th code: when
    // it has an entry, its (itemset.size() - 1) * values_per_item() values
    // (by item position, then polarity) are copied to out + j * that many;
    // otherwise those values are set to kNone. Returns insert_count() as of
    // the look-up.
    std::uint64_t find_each_without_one(std::span<const Id> itemset, double* out) const {
        const std::size_t length = itemset.size() - 1;
        const std::size_t width = length * values_per_item_;
        Id key[kMostKeyLength];
        std::uint64_t hashes[kMostKeyLength + 1];
        const bool short_key = length <= kMostKeyLength;
        for (std::size_t j = 0; short_key && j <= length; ++j) hashes[j] = hash_without(itemset, j);
        std::shared_lock lock(mutex_);
        const Table* table = length < tables_.size() ? &tables_[length] : nullptr;
        // The records lie far apart: ask for all of them before reading any.
        if (table != nullptr && short_key) {
            for (std::size_t j = 0; j <= length; ++j) table->prefetch(hashes[j]);
        }
        for (std::size_t j = 0; j <= length; ++j) {
            double* values = out + j * width;
            const std::uint64_t* found = nullptr;
            if (table != nullptr && short_key) {
                std::size_t w = 0;
                for (std::size_t i = 0; i <= length; ++i) {
                    if (i != j) key[w++] = itemset[i];
                }
                found = table->find(std::span<const Id>(key, length), hashes[j], length);
            } else if (table != nullptr) {
                std::vector<Id> long_key;
                for (std::size_t i = 0; i <= length; ++i) {
                    if (i != j) long_key.push_back(itemset[i]);
                }
                found = table->find(long_key, hash(long_key), length);
            }
            if (found != nullptr) {
                std::memcpy(values, found, width * sizeof(double));
            } else {
                std::fill(values, values + width, kNone);
            }
        }
        return inserts_.load(std::memory_order_relaxed);
    }

    // How many itemsets have been recorded: entries are only ever added, so
    // a look-up made when the count was the same gave what one now would.
    std::uint64_t insert_count() const { return inserts_.load(std::memory_order_relaxed); }

    // When `itemset` (ascending codes) has an entry, copies its
    // itemset.size() * values_per_item() values to `out` and returns true.
    bool find(std::span<const Id> itemset, double* out) const {
        const std::uint64_t h = hash(itemset);
        std::shared_lock lock(mutex_);
        if (itemset.size() >= tables_.size()) return false;
        const std::uint64_t* found = tables_[itemset.size()].find(itemset, h, itemset.size());
        if (found == nullptr) return false;
        std::memcpy(out, found, itemset.size() * values_per_item_ * sizeof(double));
        return true;
    }

    // Records the values of an itemset that has no entry yet. Everything is
    // allocated before anything changes, so a failed allocation leaves the
    // cache as it was.
    void insert(std::span<const Id> itemset, const double* values) {
        const std::uint64_t h = hash(itemset);
        const std::size_t length = itemset.size();
        std::unique_lock lock(mutex_);
        if (length >= tables_.size()) tables_.resize(length + 1);
        Table& table = tables_[length];
        if (table.stride == 0) table.stride = record_words(length);
        if (2 * (table.entries + 1) > table.capacity()) grow(table);
        const std::size_t width = length * values_per_item_;
        table.place(h, itemset.data(), length, values, width);
        for (std::size_t i = 0; i < width; ++i) held_ += values[i] != kNone;
        inserts_.store(inserts_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    // How many rule values the cache holds.
    std::uint64_t size() const {
        std::shared_lock lock(mutex_);
        return held_;
    }

    std::uint64_t heap_bytes() const {
        std::shared_lock lock(mutex_);
        std::uint64_t bytes = tables_.capacity() * sizeof(Table);
        for (const Table& table : tables_) bytes += table.words.capacity() * sizeof(std::uint64_t);
        return bytes;
    }

private:
    // Keys up to this long are built on the stack.
    static constexpr std::size_t kMostKeyLength = 15;

    // A record: the hash (0 marks a free record; a real hash of 0 is stored
    // as 1), the codes padded to whole words, then the values.
    struct Table {
        std::vector<std::uint64_t> words;
        std::size_t stride = 0;  // words per record
        std::uint64_t entries = 0;

        std::uint64_t capacity() const { return stride == 0 ? 0 : words.size() / stride; }

        void prefetch(std::uint64_t h) const {
            const std::uint64_t n = capacity();
            if (n != 0) __builtin_prefetch(words.data() + (h & (n - 1)) * stride);
        }

        // The record's values, or null.
        const std::uint64_t* find(std::span<const Id> itemset, std::uint64_t h, std::size_t length) const {
            const std::uint64_t n = capacity();
            if (n == 0) return nullptr;
            const std::uint64_t mask = n - 1;
            const std::uint64_t stored = h == 0 ? 1 : h;
            for (std::uint64_t i = h & mask;; i = (i + 1) & mask) {
                const std::uint64_t* record = words.data() + i * stride;
                if (record[0] == 0) return nullptr;
                if (record[0] != stored) continue;
                if (std::memcmp(record + 1, itemset.data(), length * sizeof(Id)) == 0) {
                    return record + 1 + code_words(length);
                }
            }
        }

        void place(std::uint64_t h, const Id* codes, std::size_t length, const double* values, std::size_t width) {
            const std::uint64_t mask = capacity() - 1;
            std::uint64_t i = h & mask;
            while (words[i * stride] != 0) i = (i + 1) & mask;
            std::uint64_t* record = words.data() + i * stride;
            record[0] = h == 0 ? 1 : h;
            std::memcpy(record + 1, codes, length * sizeof(Id));
            std::memcpy(record + 1 + code_words(length), values, width * sizeof(double));
            ++entries;
        }
    };

    static std::size_t code_words(std::size_t length) { return (length * sizeof(Id) + 7) / 8; }
    std::size_t record_words(std::size_t length) const { return 1 + code_words(length) + length * values_per_item_; }

    // Twice the records, each moved to its place in the larger table; the
    // stored hash says where. A failed allocation changes nothing.
    void grow(Table& table) const {
        const std::uint64_t n = table.capacity() == 0 ? 16 : 2 * table.capacity();
        std::vector<std::uint64_t> words(n * table.stride, 0);
        const std::uint64_t mask = n - 1;
        for (std::uint64_t r = 0; r < table.capacity(); ++r) {
            const std::uint64_t* record = table.words.data() + r * table.stride;
            if (record[0] == 0) continue;
            std::uint64_t i = record[0] & mask;
            while (words[i * table.stride] != 0) i = (i + 1) & mask;
            std::memcpy(words.data() + i * table.stride, record, table.stride * sizeof(std::uint64_t));
        }
        table.words.swap(words);
    }

    std::uint64_t hash(std::span<const Id> itemset) const {
        std::uint64_t h = k0_ ^ itemset.size();
        for (Id code : itemset) h = mix(h ^ static_cast<std::uint64_t>(code));
        return mix(h ^ k1_);
    }

    // The hash of `itemset` without its code at `skip`, equal to hash() of
    // that shorter itemset.
    std::uint64_t hash_without(std::span<const Id> itemset, std::size_t skip) const {
        std::uint64_t h = k0_ ^ (itemset.size() - 1);
        for (std::size_t i = 0; i < itemset.size(); ++i) {
            if (i != skip) h = mix(h ^ static_cast<std::uint64_t>(itemset[i]));
        }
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
    // Written under the lock; read without it by the thread that inserts.
    std::atomic<std::uint64_t> inserts_{0};
    std::uint64_t k0_ = 0, k1_ = 0;
};

}  // namespace tallowmere
