// Reading decimal text straight to single precision and printing singles as shortest text.
#include "io/float_text.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace vondrel::io {

namespace {

// True when a text that from_chars found out of range is too small rather than too large: the
// decimal exponent of its first significant digit is negative. `text` is a valid decimal number
// with at least one non-zero digit.
bool isUnderflow(std::string_view text) {
  size_t i = text.front() == '-' ? 1 : 0;
  long integerDigits = 0;       // significant digits before the point
  long zerosAfterPoint = 0;     // zeros between the point and the first significant digit
  bool inFraction = false, significant = false;
  for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
    const char c = text[i];
    if (c == '.') {
      inFraction = true;
      continue;
    }
    if (c != '0') significant = true;
    if (!inFraction && significant) ++integerDigits;
    if (inFraction && !significant) ++zerosAfterPoint;
  }
  const long leading = integerDigits > 0 ? integerDigits - 1 : -(zerosAfterPoint + 1);
  if (i == text.size()) return leading < 0;
  // The written exponent; one too large for a long decides by its sign alone.
  const char* first = text.data() + i + 1;
  const char* last = text.data() + text.size();
  const bool negative = *first == '-';
  if (*first == '-' || *first == '+') ++first;
  long exponent = 0;
  if (std::from_chars(first, last, exponent).ec != std::errc()) return negative;
  // leading + (±exponent) < 0, compared without forming the sum, which can overflow.
  return negative ? exponent > leading : leading < 0 && exponent < -leading;
}

}  // namespace

ParsedFloat parseFloat(std::string_view text) {
  std::string_view body = text;
  // from_chars takes a '-' but no '+'.
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    if (!body.empty() && (body.front() == '-' || body.front() == '+')) return {};
  }
  if (body.empty()) return {};
  float value = 0.0f;
  const auto [end, error] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (end != body.data() + body.size()) return {};
  if (error == std::errc::result_out_of_range) {
    if (isUnderflow(body)) return {body.front() == '-' ? -0.0f : 0.0f, FloatTextStatus::ok};
    return {0.0f, FloatTextStatus::outOfRange};
  }
  if (error != std::errc()) return {};
  return {value, FloatTextStatus::ok};
}

char* formatFloat(float value, char* out) {
  auto copy = [out](std::string_view word) {
    for (size_t i = 0; i < word.size(); ++i) out[i] = word[i];
    return out + word.size();
  };
  if (std::isnan(value)) return copy("NaN");
  if (std::isinf(value)) return copy(value > 0 ? "Inf" : "-Inf");
  return std::to_chars(out, out + kMaxFloatText, value).ptr;
}

std::string floatText(float value) {
  char buffer[kMaxFloatText];
  return std::string(buffer, formatFloat(value, buffer));
}

}  // namespace vondrel::io
