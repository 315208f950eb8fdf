// Names and texts as messages show them, and the encodings that a text's first bytes give away.
#pragma once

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

// The encoding a text's first bytes show when it is not plain UTF-8 ("UTF-8 with a byte-order
// mark", "UTF-16 (little-endian)"), or empty: a file saved by an editor in another encoding
// would otherwise fail with a puzzling syntax error at its first character.
inline std::string_view foreignEncoding(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) return "UTF-8 with a byte-order mark";
  if (text.starts_with(std::string_view("\xFF\xFE\0\0", 4)) || text.starts_with(std::string_view("\0\0\xFE\xFF", 4)))
    return "UTF-32";
  if (text.starts_with("\xFF\xFE") || (text.size() >= 2 && text[0] != '\0' && text[1] == '\0'))
    return "UTF-16 (little-endian)";
  if (text.starts_with("\xFE\xFF") || (text.size() >= 2 && text[0] == '\0' && text[1] != '\0'))
    return "UTF-16 (big-endian)";
  return {};
}

}  // namespace vondrel::io
