// Tarone's effective number of tests over all pairwise Fisher tests between
// items. A pair's smallest attainable p-value depends only on the two item
// supports, so pairs are counted per pair of support groups.

#include <algorithm>
#include <cmath>

#include "lib/core.hpp"
#include "lib/item_supports.hpp"
#include "lib/log_factorial_table.hpp"
#include "util/interruptible_sort.hpp"

namespace tallowmere {
namespace {

// Entries sorted by value (stable), then merged: an entry within
// MERGE_TOLERANCE of the entry that opened the current output entry joins it.
TaroneSpectrum sort_and_merge(std::vector<SpectrumEntry> entries, Heartbeat* heartbeat) {
    interruptible_stable_sort(
        entries, [](const SpectrumEntry& a, const SpectrumEntry& b) { return a.log_min_p < b.log_min_p; }, heartbeat);
    TaroneSpectrum merged;
    for (const SpectrumEntry& entry : entries) {
        if (!merged.empty() && std::fabs(entry.log_min_p - merged.back().log_min_p) < MERGE_TOLERANCE) {
            merged.back().pair_count += entry.pair_count;
        } else {
            merged.push_back(entry);
        }
    }
    return merged;
}

TaroneOutcome run_tarone_within_budget(Transactions&& data, std::uint64_t k, std::optional<double> alpha,
                                       const CallLimits& limits) {
    const std::uint64_t n_items = k + 1;
    // Only the supports matter here: no bit columns are built.
    const ItemSupports supports = count_item_supports(data, n_items, limits.heartbeat);
    data.release();
    const std::uint64_t n = supports.n_transactions;
    const LogFactorialTable table(n);
    const std::vector<SupportGroup> groups = group_by_support(supports.present_supports, supports.n_absent());

    // At most one entry per pair of support groups, and the stable sort needs
    // as much again: refuse up front what cannot fit.
    const std::uint64_t n_groups = groups.size();
    const std::uint64_t most_entries =
        n_groups % 2 == 0 ? n_groups / 2 * (n_groups + 1) : (n_groups + 1) / 2 * n_groups;
    const std::uint64_t supports_bytes = bytes_for(supports.present_items.size(), 2 * sizeof(std::uint64_t));
    require_memory(MemoryStage::tarone_pairs, most_entries, 2 * sizeof(SpectrumEntry), limits.memory_budget,
                   supports_bytes);
    std::vector<SpectrumEntry> entries;
    entries.reserve(static_cast<std::size_t>(most_entries));
    std::uint64_t hypotheses = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const SupportGroup& group = groups[g];
        const std::uint64_t inside = group.item_count * (group.item_count - 1) / 2;
        if (inside > 0) {
            entries.push_back({fisher_log_min_p(table, group.support, group.support, n), inside});
            hypotheses += inside;
        }
        for (std::size_t h = g + 1; h < groups.size(); ++h) {
            beat_every(limits.heartbeat, h, 4096);
            const std::uint64_t across = group.item_count * groups[h].item_count;
            entries.push_back({fisher_log_min_p(table, group.support, groups[h].support, n), across});
            hypotheses += across;
        }
    }

    TaroneOutcome out;
    out.n_items = n_items;
    out.n_transactions = n;
    out.n_hypotheses = hypotheses;
    out.spectrum = sort_and_merge(std::move(entries), limits.heartbeat);
    out.alpha = alpha;
    if (alpha) {
        const std::uint64_t m = effective_tests(out.spectrum, hypotheses, *alpha, limits.heartbeat);
        out.m_eff = m;
        out.threshold = *alpha / static_cast<double>(m);
    }
    return out;
}

}  // namespace

TaroneOutcome run_tarone(Transactions&& data, std::uint64_t k, std::optional<double> alpha, const CallLimits& limits) {
    const std::uint64_t data_bytes = data.heap_bytes();
    return within_stage(
        MemoryStage::tarone_pairs, limits.memory_budget, [&] { return data_bytes; },
        [&] { return run_tarone_within_budget(std::move(data), k, alpha, limits); });
}

std::uint64_t effective_tests(const TaroneSpectrum& spectrum, std::uint64_t n_hypotheses, double alpha,
                              Heartbeat* heartbeat) {
    if (n_hypotheses <= 1) return 1;
    const double log_alpha = std::log(alpha);
    std::uint64_t lo = 1;
    std::uint64_t hi = n_hypotheses;
    while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        const double cutoff = (log_alpha - std::log(static_cast<double>(mid))) + MERGE_TOLERANCE;
        std::uint64_t count = 0;
        std::uint64_t step = 0;
        for (const SpectrumEntry& entry : spectrum) {
            if (!(entry.log_min_p <= cutoff)) break;
            count += entry.pair_count;
            beat_every(heartbeat, ++step, 1 << 16);
        }
        if (count <= mid) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

}  // namespace tallowmere
