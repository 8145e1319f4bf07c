#pragma once
// The five rule measures on one minimising scale (lower is better): ln p for
// Fisher's test (types 1, 2 and every type outside 1..5), and the negated
// statistic for chi-squared (3), mutual information (4) and leverage (5).

#include <cstdint>

#include "lib/log_factorial_table.hpp"
#include "lib/measure_types.hpp"

namespace tallowmere {

// Value of a rule whose 2x2 table has joint count f_xa, margins f_x and f_a,
// and n transactions.
double rule_measure(std::uint8_t measure_type, std::uint64_t f_xa, std::uint64_t f_x, std::uint64_t f_a,
                    std::uint64_t n, const LogFactorialTable& table);

// The best value any rule with these margins can reach: rule_measure at the
// largest overlap min(f_x, f_a).
double best_attainable_measure(std::uint8_t measure_type, std::uint64_t f_x, std::uint64_t f_a, std::uint64_t n,
                               const LogFactorialTable& table);

// The user's m_threshold on the search scale.
double search_threshold(std::uint8_t measure_type, double m_threshold);

// Every measure but the three closed-form statistics is Fisher's tail, a
// sum of exponentials that is worth remembering, or sparing.
inline bool sums_fisher_tail(std::uint8_t measure_type) {
    return measure_type != measure::chi_squared && measure_type != measure::mutual_information &&
           measure_type != measure::leverage;
}

// Types 1 and 2 share Fisher's test with a closed-form bound; every type
// outside 1..5 is scored as Fisher but bounded through the general tail.
inline bool is_fisher_closed_form(std::uint8_t measure_type) {
    return measure_type == measure::fisher || measure_type == measure::fisher_same;
}

}  // namespace tallowmere
