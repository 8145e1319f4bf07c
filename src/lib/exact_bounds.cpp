/*
 * Turns support counts into lower bounds on rule values, so that a search can drop branches that
 * cannot compete. ExactBounds evaluates the extreme table for one event, takes the lower of the
 * events it looks at, and leaves the rounding allowance to finish(), which is applied last to an
 * already minimised value. SiblingMinimum indexes such event values by key. It has to be reset
 * with its keys before entries are inserted, and takes the same ExactBounds for inserting and
 * querying.
 */
#include "lib/exact_bounds.hpp"

#include <algorithm>
#include <cmath>

#include "lib/measure_types.hpp"
#include "lib/rule_measures.hpp"

namespace tallowmere {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Relative part of the rounding allowance, for every measure.
constexpr double kRelativeAllowance = 1e-9;

// True for every type other than the three named, so an unlisted type gets the Fisher bound and
// its larger allowance, matching the default branch of inside_event_value.
bool is_fisher(std::uint8_t measure_type) {
    return measure_type != measure::chi_squared && measure_type != measure::mutual_information &&
           measure_type != measure::leverage;
}

}  // namespace

double inside_event_value(std::uint8_t measure_type, std::uint64_t c, std::uint64_t a, std::uint64_t n,
                          const LogFactorialTable& table) {
    switch (measure_type) {
        case measure::chi_squared:
        case measure::mutual_information:
        case measure::leverage:
            return rule_measure(measure_type, c, c, a, n, table);
        default:
            // With c = 2, a = 3, n = 6 this is ln(3/15), about -1.61.
            return log_binomial(table, a, c) - log_binomial(table, n, c);
    }
}

bool scores_both_sides(std::uint8_t measure_type) {
    return measure_type == measure::chi_squared || measure_type == measure::mutual_information;
}

// Only a pointer to the table is kept, so the table must outlive this object.
ExactBounds::ExactBounds(std::uint8_t measure_type, std::uint8_t t_type, std::uint64_t n,
                         const LogFactorialTable& table)
    : measure_type_(measure_type), n_(n), table_(&table) {
    const bool any = forms_positive(t_type) || forms_negative(t_type);
    present_ = scores_both_sides(measure_type) ? any : forms_positive(t_type);
    absent_ = scores_both_sides(measure_type) ? any : forms_negative(t_type);
    if (is_fisher(measure_type)) {
        // Entry j of the log-factorial table is off by at most about j ulps
        // of ln n!; a value or bound combines a dozen entries.
        const double log_n_factorial = table.at(n);
        const double per_entry = static_cast<double>(n) * std::ldexp(1.0, -52);
        // The term growing with n overtakes the fixed 1e-9 on large data: at n = 2^20 it is 2^-28,
        // about 3.7e-9.
        absolute_allowance_ = (kRelativeAllowance + 16.0 * per_entry) * log_n_factorial + kRelativeAllowance;
    } else {
        absolute_allowance_ = kRelativeAllowance;
    }
}

double ExactBounds::event_value(std::uint64_t limit, std::uint64_t a) const {
    return inside_event_value(measure_type_, std::min(limit, a), a, n_, *table_);
}

double ExactBounds::consequent_bound(std::uint64_t f_a, OverlapLimits limits) const {
    double best = kInfinity;
    if (present_) {
        const double v = event_value(limits.present, f_a);
        if (v < best) best = v;
    }
    if (absent_) {
        const double v = event_value(limits.absent, n_ - f_a);
        if (v < best) best = v;
    }
    return best;
}

double ExactBounds::finish(double lowest) const {
    // Written as a negated comparison so that NaN also ends as +inf.
    if (!(lowest < kInfinity)) return kInfinity;
    const double lowered = lowest - (kRelativeAllowance * std::fabs(lowest) + absolute_allowance_);
    return lowered < 0.0 ? lowered : kInfinity;
}

void SiblingMinimum::reset(std::span<const std::uint64_t> keys) {
    keys_.assign(keys.begin(), keys.end());
    std::sort(keys_.begin(), keys_.end());
    keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
    value_prefix_.assign(keys_.size() + 1, kInfinity);
    a_suffix_.assign(keys_.size() + 1, kNone);
}

void SiblingMinimum::insert(const ExactBounds& bounds, std::uint64_t key, std::uint64_t a) {
    const std::size_t size = keys_.size();
    // The key must be a declared one: a larger key than all of them gives rank == size, and the
    // suffix loop would then start at 0 and never advance.
    const std::size_t rank =
        static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), key) - keys_.begin());
    const double value = bounds.event_value(key, a);
    // Trees count from 1, and i & (~i + 1) is the lowest set bit of i. With keys 3, 5, 9,
    // inserting 5 (rank 1) updates slot 2 here and, counted from the far end, slot 2 below.
    for (std::size_t i = rank + 1; i <= size; i += i & (~i + 1)) {
        if (value < value_prefix_[i]) value_prefix_[i] = value;
    }
    for (std::size_t i = size - rank; i <= size; i += i & (~i + 1)) {
        if (a < a_suffix_[i]) a_suffix_[i] = a;
    }
}

double SiblingMinimum::lowest(const ExactBounds& bounds, std::uint64_t limit) const {
    const std::size_t size = keys_.size();
    // Splits the keys so that each entry is read from exactly one tree: for keys 3, 5, 9 and limit
    // 5, two ranks go to the prefix query and one to the suffix query.
    const std::size_t at_or_below =
        static_cast<std::size_t>(std::upper_bound(keys_.begin(), keys_.end(), limit) - keys_.begin());
    double best = kInfinity;
    for (std::size_t i = at_or_below; i > 0; i -= i & (~i + 1)) {
        if (value_prefix_[i] < best) best = value_prefix_[i];
    }
    std::uint64_t least_a = kNone;
    for (std::size_t i = size - at_or_below; i > 0; i -= i & (~i + 1)) {
        if (a_suffix_[i] < least_a) least_a = a_suffix_[i];
    }
    if (least_a != kNone) {
        const double v = bounds.event_value(limit, least_a);
        if (v < best) best = v;
    }
    return best;
}

}  // namespace tallowmere
