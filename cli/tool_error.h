// The error the tool library raises for a file, an option or a value it refuses: a stable
// identifier ("vondrel:file:parse") and a message that names the file and the place.
#pragma once

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace vondrel::tool {

class ToolError : public std::exception {
 public:
  ToolError(std::string identifier, std::string message)
      : identifier_(std::move(identifier)), message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& identifier() const { return identifier_; }
  const std::string& message() const { return message_; }

 private:
  std::string identifier_;
  std::string message_;
};

// A name or text as it is shown in a message: control characters are escaped ("\\n", "\\t",
// "\\x01"), so that a name can neither break a line of output nor hide part of it.
inline std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (u < 0x20 || u == 0x7f) {
      char code[5];
      std::snprintf(code, sizeof code, "\\x%02x", u);
      out += code;
    } else out += c;
  }
  return out;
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

}  // namespace vondrel::tool
