#pragma once
// Everything a caller passes to one rule search besides the data.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace tallowmere {

using ItemList = std::vector<std::uint64_t>;
using ItemPairList = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

struct RuleSearchOptions {
    std::uint64_t k = 0;
    std::uint64_t q = 100;
    std::uint64_t l_max = 3;
    std::uint8_t t_type = 1;
    double m_threshold = 0.05;
    std::uint64_t min_fr = 1;
    double min_cf = 0.0;
    std::uint8_t measure_type = 1;
    // Absent and present-but-empty differ: an empty required_consequents
    // admits no consequent at all.
    std::optional<ItemList> required_consequents;
    std::optional<ItemList> excluded_consequents;
    std::optional<ItemList> excluded_attributes;
    std::optional<ItemPairList> constraints;  // (antecedent item, consequent)
    std::optional<ItemList> consequent_only;
};

}  // namespace tallowmere
