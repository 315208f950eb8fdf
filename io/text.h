// Names and texts as messages show them, and the encodings that a text's first bytes give away.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "soundness/printable_text.h"

namespace vondrel::io {

// A name or text as it is shown in a message, control characters escaped.
using soundness::printable;

// A name as messages show it: in double quotes, control characters escaped.
inline std::string quotedName(std::string_view name) {
  std::string quoted = "\"";
  quoted += printable(name);
  quoted += '"';
  return quoted;
}

// A text as one CSV field that the CSV reader reads back as that text: in double quotes (a
// quote inside doubled) when it holds a comma, a quote, a blank or a line end.
inline std::string csvField(std::string_view text) {
  if (text.find_first_of(",\" \t\n\r\f\v") == std::string_view::npos) return std::string(text);
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Bytes looked at for the pattern of UTF-16 text without a byte-order mark.
inline constexpr size_t kEncodingProbeBytes = 64;

// True when the first bytes (up to kEncodingProbeBytes, whole pairs) alternate between a NUL
// and another byte, the NUL second in each pair (`nulSecond`) or first: ASCII text in UTF-16
// without a byte-order mark. A NUL byte elsewhere does not make a text UTF-16.
inline bool looksLikeUtf16(std::string_view text, bool nulSecond) {
  const size_t pairs = std::min(text.size(), kEncodingProbeBytes) / 2;
  for (size_t k = 0; k < pairs; ++k) {
    const char nul = text[2 * k + (nulSecond ? 1 : 0)], other = text[2 * k + (nulSecond ? 0 : 1)];
    if (nul != '\0' || other == '\0') return false;
  }
  return pairs > 0;
}

// The encoding a text's first bytes show when it is not plain UTF-8 ("UTF-8 with a byte-order
// mark", "UTF-16 (little-endian)"), or empty: a file saved by an editor in another encoding
// would otherwise fail with a puzzling syntax error at its first character.
inline std::string_view foreignEncoding(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return "UTF-8 with a byte-order mark";
  if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4)) || text.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
    return "UTF-32";
  if (text.starts_with("\xFF\xFE") || looksLikeUtf16(text, true)) return "UTF-16 (little-endian)";
  if (text.starts_with("\xFE\xFF") || looksLikeUtf16(text, false)) return "UTF-16 (big-endian)";
  return {};
}

}  // namespace vondrel::io
