#pragma once
// Bounds of the exact rule search: the best value any rule in a node's
// reach could have, for every consequent, inside the node's itemset too.
//
// Terms. A rule X -> A (or X -> not A) is scored from its 2x2 table against
// the consequent *event* E: A for a positive rule, "not A" for a negative
// one. a = rows where E holds (f_a of the rule), o = rows holding X where E
// holds (f_xa, the overlap), f_x = rows holding X, n = all rows.
//
// The extreme table. Let F(c, a) be the value of the table in which X lies
// wholly inside E with c rows (o = f_x = c):
//   Fisher (types 1, 2 and every type outside 3..5): ln C(a, c) - ln C(n, c)
//   (its p-value is that single table); chi-squared (3), mutual information
//   (4) and leverage (5): the measure of the table (c, c, a) itself.
// F is non-increasing in c and non-decreasing in a (0 <= c <= a <= n).
//
// Claim. Every rule whose event has support a and whose overlap is at most U
// has a value >= F(min(U, a), a) -- for chi-squared and mutual information
// only on the side where X raises the chance of E (n o >= f_x a). These two
// measures also score the other side, which is the positive side of the
// complementary event: relabelling E as not E turns the table (o, f_x, a)
// into (f_x - o, f_x, n - a) with the same value. So for them a rule is
// also bounded by F(min(U', n - a), n - a), U' >= f_x - o, and the lower of
// the two bounds holds on both sides. Proofs:
//
// * Fisher. The value is ln P(N >= o), N hypergeometric: f_x draws from n
//   rows of which a are marked. The first o of the f_x draws hold N_o <= N
//   marked rows, so P(N >= o) >= P(N_o >= o) = P(N_o = o) = C(a,o)/C(n,o).
//   Stepping o to o + 1 multiplies this by (a - o)/(n - o) <= 1, and
//   stepping a to a + 1 multiplies C(a, c) by (a + 1)/(a + 1 - c) >= 1.
// * Leverage. n^2 (-value) = n o - f_x a <= n o - o a = o (n - a) since
//   f_x >= o, and o <= min(U, a).
// * Chi-squared. With D = n o - f_x a, the value is -n (D - n/2)^2 /
//   (f_x a (n - f_x)(n - a)) on the side D > n/2, and -0 where the corrected
//   difference is clamped. Fix o on that side: d/df_x of ln of the statistic
//   is -2a/(D - n/2) - 1/f_x + 1/(n - f_x), which is <= 0: trivially when
//   2 f_x <= n, else because D - n/2 < D <= a (n - f_x) (as o <= a) gives
//   (2 f_x - n)(D - n/2) <= 2 a f_x (n - f_x). Lowering f_x keeps D > n/2,
//   so the statistic is largest at f_x = o. There D - n/2 = o (n - a) - n/2,
//   and the derivative of ln of the statistic is > 2/o - 1/o > 0 in o and,
//   in m = n - a, 2o/(o m - n/2) - 1/m + 1/(n - m) > 0, so it falls as a
//   grows.
// * Mutual information. Fix o on the side D > 0; moving one row from
//   "neither" to "X without E" changes n I (in nats) by
//   ln[(f_x - o)(n - f_x) / (f_x (n - f_x - a + o))], negative exactly
//   while f_x a < n o. So I is largest at f_x = o, where X lies inside E
//   and I = h(c/n) - (a/n) h(c/a) (h the binary entropy): its derivative in
//   c is ln((n - c)/(a - c)) / n >= 0 and in a is ln(1 - c/a) / n <= 0.
//
// Rounding. Rule values and bounds are computed in floating point, and the
// extreme table can be attained exactly, so a bound could exceed a value by
// the rounding of the two computations. Every bound is lowered by an
// allowance far above that error: for Fisher, values are differences of a
// running sum of logarithms, each entry off by at most j ulps of ln n!, so
// the allowance scales with ln n! and n; the other measures take a few
// operations on the counts.

#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "lib/log_factorial_table.hpp"

namespace tallowmere {

// F(c, a) above; requires c <= a <= n.
double inside_event_value(std::uint8_t measure_type, std::uint64_t c, std::uint64_t a, std::uint64_t n,
                          const LogFactorialTable& table);

// Chi-squared and mutual information reward a consequent made less likely
// as well as one made more likely.
bool scores_both_sides(std::uint8_t measure_type);

// Upper limits of the overlap of any rule in reach with the consequent's two
// events: A present (a positive rule's f_xa), A absent (a negative rule's).
struct OverlapLimits {
    std::uint64_t present;
    std::uint64_t absent;
};

class ExactBounds {
public:
    ExactBounds(std::uint8_t measure_type, std::uint8_t t_type, std::uint64_t n, const LogFactorialTable& table);

    // Which events a bound looks at: the polarities formed, and for measures
    // that score both sides, both events whenever any polarity is formed.
    bool bounds_present() const { return present_; }
    bool bounds_absent() const { return absent_; }

    // F(min(limit, a), a) for the event with support a.
    double event_value(std::uint64_t limit, std::uint64_t a) const;

    // The lowest value of any rule with consequent A (support f_a) whose
    // overlaps stay within `limits`, over the events bounded.
    double consequent_bound(std::uint64_t f_a, OverlapLimits limits) const;

    // A node's bound from the lowest consequent bound in its reach: lowered
    // by the rounding allowance, and +inf when even that is not below 0 (no
    // rule is admitted without a value below 0).
    double finish(double lowest) const;

private:
    std::uint8_t measure_type_;
    std::uint64_t n_;
    const LogFactorialTable* table_;
    bool present_ = false;
    bool absent_ = false;
    double absolute_allowance_;
};

// The lowest event_value(min(limit, key), a) over inserted entries (key, a)
// with key <= a, for one limit at a time. Entries with key <= limit give
// event_value(key, a), kept as a prefix minimum by key; entries with key >
// limit give event_value(limit, a), lowest for the least a, kept as a
// suffix minimum of a by key. Both are Fenwick trees over the ranks of the
// keys declared up front, so n entries and queries cost O(n log n).
class SiblingMinimum {
public:
    // Declares every key that will be inserted (any order, repeats allowed)
    // and empties the index.
    void reset(std::span<const std::uint64_t> keys);
    // Requires key <= a.
    void insert(const ExactBounds& bounds, std::uint64_t key, std::uint64_t a);
    // +inf when nothing is inserted.
    double lowest(const ExactBounds& bounds, std::uint64_t limit) const;

private:
    static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    std::vector<std::uint64_t> keys_;      // distinct, ascending
    std::vector<double> value_prefix_;     // Fenwick: min value over ranks [0, r)
    std::vector<std::uint64_t> a_suffix_;  // Fenwick on reversed ranks: min a over ranks [r, end)
};

}  // namespace tallowmere
