// The host's message catalogue: the text of every message and warning identifier the module
// raises, with numbered placeholders {1}, {2}, ... filled from the message's arguments.
#include <iterator>

#include "runtime/host_state.h"

namespace vondrel::runtime {

namespace {

struct CatalogueEntry {
  const char* identifier;
  const char* text;
  const char* errorText;  // the wording when the report is raised as an error; null: same as text
};

// Diagnostic identifiers are the full ones ("vondrel:diagnostic:" + the module's short one).
constexpr CatalogueEntry kCatalogue[] = {
    {"ZELKO:runTime:WrongNumberOfInputs", "{2} takes {1} arguments", nullptr},
    {"ZELKO:runTime:TooManyOutputArguments", "{1} returns at most 6 results", nullptr},
    {"fuzzy:general:warnShape_RedundantParamValues",
     "{1} membership function takes {2} parameters; the values after the first {2} are ignored", nullptr},
    // Arguments: input number, "[lo hi]", value.
    {"vondrel:diagnostic:diagVondrel_OutOfRangeInput", "input {1} is {3}, outside its range {2}; evaluating at {3}",
     "input {1} is {3}, outside its range {2}"},
    // Arguments: output number, crisp value.
    {"vondrel:diagnostic:warnVondrel_NoRuleFired",
     "no rule fired for output {1}; the output is the midpoint of its range, {2}", nullptr},
    // Arguments: output number.
    {"vondrel:diagnostic:errVondrel_NoRuleFired", "no rule fired for output {1}", nullptr},
    // Arguments: method, output number, crisp value.
    {"vondrel:diagnostic:warnVondrel_ZeroMembershipValue",
     "the aggregated fuzzy set of output {2} is empty; {1} gives the midpoint of the range, {3}", nullptr},
    // Arguments: method, output number.
    {"vondrel:diagnostic:errVondrel_ZeroMembershipValue",
     "the aggregated fuzzy set of output {2} is empty; {1} has no value", nullptr},
};

const CatalogueEntry* findEntry(std::string_view identifier) {
  for (const CatalogueEntry& e : kCatalogue)
    if (identifier == e.identifier) return &e;
  return nullptr;
}

// The template with {k} replaced by argument k (counted from 1); a placeholder without an
// argument stays as written.
std::string fillTemplate(std::string_view text, std::span<const std::string> arguments) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      const size_t close = text.find('}', i);
      if (close != std::string_view::npos && close > i + 1) {
        size_t k = 0;
        bool digits = true;
        for (size_t j = i + 1; j < close; ++j) {
          if (text[j] < '0' || text[j] > '9' || k > 1000) digits = false;
          else k = k * 10 + static_cast<size_t>(text[j] - '0');
        }
        if (digits && k >= 1 && k <= arguments.size()) {
          out += arguments[k - 1];
          i = close;
          continue;
        }
      }
    }
    out += text[i];
  }
  return out;
}

std::string joined(std::string_view identifier, std::span<const std::string> arguments) {
  if (arguments.empty()) return std::string(identifier);
  std::string out;
  for (const std::string& a : arguments) out += (out.empty() ? "" : " ") + a;
  return out;
}

}  // namespace

std::string catalogueMessage(std::string_view identifier, std::span<const std::string> arguments) {
  const CatalogueEntry* e = findEntry(identifier);
  return e != nullptr ? fillTemplate(e->text, arguments) : joined(identifier, arguments);
}

std::string catalogueErrorMessage(std::string_view identifier, std::span<const std::string> arguments) {
  const CatalogueEntry* e = findEntry(identifier);
  if (e == nullptr) return joined(identifier, arguments);
  return fillTemplate(e->errorText != nullptr ? e->errorText : e->text, arguments);
}

}  // namespace vondrel::runtime
