#pragma once
// The values of the two selector arguments. Both are plain bytes from the
// caller: values without a name below are accepted and have a defined
// effect (see the functions that read them).

#include <cstdint>

namespace tallowmere {

// measure_type: which statistic scores a rule. Any other value is scored as
// Fisher's test but bounded through the general tail, and its threshold is
// read like a statistic's (sign flip) rather than as a significance level.
namespace measure {
inline constexpr std::uint8_t fisher = 1;
inline constexpr std::uint8_t fisher_same = 2;  // an alias of fisher
inline constexpr std::uint8_t chi_squared = 3;
inline constexpr std::uint8_t mutual_information = 4;
inline constexpr std::uint8_t leverage = 5;
}  // namespace measure

// t_type: which polarities of rules are formed. Any other value forms none.
namespace polarity {
inline constexpr std::uint8_t positive = 1;  // X -> A
inline constexpr std::uint8_t negative = 2;  // X -> not A
inline constexpr std::uint8_t both = 3;
}  // namespace polarity

inline bool forms_positive(std::uint8_t t_type) { return t_type == polarity::positive || t_type == polarity::both; }
inline bool forms_negative(std::uint8_t t_type) { return t_type == polarity::negative || t_type == polarity::both; }

}  // namespace tallowmere
