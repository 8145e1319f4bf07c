#include "lib/child_counter.hpp"

#include <algorithm>

namespace tallowmere {
namespace {

// A random increment costs a few streamed words of column AND.
constexpr double kRowEntryCost = 4.0;

}  // namespace

ChildCounter::ChildCounter(const ItemColumns& columns, std::uint64_t min_fr, ChildCounting mode)
    : min_fr_(min_fr), mode_(mode) {
    const auto supports = columns.present_supports();
    eligible_from_.assign(supports.size() + 1, 0);
    for (std::size_t slot = supports.size(); slot-- > 0;) {
        eligible_from_[slot] = eligible_from_[slot + 1] + (supports[slot] >= min_fr_ && min_fr_ > 0);
    }
}

std::uint64_t ChildCounter::root_count(const ItemColumns& columns) const {
    return min_fr_ == 0 ? columns.n_items() : eligible_from_.front();
}

// Counting over rows finds only items that co-occur, so it serves only while
// items of support 0 are no children (min_fr >= 1).
bool ChildCounter::can_count_by_rows(const ItemColumns& columns) const {
    return min_fr_ != 0 && columns.has_row_slots();
}

bool ChildCounter::rows_are_cheaper(const ItemColumns& columns, std::uint64_t support, std::uint64_t after) const {
    if (!can_count_by_rows(columns)) return false;
    const auto present = columns.present_items();
    const auto first =
        static_cast<std::size_t>(std::lower_bound(present.begin(), present.end(), after) - present.begin());
    const double by_columns = static_cast<double>(eligible_from_[first]) * static_cast<double>(columns.n_words());
    const double by_rows = static_cast<double>(support) * columns.mean_row_length() * kRowEntryCost +
                           static_cast<double>(columns.n_words());
    return by_rows < by_columns;
}

const std::uint64_t* ChildCounter::itemset_bits(const ItemColumns& columns, std::span<const std::uint64_t> itemset) {
    const std::uint64_t* bits = columns.column(itemset[0]);
    if (itemset.size() == 1) return bits;
    thread_local std::vector<std::uint64_t> intersection;
    const std::uint64_t n_words = columns.n_words();
    intersection.resize(n_words);
    columns.kernels().and_store_count(bits, columns.column(itemset[1]), intersection.data(), n_words);
    for (std::size_t i = 2; i < itemset.size(); ++i) {
        columns.kernels().and_store_count(intersection.data(), columns.column(itemset[i]), intersection.data(),
                                          n_words);
    }
    return intersection.data();
}

ChildCounter::Scratch& ChildCounter::scratch() {
    thread_local Scratch s;
    return s;
}

}  // namespace tallowmere
