#pragma once
// Rows, options and renderings shared by the tests of the two rule searches:
// the worked and pinned data sets, random data and options drawn to reach
// every option's effect, and a text form of a rule that shows every field
// (the value with its bits).

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "harness.hpp"
#include "lib/rule.hpp"
#include "lib/rule_search_options.hpp"

namespace fixtures {

using tallowmere::Rule;
using tallowmere::RuleSearchOptions;
using Items = std::vector<std::uint64_t>;
using Data = std::vector<Items>;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// n = 8, supports [4, 4, 2]: 0 and 1 co-occur three times, 2 stands apart.
inline const Data kWorked = {{0, 1}, {0, 1}, {0, 1}, {0}, {1}, {2}, {2}, {}};

// Ten rows over items 0..5 with exactly one rule at p = 1/120.
inline const Data kPinned = {{},        {3, 4}, {2},    {0, 3, 5},    {1, 2, 3, 4, 5},
                             {0, 2, 4}, {5},    {2, 4}, {0, 1, 2, 5}, {0, 1, 2, 3, 5}};

inline std::string describe(const Rule& rule) {
    return harness::show(rule.antecedent) + (rule.is_negative ? " -> !" : " -> ") + std::to_string(rule.consequent) +
           " @ " + harness::show(rule.measure_value) + " x" + std::to_string(rule.frequency_x) + " xa" +
           std::to_string(rule.frequency_xa) + " a" + std::to_string(rule.frequency_a);
}

inline std::vector<std::string> describe_all(const std::vector<Rule>& rules) {
    std::vector<std::string> out;
    for (const Rule& rule : rules) out.push_back(describe(rule));
    return out;
}

// Random options over items 0..k, drawn to reach every option's effect.
template <class Random>
RuleSearchOptions random_options(Random& random, std::uint64_t k, const std::vector<std::uint64_t>& l_max_choices) {
    const auto pick = [&](auto... values) {
        const std::vector<std::common_type_t<decltype(values)...>> choices{values...};
        return choices[random() % choices.size()];
    };
    RuleSearchOptions options;
    options.k = k;
    options.q = pick(1, 2, 5, 100);
    options.l_max = l_max_choices[random() % l_max_choices.size()];
    options.t_type = static_cast<std::uint8_t>(pick(1, 1, 2, 3, 3, 3, 0));
    options.measure_type = static_cast<std::uint8_t>(pick(1, 1, 2, 3, 4, 5, 0, 7));
    switch (options.measure_type) {
        case 1:
        case 2:
            options.m_threshold = pick(0.05, 0.2, 1.0, 1.0, 0.001, kNaN);
            break;
        case 3:  // chi-squared statistic
            options.m_threshold = pick(0.5, 2.0, 3.84);
            break;
        case 4:  // bits
        case 5:  // leverage
            options.m_threshold = pick(0.0, 0.01, 0.05, 0.1);
            break;
        default:  // Fisher values against -m_threshold
            options.m_threshold = pick(0.05, 0.5, 1.0);
    }
    options.min_fr = pick(0, 1, 1, 2, 3);
    options.min_cf = pick(0.0, 0.0, 0.3, 0.75);
    const auto maybe_list = [&]() -> std::optional<Items> {
        if (random() % 10 < 7) return std::nullopt;
        Items list;
        const std::uint64_t length = random() % 4;
        for (std::uint64_t i = 0; i < length; ++i) list.push_back(random() % (options.k + 3));
        return list;
    };
    options.required_consequents = maybe_list();
    options.excluded_consequents = maybe_list();
    options.excluded_attributes = maybe_list();
    options.consequent_only = maybe_list();
    if (random() % 10 < 3) {
        tallowmere::ItemPairList pairs;
        for (int i = 0; i < 3; ++i) pairs.emplace_back(random() % (options.k + 1), random() % (options.k + 1));
        options.constraints = pairs;
    }
    return options;
}

// Rows that copy one of two patterns over items 0..k+1, with noise, so that
// items depend on each other and searches find rules. `density` is the share
// of items a pattern holds.
template <class Random>
Data random_rows(Random& random, std::uint64_t k, std::uint64_t n_rows, double density) {
    const std::uint64_t noise = 3 + random() % 5;
    std::vector<std::vector<bool>> patterns(2, std::vector<bool>(k + 2));
    for (auto& pattern : patterns)
        for (std::uint64_t item = 0; item <= k + 1; ++item)
            pattern[item] = static_cast<double>(random() % 1000) < density * 1000.0;
    Data data(n_rows);
    for (Items& row : data) {
        const bool blank = random() % 3 == 0;
        const std::vector<bool>& pattern = patterns[random() % 2];
        for (std::uint64_t item = 0; item <= k + 1; ++item) {
            const bool in_pattern = !blank && pattern[item];
            if (in_pattern != (random() % noise == 0 && (in_pattern || random() % 4 == 0))) row.push_back(item);
        }
        std::shuffle(row.begin(), row.end(), random);
    }
    return data;
}

inline std::string describe_options(const RuleSearchOptions& options, std::uint64_t n_rows) {
    return "k " + std::to_string(options.k) + ", rows " + std::to_string(n_rows) + ", q " + std::to_string(options.q) +
           ", l_max " + std::to_string(options.l_max) + ", t_type " + std::to_string(options.t_type) + ", measure " +
           std::to_string(options.measure_type) + ", m_threshold " + harness::show(options.m_threshold) + ", min_fr " +
           std::to_string(options.min_fr) + ", min_cf " + harness::show(options.min_cf);
}

}  // namespace fixtures
