// A system written as the JSON text of a system file.
#include "formats/system_json.h"

#include <nlohmann/json.hpp>

#include <cmath>

#include "formats/rule_text.h"
#include "include/vondrel/vondrel.h"
#include "io/float_text.h"

namespace vondrel::formats {

using io::floatText;

namespace {

void text(std::string& out, const std::string& s) {
  out += nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// JSON has no number token for NaN or the infinities, so those go out as strings, which the loader
// accepts where it expects a number.
void number(std::string& out, float v) {
  if (std::isfinite(v)) {
    out += floatText(v);
  } else {
    out += '"';
    out += floatText(v);
    out += '"';
  }
}

void numbers(std::string& out, const std::vector<float>& values) {
  out += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    number(out, values[i]);
  }
  out += ']';
}

// The name is written without escaping, so it must be a plain literal such as the ones used below.
void field(std::string& out, const char* name) {
  out += '"';
  out += name;
  out += "\": ";
}

void variables(std::string& out, const std::vector<VariableDescription>& vars) {
  out += '[';
  for (size_t i = 0; i < vars.size(); ++i) {
    const VariableDescription& v = vars[i];
    // The separator comes before each item except the first, which leaves no trailing comma for a
    // JSON parser to refuse.
    out += i ? ",\n    {" : "\n    {";
    field(out, "name");
    text(out, v.name);
    out += ", ";
    field(out, "range");
    numbers(out, {v.range[0], v.range[1]});
    out += ", ";
    field(out, "mf");
    out += '[';
    for (size_t j = 0; j < v.mf.size(); ++j) {
      const MembershipDescription& mf = v.mf[j];
      out += j ? ",\n      {" : "\n      {";
      field(out, "name");
      text(out, mf.name);
      out += ", ";
      field(out, "type");
      text(out, mf.type);
      out += ", ";
      field(out, "params");
      numbers(out, mf.params);
      out += '}';
    }
    out += "]}";
  }
  // An empty list closes at once as "[]"; otherwise the bracket goes on a line of its own.
  out += vars.empty() ? "]" : "\n  ]";
}

}  // namespace

std::string systemJson(const SystemDescription& s, bool ruleTexts) {
  std::string out = "{\n";
  // The pairs point at the description's own strings, so nothing is copied. Each line can end in a
  // comma because "input" follows in every case.
  const std::pair<const char*, const std::string*> texts[] = {
      {"name", &s.name},           {"type", &s.type},           {"andMethod", &s.andMethod},
      {"orMethod", &s.orMethod},   {"defuzzMethod", &s.defuzzMethod}, {"impMethod", &s.impMethod},
      {"aggMethod", &s.aggMethod}};
  for (const auto& [name, value] : texts) {
    out += "  ";
    field(out, name);
    text(out, *value);
    out += ",\n";
  }
  out += "  ";
  field(out, "input");
  variables(out, s.input);
  out += ",\n  ";
  field(out, "output");
  variables(out, s.output);
  out += ",\n  ";
  field(out, "rule");
  out += '[';
  for (size_t i = 0; i < s.rule.size(); ++i) {
    const RuleDescription& r = s.rule[i];
    // A rule with entries beyond the variables has no text that keeps them.
    if (ruleTexts && r.antecedent.size() == s.input.size() && r.consequent.size() == s.output.size()) {
      // When ruleText gives nothing, control falls through to the numeric object below, so one
      // "rule" array can mix texts and objects; the loader reads both.
      if (const std::optional<std::string> t = ruleText(s, r, true)) {
        out += i ? ",\n    " : "\n    ";
        text(out, *t);
        continue;
      }
    }
    out += i ? ",\n    {" : "\n    {";
    field(out, "antecedent");
    numbers(out, r.antecedent);
    out += ", ";
    field(out, "consequent");
    numbers(out, r.consequent);
    out += ", ";
    field(out, "weight");
    // Weight and connection go through number() as well, so a NaN weight still leaves valid JSON.
    number(out, r.weight);
    out += ", ";
    field(out, "connection");
    number(out, r.connection);
    out += '}';
  }
  out += s.rule.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

}  // namespace vondrel::formats
