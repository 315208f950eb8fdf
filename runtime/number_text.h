// The text of a number under printf's "%g" (that is "%.6g", in the C locale), as the host's
// "sprintf" and its messages print numbers: an exact integer path for the common magnitudes and
// std::to_chars (defined as printf's "%.6g") for the rest.
#pragma once

#include <cstddef>
#include <string>

namespace vondrel::runtime {

// The most characters formatG writes ("-1.23457e-308" is 13).
inline constexpr size_t kMaxNumberText = 32;

// Writes the "%g" text of v to out (room for kMaxNumberText characters, no terminator) and
// returns its length. NaN is "nan" or "-nan" by its sign, infinities "inf" and "-inf", -0 "-0".
size_t formatG(double v, char* out);

// The same as a string.
std::string formatNumber(double v);

}  // namespace vondrel::runtime
