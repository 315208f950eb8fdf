// Converting a system between the three formats, and writing the JSON system file.
#include "cli/convert.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <sstream>

#include "cli/fcl.h"
#include "cli/fll.h"
#include "cli/float_text.h"
#include "cli/rule_text.h"
#include "cli/tool_error.h"

namespace vondrel::tool {

namespace {

// Picks a system format from a name or a file ending, and reads or writes a system description in
// that format. FLL and FCL go to their own readers and writers, while the JSON text is put
// together here by hand, which fixes its field order and line layout. In that text, strings pass
// through jsonText and numbers through jsonNumber, so quoting and special values are handled in
// one place each. The JSON is built in memory, so an error part way leaves no partial result.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Changes only A to Z, so the result does not depend on the locale and other bytes pass through as
// they are.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// A text as a JSON string; a text that is not UTF-8 has no JSON form that reads back the same.
std::string jsonText(const std::string& s) {
  try {
    // dump adds the quotes and escapes, and in its default strict mode throws on bytes that are
    // not valid UTF-8.
    return nlohmann::json(s).dump();
  } catch (const nlohmann::json::exception&) {
    throw ToolError(std::string(kUnsupported), "the name \"" + printable(s) + "\" is not UTF-8; a JSON system file holds UTF-8 text");
  }
}

// JSON has no literal for infinity or NaN, so those values are written as quoted text and finite
// ones as bare numbers.
std::string jsonNumber(float v) {
  const std::string t = floatText(v);
  return std::isfinite(v) ? t : "\"" + t + "\"";
}

std::string jsonNumbers(const std::vector<float>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i == 0 ? "" : ", ") + jsonNumber(values[i]);
  return out + "]";
}

// Ends with a comma after the closing bracket, so another field must follow the call; in
// systemFileText that is "output" and then "rule".
void writeVariables(std::ostringstream& out, const char* field, const std::vector<VariableDescription>& variables) {
  out << "  " << jsonText(field) << ": [";
  for (size_t k = 0; k < variables.size(); ++k) {
    const VariableDescription& v = variables[k];
    // The separator goes before each element but the first, since JSON allows no comma after the
    // last one.
    out << (k == 0 ? "\n" : ",\n") << "    {\"name\": " << jsonText(v.name) << ", \"range\": ["
        << jsonNumber(v.range[0]) << ", " << jsonNumber(v.range[1]) << "], \"mf\": [";
    for (size_t m = 0; m < v.mf.size(); ++m)
      out << (m == 0 ? "\n" : ",\n") << "      {\"name\": " << jsonText(v.mf[m].name)
          << ", \"type\": " << jsonText(v.mf[m].type) << ", \"params\": " << jsonNumbers(v.mf[m].params) << "}";
    out << "]}";
  }
  // An empty list closes on the line that opened it, giving "[]"; otherwise the bracket gets its
  // own line.
  out << (variables.empty() ? "],\n" : "\n  ],\n");
}

}  // namespace

std::optional<SystemFormat> formatFromName(std::string_view name) {
  const std::string n = lowered(name);
  if (n == "json") return SystemFormat::json;
  if (n == "fll") return SystemFormat::fll;
  if (n == "fcl") return SystemFormat::fcl;
  return std::nullopt;
}

std::optional<SystemFormat> formatFromPath(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  // A dot before the last slash belongs to a folder: "models.fll/tank" has no format, while
  // "tank.v2.FLL" gives fll from the text after its last dot.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  return formatFromName(path.substr(dot + 1));
}

SystemDescription readSystemText(std::string_view text, const std::string& source, SystemFormat format,
                                 ConversionNotes& notes) {
  // JSON leaves the switch for the return after it, and its parser records no conversion notes.
  switch (format) {
    case SystemFormat::fll: return readFll(text, source, notes);
    case SystemFormat::fcl: return readFcl(text, source, notes);
    case SystemFormat::json: break;
  }
  return parseSystemText(text, source);
}

std::string writeSystemText(const SystemDescription& system, SystemFormat format, int resolution,
                            ConversionNotes& notes) {
  // The resolution reaches the FLL writer alone; JSON output leaves the notes untouched.
  switch (format) {
    case SystemFormat::fll: return writeFll(system, resolution, notes);
    case SystemFormat::fcl: return writeFcl(system, notes);
    case SystemFormat::json: break;
  }
  return systemFileText(system);
}

std::string systemFileText(const SystemDescription& s) {
  std::ostringstream out;
  out << "{\n  \"name\": " << jsonText(s.name) << ",\n  \"type\": " << jsonText(s.type)
      << ",\n  \"andMethod\": " << jsonText(s.andMethod) << ",\n  \"orMethod\": " << jsonText(s.orMethod)
      << ",\n  \"impMethod\": " << jsonText(s.impMethod) << ",\n  \"aggMethod\": " << jsonText(s.aggMethod)
      << ",\n  \"defuzzMethod\": " << jsonText(s.defuzzMethod) << ",\n";
  writeVariables(out, "input", s.input);
  writeVariables(out, "output", s.output);
  out << "  \"rule\": [";
  for (size_t r = 0; r < s.rule.size(); ++r) {
    const RuleDescription& rule = s.rule[r];
    out << (r == 0 ? "\n    " : ",\n    ");
    // The text form only where it reads back to exactly this rule (entries beyond the variables
    // have no text).
    std::optional<std::string> text;
    // The sizes are compared before ruleText is called. With 2 inputs, a rule holding 3 antecedent
    // entries skips the text and is written as an object.
    if (rule.antecedent.size() == s.input.size() && rule.consequent.size() == s.output.size())
      text = ruleText(s, rule, true);
    if (text) {
      out << jsonText(*text);
    } else {
      // The object form writes both lists at their full length, so entries beyond the variables
      // are kept, along with the weight and connection as numbers.
      out << "{\"antecedent\": " << jsonNumbers(rule.antecedent) << ", \"consequent\": " << jsonNumbers(rule.consequent)
          << ", \"weight\": " << jsonNumber(rule.weight) << ", \"connection\": " << jsonNumber(rule.connection) << "}";
    }
  }
  // "rule" is the last field, so no comma follows its bracket, and a system without rules closes
  // the list on the same line.
  out << (s.rule.empty() ? "]\n}\n" : "\n  ]\n}\n");
  return out.str();
}

}  // namespace vondrel::tool
