// The JSON system-file loader and the host structure "fis" built from a system description.
//
// The file goes through three steps. A scan finds every number token (and the bare tokens NaN,
// Infinity, -Infinity) outside strings and replaces it in a copy of the text by a neutral
// literal of the same length, so that positions stay right and the JSON parser never rounds a
// number itself. The JSON parser then builds a small tree; a second walk of the original text,
// in step with the parser, reads each number's text straight to single precision. An array of
// plain numbers is kept in the tree as one vector of floats of its exact size, which the
// description then takes over, so that the memory the loader needs stays a small multiple of
// the file's size. Last, the tree is read field by field into a SystemDescription, refusing
// what does not fit with the location of the value.
#include "cli/system_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "cli/float_text.h"
#include "cli/rule_text.h"
#include "cli/system_lint.h"

namespace vondrel::tool {

namespace {

using Json = nlohmann::json;

// Objects and arrays nest no deeper than this in a system file (the structure needs five).
constexpr size_t kMaxNesting = 64;

// ---------------------------------------------------------------------------------------------
// Token scan

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) { return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isNumberChar(char c) { return isDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-'; }
// Characters that may stand before a value in JSON.
bool opensValue(char c) { return c == '[' || c == ',' || c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True when `t` is a number in JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view t) {
  size_t i = 0;
  auto digits = [&]() {
    const size_t start = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// Overwrites text[at, at + length) with a JSON number of the same length: "0", "-0", "0e0…0".
void neutralise(std::string& text, size_t at, size_t length) {
  if (length == 1) {
    text[at] = '0';
  } else if (length == 2) {
    text[at] = '-';
    text[at + 1] = '0';
  } else {
    text[at] = '0';
    text[at + 1] = 'e';
    for (size_t i = 2; i < length; ++i) text[at + i] = '0';
  }
}

// One token of interest outside strings: a bracket, a string (keys too), or a number (with the
// bare tokens NaN, Infinity, -Infinity), its text read straight to single precision.
struct Token {
  enum class Kind : uint8_t { open, close, string, number };
  Kind kind = Kind::close;
  char bracket = 0;  // '[' or '{' for an opening
  size_t at = 0;
  size_t length = 0;
  float value = 0.0f;
  FloatTextStatus status = FloatTextStatus::ok;
};

// Walks the text token by token and keeps nothing but its place, so that the text can be walked
// as often as needed without a list of tokens in memory.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : t_(text) {}

  bool next(Token& token) {
    const size_t n = t_.size();
    while (i_ < n) {
      const char c = t_[i_];
      if (c == '[' || c == '{') {
        token = Token{Token::Kind::open, c, i_, 1};
        ++i_;
        return true;
      }
      if (c == ']' || c == '}') {
        token = Token{Token::Kind::close, 0, i_, 1};
        ++i_;
        return true;
      }
      if (c == '"') {
        token = Token{Token::Kind::string, 0, i_, 0};
        for (++i_; i_ < n; ++i_) {
          if (t_[i_] == '\\') {
            ++i_;
          } else if (t_[i_] == '"') {
            ++i_;
            break;
          }
        }
        return true;
      }
      if (c == '-' || isDigit(c)) {
        constexpr std::string_view kMinusInfinity = "-Infinity";
        if (t_.substr(i_, kMinusInfinity.size()) == kMinusInfinity && valueMayStart(i_) &&
            wordEnds(i_ + kMinusInfinity.size())) {
          return number(token, kMinusInfinity.size(), -std::numeric_limits<float>::infinity(), FloatTextStatus::ok);
        }
        size_t end = i_;
        while (end < n && isNumberChar(t_[end])) ++end;
        const std::string_view text = t_.substr(i_, end - i_);
        // A token outside JSON's grammar is left for the parser to refuse at its position.
        if (isJsonNumber(text)) {
          const ParsedFloat parsed = parseFloat(text);
          return number(token, text.size(), parsed.value, parsed.status);
        }
        i_ = end;
        continue;
      }
      if (isWordChar(c)) {
        size_t end = i_;
        while (end < n && isWordChar(t_[end])) ++end;
        const std::string_view word = t_.substr(i_, end - i_);
        if (valueMayStart(i_) && wordEnds(end)) {
          if (word == "NaN") return number(token, word.size(), std::numeric_limits<float>::quiet_NaN(), FloatTextStatus::ok);
          if (word == "Infinity") return number(token, word.size(), std::numeric_limits<float>::infinity(), FloatTextStatus::ok);
        }
        i_ = end;
        continue;
      }
      ++i_;
    }
    return false;
  }

  // The next token of the given kind, skipping the others.
  bool next(Token& token, Token::Kind kind) {
    while (next(token))
      if (token.kind == kind) return true;
    return false;
  }

 private:
  bool valueMayStart(size_t i) const { return i == 0 || opensValue(t_[i - 1]); }
  bool wordEnds(size_t end) const {
    return end == t_.size() || !(isWordChar(t_[end]) || t_[end] == '.' || t_[end] == '+' || t_[end] == '-');
  }
  bool number(Token& token, size_t length, float value, FloatTextStatus status) {
    token = Token{Token::Kind::number, 0, i_, length, value, status};
    i_ += length;
    return true;
  }

  std::string_view t_;
  size_t i_ = 0;
};

// What the parser reads: the text with every number replaced by a neutral literal of the same
// length, so that positions stay right and the parser never rounds a number itself; and for
// every array (in the order its bracket opens) how many numbers it holds directly, so that its
// numbers go into a vector of exactly that size.
struct PreparedText {
  std::string json;
  std::vector<uint32_t> arrayNumbers;
  std::optional<size_t> tooDeepAt;  // the bracket that opens one nesting level too many
};

PreparedText prepareText(std::string_view source) {
  PreparedText out;
  out.json = std::string(source);
  constexpr uint32_t kNotArray = std::numeric_limits<uint32_t>::max();
  std::array<uint32_t, kMaxNesting> open{};  // the array each open bracket stands for
  size_t depth = 0;
  Scanner scanner(source);
  Token token;
  while (scanner.next(token)) {
    switch (token.kind) {
      case Token::Kind::open:
        if (depth == kMaxNesting) {
          // The text is refused here, before anything else is built from it.
          out.tooDeepAt = token.at;
          return out;
        }
        open[depth++] = token.bracket == '[' && out.arrayNumbers.size() < kNotArray
                            ? static_cast<uint32_t>(out.arrayNumbers.size())
                            : kNotArray;
        if (token.bracket == '[') out.arrayNumbers.push_back(0);
        break;
      case Token::Kind::close:
        depth -= depth > 0 ? 1 : 0;
        break;
      case Token::Kind::string:
        break;
      case Token::Kind::number:
        neutralise(out.json, token.at, token.length);
        if (depth > 0 && open[depth - 1] != kNotArray) ++out.arrayNumbers[open[depth - 1]];
        break;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// JSON tree

struct JsonNode {
  enum class Kind : uint8_t { null, boolean, number, string, array, object };
  // User-provided, so that compilers which cannot form the implicit constructor of a type holding
  // vectors of itself (clang 14 with libstdc++ 12) accept the node too.
  JsonNode() {}
  static JsonNode of(Kind kind) {
    JsonNode node;
    node.kind = kind;
    return node;
  }
  static JsonNode ofNumber(float value) {
    JsonNode node = of(Kind::number);
    node.value = value;
    return node;
  }
  Kind kind = Kind::null;
  // An array whose items are all numbers that fit single precision keeps them in `values` alone
  // (a node per number would take some hundred bytes for a number that takes two in the file).
  bool compact = false;
  bool missing = false;   // a number the scan did not see (the parser refuses such a text)
  float value = 0.0f;     // a number
  size_t tooLarge = 0;    // a number: 1 + its index in the texts of numbers too large, 0 when it fits
  size_t at = 0;          // a string's opening quote in the text
  std::string text;
  // Moved out when the array is read as numbers (each array is read once).
  mutable std::vector<float> values;
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;

  size_t size() const { return compact ? values.size() : items.size(); }
};

// Builds the tree from the parser's events; numbers and the places of strings come from scans
// of the original text, walked in step with the parser.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  TreeBuilder(std::string_view source, std::vector<uint32_t> arrayNumbers)
      : numbers_(source), strings_(source), sourceText_(source), arrayNumbers_(std::move(arrayNumbers)) {}

  bool null() override { return add(JsonNode{}); }
  bool boolean(bool) override { return add(JsonNode::of(JsonNode::Kind::boolean)); }
  bool number_integer(number_integer_t) override { return addNumber(); }
  bool number_unsigned(number_unsigned_t) override { return addNumber(); }
  bool number_float(number_float_t, const string_t&) override { return addNumber(); }
  bool string(string_t& s) override {
    JsonNode node = JsonNode::of(JsonNode::Kind::string);
    node.text = std::move(s);
    node.at = nextString();
    return add(std::move(node));
  }
  bool binary(binary_t&) override { return add(JsonNode{}); }
  bool start_object(std::size_t) override {
    stack_.push_back(JsonNode::of(JsonNode::Kind::object));
    return true;
  }
  bool key(string_t& k) override {
    nextString();
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    JsonNode node = JsonNode::of(JsonNode::Kind::array);
    node.compact = true;
    if (nextArray_ < arrayNumbers_.size()) node.values.reserve(arrayNumbers_[nextArray_]);
    ++nextArray_;
    stack_.push_back(std::move(node));
    return true;
  }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    errorPosition_ = position;
    errorText_ = e.what();
    return false;
  }

  JsonNode& root() { return root_; }
  const std::vector<std::string>& tooLarge() const { return tooLarge_; }
  std::optional<size_t> errorPosition() const { return errorPosition_; }
  const std::string& errorText() const { return errorText_; }

 private:
  bool addNumber() {
    // Every number the parser accepts was seen by the scan; the guard keeps a disagreement on a
    // malformed text from taking a wrong value (the parser refuses such a text anyway).
    JsonNode node = JsonNode::of(JsonNode::Kind::number);
    Token token;
    if (!numbers_.next(token, Token::Kind::number)) {
      node.missing = true;
      return add(std::move(node));
    }
    node.value = token.value;
    if (token.status != FloatTextStatus::ok) {
      tooLarge_.push_back(std::string(source().substr(token.at, token.length)));
      node.tooLarge = tooLarge_.size();
    }
    return add(std::move(node));
  }
  std::string_view source() const { return sourceText_; }
  // The opening quote of the next string; the scan sees every string the parser accepts.
  size_t nextString() {
    Token token;
    return strings_.next(token, Token::Kind::string) ? token.at : 0;
  }
  bool close() {
    JsonNode node = std::move(stack_.back());
    stack_.pop_back();
    return add(std::move(node));
  }
  bool add(JsonNode&& node) {
    if (stack_.empty()) {
      root_ = std::move(node);
    } else if (stack_.back().kind == JsonNode::Kind::array) {
      JsonNode& array = stack_.back();
      if (array.compact) {
        const bool plain = node.kind == JsonNode::Kind::number && node.tooLarge == 0 && !node.missing;
        if (plain) {
          array.values.push_back(node.value);
          return true;
        }
        // A mixed array keeps a node per item.
        array.compact = false;
        array.items.reserve(array.values.size() + 1);
        for (const float v : array.values) array.items.push_back(JsonNode::ofNumber(v));
        std::vector<float>().swap(array.values);
      }
      array.items.push_back(std::move(node));
    } else {
      stack_.back().members.emplace_back(std::move(keys_.back()), std::move(node));
      keys_.pop_back();
    }
    return true;
  }

  Scanner numbers_;
  Scanner strings_;
  std::string_view sourceText_;
  std::vector<uint32_t> arrayNumbers_;
  size_t nextArray_ = 0;
  std::vector<JsonNode> stack_;
  std::vector<std::string> keys_;
  JsonNode root_;
  std::vector<std::string> tooLarge_;
  std::optional<size_t> errorPosition_;
  std::string errorText_;
};

// "LINE:COLUMN" of the character at `index` (both counted from 1).
std::string lineAndColumn(std::string_view text, size_t index) {
  index = std::min(index, text.size());
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < index; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return std::to_string(line) + ":" + std::to_string(index - lineStart + 1);
}

// The parser's description of a syntax error without its prefix, its position and the text it
// last read (which shows the neutral literals in place of numbers).
std::string syntaxMessage(const std::string& what) {
  const size_t column = what.find("column ");
  const size_t colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
  const size_t bracket = what.find("] ");
  std::string message = colon != std::string::npos     ? what.substr(colon + 2)
                        : bracket != std::string::npos ? what.substr(bracket + 2)
                                                       : what;
  constexpr std::string_view kLastRead = "; last read: '";
  const size_t from = message.find(kLastRead);
  if (from != std::string::npos) {
    const size_t to = message.find("'; ", from + kLastRead.size());
    message.erase(from, to == std::string::npos ? std::string::npos : to + 1 - from);
  }
  return message;
}

// ---------------------------------------------------------------------------------------------
// Reading the tree into a description

class SystemReader {
 public:
  SystemReader(const std::string& source, std::string_view text, const std::vector<std::string>& tooLarge)
      : source_(source), text_(text), tooLarge_(tooLarge) {}

  SystemDescription read(const JsonNode& root) {
    expectObject(root, "", {"name", "type", "andMethod", "orMethod", "defuzzMethod", "impMethod", "aggMethod",
                            "input", "output", "rule"});
    SystemDescription system;
    system.name = optionalText(root, "", "name", "");
    system.type = systemType(required(root, "", "type"));
    const MethodNames defaults = defaultMethods(system.type);
    system.andMethod = optionalText(root, "", "andMethod", defaults.andMethod);
    system.orMethod = optionalText(root, "", "orMethod", defaults.orMethod);
    system.defuzzMethod = optionalText(root, "", "defuzzMethod", defaults.defuzzMethod);
    system.impMethod = optionalText(root, "", "impMethod", defaults.impMethod);
    system.aggMethod = optionalText(root, "", "aggMethod", defaults.aggMethod);
    system.input = variables(required(root, "", "input"), "input");
    system.output = variables(required(root, "", "output"), "output");
    const std::vector<const JsonNode*> rules = ruleItems(required(root, "", "rule"));
    for (size_t r = 0; r < rules.size(); ++r) {
      const std::string at = item("", "rule", r);
      system.rule.push_back(rules[r]->kind == JsonNode::Kind::string ? textRule(*rules[r], at, system)
                                                                     : rule(*rules[r], at, system));
    }
    return system;
  }

 private:
  // Places are counted from 1, as the summary and the checks count them: "input 2, membership
  // function 3, params entry 1".
  static std::string item(const std::string& path, std::string_view label, size_t i) {
    return (path.empty() ? "" : path + ", ") + std::string(label) + " " + std::to_string(i + 1);
  }
  static std::string entry(const std::string& path, size_t i) { return path + " entry " + std::to_string(i + 1); }
  static std::string member(const std::string& path, std::string_view name) {
    return path.empty() ? std::string(name) : path + ", " + std::string(name);
  }

  static const char* kindName(const JsonNode& node) {
    switch (node.kind) {
      case JsonNode::Kind::null: return "null";
      case JsonNode::Kind::boolean: return "a boolean";
      case JsonNode::Kind::number: return "a number";
      case JsonNode::Kind::string: return "a string";
      case JsonNode::Kind::array: return "an array";
      case JsonNode::Kind::object: return "an object";
    }
    return "a value";
  }

  [[noreturn]] void refuse(const char* identifier, const std::string& path, const std::string& message) const {
    throw ToolError(identifier, source_ + ": " + (path.empty() ? "" : path + ": ") + message);
  }
  [[noreturn]] void refuseKind(const std::string& path, const char* expected, const JsonNode& found) const {
    std::string message = std::string("expected ") + expected + ", found " + kindName(found);
    if (found.kind == JsonNode::Kind::null) message += " (write a missing number as \"NaN\")";
    refuse("vondrel:file:badValue", path, message);
  }

  // Refuses a value that is not an object, a field outside `allowed`, and a repeated field.
  void expectObject(const JsonNode& node, const std::string& path, std::initializer_list<std::string_view> allowed) const {
    if (node.kind != JsonNode::Kind::object) refuseKind(path, "an object", node);
    for (size_t i = 0; i < node.members.size(); ++i) {
      const std::string& name = node.members[i].first;
      bool known = false;
      for (std::string_view a : allowed) known = known || a == name;
      if (!known) {
        std::string list;
        for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
        refuse("vondrel:file:unknownField", path, "unknown field \"" + name + "\" (expected one of " + list + ")");
      }
      for (size_t j = 0; j < i; ++j)
        if (node.members[j].first == name) refuse("vondrel:file:duplicateField", path, "field \"" + name + "\" appears twice");
    }
  }

  static const JsonNode* find(const JsonNode& object, std::string_view name) {
    for (const auto& [key, value] : object.members)
      if (key == name) return &value;
    return nullptr;
  }
  const JsonNode& required(const JsonNode& object, const std::string& path, std::string_view name) const {
    const JsonNode* value = find(object, name);
    if (value == nullptr) refuse("vondrel:file:missingField", path, "missing field \"" + std::string(name) + "\"");
    return *value;
  }

  // "mamdani" or "sugeno", exactly: any other spelling would silently select Sugeno inference
  // in the core, so it is refused with the closest of the two.
  std::string systemType(const JsonNode& node) const {
    std::string type = text(node, "type");
    if (type == kMamdaniType || type == kSugenoType) return type;
    const std::string_view closest =
        spellingDistance(type, kMamdaniType) <= spellingDistance(type, kSugenoType) ? kMamdaniType : kSugenoType;
    refuse("vondrel:file:badType", "type",
           "expected \"mamdani\" or \"sugeno\", found \"" + printable(type) + "\" (did you mean \"" +
               std::string(closest) + "\"?)");
  }

  std::string text(const JsonNode& node, const std::string& path) const {
    if (node.kind != JsonNode::Kind::string) refuseKind(path, "a string", node);
    return node.text;
  }
  std::string optionalText(const JsonNode& object, const std::string& path, std::string_view name,
                           std::string_view fallback) const {
    const JsonNode* value = find(object, name);
    return value == nullptr ? std::string(fallback) : text(*value, member(path, name));
  }

  // A number, or one of the strings that stand for NaN and the infinities.
  float number(const JsonNode& node, const std::string& path) const {
    if (node.kind == JsonNode::Kind::string) {
      constexpr float kInf = std::numeric_limits<float>::infinity();
      static constexpr std::array<std::pair<std::string_view, float>, 5> kWords = {{
          {"NaN", std::numeric_limits<float>::quiet_NaN()},
          {"Inf", kInf}, {"Infinity", kInf}, {"-Inf", -kInf}, {"-Infinity", -kInf}}};
      for (const auto& [word, value] : kWords)
        if (node.text == word) return value;
      refuse("vondrel:file:badValue", path,
             "expected a number, found the string \"" + node.text + "\" (\"NaN\", \"Inf\" and \"-Inf\" are numbers)");
    }
    if (node.kind != JsonNode::Kind::number || node.missing) refuseKind(path, "a number", node);
    if (node.tooLarge != 0)
      refuse("vondrel:file:badValue", path, tooLarge_[node.tooLarge - 1] + " is too large for single precision");
    return node.value;
  }
  std::optional<float> optionalNumber(const JsonNode& object, const std::string& path, std::string_view name) const {
    const JsonNode* value = find(object, name);
    if (value == nullptr) return std::nullopt;
    return number(*value, member(path, name));
  }

  // An array of numbers; a lone number is an array of one. An array of plain numbers gives up
  // its vector rather than copying it.
  std::vector<float> numbers(const JsonNode& node, const std::string& path) const {
    if (node.kind == JsonNode::Kind::number) return {number(node, path)};
    if (node.kind != JsonNode::Kind::array) refuseKind(path, "an array of numbers", node);
    if (node.compact) return std::move(node.values);
    std::vector<float> out;
    out.reserve(node.items.size());
    for (size_t i = 0; i < node.items.size(); ++i) out.push_back(number(node.items[i], entry(path, i)));
    return out;
  }

  // An array of objects (a lone object is an array of one), each placed as `label` and its
  // position; `kinds` also admits strings (rule texts).
  std::vector<const JsonNode*> objects(const JsonNode& node, const std::string& parent, std::string_view field,
                                       std::string_view label, bool strings = false) const {
    const char* expected = strings ? "an object or a rule text" : "an object";
    if (node.kind == JsonNode::Kind::object || (strings && node.kind == JsonNode::Kind::string)) return {&node};
    if (node.kind != JsonNode::Kind::array)
      refuseKind(member(parent, field), strings ? "an array of rules" : "an array of objects", node);
    if (node.compact && !node.values.empty()) refuseKind(item(parent, label, 0), expected, JsonNode::ofNumber(0.0f));
    std::vector<const JsonNode*> out;
    for (size_t i = 0; i < node.items.size(); ++i) {
      const JsonNode::Kind kind = node.items[i].kind;
      if (kind != JsonNode::Kind::object && !(strings && kind == JsonNode::Kind::string))
        refuseKind(item(parent, label, i), expected, node.items[i]);
      out.push_back(&node.items[i]);
    }
    return out;
  }
  std::vector<const JsonNode*> ruleItems(const JsonNode& node) const { return objects(node, "", "rule", "rule", true); }

  // A rule's antecedent or consequent: numbers, or terms of the variable at the same position
  // named as text ("poor", "not poor", "any").
  std::vector<float> entries(const JsonNode& node, const std::string& path,
                             const std::vector<VariableDescription>& variables, const char* kind) const {
    if ((node.kind != JsonNode::Kind::array && node.kind != JsonNode::Kind::string) || node.compact)
      return numbers(node, path);
    const std::vector<JsonNode> lone = node.kind == JsonNode::Kind::string ? std::vector<JsonNode>{node} : std::vector<JsonNode>{};
    const std::vector<JsonNode>& items = node.kind == JsonNode::Kind::string ? lone : node.items;
    std::vector<float> out;
    for (size_t i = 0; i < items.size(); ++i) {
      const std::string at = entry(path, i);
      if (items[i].kind != JsonNode::Kind::string || isNumberWord(items[i].text)) {
        out.push_back(number(items[i], at));
        continue;
      }
      if (i >= variables.size())
        refuse("vondrel:file:badValue", at,
               "names the term \"" + items[i].text + "\", but the system has " + std::to_string(variables.size()) + " " +
                   kind + (variables.size() == 1 ? "" : "s"));
      std::string why;
      const std::optional<float> value = namedTermEntry(items[i].text, variables[i], why);
      if (!value) {
        const std::string& name = variables[i].name;
        refuse("vondrel:file:badValue", at,
               std::string(kind) + " " + (name.empty() ? std::to_string(i + 1) : "\"" + name + "\"") + " " + why);
      }
      out.push_back(*value);
    }
    return out;
  }
  static bool isNumberWord(const std::string& text) {
    return text == "NaN" || text == "Inf" || text == "Infinity" || text == "-Inf" || text == "-Infinity";
  }

  // The byte of the file that holds byte `offset` of the decoded string opening at `quote`.
  size_t sourceOffset(size_t quote, size_t offset) const {
    size_t i = quote + 1, decoded = 0;
    while (i < text_.size() && decoded < offset && text_[i] != '"') {
      if (text_[i] != '\\') {
        ++i;
        ++decoded;
        continue;
      }
      if (i + 1 < text_.size() && text_[i + 1] == 'u' && i + 6 <= text_.size()) {
        // \uXXXX: one to three bytes of UTF-8, four for a surrogate pair (counted on its first half).
        const unsigned code = static_cast<unsigned>(std::stoul(std::string(text_.substr(i + 2, 4)), nullptr, 16));
        decoded += code < 0x80 ? 1 : code < 0x800 ? 2 : (code >= 0xD800 && code < 0xDC00) ? 4 : (code >= 0xDC00 && code < 0xE000) ? 0 : 3;
        i += 6;
      } else {
        i += 2;
        ++decoded;
      }
    }
    return i;
  }

  RuleDescription textRule(const JsonNode& node, const std::string& at, const SystemDescription& system) const {
    try {
      return parseRuleText(node.text, system.input, system.output);
    } catch (const RuleTextError& e) {
      throw ToolError("vondrel:file:badRule", source_ + ":" + lineAndColumn(text_, sourceOffset(node.at, e.offset)) +
                                                  ": " + at + ": " + e.message);
    }
  }

  std::vector<VariableDescription> variables(const JsonNode& node, const std::string& path) const {
    std::vector<VariableDescription> out;
    const std::vector<const JsonNode*> list = objects(node, "", path, path);
    for (size_t k = 0; k < list.size(); ++k) {
      const JsonNode& v = *list[k];
      const std::string at = item("", path, k);
      expectObject(v, at, {"name", "range", "mf"});
      VariableDescription variable;
      variable.name = optionalText(v, at, "name", "");
      const JsonNode& range = required(v, at, "range");
      const std::string rangePath = member(at, "range");
      if (range.kind != JsonNode::Kind::array) refuseKind(rangePath, "an array of two numbers [lower, upper]", range);
      if (range.size() != 2)
        refuse("vondrel:file:badValue", rangePath,
               "expected two numbers [lower, upper], found " + std::to_string(range.size()));
      const std::vector<float> bounds = numbers(range, rangePath);
      variable.range[0] = bounds[0];
      variable.range[1] = bounds[1];
      const std::vector<const JsonNode*> mfs = objects(required(v, at, "mf"), at, "mf", "membership function");
      for (size_t m = 0; m < mfs.size(); ++m) {
        const std::string mfAt = item(at, "membership function", m);
        expectObject(*mfs[m], mfAt, {"name", "type", "params"});
        MembershipDescription mf;
        mf.name = optionalText(*mfs[m], mfAt, "name", "");
        mf.type = text(required(*mfs[m], mfAt, "type"), member(mfAt, "type"));
        mf.params = numbers(required(*mfs[m], mfAt, "params"), member(mfAt, "params"));
        variable.mf.push_back(std::move(mf));
      }
      out.push_back(std::move(variable));
    }
    return out;
  }

  RuleDescription rule(const JsonNode& node, const std::string& at, const SystemDescription& system) const {
    expectObject(node, at, {"antecedent", "consequent", "weight", "connection"});
    RuleDescription r;
    r.antecedent = entries(required(node, at, "antecedent"), member(at, "antecedent"), system.input, "input");
    r.consequent = entries(required(node, at, "consequent"), member(at, "consequent"), system.output, "output");
    r.weight = optionalNumber(node, at, "weight").value_or(1.0f);
    r.connection = optionalNumber(node, at, "connection").value_or(1.0f);
    return r;
  }

  const std::string& source_;
  std::string_view text_;
  const std::vector<std::string>& tooLarge_;
};

// ---------------------------------------------------------------------------------------------
// Host values

runtime::ValuePtr singleScalar(float v) {
  runtime::ValuePtr value = runtime::Value::make(HostClass::Single, {1, 1});
  value->as<float>()[0] = v;
  return value;
}

runtime::ValuePtr variablesValue(const std::vector<VariableDescription>& variables) {
  const auto n = static_cast<int32_t>(variables.size());
  runtime::ValuePtr value = runtime::Value::structure({1, n}, {"name", "range", "mf"});
  for (size_t k = 0; k < variables.size(); ++k) {
    const VariableDescription& v = variables[k];
    const auto m = static_cast<int32_t>(v.mf.size());
    runtime::ValuePtr mfs = runtime::Value::structure({1, m}, {"name", "type", "params"});
    for (size_t j = 0; j < v.mf.size(); ++j) {
      mfs->setField(j, "name", runtime::Value::charRow(v.mf[j].name));
      mfs->setField(j, "type", runtime::Value::charRow(v.mf[j].type));
      mfs->setField(j, "params", runtime::Value::singleRow(v.mf[j].params));
    }
    value->setField(k, "name", runtime::Value::charRow(v.name));
    value->setField(k, "range", runtime::Value::singleRow(v.range));
    value->setField(k, "mf", mfs);
  }
  return value;
}

}  // namespace

MethodNames defaultMethods(std::string_view type) {
  if (type == kMamdaniType) return {"min", "max", "centroid", "min", "max"};
  return {"prod", "probor", "wtaver", "prod", "sum"};
}

SystemDescription parseSystemText(std::string_view text, const std::string& sourceName) {
  if (const std::string_view encoding = foreignEncoding(text); !encoding.empty())
    throw ToolError("vondrel:file:encoding", sourceName + ": the file is " + std::string(encoding) +
                                                 "; save it as UTF-8 without a byte-order mark");
  std::optional<PreparedText> prepared = prepareText(text);
  if (prepared->tooDeepAt)
    throw ToolError("vondrel:file:parse", sourceName + ":" + lineAndColumn(text, *prepared->tooDeepAt) +
                                              ": invalid system file: objects and arrays nested deeper than " +
                                              std::to_string(kMaxNesting) + " levels");
  TreeBuilder builder(text, std::move(prepared->arrayNumbers));
  const bool parsed = Json::sax_parse(prepared->json, &builder);
  // The neutral copy of the text is not needed past the parser.
  prepared.reset();
  if (!parsed) {
    // The parser reports how many characters it had read; the offending one is the last.
    const std::string where = builder.errorPosition()
                                  ? ":" + lineAndColumn(text, *builder.errorPosition() == 0 ? 0 : *builder.errorPosition() - 1)
                                  : "";
    throw ToolError("vondrel:file:parse", sourceName + where + ": invalid JSON: " + syntaxMessage(builder.errorText()));
  }
  return SystemReader(sourceName, text, builder.tooLarge()).read(builder.root());
}

namespace {

// The whole file in one string of its size (a stream into a string would hold up to three
// copies of the text while it grows); a file whose size is not known (a pipe) is read in pieces.
std::string readWhole(std::ifstream& in, const std::string& path) {
  std::string content;
  std::error_code error;
  const auto size = std::filesystem::is_regular_file(path, error) ? std::filesystem::file_size(path, error) : 0;
  if (!error && size > 0) {
    content.resize(static_cast<size_t>(size));
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<size_t>(in.gcount()));
    if (in.bad()) throw ToolError("vondrel:file:notFound", path + ": cannot read the system file");
    if (!in.eof()) in.clear();
  }
  std::array<char, 65536> piece;
  while (in.read(piece.data(), piece.size()) || in.gcount() > 0)
    content.append(piece.data(), static_cast<size_t>(in.gcount()));
  if (in.bad()) throw ToolError("vondrel:file:notFound", path + ": cannot read the system file");
  return content;
}

}  // namespace

SystemDescription loadSystemFile(const std::string& path) {
  if (std::error_code error; std::filesystem::is_directory(path, error))
    throw ToolError("vondrel:file:notFound", path + ": is a directory, not a system file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("vondrel:file:notFound", path + ": cannot open the system file");
  try {
    const std::string content = readWhole(in, path);
    return parseSystemText(content, path);
  } catch (const std::bad_alloc&) {
    // Running out of memory while reading is a property of the file (its size), not a fault.
    throw ToolError("vondrel:file:outOfMemory", path + ": not enough memory to read the system file");
  }
}

runtime::ValuePtr systemValue(const SystemDescription& system) {
  runtime::ValuePtr fis = runtime::Value::structure(
      {1, 1}, {"name", "type", "andMethod", "orMethod", "defuzzMethod", "impMethod", "aggMethod", "input", "output",
               "rule"});
  fis->setField(0, "name", runtime::Value::charRow(system.name));
  fis->setField(0, "type", runtime::Value::charRow(system.type));
  fis->setField(0, "andMethod", runtime::Value::charRow(system.andMethod));
  fis->setField(0, "orMethod", runtime::Value::charRow(system.orMethod));
  fis->setField(0, "defuzzMethod", runtime::Value::charRow(system.defuzzMethod));
  fis->setField(0, "impMethod", runtime::Value::charRow(system.impMethod));
  fis->setField(0, "aggMethod", runtime::Value::charRow(system.aggMethod));
  fis->setField(0, "input", variablesValue(system.input));
  fis->setField(0, "output", variablesValue(system.output));
  const auto n = static_cast<int32_t>(system.rule.size());
  runtime::ValuePtr rules = runtime::Value::structure({1, n}, {"antecedent", "consequent", "weight", "connection"});
  for (size_t r = 0; r < system.rule.size(); ++r) {
    rules->setField(r, "antecedent", runtime::Value::singleRow(system.rule[r].antecedent));
    rules->setField(r, "consequent", runtime::Value::singleRow(system.rule[r].consequent));
    rules->setField(r, "weight", singleScalar(system.rule[r].weight));
    rules->setField(r, "connection", singleScalar(system.rule[r].connection));
  }
  fis->setField(0, "rule", rules);
  return fis;
}

}  // namespace vondrel::tool
