// The one way every `vondrel` command reads its arguments: positional arguments and options from
// a table of the options the command knows ("--name value", "--name=value", options of several
// values), help anywhere, and the parsers of option values with the words of their refusals.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::commands {

using Arguments = std::vector<std::string_view>;

// An option a command knows, and how many values follow it.
struct KnownOption {
  std::string_view name;
  size_t values = 1;
};

// An option as given, with its values.
struct GivenOption {
  std::string_view name;
  std::vector<std::string_view> values;
};

struct ParsedArguments {
  bool help = false;  // -h or --help was given: nothing else was read
  std::vector<std::string_view> positional;
  std::vector<GivenOption> options;  // in the order given
};

// The positional arguments a command takes: at least `least`, at most `most`; `missing` is the
// refusal of too few ("eval needs a system file").
struct PositionalCount {
  size_t least = 1;
  size_t most = 1;
  std::string_view missing;
};

// Refuses a usage mistake: an Error whose identifier is one of "vondrel:usage:...".
[[noreturn]] void usageError(std::string_view identifier, const std::string& message);

// Splits a command's arguments (those after its name). "-h" or "--help" anywhere asks for help.
// An argument that is "-", empty, or does not start with '-' is positional; any other is an
// option of `options` ("vondrel:usage:unknownOption" otherwise), whose values are the text after
// '=' and then the next arguments ("vondrel:usage:missingValue" when they run out). A command
// without options takes every argument as positional. Then the positional count is checked
// against `positional` ("vondrel:usage:missingArgument", "vondrel:usage:extraArgument").
ParsedArguments parseArguments(const Arguments& args, std::span<const KnownOption> options,
                               const PositionalCount& positional);
inline ParsedArguments parseArguments(const Arguments& args, std::initializer_list<KnownOption> options,
                                      const PositionalCount& positional) {
  return parseArguments(args, std::span<const KnownOption>(options.begin(), options.size()), positional);
}

// ---- Values ----------------------------------------------------------------------------------

// A whole number from `lowest` to `highest` ("vondrel:usage:badValue": "--grid: expected a whole
// number from 1 to 10000, found "x"").
size_t parseCount(std::string_view option, std::string_view text, size_t lowest, size_t highest);
// A whole number of at least two points (a range needs both ends) that the module counts in 32
// bits, as the double the evaluation takes.
double parseNumSamples(std::string_view text);
// A count of threads: 0 for every core.
int parseThreads(std::string_view text);
// A finite number above 0 ("--step: expected a positive number, found "0"").
double parsePositive(std::string_view option, std::string_view text);
// off, warn or error.
DiagnosticMode parseMode(std::string_view option, std::string_view text);
// One of `choices` ("--format: expected csv or json, found "xml"").
std::string_view parseChoice(std::string_view option, std::string_view text, std::initializer_list<std::string_view> choices);

}  // namespace vondrel::commands
