#pragma once
// The values of admitted rules, looked up when a more specific rule is
// checked against its generalisations. Keyed by the rule's whole itemset
// (antecedent and consequent, ascending), its consequent and its polarity.

#include <cstdint>

#include "lib/small_itemset.hpp"
#include "util/concurrent_map.hpp"
#include "util/keyed_hash.hpp"

namespace tallowmere {

struct RuleCacheKey {
    SmallItemset itemset;
    std::uint64_t consequent = 0;
    bool is_negative = false;

    friend bool operator==(const RuleCacheKey& a, const RuleCacheKey& b) {
        return a.consequent == b.consequent && a.is_negative == b.is_negative && a.itemset == b.itemset;
    }
    std::size_t heap_bytes() const { return itemset.heap_bytes(); }
};

// Hashes the itemset's length, its items in order, the consequent and the
// polarity, under a key drawn at random for each map.
struct RuleCacheKeyHasher {
    std::uint64_t k0, k1;
    RuleCacheKeyHasher(std::uint64_t key0, std::uint64_t key1) : k0(key0), k1(key1) {}
    std::uint64_t operator()(const RuleCacheKey& key) const {
        SipHasher13 h(k0, k1);
        h.write_u64(key.itemset.size());
        for (std::uint64_t item : key.itemset) h.write_u64(item);
        h.write_u64(key.consequent);
        h.write_u64(key.is_negative ? 1 : 0);
        return h.finish();
    }
};

using RuleCache = ConcurrentMap<RuleCacheKey, double, RuleCacheKeyHasher>;

}  // namespace tallowmere
