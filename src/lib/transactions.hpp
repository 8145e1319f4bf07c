#pragma once
// Transactions in compressed sparse row form: every row's item indices lie
// back to back in `entries`, and `row_ends[t]` is one past row t's last entry.
// One flat buffer instead of a vector per row keeps conversion of millions of
// rows to a couple of allocations.

#include <cstdint>
#include <span>
#include <vector>

namespace tallowmere {

struct Transactions {
    std::vector<std::uint64_t> entries;
    std::vector<std::uint64_t> row_ends;

    std::uint64_t n_rows() const { return row_ends.size(); }

    std::span<const std::uint64_t> row(std::uint64_t t) const {
        const std::uint64_t begin = t == 0 ? 0 : row_ends[t - 1];
        return {entries.data() + begin, entries.data() + row_ends[t]};
    }

    void append_row(std::span<const std::uint64_t> items) {
        entries.insert(entries.end(), items.begin(), items.end());
        row_ends.push_back(entries.size());
    }

    std::uint64_t heap_bytes() const { return (entries.capacity() + row_ends.capacity()) * sizeof(std::uint64_t); }

    // Frees both buffers now rather than when the object dies.
    void release() {
        std::vector<std::uint64_t>().swap(entries);
        std::vector<std::uint64_t>().swap(row_ends);
    }
};

}  // namespace tallowmere
