// The loader's last step: the tree of a system file read field by field into a description,
// refusing what does not fit with the location of the value.
#include <cmath>
#include <initializer_list>

#include "formats/description.h"
#include "formats/json_text.h"
#include "formats/rule_text.h"
#include "formats/system_file.h"
#include "formats/system_lint.h"
#include "io/text.h"

namespace vondrel::formats::json {

namespace {

using io::printable;
using io::quotedName;

class SystemReader {
 public:
  SystemReader(const std::string& source, std::string_view text, const JsonTree& tree)
      : source_(source), text_(text), tree_(tree) {}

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
    const JsonNode& rules = required(root, "", "rule");
    // A rule takes some twenty bytes of the file at the fewest ("if a is b then c is d"): more
    // items than that could only be refused, and take room only as they are read.
    constexpr size_t kFewestRuleBytes = 20;
    if (const size_t count = objects(rules, "", "rule", "rule", true); count <= text_.size() / kFewestRuleBytes)
      system.rule.reserve(count);
    // The names indexed once for all the rule texts, which then read in time linear in the file.
    const RuleTextParser parser(system.input, system.output);
    eachItem(rules, [&](const JsonNode& r, size_t i) {
      const std::string at = item("", "rule", i);
      if (r.kind() != JsonNode::Kind::string) {
        system.rule.push_back(rule(r, at, system));
        return;
      }
      for (RuleDescription& split : textRules(parser, r, at, system)) system.rule.push_back(std::move(split));
    });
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

  static const char* kindName(JsonNode::Kind kind) {
    switch (kind) {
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
    throw Error(identifier, source_ + ": " + (path.empty() ? "" : path + ": ") + message);
  }
  [[noreturn]] void refuseKind(const std::string& path, const char* expected, JsonNode::Kind found) const {
    std::string message = std::string("expected ") + expected + ", found " + kindName(found);
    if (found == JsonNode::Kind::null) message += " (write a missing number as \"NaN\")";
    refuse("vondrel:file:badValue", path, message);
  }

  // Calls f(item, i) for each item of an array held as nodes, and once for a value other than an
  // array, which stands for an array of one; each item of a sparse array, its numbers as number
  // nodes made on the way. An array of plain numbers alone has none to give: read it as numbers.
  template <class F>
  void eachItem(const JsonNode& node, F&& f) const {
    if (node.kind() != JsonNode::Kind::array) {
      f(node, 0);
      return;
    }
    if (node.form == JsonNode::sparse) {
      const std::vector<float>& values = tree_.owned[node.a];
      const JsonNode* other = &node + 2;
      const JsonNode* const end = other + sparseHeader(node).a;
      for (size_t i = 0; i < node.size(); ++i) {
        if (other != end && other->key == i) {
          f(*other++, i);
        } else {
          JsonNode number = makeNode(JsonNode::Kind::number);
          number.a = std::bit_cast<uint32_t>(values[i]);
          f(number, i);
        }
      }
      return;
    }
    if (!node.hasNodes()) return;
    const JsonNode* child = &node + 1;
    for (size_t i = 0; i < node.size(); ++i, child = tree_.next(child)) f(*child, i);
  }
  static const JsonNode& sparseHeader(const JsonNode& sparse) { return (&sparse)[1]; }
  // An array of plain numbers alone, kept as floats.
  static bool isNumberArray(const JsonNode& node) {
    return node.kind() == JsonNode::Kind::array && (node.form == JsonNode::pooled || node.form == JsonNode::owned);
  }

  // Refuses a value that is not an object, a field outside `allowed`, and a repeated field.
  void expectObject(const JsonNode& node, const std::string& path, std::initializer_list<std::string_view> allowed) const {
    if (node.kind() != JsonNode::Kind::object) refuseKind(path, "an object", node.kind());
    const JsonNode* first = &node + 1;
    const JsonNode* m = first;
    for (size_t i = 0; i < node.size(); ++i, m = tree_.next(m)) {
      const std::string_view name = tree_.key(*m, text_);
      bool known = false;
      for (std::string_view a : allowed) known = known || a == name;
      if (!known) {
        std::string list;
        for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
        refuse("vondrel:file:unknownField", path,
               "unknown field \"" + std::string(name) + "\" (expected one of " + list + ")");
      }
      // A field the loader knows has one key number, however it was written.
      for (const JsonNode* e = first; e != m; e = tree_.next(e))
        if (e->key == m->key) refuse("vondrel:file:duplicateField", path, "field \"" + std::string(name) + "\" appears twice");
    }
  }

  const JsonNode* find(const JsonNode& object, std::string_view name) const {
    const uint32_t key = knownKey(name);
    const JsonNode* m = &object + 1;
    for (size_t i = 0; i < object.size(); ++i, m = tree_.next(m))
      if (m->key == key) return m;
    return nullptr;
  }
  const JsonNode& required(const JsonNode& object, const std::string& path, std::string_view name) const {
    const JsonNode* value = find(object, name);
    if (value == nullptr) refuse("vondrel:file:missingField", path, "missing field \"" + std::string(name) + "\"");
    return *value;
  }

  std::string_view textOf(const JsonNode& string) const { return tree_.text(string, text_); }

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
    if (node.kind() != JsonNode::Kind::string) refuseKind(path, "a string", node.kind());
    return std::string(textOf(node));
  }
  std::string optionalText(const JsonNode& object, const std::string& path, std::string_view name,
                           std::string_view fallback) const {
    const JsonNode* value = find(object, name);
    return value == nullptr ? std::string(fallback) : text(*value, member(path, name));
  }

  // A number, or one of the strings that stand for NaN and the infinities.
  float number(const JsonNode& node, const std::string& path) const {
    if (node.kind() == JsonNode::Kind::string) {
      constexpr float kInf = std::numeric_limits<float>::infinity();
      static constexpr std::array<std::pair<std::string_view, float>, 5> kWords = {{
          {"NaN", std::numeric_limits<float>::quiet_NaN()},
          {"Inf", kInf}, {"Infinity", kInf}, {"-Inf", -kInf}, {"-Infinity", -kInf}}};
      const std::string_view text = textOf(node);
      for (const auto& [word, value] : kWords)
        if (text == word) return value;
      refuse("vondrel:file:badValue", path,
             "expected a number, found the string \"" + std::string(text) + "\" (\"NaN\", \"Inf\" and \"-Inf\" are numbers)");
    }
    if (node.kind() != JsonNode::Kind::number || node.form == JsonNode::missing) refuseKind(path, "a number", node.kind());
    if (node.b != 0)
      refuse("vondrel:file:badValue", path, tree_.tooLarge[node.b - 1] + " is too large for single precision");
    return node.value();
  }
  std::optional<float> optionalNumber(const JsonNode& object, const std::string& path, std::string_view name) const {
    const JsonNode* value = find(object, name);
    if (value == nullptr) return std::nullopt;
    return number(*value, member(path, name));
  }

  // An array of numbers; a lone number is an array of one. A long array of plain numbers gives
  // up its vector rather than copying it.
  std::vector<float> numbers(const JsonNode& node, const std::string& path) const {
    if (node.kind() == JsonNode::Kind::number) return {number(node, path)};
    if (node.kind() != JsonNode::Kind::array) refuseKind(path, "an array of numbers", node.kind());
    if (node.form == JsonNode::owned) return std::move(tree_.owned[node.a]);
    if (node.form == JsonNode::sparse) {
      // The floats in place, each other value read into its place in order.
      std::vector<float> out = std::move(tree_.owned[node.a]);
      const JsonNode* other = &node + 2;
      for (uint32_t k = 0; k < sparseHeader(node).a; ++k, ++other)
        if (other->key < out.size()) out[other->key] = number(*other, entry(path, other->key));
      return out;
    }
    if (node.form == JsonNode::pooled) {
      const auto from = tree_.pool.begin() + node.a;
      return std::vector<float>(from, from + static_cast<std::ptrdiff_t>(node.size()));
    }
    std::vector<float> out;
    out.reserve(node.size());
    eachItem(node, [&](const JsonNode& value, size_t i) { out.push_back(number(value, entry(path, i))); });
    return out;
  }

  // Refuses anything but an array of objects (a lone object is an array of one), each placed as
  // `label` and its position; `strings` also admits strings (rule texts). Gives the number of
  // items.
  size_t objects(const JsonNode& node, const std::string& parent, std::string_view field, std::string_view label,
                 bool strings = false) const {
    const char* expected = strings ? "an object or a rule text" : "an object";
    const JsonNode::Kind kind = node.kind();
    if (kind == JsonNode::Kind::object || (strings && kind == JsonNode::Kind::string)) return 1;
    if (kind != JsonNode::Kind::array)
      refuseKind(member(parent, field), strings ? "an array of rules" : "an array of objects", kind);
    if (isNumberArray(node)) {
      if (node.size() > 0) refuseKind(item(parent, label, 0), expected, JsonNode::Kind::number);
      return 0;
    }
    eachItem(node, [&](const JsonNode& value, size_t i) {
      const JsonNode::Kind k = value.kind();
      if (k != JsonNode::Kind::object && !(strings && k == JsonNode::Kind::string))
        refuseKind(item(parent, label, i), expected, k);
    });
    return node.size();
  }

  // A rule's antecedent or consequent: numbers, or terms of the variable at the same position
  // named as text ("poor", "not poor", "any").
  std::vector<float> entries(const JsonNode& node, const std::string& path,
                             const std::vector<VariableDescription>& variables, const char* kind) const {
    const JsonNode::Kind k = node.kind();
    if ((k != JsonNode::Kind::array && k != JsonNode::Kind::string) || isNumberArray(node)) return numbers(node, path);
    std::vector<float> out;
    out.reserve(k == JsonNode::Kind::string ? 1 : node.size());
    eachItem(node, [&](const JsonNode& value, size_t i) {
      const std::string at = entry(path, i);
      if (value.kind() != JsonNode::Kind::string || isNumberWord(textOf(value))) {
        out.push_back(number(value, at));
        return;
      }
      const std::string_view term = textOf(value);
      if (i >= variables.size())
        refuse("vondrel:file:badValue", at,
               "names the term " + quotedName(term) + ", but the system has " + std::to_string(variables.size()) +
                   " " + kind + (variables.size() == 1 ? "" : "s"));
      std::string why;
      const std::optional<float> entryValue = namedTermEntry(term, variables[i], why);
      if (!entryValue) {
        const std::string& name = variables[i].name;
        refuse("vondrel:file:badValue", at,
               std::string(kind) + " " + (name.empty() ? std::to_string(i + 1) : quotedName(name)) + " " + why);
      }
      out.push_back(*entryValue);
    });
    return out;
  }
  static bool isNumberWord(std::string_view text) {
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

  std::vector<RuleDescription> textRules(const RuleTextParser& parser, const JsonNode& node, const std::string& at,
                                         const SystemDescription& system) const {
    try {
      return parser.parseAll(textOf(node), system);
    } catch (const RuleTextError& e) {
      throw Error("vondrel:file:badRule", source_ + ":" + lineAndColumn(text_, sourceOffset(tree_.at(node), e.offset)) +
                                                  ": " + at + ": " + e.message);
    }
  }

  std::vector<VariableDescription> variables(const JsonNode& node, const std::string& path) const {
    std::vector<VariableDescription> out;
    out.reserve(objects(node, "", path, path));
    eachItem(node, [&](const JsonNode& v, size_t k) {
      const std::string at = item("", path, k);
      expectObject(v, at, {"name", "range", "mf"});
      VariableDescription variable;
      variable.name = optionalText(v, at, "name", "");
      const JsonNode& range = required(v, at, "range");
      const std::string rangePath = member(at, "range");
      if (range.kind() != JsonNode::Kind::array)
        refuseKind(rangePath, "an array of two numbers [lower, upper]", range.kind());
      if (range.size() != 2)
        refuse("vondrel:file:badValue", rangePath,
               "expected two numbers [lower, upper], found " + std::to_string(range.size()));
      const std::vector<float> bounds = numbers(range, rangePath);
      variable.range[0] = bounds[0];
      variable.range[1] = bounds[1];
      const JsonNode& mfs = required(v, at, "mf");
      variable.mf.reserve(objects(mfs, at, "mf", "membership function"));
      eachItem(mfs, [&](const JsonNode& f, size_t m) {
        const std::string mfAt = item(at, "membership function", m);
        expectObject(f, mfAt, {"name", "type", "params"});
        MembershipDescription mf;
        mf.name = optionalText(f, mfAt, "name", "");
        mf.type = text(required(f, mfAt, "type"), member(mfAt, "type"));
        mf.params = numbers(required(f, mfAt, "params"), member(mfAt, "params"));
        variable.mf.push_back(std::move(mf));
      });
      out.push_back(std::move(variable));
    });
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
  const JsonTree& tree_;
};

}  // namespace

SystemDescription readSystem(const std::string& sourceName, std::string_view text, const JsonTree& tree) {
  return SystemReader(sourceName, text, tree).read(tree.root());
}

}  // namespace vondrel::formats::json
