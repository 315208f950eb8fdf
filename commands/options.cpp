// Reading a command's arguments from the table of its options, and the values of options.
#include "commands/options.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

#include "io/text.h"

namespace vondrel::commands {

namespace {

// Whether an argument is a positional one (a file name, "-" for standard input) rather than an
// option.
bool isPositional(std::string_view arg) { return arg == "-" || arg.empty() || arg[0] != '-'; }

// Names match exactly, with no abbreviations. The result points into the caller's table, and is
// null for an unknown name.
const KnownOption* findOption(std::span<const KnownOption> options, std::string_view name) {
  for (const KnownOption& o : options)
    if (o.name == name) return &o;
  return nullptr;
}

// The option at args[i] with its values; i is left at its last value.
GivenOption readOption(const Arguments& args, size_t& i, std::span<const KnownOption> options) {
  const std::string_view arg = args[i];
  GivenOption given;
  given.name = arg;
  // Only long options take a value after "=": "--name=x" splits into a name and one value, and
  // "--name=" gives one empty value. "-o=x" is looked up whole, as a name.
  if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
    given.name = arg.substr(0, eq);
    given.values.push_back(arg.substr(eq + 1));
  }
  const KnownOption* known = findOption(options, given.name);
  if (known == nullptr) usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(arg) + "\"");
  // At most one value has been read so far, so this refuses a flag given one, as in
  // "--firing-strengths=yes".
  if (given.values.size() > known->values)
    usageError("vondrel:usage:badValue", std::string(given.name) + " takes " +
                                             (known->values == 0 ? std::string("no value") : std::to_string(known->values) + " values"));
  // Values still due come from the arguments that follow, whatever they look like: "-o --name"
  // takes "--name" as the value of -o. Advancing i here keeps parseArguments from reading a value
  // again as an argument.
  while (given.values.size() < known->values) {
    if (i + 1 >= args.size())
      usageError("vondrel:usage:missingValue", std::string(given.name) + " needs " +
                                     (known->values == 1 ? std::string("a value") : std::to_string(known->values) + " values"));
    given.values.push_back(args[++i]);
  }
  return given;
}

// A whole number in a type of its own, or nothing for any other text.
template <class T>
std::optional<T> wholeNumber(std::string_view text) {
  T v{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end must be compared too, or
  // "12abc" would pass as 12. Empty text, a leading space or plus sign, and a number too large for
  // T also give nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

// Callers count on this never returning, since they go on to use the value just tested. runCommand
// adds a pointer to the help for identifiers that start with "vondrel:usage:".
void usageError(std::string_view identifier, const std::string& message) {
  throw Error(std::string(identifier), message);
}

ParsedArguments parseArguments(const Arguments& args, std::span<const KnownOption> options,
                               const PositionalCount& positional) {
  ParsedArguments parsed;
  // Help is looked for before anything else is read, so it wins over unknown options and missing
  // files, even where "-h" stands as an option's value.
  for (std::string_view a : args)
    if (a == "-h" || a == "--help") {
      parsed.help = true;
      return parsed;
    }
  for (size_t i = 0; i < args.size(); ++i) {
    // With an empty option table every argument is positional, even one starting with a dash.
    if (options.empty() || isPositional(args[i])) {
      parsed.positional.push_back(args[i]);
    } else {
      parsed.options.push_back(readOption(args, i, options));
    }
  }
  if (parsed.positional.size() < positional.least) usageError("vondrel:usage:missingArgument", std::string(positional.missing));
  // `most` is also the index of the first argument too many: with most = 1, positional[1] is the
  // one named.
  if (parsed.positional.size() > positional.most)
    usageError("vondrel:usage:extraArgument", "unexpected argument \"" + std::string(parsed.positional[positional.most]) + "\"");
  return parsed;
}

// Both bounds are allowed. A negative number is refused as unreadable instead of wrapping to a
// huge size_t.
size_t parseCount(std::string_view option, std::string_view text, size_t lowest, size_t highest) {
  const std::optional<size_t> v = wholeNumber<size_t>(text);
  if (!v || *v < lowest || *v > highest)
    usageError("vondrel:usage:badValue", std::string(option) + ": expected a whole number from " + std::to_string(lowest) + " to " +
                               std::to_string(highest) + ", found \"" + io::printable(text) + "\"");
  return *v;
}

double parseNumSamples(std::string_view text) {
  constexpr long long kMinNumSamples = 2, kMaxNumSamples = 2147483647;
  const std::optional<long long> v = wholeNumber<long long>(text);
  if (!v || *v < kMinNumSamples || *v > kMaxNumSamples)
    usageError("vondrel:usage:badValue", "--num-samples: expected a whole number from 2 to 2147483647, found \"" +
                               io::printable(text) + "\"");
  // Every whole number in the accepted range is exact as a double.
  return static_cast<double>(*v);
}

int parseThreads(std::string_view text) {
  const std::optional<int> v = wholeNumber<int>(text);
  if (!v || *v < 0)
    usageError("vondrel:usage:badValue",
               "--threads: expected a count of threads (0 for every core), found \"" + io::printable(text) + "\"");
  // Zero is returned as it is; turning it into a number of cores is left to the caller.
  return *v;
}

double parsePositive(std::string_view option, std::string_view text) {
  double v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars also reads "inf" and "nan". Writing !(v > 0) instead of v <= 0 refuses NaN, for
  // which every comparison is false, and isfinite refuses infinity.
  if (error != std::errc() || end != text.data() + text.size() || !(v > 0) || !std::isfinite(v))
    usageError("vondrel:usage:badValue", std::string(option) + ": expected a positive number, found \"" + io::printable(text) + "\"");
  return v;
}

DiagnosticMode parseMode(std::string_view option, std::string_view text) {
  if (text == "off") return DiagnosticMode::off;
  if (text == "warn") return DiagnosticMode::warn;
  if (text == "error") return DiagnosticMode::error;
  usageError("vondrel:usage:badValue", std::string(option) + ": expected off, warn or error, found \"" + io::printable(text) + "\"");
}

std::string_view parseChoice(std::string_view option, std::string_view text, std::initializer_list<std::string_view> choices) {
  std::string expected;
  size_t k = 0;
  for (std::string_view c : choices) {
    // Returns the entry from `choices`, not `text`, so the view does not depend on the argument's
    // storage.
    if (c == text) return c;
    // Three choices a, b and c are listed as "a, b or c": the last gets " or " before it, the
    // first nothing, those between a comma.
    expected += (k == 0 ? "" : k + 1 == choices.size() ? " or " : ", ") + std::string(c);
    ++k;
  }
  usageError("vondrel:usage:badValue", std::string(option) + ": expected " + expected + ", found \"" + io::printable(text) + "\"");
}

}  // namespace vondrel::commands
