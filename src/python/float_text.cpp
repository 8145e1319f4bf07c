/*
 * Turns a double into repr text by taking the shortest round-trip digits and the exponent from
 * to_chars and laying them out again, positionally or with an exponent.
 */
#include "python/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace tallowmere::python {

std::string format_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    const std::string sign = std::signbit(value) ? "-" : "";
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) return sign + "0.0";

    // Shortest round-trip digits in scientific form: d[.ddd]e[+-]xx.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string text(buffer, result.ptr);
    const std::size_t e_at = text.find('e');
    std::string digits = text.substr(0, 1);
    // A one-digit mantissa such as 5e-02 has no point, so e_at is 1 and nothing is appended.
    if (e_at > 1) digits += text.substr(2, e_at - 2);
    const int exponent = std::atoi(text.c_str() + e_at + 1);

    if (magnitude >= 1e-4 && magnitude < 1e16) {
        // 0.05 has digits 5 and exponent -2, which puts one zero between the point and the digits.
        if (exponent < 0) return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        const std::size_t integer_digits = static_cast<std::size_t>(exponent) + 1;
        // 1500 has digits 15 and exponent 3: four integer digits, so two zeros are added to give
        // 1500.0.
        if (digits.size() <= integer_digits) {
            return sign + digits + std::string(integer_digits - digits.size(), '0') + ".0";
        }
        return sign + digits.substr(0, integer_digits) + "." + digits.substr(integer_digits);
    }
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about
    // `"." + std::string`.
    std::string scientific = sign;
    scientific += digits[0];
    if (digits.size() > 1) {
        scientific += '.';
        scientific.append(digits, 1);
    }
    scientific += 'e';
    // Going through an int drops the padding and the plus sign: e-07 becomes e-7.
    scientific += std::to_string(exponent);
    return scientific;
}

}  // namespace tallowmere::python
