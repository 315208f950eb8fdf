// C source text: literals, identifiers, comments and rules in words.
#include "export_c/c_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "formats/description.h"

namespace vondrel::exportc {

// Turns values, names and rules into text that can stand in generated C. Float constants go out in
// hexadecimal so that no bit is lost, and values that have no literal go out as macros, which
// needsSpecialMacro lets a caller detect. Names pass through one of two escapers, for comments or
// for string literals, because different sequences would break each of them. Rules become words by
// joining one condition per nonzero entry, with the names supplied by the formats functions.
bool needsSpecialMacro(float v) { return !std::isfinite(v); }

std::string floatLiteral(float v, std::string_view prefix) {
  if (std::isnan(v)) return std::string(prefix) + "NAN";
  if (std::isinf(v)) {
    // Appended to one string: GCC 12 at -O3 takes a short literal + std::string for an
    // overlapping copy.
    std::string text(v < 0 ? "-" : "");
    return text.append(prefix).append("INF");
  }
  char digits[32];
  // The sign is taken from signbit below and not from a comparison with 0, so -0 keeps its sign;
  // -0.5 becomes "-0x", then "1p-1", then "f".
  const float magnitude = std::fabs(v);
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, magnitude, std::chars_format::hex);
  // to_chars writes "1.8p+1" (no prefix); a negative value's sign goes before the prefix.
  return std::string(std::signbit(v) ? "-0x" : "0x") + std::string(digits, end.ptr) + "f";
}

std::string decimalText(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
  char digits[32];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, v);
  return std::string(digits, end.ptr);
}

bool isIdentifier(std::string_view name) {
  if (name.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name) {
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

namespace {

bool printableAscii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

}  // namespace

std::string commentText(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!printableAscii(c)) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else if (c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
      out += "* ";
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      out += "/ ";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string stringLiteral(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '?') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (printableAscii(c)) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      // C reads at most three octal digits, so writing exactly three ends the escape by itself,
      // and a digit that follows in the name stays a character of its own.
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    }
  }
  return out + "\"";
}

std::string inputName(const SystemDescription& d, size_t k) { return formats::shownVariableName(d, {false, k}); }

std::string outputName(const SystemDescription& d, size_t o) { return formats::shownVariableName(d, {true, o}); }

std::string termName(const VariableDescription& v, size_t j) { return formats::shownTermName(v, j); }

namespace {

// "service is poor", "food is not rancid": the condition entry `a` (not 0) puts on variable v.
std::string condition(const std::string& variable, const VariableDescription& v, float a) {
  // Entries count terms from 1 and carry negation in their sign: -2 gives j = 1 and the words " is
  // not ". The caller must skip an entry of 0, because it would wrap j around.
  const auto j = static_cast<size_t>(std::trunc(std::fabs(a))) - 1;
  return variable + (a < 0.0f ? " is not " : " is ") + termName(v, j);
}

}  // namespace

std::string ruleText(const SystemDescription& d, size_t r) {
  const RuleDescription& rule = d.rule[r];
  std::string text = "if ";
  const char* join = rule.connection == 1.0f ? " and " : " or ";
  bool first = true;
  for (size_t k = 0; k < d.input.size(); ++k) {
    const float a = rule.antecedent[k];
    if (a == 0.0f) continue;
    text += (first ? "" : join) + condition(inputName(d, k), d.input[k], a);
    first = false;
  }
  if (first) text += "(no input takes part)";
  text += " then ";
  first = true;
  for (size_t o = 0; o < d.output.size(); ++o) {
    const float c = rule.consequent[o];
    if (c == 0.0f) continue;
    text += (first ? "" : ", ") + condition(outputName(d, o), d.output[o], c);
    first = false;
  }
  if (first) text += "(no output)";
  if (rule.weight != 1.0f) text += " with " + decimalText(rule.weight);
  return text;
}

}  // namespace vondrel::exportc
