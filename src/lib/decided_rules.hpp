#pragma once
// The values of decided rules, looked up whenever a more specific rule is
// checked against its generalisations: several times per rule of every node,
// from the search's thread and from the helpers that value rules ahead of
// it.
//
// Kept per itemset: one record for an itemset Y holds, for each item A of Y
// in order, the values of Y\{A} -> A and Y\{A} -> not A, each written once,
// when the rule is decided (undecided until then). The generalisations of
// all rules of a node lie in the node's subsets one item smaller, so one
// look-up per subset serves every consequent and polarity of the node, and a
// record's values share a cache line or two.
//
// An itemset whose key fits in two words (its items at the width of the
// largest item, and its length: up to seventeen items among 128, eight among
// 16,384) is found in a table read without locks; the rest in a sharded
// map. Item counts and itemset lengths are fixed per search, so a search
// uses the compact table for nearly all of its itemsets or for none.
// Records are never moved or freed before the table goes, so a pointer to
// one stays good.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "lib/small_itemset.hpp"
#include "util/concurrent_map.hpp"
#include "util/inline_vector.hpp"
#include "util/keyed_hash.hpp"
#include "util/prefetch_lines.hpp"
#include "util/read_mostly_table.hpp"

namespace tallowmere {

class DecidedRules {
public:
    // The decided values of one itemset's rules (two per item: positive,
    // negative), as bit patterns, then the itemset's support; null where
    // none is recorded. Each value is written once, from undecided to its
    // value, and may be read meanwhile; the support is a pure function of
    // the data, which any thread may store.
    using Record = std::atomic<std::uint64_t>*;
    // The records of an itemset's subsets one item smaller (find_subsets),
    // kept inside the list for itemsets of up to eight items: an
    // expansion holds them, and another core reads them where they were
    // written.
    using Records = InlineVector<Record, 8>;

    // Items are below `n_items`.
    explicit DecidedRules(std::uint64_t n_items)
        : item_bits_(static_cast<unsigned>(std::max<int>(1, std::bit_width(n_items > 0 ? n_items - 1 : 0)))),
          key_(random_hash_key()) {}
    DecidedRules(const DecidedRules&) = delete;
    DecidedRules& operator=(const DecidedRules&) = delete;

    // The rule of `itemset` without the item at `left_out` (none when
    // left_out is past the end), with `consequent` (one of its items).
    std::optional<double> get(std::span<const std::uint64_t> itemset, std::size_t left_out, std::uint64_t consequent,
                              bool is_negative) const {
        const std::size_t at = position_of(itemset, left_out, consequent);
        return value_in(find(probe(itemset, left_out)), at, is_negative);
    }
    std::optional<double> get(const SmallItemset& itemset, std::uint64_t consequent, bool is_negative) const {
        return get(itemset.items(), kNone, consequent, is_negative);
    }

    // The record of `itemset` (null: none of its rules is recorded yet).
    Record record_of(std::span<const std::uint64_t> itemset) const { return find(probe(itemset, kNone)); }
    // The value of the rule with the consequent at `position` in a record,
    // if decided.
    static std::optional<double> value_in(Record record, std::size_t position, bool is_negative) {
        if (record == nullptr) return std::nullopt;
        const std::uint64_t bits = record[2 * position + (is_negative ? 1 : 0)].load(std::memory_order_relaxed);
        if (bits == kUndecided) return std::nullopt;
        return std::bit_cast<double>(bits);
    }

    // The support of a record's itemset of `items` items, if recorded: an
    // itemset's rules are decided where its support is known, so a record
    // saves counting it again for a larger itemset.
    static std::optional<std::uint64_t> support_in(Record record, std::size_t items) {
        if (record == nullptr) return std::nullopt;
        const std::uint64_t support = record[2 * items].load(std::memory_order_relaxed);
        if (support == kUndecided) return std::nullopt;
        return support;
    }

    // The records of `itemset` without each of its items in turn, in order,
    // and with `own`, the itemset's own record_of() as well. Their look-ups
    // are started together, so that their cache misses overlap. A record
    // found is good for as long as the table; one not found (null) may be
    // made a moment later.
    void find_subsets(std::span<const std::uint64_t> itemset, Records& records, Record* own = nullptr) const {
        thread_local std::vector<Probe> probes;
        probes.clear();
        const std::size_t count = itemset.size() + (own != nullptr ? 1 : 0);
        for (std::size_t i = 0; i < count; ++i) {
            const Probe& started = probes.emplace_back(probe(itemset, i < itemset.size() ? i : kNone));
            if (started.packed) packed_.prefetch(started.hash);
        }
        records.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const Record record = find(probes[i]);
            if (record != nullptr) __builtin_prefetch(record);
            if (i < itemset.size()) {
                records.push_back(record);
            } else {
                *own = record;
            }
        }
    }

    // From an itemset's find_subsets(): the value of the generalisation
    // without the item at `left_out` of its rule with the consequent at
    // `consequent_position`, if decided.
    static std::optional<double> generalisation(std::span<const Record> subsets, std::size_t left_out,
                                                std::size_t consequent_position, bool is_negative) {
        return value_in(subsets[left_out], consequent_position - (left_out < consequent_position ? 1 : 0), is_negative);
    }
    // The values of all of that rule's generalisations (the itemset without
    // each other item in turn, in order), up to the first not decided,
    // which is NaN.
    static void generalisations(std::span<const Record> subsets, std::size_t consequent_position, bool is_negative,
                                std::vector<double>& values) {
        values.clear();
        for (std::size_t i = 0; i < subsets.size(); ++i) {
            if (i == consequent_position) continue;
            const std::optional<double> value = generalisation(subsets, i, consequent_position, is_negative);
            values.push_back(value.value_or(std::numeric_limits<double>::quiet_NaN()));
            if (!value) return;
        }
    }

    // Records a decided rule unless it is recorded; returns whether this
    // call recorded it. Of several threads recording one rule, exactly one
    // gets true.
    bool insert_if_absent(const SmallItemset& itemset, std::uint64_t consequent, bool is_negative, double value) {
        return insert_if_absent(record_for(itemset.items()), position_of(itemset.items(), kNone, consequent),
                                is_negative, value);
    }
    // The same in the itemset's record_for(), for the rule with the
    // consequent at `position`.
    static bool insert_if_absent(Record record, std::size_t position, bool is_negative, double value) {
        std::uint64_t expected = kUndecided;
        return record[2 * position + (is_negative ? 1 : 0)].compare_exchange_strong(
            expected, std::bit_cast<std::uint64_t>(value), std::memory_order_relaxed);
    }

    // The itemset's record, made (every rule undecided) if it has none;
    // `support`, the itemset's, is recorded if given.
    Record record_for(std::span<const std::uint64_t> itemset, std::optional<std::uint64_t> support = std::nullopt) {
        const Probe at = probe(itemset, kNone);
        if (const Record found = find(at)) {
            // Written only if missing: helpers read the record's line.
            if (support && !support_in(found, itemset.size())) {
                found[2 * itemset.size()].store(*support, std::memory_order_relaxed);
            }
            return found;
        }
        const Record made = make_record(itemset.size());
        if (support) made[2 * itemset.size()].store(*support, std::memory_order_relaxed);
        const std::uint64_t address = static_cast<std::uint64_t>(std::bit_cast<std::uintptr_t>(made));
        const bool inserted = at.packed ? packed_.insert_if_absent(at.key, at.hash, address)
                                        : others_.insert_if_absent(ItemsetKey{at.unpacked}, address);
        // Another thread made it first: its record stands, this one stays
        // unused (counted) until the table goes.
        if (!inserted) return find(at);
        return made;
    }

    std::uint64_t heap_bytes() const {
        return packed_.heap_bytes() + others_.heap_bytes() + record_bytes_.load(std::memory_order_relaxed);
    }

    static constexpr std::size_t kNone = ~std::size_t{0};

private:
    // Decided values are never NaN: this one marks a rule not decided yet
    // (and a support not recorded: no support has these bits).
    static constexpr std::uint64_t kUndecided = 0x7ff4'0000'0000'0001ULL;

    struct ItemsetKey {
        SmallItemset items;
        friend bool operator==(const ItemsetKey& a, const ItemsetKey& b) { return a.items == b.items; }
        std::uint64_t heap_bytes() const { return items.heap_bytes(); }
    };
    struct ItemsetKeyHasher {
        std::uint64_t k0, k1;
        ItemsetKeyHasher(std::uint64_t key0, std::uint64_t key1) : k0(key0), k1(key1) {}
        std::uint64_t operator()(const ItemsetKey& key) const {
            SipHasher13 h(k0, k1);
            h.write_u64(key.items.size());
            for (std::uint64_t item : key.items) h.write_u64(item);
            return h.finish();
        }
    };

    // Where an itemset is kept: its packed key and that key's hash, or,
    // when its key does not pack, the itemset itself for the sharded map.
    struct Probe {
        ReadMostlyTable::Key key{};
        std::uint64_t hash = 0;
        bool packed = false;
        SmallItemset unpacked;
    };

    static std::size_t position_of(std::span<const std::uint64_t> itemset, std::size_t left_out,
                                   std::uint64_t consequent) {
        const std::size_t at =
            static_cast<std::size_t>(std::find(itemset.begin(), itemset.end(), consequent) - itemset.begin());
        return at - (left_out < at ? 1 : 0);
    }

    Probe probe(std::span<const std::uint64_t> itemset, std::size_t left_out) const {
        Probe out;
        out.packed = pack(itemset, left_out, out.key);
        if (out.packed) {
            SipHasher13 h(key_.k0, key_.k1);
            h.write_u64(out.key.high);
            h.write_u64(out.key.low);
            out.hash = h.finish();
        } else {
            for (std::size_t i = 0; i < itemset.size(); ++i) {
                if (i != left_out) out.unpacked.push_back(itemset[i]);
            }
        }
        return out;
    }

    Record find(const Probe& at) const {
        const std::optional<std::uint64_t> address =
            at.packed ? packed_.find(at.key, at.hash) : others_.get(ItemsetKey{at.unpacked});
        if (!address) return nullptr;
        return std::bit_cast<Record>(static_cast<std::uintptr_t>(*address));
    }

    // Records come out of blocks that are never moved, a few thousand
    // values each; the values are set before the record is published.
    Record make_record(std::size_t items) {
        const std::size_t wanted = 2 * items + 1;
        const std::lock_guard lock(making_);
        if (blocks_.empty() || block_used_ + wanted > block_size_) {
            block_size_ = std::max<std::size_t>(kBlockValues, wanted);
            blocks_.push_back(std::make_unique<std::atomic<std::uint64_t>[]>(block_size_));
            block_used_ = 0;
            record_bytes_.fetch_add(block_size_ * sizeof(std::atomic<std::uint64_t>), std::memory_order_relaxed);
        }
        const Record record = blocks_.back().get() + block_used_;
        block_used_ += wanted;
        for (std::size_t i = 0; i < wanted; ++i) record[i].store(kUndecided, std::memory_order_relaxed);
        return record;
    }

    // Bits of the high word above the items: a marker (so that the word is
    // never zero) and the length, six bits.
    static constexpr unsigned kItemBits = 128 - 7;
    static constexpr std::size_t kMaxPackedItems = 63;
    static constexpr unsigned kMaxItemBits = 57;
    static constexpr std::size_t kBlockValues = 8192;

    bool pack(std::span<const std::uint64_t> itemset, std::size_t left_out, ReadMostlyTable::Key& key) const {
        const std::size_t length = itemset.size() - (left_out < itemset.size() ? 1 : 0);
        if (item_bits_ > kMaxItemBits || length > kMaxPackedItems || length * item_bits_ > kItemBits) return false;
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        for (std::size_t i = 0; i < itemset.size(); ++i) {
            if (i == left_out) continue;
            const std::uint64_t item = itemset[i];
            if (item >> item_bits_ != 0) return false;
            // item_bits_ is 1 to 57: the items fill at most 121 bits.
            high = (high << item_bits_) | (low >> (64 - item_bits_));
            low = (low << item_bits_) | item;
        }
        high |= std::uint64_t{1} << 63 | std::uint64_t{length} << 57;
        key = {high, low};
        return true;
    }

    unsigned item_bits_;
    HashKey key_;
    ReadMostlyTable packed_;
    ConcurrentMap<ItemsetKey, std::uint64_t, ItemsetKeyHasher> others_;
    // Written whenever a record is made: apart from what every look-up
    // reads above.
    alignas(kCacheLineBytes) std::mutex making_;
    std::vector<std::unique_ptr<std::atomic<std::uint64_t>[]>> blocks_;
    std::size_t block_size_ = 0;
    std::size_t block_used_ = 0;
    std::atomic<std::uint64_t> record_bytes_{0};
};

}  // namespace tallowmere
