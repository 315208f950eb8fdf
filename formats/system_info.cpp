// A readable summary of a system: its type and methods, its variables with their membership
// functions, and its rules as rule texts (in words where a rule has no text form).
#include "formats/system_info.h"

#include <cmath>
#include <sstream>
#include <string>

#include "formats/description.h"
#include "formats/rule_text.h"
#include "include/vondrel/vondrel.h"
#include "io/float_text.h"
#include "io/text.h"

namespace vondrel::formats {

using io::printable;
using io::quotedName;
using io::floatText;

namespace {

// The shown name of a variable or term numbered from 1, control characters escaped.
std::string shownText(const std::string& name, std::string_view kind, size_t number) {
  return printable(shownName(name, kind, number - 1));
}

std::string numberList(const std::vector<float>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += ' ';
    text += floatText(values[i]);
  }
  return text + "]";
}

// "service is poor", "service is not poor"; an entry that names no function of the variable is
// shown by its value.
std::string term(const VariableDescription& variable, std::string_view kind, size_t number, float entry) {
  const std::string name = shownText(variable.name, kind, number);
  const std::string is = entry < 0.0f ? " is not " : " is ";
  const float magnitude = std::fabs(entry);
  if (!(magnitude >= 1.0f) || std::trunc(magnitude) > static_cast<float>(variable.mf.size()))
    return name + is + "<no such function: " + floatText(entry) + ">";
  const size_t m = static_cast<size_t>(magnitude);
  return name + is + shownText(variable.mf[m - 1].name, "mf", m);
}

void writeVariables(std::ostream& out, std::string_view heading, std::string_view kind,
                    const std::vector<VariableDescription>& variables) {
  out << "\n" << heading << "\n";
  if (variables.empty()) out << "  (none)\n";
  for (size_t k = 0; k < variables.size(); ++k) {
    const VariableDescription& v = variables[k];
    out << "  " << k + 1 << ". " << shownText(v.name, kind, k + 1) << ", range [" << floatText(v.range[0]) << " "
        << floatText(v.range[1]) << "]\n";
    for (size_t m = 0; m < v.mf.size(); ++m)
      out << "       " << m + 1 << ". " << shownText(v.mf[m].name, "mf", m + 1) << ": " << printable(v.mf[m].type) << " "
          << numberList(v.mf[m].params) << "\n";
  }
}

}  // namespace

std::string describeSystem(const SystemDescription& system) {
  std::ostringstream out;
  out << "system " << (system.name.empty() ? "(unnamed)" : quotedName(system.name)) << ", type " << printable(system.type)
      << (system.type == kMamdaniType ? " (Mamdani)" : " (Sugeno)") << "\n";
  out << "  and " << printable(system.andMethod) << ", or " << printable(system.orMethod) << ", implication "
      << printable(system.impMethod) << ", aggregation " << printable(system.aggMethod) << ", defuzzification "
      << printable(system.defuzzMethod) << "\n";
  writeVariables(out, "inputs", "input", system.input);
  writeVariables(out, "outputs", "output", system.output);
  out << "\nrules\n";
  if (system.rule.empty()) out << "  (none)\n";
  for (size_t r = 0; r < system.rule.size(); ++r) {
    const RuleDescription& rule = system.rule[r];
    if (const std::optional<std::string> text = ruleText(system, rule)) {
      out << "  " << r + 1 << ". " << *text << "\n";
      continue;
    }
    // A rule without a text form, in words with its weight.
    const char* joiner = rule.connection == 1.0f ? " and " : " or ";
    std::string condition, conclusion;
    for (size_t k = 0; k < std::min(rule.antecedent.size(), system.input.size()); ++k) {
      if (rule.antecedent[k] == 0.0f) continue;
      condition += (condition.empty() ? "" : joiner) + term(system.input[k], "input", k + 1, rule.antecedent[k]);
    }
    for (size_t o = 0; o < std::min(rule.consequent.size(), system.output.size()); ++o) {
      if (rule.consequent[o] == 0.0f) continue;
      conclusion += (conclusion.empty() ? "" : " and ") + term(system.output[o], "output", o + 1, rule.consequent[o]);
    }
    out << "  " << r + 1 << ". if " << (condition.empty() ? "(no input)" : condition) << " then "
        << (conclusion.empty() ? "(no output)" : conclusion) << " (weight " << floatText(rule.weight) << ")\n";
  }
  return out.str();
}

}  // namespace vondrel::formats
