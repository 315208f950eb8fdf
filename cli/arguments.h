// Splitting the tool's command-line options: "--name=value" or "--name" with its value next.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vondrel::tool {

// An option as given: "--name=value" carries its value; any other argument is only a name, and
// the option's value, if it takes one, is the next argument.
struct OptionArgument {
  std::string_view name;
  std::optional<std::string_view> value;
};

// Whether an argument is a positional one (a file name, "-" for standard input) rather than an
// option.
inline bool isPositional(std::string_view arg) { return arg == "-" || arg.empty() || arg[0] != '-'; }

inline OptionArgument splitOption(std::string_view arg) {
  if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
    return {arg.substr(0, eq), arg.substr(eq + 1)};
  }
  return {arg, std::nullopt};
}

}  // namespace vondrel::tool
