// Numbers as text: reading a decimal text straight to single precision (never through double),
// and printing a single as the shortest decimal text that reads back to the same value.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vondrel::io {

enum class FloatTextStatus {
  ok,          // the whole text is a number
  invalid,     // not a number, or characters after it
  outOfRange,  // finite text whose magnitude rounds to infinity in single precision
};

struct ParsedFloat {
  float value = 0.0f;
  FloatTextStatus status = FloatTextStatus::invalid;
};

// Reads the whole of `text` as one single-precision number, rounded once from the decimal text.
// Accepts an optional sign ('+' too), decimal and exponent forms, and the words "nan", "inf" and
// "infinity" in any letter case. A magnitude too small for single precision gives a zero of the
// text's sign; one too large is outOfRange. Hexadecimal forms and surrounding blanks are invalid.
ParsedFloat parseFloat(std::string_view text);

// The longest text formatFloat writes.
inline constexpr size_t kMaxFloatText = 32;

// Writes the shortest decimal text that reads back to exactly `value` ("0.1", "1e-07", "-0"),
// and "NaN", "Inf" or "-Inf" for the values without one. `out` holds at least kMaxFloatText
// characters; returns the end of the text written (no terminator).
char* formatFloat(float value, char* out);
std::string floatText(float value);

}  // namespace vondrel::io
