#pragma once
// Supports of item pairs, remembered in a table with one entry per pair of
// present items, read and written without locks. The exact search values
// every rule of an itemset of three items with a pair for antecedent, and
// the same pairs come back for many itemsets; the search's thread and the
// helpers ask for them side by side, so the table takes no lock: a look-up
// only reads, and a pair is written once, or by racing writers that store
// the very same value (a support is a pure function of the data).
//
// Only data with few present items get a table (a quarter of a million
// pairs at most, a megabyte); with more items pairs repeat less, and they
// are counted each time.

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>

namespace tallowmere {

class PairSupportTable {
public:
    static constexpr std::uint64_t kMostItems = 724;  // 724 * 723 / 2 < 2^18 pairs

    // For pairs among `items` present items (slots 0 to items - 1) of data
    // of `rows` rows.
    PairSupportTable(std::uint64_t items, std::uint64_t rows)
        : pairs_(items <= kMostItems && rows < std::numeric_limits<std::uint32_t>::max() ? items * (items - 1) / 2 : 0),
          supports_(pairs_ != 0 ? std::make_unique<std::atomic<std::uint32_t>[]>(pairs_) : nullptr) {}

    bool remembers() const { return pairs_ != 0; }

    // The pair of slots `low` < `high`.
    std::optional<std::uint64_t> find(std::uint64_t low, std::uint64_t high) const {
        const std::uint32_t plus_one = supports_[index(low, high)].load(std::memory_order_relaxed);
        if (plus_one == 0) return std::nullopt;
        return plus_one - 1;
    }
    void insert(std::uint64_t low, std::uint64_t high, std::uint64_t support) {
        supports_[index(low, high)].store(static_cast<std::uint32_t>(support + 1), std::memory_order_relaxed);
    }

    std::uint64_t heap_bytes() const { return pairs_ * sizeof(std::atomic<std::uint32_t>); }

private:
    static std::uint64_t index(std::uint64_t low, std::uint64_t high) { return high * (high - 1) / 2 + low; }

    std::uint64_t pairs_;
    // support + 1: 0 marks a pair not counted yet (value-initialised).
    std::unique_ptr<std::atomic<std::uint32_t>[]> supports_;
};

}  // namespace tallowmere
