#pragma once
// A stable sort that beats a heartbeat while it works, so that sorting tens
// of millions of records does not hold up signal handling. The order is the
// one std::stable_sort gives: stable, by `less`.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

#include "util/heartbeat.hpp"

namespace tallowmere {

template <class T, class Less>
void interruptible_stable_sort(std::vector<T>& items, Less less, Heartbeat* heartbeat) {
    // Runs of this many are sorted by the library in a few milliseconds;
    // the runs are then merged pairwise, beating between blocks of output.
    constexpr std::size_t kRun = std::size_t{1} << 14;
    constexpr std::uint64_t kBeatStride = std::uint64_t{1} << 14;
    const std::size_t n = items.size();
    for (std::size_t begin = 0; begin < n; begin += kRun) {
        const std::size_t end = std::min(n, begin + kRun);
        std::stable_sort(items.begin() + static_cast<std::ptrdiff_t>(begin),
                         items.begin() + static_cast<std::ptrdiff_t>(end), less);
        beat(heartbeat);
    }
    if (n <= kRun) return;

    std::vector<T> merged;
    merged.reserve(n);
    std::uint64_t step = 0;
    for (std::size_t width = kRun; width < n; width *= 2) {
        merged.clear();
        for (std::size_t left = 0; left < n; left += 2 * width) {
            const std::size_t middle = std::min(n, left + width);
            const std::size_t right = std::min(n, left + 2 * width);
            std::size_t i = left;
            std::size_t j = middle;
            // Equal elements take the left run's first: the merge is stable.
            while (i < middle && j < right) {
                merged.push_back(less(items[j], items[i]) ? std::move(items[j++]) : std::move(items[i++]));
                beat_every(heartbeat, ++step, kBeatStride);
            }
            for (; i < middle; ++i) {
                merged.push_back(std::move(items[i]));
                beat_every(heartbeat, ++step, kBeatStride);
            }
            for (; j < right; ++j) {
                merged.push_back(std::move(items[j]));
                beat_every(heartbeat, ++step, kBeatStride);
            }
        }
        items.swap(merged);
        beat(heartbeat);
    }
}

}  // namespace tallowmere
