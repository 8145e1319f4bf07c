#pragma once
// What the native benchmark tools read alike: the search options given as
// flags named after find_rules_from_data's arguments, and FIMI rows (one
// transaction a line, items separated by white space) from a stream.

#include <cstdint>
#include <cstdlib>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/core.hpp"

namespace tallowmere::bench {

// Sets the option `flag` names (--q, --l_max, --t_type, --measure_type,
// --m_threshold, --min_fr) from `value`; false for any other flag.
inline bool read_search_flag(const std::string& flag, const char* value, RuleSearchOptions& options) {
    if (flag == "--q")
        options.q = std::strtoull(value, nullptr, 10);
    else if (flag == "--l_max")
        options.l_max = std::strtoull(value, nullptr, 10);
    else if (flag == "--t_type")
        options.t_type = static_cast<std::uint8_t>(std::atoi(value));
    else if (flag == "--measure_type")
        options.measure_type = static_cast<std::uint8_t>(std::atoi(value));
    else if (flag == "--m_threshold")
        options.m_threshold = std::strtod(value, nullptr);
    else if (flag == "--min_fr")
        options.min_fr = std::strtoull(value, nullptr, 10);
    else
        return false;
    return true;
}

// The rows of `input`; `options.k` becomes the largest item id, as the
// Python benchmarks pass it.
inline Transactions read_fimi_rows(std::istream& input, RuleSearchOptions& options) {
    Transactions rows;
    std::uint64_t max_item = 0;
    std::string line;
    std::vector<std::uint64_t> items;
    while (std::getline(input, line)) {
        items.clear();
        std::istringstream fields(line);
        for (std::uint64_t item; fields >> item;) {
            items.push_back(item);
            if (item > max_item) max_item = item;
        }
        rows.append_row(items);
    }
    options.k = max_item;
    return rows;
}

}  // namespace tallowmere::bench
