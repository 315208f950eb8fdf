// A name or text as a message shows it, shared by the module's refusals and the tool's messages
// so that both print a name the same way.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vondrel::soundness {

// Control characters are escaped ("\\n", "\\t", "\\x01"), so that a name can neither break a line
// of output nor hide part of it, nor end a message early where it is passed as a C string.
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

}  // namespace vondrel::soundness
