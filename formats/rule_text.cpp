// Reading a rule text into a rule's antecedent, consequent, connection and weight, and writing a
// rule back as text.
#include "formats/rule_text.h"

#include <cmath>
#include <unordered_map>

#include "include/vondrel/vondrel.h"
#include "io/float_text.h"
#include "io/text.h"

namespace vondrel::formats {

using io::printable;
using io::quotedName;
using io::parseFloat;
using io::floatText;
using io::FloatTextStatus;
using io::ParsedFloat;

namespace {

// The connections of the numeric form.
constexpr float kAndConnection = 1.0f;
constexpr float kOrConnection = 2.0f;

constexpr std::string_view kKeywords[] = {"if", "is", "not", "and", "or", "then", "with", "any"};

struct Token {
  std::string_view text;
  size_t offset = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isParenthesis(char c) { return c == '(' || c == ')'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isKeyword(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(word[i]) != keyword[i]) return false;
  return true;
}

bool isAnyKeyword(std::string_view word) {
  for (std::string_view k : kKeywords)
    if (isKeyword(word, k)) return true;
  return false;
}

// Words separated by blanks; a parenthesis is a token of its own.
std::vector<Token> tokenize(std::string_view text) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
    } else if (isParenthesis(text[i])) {
      tokens.push_back({text.substr(i, 1), i});
      ++i;
    } else {
      const size_t start = i;
      while (i < text.size() && !isBlank(text[i]) && !isParenthesis(text[i])) ++i;
      tokens.push_back({text.substr(start, i - start), start});
    }
  }
  return tokens;
}

std::string nameList(const std::vector<VariableDescription>& variables) {
  std::string list;
  for (const VariableDescription& v : variables) list += (list.empty() ? "" : ", ") + printable(v.name);
  return list.empty() ? "none" : list;
}

std::string termList(const VariableDescription& variable) {
  std::string list;
  for (const MembershipDescription& m : variable.mf) list += (list.empty() ? "" : ", ") + printable(m.name);
  return list.empty() ? "none" : list;
}

// The position from 1 of the term named `name`, or 0.
size_t termNumber(const VariableDescription& variable, std::string_view name) {
  for (size_t j = 0; j < variable.mf.size(); ++j)
    if (variable.mf[j].name == name) return j + 1;
  return 0;
}

}  // namespace

// The position of every variable name, and of every term name within its variable (the first of
// equal names, as a search from the start finds it).
struct RuleTextParser::Names {
  using Positions = std::unordered_map<std::string_view, size_t>;
  Positions inputs, outputs;
  std::vector<Positions> inputTerms, outputTerms;

  static void index(const std::vector<VariableDescription>& variables, Positions& names, std::vector<Positions>& terms) {
    terms.resize(variables.size());
    for (size_t k = 0; k < variables.size(); ++k) {
      names.emplace(variables[k].name, k);
      for (size_t j = 0; j < variables[k].mf.size(); ++j) terms[k].emplace(variables[k].mf[j].name, j);
    }
  }
};

namespace {

class RuleTextReader {
 public:
  RuleTextReader(std::string_view text, const std::vector<VariableDescription>& inputs,
                 const std::vector<VariableDescription>& outputs, const RuleTextParser::Names& names)
      : text_(text), tokens_(tokenize(text)), inputs_(inputs), outputs_(outputs), names_(names) {}

  RuleDescription read() {
    RuleDescription rule;
    rule.antecedent.assign(inputs_.size(), 0.0f);
    rule.consequent.assign(outputs_.size(), 0.0f);
    for (const Token& t : tokens_)
      if (isParenthesis(t.text[0]))
        refuse(t, "parentheses cannot be expressed: a rule combines all its conditions with one \"and\" or one \"or\"");
    if (at_ >= tokens_.size() || !isKeyword(tokens_[at_].text, "if"))
      refuse(current(), "a rule text starts with \"if\"");
    ++at_;
    std::optional<Token> joiner;
    std::vector<bool> used(inputs_.size(), false);
    while (true) {
      clause(inputs_, "input", rule.antecedent, used);
      const Token& next = expectPresent("\"and\", \"or\" or \"then\"");
      if (isKeyword(next.text, "then")) break;
      if (!isKeyword(next.text, "and") && !isKeyword(next.text, "or"))
        refuse(next, "expected \"and\", \"or\" or \"then\", found " + quotedName(next.text));
      if (joiner && lower(joiner->text[0]) != lower(next.text[0]))
        refuse(next, "a rule cannot mix \"and\" with \"or\": it combines all its conditions with one of them; write "
                     "it as several rules");
      joiner = next;
      ++at_;
    }
    ++at_;  // "then"
    rule.connection = joiner && isKeyword(joiner->text, "or") ? kOrConnection : kAndConnection;
    std::vector<bool> set(outputs_.size(), false);
    while (true) {
      clause(outputs_, "output", rule.consequent, set);
      if (at_ >= tokens_.size()) break;
      const Token& next = tokens_[at_];
      if (isKeyword(next.text, "with")) {
        ++at_;
        rule.weight = weight();
        break;
      }
      if (isKeyword(next.text, "or"))
        refuse(next, "the conclusions of a rule are joined with \"and\"");
      if (!isKeyword(next.text, "and")) refuse(next, "expected \"and\", \"with\" or the end, found " + quotedName(next.text));
      ++at_;
    }
    if (at_ < tokens_.size()) refuse(tokens_[at_], "unexpected " + quotedName(tokens_[at_].text) + " after the weight");
    return rule;
  }

 private:
  [[noreturn]] void refuse(const Token& at, const std::string& message) const { throw RuleTextError{at.offset, message}; }

  // The token at the cursor, or an empty token at the end of the text.
  Token current() const { return at_ < tokens_.size() ? tokens_[at_] : Token{{}, text_.size()}; }

  const Token& expectPresent(const std::string& expected) const {
    if (at_ >= tokens_.size()) refuse(current(), "expected " + expected + ", found the end of the rule");
    return tokens_[at_];
  }

  // "<variable> is [not] <term>", writing its entry; `kind` is "input" or "output".
  void clause(const std::vector<VariableDescription>& variables, const char* kind, std::vector<float>& entries,
              std::vector<bool>& used) {
    const std::string expected = std::string("the name of an ") + kind;
    const Token name = expectPresent(expected);
    const bool inputs = &variables == &inputs_;
    const long k = indexOf(inputs, name.text);
    if (isAnyKeyword(name.text) && k < 0)
      refuse(name, "expected " + expected + ", found " + quotedName(name.text));
    if (k < 0) {
      const std::string hint = indexOf(!inputs, name.text) >= 0
                                   ? quotedName(name.text) + " is an " + (&variables == &inputs_ ? "output" : "input") +
                                         "; the " + (&variables == &inputs_ ? "conditions name inputs" : "conclusions name outputs")
                                   : std::string("no ") + kind + " is named " + quotedName(name.text) + " (" + kind + "s: " +
                                         nameList(variables) + ")";
      refuse(name, hint);
    }
    if (used[static_cast<size_t>(k)])
      refuse(name, std::string(kind) + " " + quotedName(name.text) + " is named twice; a rule names each " + kind + " once");
    used[static_cast<size_t>(k)] = true;
    ++at_;
    const Token is = expectPresent("\"is\"");
    if (!isKeyword(is.text, "is")) refuse(is, "expected \"is\" after " + quotedName(name.text) + ", found " + quotedName(is.text));
    ++at_;
    const VariableDescription& variable = variables[static_cast<size_t>(k)];
    const auto termOf = [&](std::string_view word) { return termNumberOf(inputs, static_cast<size_t>(k), word); };
    bool negated = false;
    if (at_ < tokens_.size() && isKeyword(tokens_[at_].text, "not") && termOf(tokens_[at_].text) == 0) {
      negated = true;
      ++at_;
    }
    const Token term = expectPresent("a term of " + quotedName(name.text));
    const size_t number = termOf(term.text);
    if (number == 0 && isKeyword(term.text, "any")) {
      if (negated) refuse(term, "\"not any\" cannot be expressed");
      ++at_;
      return;
    }
    if (number == 0) {
      // A word followed by a term of the variable is a hedge.
      if (at_ + 1 < tokens_.size() && (termOf(tokens_[at_ + 1].text) > 0 || isKeyword(term.text, "not")))
        refuse(term, quotedName(term.text) + " is a hedge; the only hedge a rule can express is \"not\"");
      refuse(term, std::string(kind) + " " + quotedName(name.text) + " has no term " + quotedName(term.text) + " (terms: " +
                       termList(variable) + ")");
    }
    entries[static_cast<size_t>(k)] = negated ? -static_cast<float>(number) : static_cast<float>(number);
    ++at_;
  }

  // The position of the input (or output) of that name, or -1.
  long indexOf(bool inputs, std::string_view name) const {
    const RuleTextParser::Names::Positions& positions = inputs ? names_.inputs : names_.outputs;
    const auto found = positions.find(name);
    return found == positions.end() ? -1 : static_cast<long>(found->second);
  }

  // The position from 1 of the term of that name of input (or output) k, or 0.
  size_t termNumberOf(bool inputs, size_t k, std::string_view name) const {
    const RuleTextParser::Names::Positions& terms = (inputs ? names_.inputTerms : names_.outputTerms)[k];
    const auto found = terms.find(name);
    return found == terms.end() ? 0 : found->second + 1;
  }

  float weight() {
    const Token w = expectPresent("a weight");
    const ParsedFloat parsed = parseFloat(w.text);
    if (parsed.status != FloatTextStatus::ok) refuse(w, "expected a number for the weight, found " + quotedName(w.text));
    ++at_;
    return parsed.value;
  }

  std::string_view text_;
  std::vector<Token> tokens_;
  const std::vector<VariableDescription>& inputs_;
  const std::vector<VariableDescription>& outputs_;
  const RuleTextParser::Names& names_;
  size_t at_ = 0;
};

// The variable's term for a whole, in-range entry: "poor", "not poor"; nullopt otherwise.
std::optional<std::string> clauseText(const VariableDescription& variable, float entry) {
  const float magnitude = std::fabs(entry);
  if (magnitude != std::trunc(magnitude) || !(magnitude >= 1.0f) || magnitude > static_cast<float>(variable.mf.size()))
    return std::nullopt;
  const MembershipDescription& term = variable.mf[static_cast<size_t>(magnitude) - 1];
  if (!isRuleTextName(term.name) || termNumber(variable, term.name) != static_cast<size_t>(magnitude)) return std::nullopt;
  return variable.name + (entry < 0.0f ? " is not " : " is ") + term.name;
}

// The conditions or the conclusions joined by `joiner`; nullopt when one cannot be written.
std::optional<std::string> clausesText(const std::vector<VariableDescription>& variables,
                                       const std::vector<float>& entries, const char* joiner, size_t& count) {
  std::string text;
  count = 0;
  for (size_t k = 0; k < std::min(entries.size(), variables.size()); ++k) {
    if (entries[k] == 0.0f) continue;
    bool unique = isRuleTextName(variables[k].name);
    for (size_t other = 0; other < variables.size() && unique; ++other)
      unique = other == k || variables[other].name != variables[k].name;
    if (!unique) return std::nullopt;
    const std::optional<std::string> clause = clauseText(variables[k], entries[k]);
    if (!clause) return std::nullopt;
    text += (count++ == 0 ? "" : joiner) + *clause;
  }
  return text;
}

}  // namespace

bool isRuleTextName(std::string_view name) {
  if (name.empty() || isAnyKeyword(name)) return false;
  for (char c : name)
    if (isBlank(c) || isParenthesis(c)) return false;
  return true;
}

RuleDescription parseRuleText(std::string_view text, const std::vector<VariableDescription>& inputs,
                              const std::vector<VariableDescription>& outputs) {
  return RuleTextParser(inputs, outputs).parse(text);
}

RuleTextParser::RuleTextParser(const std::vector<VariableDescription>& inputs,
                               const std::vector<VariableDescription>& outputs)
    : inputs_(inputs), outputs_(outputs), names_([&] {
        auto names = std::make_unique<Names>();
        Names::index(inputs, names->inputs, names->inputTerms);
        Names::index(outputs, names->outputs, names->outputTerms);
        return names;
      }()) {}

RuleTextParser::~RuleTextParser() = default;

RuleDescription RuleTextParser::parse(std::string_view text) const {
  return RuleTextReader(text, inputs_, outputs_, *names_).read();
}

std::optional<float> namedTermEntry(std::string_view text, const VariableDescription& variable, std::string& why) {
  if (isKeyword(text, "any") && termNumber(variable, text) == 0) return 0.0f;
  bool negated = false;
  std::string_view name = text;
  if (termNumber(variable, name) == 0 && name.size() > 4 && isKeyword(name.substr(0, 3), "not") && isBlank(name[3])) {
    negated = true;
    name = name.substr(4);
    while (!name.empty() && isBlank(name.front())) name.remove_prefix(1);
  }
  const size_t number = termNumber(variable, name);
  if (number == 0) {
    why = "has no term " + quotedName(name) + " (terms: " + termList(variable) + ")";
    return std::nullopt;
  }
  return negated ? -static_cast<float>(number) : static_cast<float>(number);
}

std::optional<std::string> ruleText(const SystemDescription& system, const RuleDescription& rule,
                                    bool exactConnection) {
  const bool orRule = rule.connection == kOrConnection;
  if (!orRule && rule.connection != kAndConnection) return std::nullopt;
  size_t conditions = 0, conclusions = 0;
  std::optional<std::string> condition = clausesText(system.input, rule.antecedent, orRule ? " or " : " and ", conditions);
  const std::optional<std::string> conclusion = clausesText(system.output, rule.consequent, " and ", conclusions);
  if (!condition || !conclusion || conditions == 0 || conclusions == 0) return std::nullopt;
  if (orRule && conditions == 1 && exactConnection) {
    // "or <another input> is any" keeps the connection of a rule with one condition.
    std::optional<std::string> other;
    for (size_t k = 0; k < system.input.size() && !other; ++k)
      if ((k >= rule.antecedent.size() || rule.antecedent[k] == 0.0f) && isRuleTextName(system.input[k].name))
        other = system.input[k].name;
    if (!other) return std::nullopt;
    *condition += " or " + *other + " is any";
  }
  std::string text = "if " + *condition + " then " + *conclusion;
  if (rule.weight != 1.0f) text += " with " + floatText(rule.weight);
  return text;
}

}  // namespace vondrel::formats
