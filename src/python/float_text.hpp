#pragma once
// Text of a double for reprs: the shortest digits that read back as the same
// double (Python's own digits), laid out positionally for 0 and magnitudes in
// [1e-4, 1e16) with at least one digit after the point ("0.05", "1.0"), and
// as mantissa "e" exponent otherwise ("5e-5", "1.5e-7", "1e16"). NaN is
// "NaN", infinities "inf" and "-inf".

#include <string>

namespace tallowmere::python {

std::string format_double(double value);

}  // namespace tallowmere::python
