#pragma once
// The values of decided rules, looked up whenever a more specific rule is
// checked against its generalisations: several times per rule of every node,
// from the search's thread and from the helpers that value rules ahead of
// it. Keyed by the rule's whole itemset (antecedent and consequent,
// ascending), its consequent and its polarity.
//
// A rule whose key fits in two words (the itemset's items at the width of
// the largest item, the consequent's position, the polarity and the length:
// up to sixteen items among 128, eight among 16,384) goes in a table that
// is read without locks, 32 bytes a slot; the rest go in a sharded map.
// Item counts and itemset lengths are fixed per search, so a search uses
// the compact table for nearly all of its rules or for none.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "lib/rule_cache.hpp"
#include "lib/small_itemset.hpp"
#include "util/keyed_hash.hpp"
#include "util/read_mostly_table.hpp"

namespace tallowmere {

class DecidedRules {
public:
    // Items are below `n_items`.
    explicit DecidedRules(std::uint64_t n_items)
        : item_bits_(static_cast<unsigned>(std::max<int>(1, std::bit_width(n_items > 0 ? n_items - 1 : 0)))),
          key_(random_hash_key()) {}

    // The rule of `itemset` without the item at `left_out` (none when
    // left_out is past the end), with `consequent` (one of its items).
    std::optional<double> get(std::span<const std::uint64_t> itemset, std::size_t left_out, std::uint64_t consequent,
                              bool is_negative) const {
        return read(probe(itemset, left_out, consequent, is_negative), itemset, left_out, consequent, is_negative);
    }
    std::optional<double> get(const SmallItemset& itemset, std::uint64_t consequent, bool is_negative) const {
        return get(itemset.items(), kNone, consequent, is_negative);
    }

    // The values of the generalisations of the rule of `itemset` with the
    // consequent at `consequent_position` (the itemset without each other
    // item in turn, in order), up to the first not recorded, which is NaN.
    // Their look-ups are started together, so that their cache misses
    // overlap.
    void get_generalisations(std::span<const std::uint64_t> itemset, std::size_t consequent_position, bool is_negative,
                             std::vector<double>& values) const {
        values.clear();
        const std::uint64_t consequent = itemset[consequent_position];
        thread_local std::vector<Probe> probes;
        probes.clear();
        for (std::size_t i = 0; i < itemset.size(); ++i) {
            if (i == consequent_position) continue;
            const Probe& started = probes.emplace_back(probe(itemset, i, consequent, is_negative));
            if (started.packed) packed_.prefetch(started.hash);
        }
        std::size_t next = 0;
        for (std::size_t i = 0; i < itemset.size(); ++i) {
            if (i == consequent_position) continue;
            const std::optional<double> value = read(probes[next++], itemset, i, consequent, is_negative);
            values.push_back(value.value_or(std::numeric_limits<double>::quiet_NaN()));
            if (!value) return;
        }
    }

    // Records a decided rule unless it is recorded; returns whether this
    // call recorded it. Of several threads recording one rule, exactly one
    // gets true.
    bool insert_if_absent(const SmallItemset& itemset, std::uint64_t consequent, bool is_negative, double value) {
        const Probe found = probe(itemset.items(), kNone, consequent, is_negative);
        if (found.packed) return packed_.insert_if_absent(found.key, found.hash, std::bit_cast<std::uint64_t>(value));
        return others_.insert_if_absent(RuleCacheKey{itemset, consequent, is_negative}, value);
    }

    std::uint64_t heap_bytes() const { return packed_.heap_bytes() + others_.heap_bytes(); }

    static constexpr std::size_t kNone = ~std::size_t{0};

private:
    // Where a rule is kept: its packed key and that key's hash, or, when
    // its key does not pack, the sharded map.
    struct Probe {
        ReadMostlyTable::Key key{};
        std::uint64_t hash = 0;
        bool packed = false;
    };

    Probe probe(std::span<const std::uint64_t> itemset, std::size_t left_out, std::uint64_t consequent,
                bool is_negative) const {
        Probe out;
        out.packed = pack(itemset, left_out, consequent, is_negative, out.key);
        if (out.packed) {
            SipHasher13 h(key_.k0, key_.k1);
            h.write_u64(out.key.high);
            h.write_u64(out.key.low);
            out.hash = h.finish();
        }
        return out;
    }

    std::optional<double> read(const Probe& at, std::span<const std::uint64_t> itemset, std::size_t left_out,
                               std::uint64_t consequent, bool is_negative) const {
        if (!at.packed) return others_.get(RuleCacheKey{whole(itemset, left_out), consequent, is_negative});
        const std::optional<std::uint64_t> bits = packed_.find(at.key, at.hash);
        if (!bits) return std::nullopt;
        return std::bit_cast<double>(*bits);
    }

    // Bits of the high word above the items: a marker (so that the word is
    // never zero), the polarity, the length and the consequent's position,
    // six bits each.
    static constexpr unsigned kItemBits = 128 - 14;
    static constexpr std::size_t kMaxPackedItems = 63;
    static constexpr unsigned kMaxItemBits = 57;

    bool pack(std::span<const std::uint64_t> itemset, std::size_t left_out, std::uint64_t consequent, bool is_negative,
              ReadMostlyTable::Key& key) const {
        const std::size_t length = itemset.size() - (left_out < itemset.size() ? 1 : 0);
        if (item_bits_ > kMaxItemBits || length > kMaxPackedItems || length * item_bits_ > kItemBits) return false;
        std::uint64_t high = 0;
        std::uint64_t low = 0;
        std::size_t position = length;
        std::size_t at = 0;
        for (std::size_t i = 0; i < itemset.size(); ++i) {
            if (i == left_out) continue;
            const std::uint64_t item = itemset[i];
            if (item >> item_bits_ != 0) return false;
            if (item == consequent) position = at;
            // item_bits_ is 1 to 57: the items fill at most 114 bits.
            high = (high << item_bits_) | (low >> (64 - item_bits_));
            low = (low << item_bits_) | item;
            ++at;
        }
        if (position == length) return false;  // not one of the items
        high |= std::uint64_t{1} << 63 | std::uint64_t{is_negative} << 62 | std::uint64_t{length} << 56 |
                std::uint64_t{position} << 50;
        key = {high, low};
        return true;
    }

    static SmallItemset whole(std::span<const std::uint64_t> itemset, std::size_t left_out) {
        SmallItemset out;
        for (std::size_t i = 0; i < itemset.size(); ++i) {
            if (i != left_out) out.push_back(itemset[i]);
        }
        return out;
    }

    unsigned item_bits_;
    HashKey key_;
    ReadMostlyTable packed_;
    RuleCache others_;
};

}  // namespace tallowmere
