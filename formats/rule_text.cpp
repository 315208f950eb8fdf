// Reading a rule text into a rule's antecedent, consequent, connection and weight, and writing a
// rule back as text.
#include "formats/rule_text.h"

#include <cmath>
#include <unordered_map>

#include "formats/description.h"
#include "include/vondrel/vondrel.h"
#include "io/float_text.h"
#include "io/text.h"
#include "soundness/built_in_names.h"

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

// Entries must be lower case, because isKeyword folds only the word it is given and compares it
// with these letters as they stand.
constexpr std::string_view kKeywords[] = {"if", "is", "not", "and", "or", "then", "with", "any"};

struct Token {
  // A view into the text being read, so a token is valid only as long as that text is. The
  // tokenizer makes no empty token, which is why code that walks the tokens may look at text[0]
  // without a check.
  std::string_view text;
  size_t offset = 0;
};

// One variable's entry read from a clause: the variable (its index), the entry (0 for "any"),
// and the token of its name.
struct ClauseEntry {
  // readClause returns only with a variable it has found, so groupAntecedent can use this as an
  // index without testing for -1.
  long variable = -1;
  // The size is the term's position from 1 and the sign is the "not": 2 is the second term, -2 is
  // "not" the second term.
  float entry = 0.0f;
  Token at;
};

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isParenthesis(char c) { return c == '(' || c == ')'; }

// Folds ASCII letters only and ignores the locale; other bytes, such as those of UTF-8 sequences,
// pass through unchanged.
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
  // Each token keeps its byte offset for error messages: "if (a is x)" gives "if" at 0, "(" at 3,
  // "a" at 4, "is" at 6, "x" at 9 and ")" at 10.
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < text.size()) {
    if (isBlank(text[i])) {
      ++i;
    } else if (isParenthesis(text[i])) {
      tokens.push_back({text.substr(i, 1), i});
      ++i;
    } else {
      // text[i] is neither blank nor parenthesis here, so the scan takes at least one byte: the
      // outer loop moves on and the token is not empty.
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
  // The keys are views of the names inside the variable descriptions, so those names must neither
  // change nor move while the index is in use.
  Positions inputs, outputs;
  std::vector<Positions> inputTerms, outputTerms;

  static void index(const std::vector<VariableDescription>& variables, Positions& names, std::vector<Positions>& terms) {
    // Every variable gets a map, even one without terms, so that termNumberOf can index by
    // variable position without a check.
    terms.resize(variables.size());
    for (size_t k = 0; k < variables.size(); ++k) {
      // emplace leaves an existing key alone, which makes the first of equal names win: terms
      // "low", "high", "low" store "low" at 0. Positions count from 0 here; termNumberOf adds the
      // 1 that entries need.
      names.emplace(variables[k].name, k);
      for (size_t j = 0; j < variables[k].mf.size(); ++j) terms[k].emplace(variables[k].mf[j].name, j);
    }
  }
};

namespace {

// Reads one text with a cursor that only moves forward over the tokens. Each reading method starts
// at the cursor and leaves it after what it consumed, and anything unexpected leaves through
// refuse, which throws. The cursor is not reset, so an object serves for one call of read or
// readNested.
class RuleTextReader {
 public:
  RuleTextReader(std::string_view text, const std::vector<VariableDescription>& inputs,
                 const std::vector<VariableDescription>& outputs, const RuleTextParser::Names& names)
      : text_(text), tokens_(tokenize(text)), inputs_(inputs), outputs_(outputs), names_(names) {}

  RuleDescription read() {
    RuleDescription rule;
    // 0 stands for an input the rule does not mention, so only named inputs need writing.
    rule.antecedent.assign(inputs_.size(), 0.0f);
    // Done before any parsing, so that a parenthesis anywhere, in the conclusions too, gets this
    // message and not one about an unknown name.
    for (const Token& t : tokens_)
      if (isParenthesis(t.text[0]))
        refuse(t, "parentheses cannot be expressed: a rule combines all its conditions with one \"and\" or one \"or\"");
    if (at_ >= tokens_.size() || !isKeyword(tokens_[at_].text, "if"))
      refuse(current(), "a rule text starts with \"if\"");
    ++at_;
    std::optional<Token> joiner;
    // Kept apart from the entries because "is any" writes 0: "a is any and a is x" names a twice,
    // which the entries alone would not show.
    std::vector<bool> used(inputs_.size(), false);
    while (true) {
      clause(inputs_, "input", rule.antecedent, used);
      const Token& next = expectPresent("\"and\", \"or\" or \"then\"");
      if (isKeyword(next.text, "then")) break;
      if (!isKeyword(next.text, "and") && !isKeyword(next.text, "or"))
        refuse(next, "expected \"and\", \"or\" or \"then\", found " + quotedName(next.text));
      // Both words are known to be "and" or "or" by now, so the first letter tells them apart, and
      // folding it lets "AND" follow "and".
      if (joiner && lower(joiner->text[0]) != lower(next.text[0]))
        refuse(next, "a rule cannot mix \"and\" with \"or\": it combines all its conditions with one of them; write "
                     "it as several rules");
      joiner = next;
      ++at_;
    }
    ++at_;  // "then"
    // A single condition has no joiner and becomes an and-rule. "a is x or b is any" has one entry
    // but still gives the or-connection; ruleText relies on this to write an or-rule with one
    // condition.
    rule.connection = joiner && isKeyword(joiner->text, "or") ? kOrConnection : kAndConnection;
    conclusions(rule);
    return rule;
  }

  // A condition with parentheses, or with "and" and "or" both, as the rules it stands for: one
  // per and-group of its "or" (see parseRuleTexts).
  std::vector<RuleDescription> readNested(const SystemDescription& system) {
    if (at_ >= tokens_.size() || !isKeyword(tokens_[at_].text, "if"))
      refuse(current(), "a rule text starts with \"if\"");
    // Refusals that concern the condition as a whole, and not one word of it, point at this "if".
    const Token start = tokens_[at_++];
    const Condition condition = expression();
    // expression stops at the first token that is not a joiner, so a ")" without its "(" also ends
    // up here and is refused.
    const Token& then = expectPresent("\"and\", \"or\" or \"then\"");
    if (!isKeyword(then.text, "then")) refuse(then, "expected \"and\", \"or\" or \"then\", found " + quotedName(then.text));
    ++at_;
    // The conclusions are read once, before the condition is split: every resulting rule copies
    // them, and refuseInexactSplit needs their weight and terms.
    RuleDescription conclusion;
    conclusions(conclusion);
    bool distributed = false;
    // The groups hold pointers into `condition`, which therefore has to stay alive and unmoved
    // until nestedRules has returned.
    const std::vector<std::vector<const Condition*>> groups = groupsOf(condition, distributed);
    return nestedRules(system, start, groups, distributed, conclusion);
  }

 private:
  // One condition of a rule with parentheses: a clause, or parts joined by one of "and", "or".
  struct Condition {
    std::vector<Condition> parts;  // empty for a clause
    // Has a meaning only when there are parts; `clause` below has one only when there are none.
    bool orJoined = false;
    ClauseEntry clause;
  };

  // Parts joined by "and" or by "or", never both at one level, up to a token that is neither.
  Condition expression() {
    // Calls itself through operand for each parenthesis. "(a is x and b is y) or c is z" becomes
    // an or-node with two parts: the and-node of a and b, and the clause of c.
    Condition node;
    node.parts.push_back(operand());
    std::optional<Token> joiner;
    while (at_ < tokens_.size() && (isKeyword(tokens_[at_].text, "and") || isKeyword(tokens_[at_].text, "or"))) {
      const Token& next = tokens_[at_];
      if (joiner && lower(joiner->text[0]) != lower(next.text[0]))
        refuse(next, "\"and\" and \"or\" at one level need parentheses to say which conditions go together, as in "
                     "\"(a is x and b is y) or c is z\"");
      joiner = next;
      ++at_;
      node.parts.push_back(operand());
    }
    // A lone operand is returned as it is, so extra parentheses as in "((a is x))" add no level to
    // the tree, and a node with parts has at least two.
    if (node.parts.size() == 1) return std::move(node.parts.front());
    // With two or more parts the loop above has run, so `joiner` holds a value.
    node.orJoined = isKeyword(joiner->text, "or");
    return node;
  }

  Condition operand() {
    // The token list does not change after construction, so this reference stays good while the
    // cursor moves.
    const Token& first = expectPresent("a condition");
    if (first.text == "(") {
      ++at_;
      Condition inner = expression();
      const Token& close = expectPresent("\")\"");
      if (close.text != ")") refuse(close, "expected \"and\", \"or\" or \")\", found " + quotedName(close.text));
      ++at_;
      return inner;
    }
    if (first.text == ")") refuse(first, "expected a condition, found \")\"");
    Condition leaf;
    // No check for repeated names yet: one input may well appear in different and-groups, as in
    // "(a is x and b is y) or (a is z and b is w)". groupAntecedent checks each group once the
    // groups are known.
    leaf.clause = readClause(inputs_, "input", nullptr);
    return leaf;
  }

  // The and-groups a condition stands for: an "or" gives its parts' groups, an "and" every choice
  // of one group from each part (spread over them: `distributed`).
  std::vector<std::vector<const Condition*>> groupsOf(const Condition& c, bool& distributed) const {
    // Spreading multiplies: ten parts "(p or q)" joined by "and" give 2 to the 10th, 1024 groups,
    // which is still accepted; an eleventh gives 2048 and is refused.
    constexpr size_t kMostGroups = 1024;
    if (c.parts.empty()) return {{&c}};
    std::vector<std::vector<const Condition*>> out;
    if (c.orJoined) {
      for (const Condition& part : c.parts)
        for (std::vector<const Condition*>& g : groupsOf(part, distributed)) out.push_back(std::move(g));
    } else {
      // The product starts from one empty group; starting from no group at all would leave nothing
      // to extend. For "(a or b) and (c or d)" the list goes from {} to {a}, {b} and then to {a,
      // c}, {a, d}, {b, c}, {b, d}.
      out = {{}};
      for (const Condition& part : c.parts) {
        const std::vector<std::vector<const Condition*>> choices = groupsOf(part, distributed);
        // Set once a part of an "and" offers a choice, and never cleared, since all levels of the
        // recursion share the flag. "(a or b) and c" sets it, "(a and b) or c" does not.
        distributed = distributed || choices.size() > 1;
        std::vector<std::vector<const Condition*>> product;
        for (const std::vector<const Condition*>& g : out)
          for (const std::vector<const Condition*>& h : choices) {
            // Copied and not moved, because the same group is extended again for every other
            // choice.
            product.push_back(g);
            product.back().insert(product.back().end(), h.begin(), h.end());
          }
        out = std::move(product);
      }
    }
    if (out.size() > kMostGroups) refuse(tokens_.front(), "the condition stands for more than 1024 and-groups");
    return out;
  }

  // One and-group's antecedent: each input's entry; an input named twice with different terms,
  // or twice without the spreading of "and" that repeats it, is refused.
  std::vector<float> groupAntecedent(const std::vector<const Condition*>& group, bool distributed) const {
    std::vector<float> antecedent(inputs_.size(), 0.0f);
    std::vector<const ClauseEntry*> named(inputs_.size(), nullptr);
    for (const Condition* c : group) {
      const ClauseEntry& e = c->clause;
      const auto k = static_cast<size_t>(e.variable);
      if (e.entry == 0.0f) continue;  // "is any" leaves the input out
      // Spreading can repeat a condition by itself: "(a is x or b is y) and (a is x or c is z)"
      // has a group with "a is x" twice, which is kept once. That suits the "min" and-method,
      // where min(d, d) is d. "a is x" with "a is not x" has entries 1 and -1 and is refused,
      // since an input has one entry only.
      if (named[k] != nullptr && (!distributed || named[k]->entry != e.entry))
        refuse(e.at, "input " + quotedName(e.at.text) + " is named twice in one and-group; a rule names each input once");
      named[k] = &e;
      antecedent[k] = e.entry;
    }
    return antecedent;
  }

  std::vector<RuleDescription> nestedRules(const SystemDescription& system, const Token& start,
                                           const std::vector<std::vector<const Condition*>>& groups, bool distributed,
                                           const RuleDescription& conclusion) const {
    std::vector<std::vector<float>> antecedents;
    // Stays true while nothing was spread, each group has exactly one entry and no input occurs in
    // two groups. Only then do all groups fit into the one antecedent of an or-rule: "a is x or (b
    // is y)" does, "a is x or (a is z)" needs two entries for a.
    bool singles = !distributed;
    std::vector<bool> seen(inputs_.size(), false);
    for (const std::vector<const Condition*>& g : groups) {
      antecedents.push_back(groupAntecedent(g, distributed));
      size_t count = 0;
      for (size_t k = 0; k < inputs_.size(); ++k)
        if (antecedents.back()[k] != 0.0f) {
          ++count;
          // `seen` must be tested before the next line sets it, or every input would count as
          // repeated.
          singles = singles && !seen[k];
          seen[k] = true;
        }
      if (count == 0) refuse(start, "an and-group of the condition names no input (only \"any\")");
      singles = singles && count == 1;
    }
    RuleDescription rule = conclusion;
    // One group is an and-rule; single conditions on distinct inputs one or-rule, as without
    // parentheses.
    if (groups.size() == 1 || singles) {
      rule.antecedent.assign(inputs_.size(), 0.0f);
      // With several groups here the inputs are distinct, so no entry overwrites another.
      for (const std::vector<float>& a : antecedents)
        for (size_t k = 0; k < a.size(); ++k)
          if (a[k] != 0.0f) rule.antecedent[k] = a[k];
      rule.connection = groups.size() == 1 ? kAndConnection : kOrConnection;
      return {rule};
    }
    // Needed only from here on: a condition that fits one rule is accepted in any kind of system,
    // while several rules must first be shown to give the same result as one.
    refuseInexactSplit(system, start, antecedents, distributed, conclusion);
    // For "(a is x and b is y) or c is z" the list gets a rule on a and b with connection 1 and a
    // rule on c alone with connection 2, both with the text's conclusions and weight.
    std::vector<RuleDescription> rules;
    for (std::vector<float>& a : antecedents) {
      // Counted before the antecedent is moved into the rule below.
      size_t count = 0;
      for (float e : a) count += e != 0.0f;
      // A single condition is an or-rule: the inputs it leaves out add 0, not 1, and a NaN degree
      // gives it 0, which the maximum passes over as it passes over NaN.
      rule.antecedent = std::move(a);
      rule.connection = count == 1 ? kOrConnection : kAndConnection;
      rules.push_back(rule);
    }
    return rules;
  }

  // Returns quietly when the split keeps the result. The checks run in order and the first that
  // fails throws, so a message names one obstacle even if the system has several.
  void refuseInexactSplit(const SystemDescription& system, const Token& start,
                          const std::vector<std::vector<float>>& antecedents, bool distributed,
                          const RuleDescription& conclusion) const {
    const std::string lead = "this condition stands for " + std::to_string(antecedents.size()) +
                             " rules, one per and-group of its \"or\", which give the result of one rule only ";
    const auto method = [&](const char* field, const std::string& name) {
      return "; this system's " + std::string(field) + " is " + quotedName(name);
    };
    if (system.type != kMamdaniType)
      refuse(start, lead + "in a Mamdani system: a Sugeno system adds up its rules' weighted levels, so a row that meets "
                           "several groups would count more than once");
    if (system.orMethod != "max")
      refuse(start, lead + "under the \"max\" or-method, as \"max\" aggregation joins the rules" +
                        method("orMethod", system.orMethod));
    if (system.aggMethod != "max")
      refuse(start, lead + "under \"max\" aggregation, which joins the rules as \"max\" joins the groups" +
                        method("aggMethod", system.aggMethod));
    const bool prod = system.impMethod == "prod";
    if (system.impMethod != "min" && !prod)
      refuse(start, lead + "under \"min\" or \"prod\" implication, which the maximum passes through" +
                        method("impMethod", system.impMethod));
    // For degrees a = 0.2, b = 0.7 and c = 0.5, min(max(a, b), c) is 0.5, and so is max(min(a, c),
    // min(b, c)).
    if (distributed && system.andMethod != "min")
      refuse(start, "\"and\" over conditions joined by \"or\" is spread over them ((a or b) and c as (a and c) or "
                    "(b and c)), which gives the same degree only under the \"min\" and-method" +
                        method("andMethod", system.andMethod) + "; write the and-groups out");
    // The first test also catches NaN, which compares false; signbit catches -0, which passes as 0
    // from there; isfinite catches infinity.
    if (!(conclusion.weight >= 0.0f) || std::signbit(conclusion.weight) || !std::isfinite(conclusion.weight))
      refuse(start, lead + "for a weight from 0 up: a weight of " + floatText(conclusion.weight) +
                        " does not keep the order of the groups' degrees");
    for (const std::vector<float>& a : antecedents)
      for (size_t k = 0; k < a.size(); ++k) builtInTerm(start, lead, inputs_[k], a[k]);
    // The output terms matter only for "prod". A minimum with any value keeps the order of the
    // degrees, but a product with a negative one reverses it: for degrees 0.2 and 0.5 and a value
    // of -1, the maximum of the products is -0.2, while the larger degree gives -0.5.
    if (prod)
      for (size_t o = 0; o < conclusion.consequent.size(); ++o) builtInTerm(start, lead, outputs_[o], conclusion.consequent[o]);
  }

  // Refuses a term that is not built in: its degrees may lie outside [0, 1], where the maximum of
  // the groups no longer passes through the rules' steps.
  void builtInTerm(const Token& start, const std::string& lead, const VariableDescription& v, float entry) const {
    // "not" does not matter here, so the sign is dropped. Entry 0 names no term and passes, and
    // the range is tested before mf is indexed.
    const auto m = static_cast<size_t>(std::fabs(entry));
    if (m == 0 || m > v.mf.size() || soundness::isBuiltInMembershipType(v.mf[m - 1].type)) return;
    refuse(start, lead + "for built-in membership functions, whose degrees lie in [0, 1]; term " +
                      quotedName(v.mf[m - 1].name) + " of " + quotedName(v.name) + " is of type " +
                      quotedName(v.mf[m - 1].type));
  }

  // "then <output> is [not] <term> {and ...} [with <weight>]" to the end of the text.
  void conclusions(RuleDescription& rule) {
    rule.consequent.assign(outputs_.size(), 0.0f);
    std::vector<bool> set(outputs_.size(), false);
    while (true) {
      clause(outputs_, "output", rule.consequent, set);
      // The text may end after any conclusion; the weight then keeps the value the rule came with.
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
    // The loop ends either at the end of the text or after a weight, so a token left over here
    // always follows a weight.
    if (at_ < tokens_.size()) refuse(tokens_[at_], "unexpected " + quotedName(tokens_[at_].text) + " after the weight");
  }

 private:
  // Marked noreturn because callers go on after it as if the refused case were excluded, for
  // instance using an index that must not be -1.
  [[noreturn]] void refuse(const Token& at, const std::string& message) const { throw RuleTextError{at.offset, message}; }

  // The token at the cursor, or an empty token at the end of the text.
  Token current() const { return at_ < tokens_.size() ? tokens_[at_] : Token{{}, text_.size()}; }

  // Only looks: the cursor stays where it is, and the caller moves it once the token is accepted.
  const Token& expectPresent(const std::string& expected) const {
    if (at_ >= tokens_.size()) refuse(current(), "expected " + expected + ", found the end of the rule");
    return tokens_[at_];
  }

  // "<variable> is [not] <term>", writing its entry; `kind` is "input" or "output".
  void clause(const std::vector<VariableDescription>& variables, const char* kind, std::vector<float>& entries,
              std::vector<bool>& used) {
    const ClauseEntry read = readClause(variables, kind, &used);
    // "is any" needs no write, as the entry is still the 0 it was set to and `used` lets each
    // variable through only once.
    if (read.entry != 0.0f) entries[static_cast<size_t>(read.variable)] = read.entry;
  }

  // "<variable> is [not] <term>" (or "is any", entry 0): the variable, its entry and where its
  // name was written. With `used`, a variable named before is refused.
  ClauseEntry readClause(const std::vector<VariableDescription>& variables, const char* kind, std::vector<bool>* used) {
    const std::string expected = std::string("the name of an ") + kind;
    const Token name = expectPresent(expected);
    // The side is told by address, so callers must pass inputs_ or outputs_ itself; a copy of the
    // inputs would be looked up among the outputs.
    const bool inputs = &variables == &inputs_;
    const long k = indexOf(inputs, name.text);
    // A keyword is refused only when no variable has that exact name, so a variable called "any"
    // can still be read. The separate message suits a missing name, as in "if then".
    if (isAnyKeyword(name.text) && k < 0)
      refuse(name, "expected " + expected + ", found " + quotedName(name.text));
    if (k < 0) {
      // A name from the other side, such as an output used in a condition, gets a message that
      // says so; any other name gets the list of valid ones.
      const std::string hint = indexOf(!inputs, name.text) >= 0
                                   ? quotedName(name.text) + " is an " + (&variables == &inputs_ ? "output" : "input") +
                                         "; the " + (&variables == &inputs_ ? "conditions name inputs" : "conclusions name outputs")
                                   : std::string("no ") + kind + " is named " + quotedName(name.text) + " (" + kind + "s: " +
                                         nameList(variables) + ")";
      refuse(name, hint);
    }
    if (used != nullptr) {
      if ((*used)[static_cast<size_t>(k)])
        refuse(name, std::string(kind) + " " + quotedName(name.text) + " is named twice; a rule names each " + kind + " once");
      (*used)[static_cast<size_t>(k)] = true;
    }
    ++at_;
    const Token is = expectPresent("\"is\"");
    if (!isKeyword(is.text, "is")) refuse(is, "expected \"is\" after " + quotedName(name.text) + ", found " + quotedName(is.text));
    ++at_;
    const VariableDescription& variable = variables[static_cast<size_t>(k)];
    const auto termOf = [&](std::string_view word) { return termNumberOf(inputs, static_cast<size_t>(k), word); };
    bool negated = false;
    // A term whose exact name is "not" goes before the keyword: "x is not" then names that term.
    // The term match minds case and the keyword does not, so "NOT" still negates beside a term
    // "not".
    if (at_ < tokens_.size() && isKeyword(tokens_[at_].text, "not") && termOf(tokens_[at_].text) == 0) {
      negated = true;
      ++at_;
    }
    const Token term = expectPresent("a term of " + quotedName(name.text));
    const size_t number = termOf(term.text);
    // Here too a term really named "any" wins over the keyword.
    if (number == 0 && isKeyword(term.text, "any")) {
      if (negated) refuse(term, "\"not any\" cannot be expressed");
      ++at_;
      return {k, 0.0f, name};
    }
    if (number == 0) {
      // A word followed by a term of the variable is a hedge.
      if (at_ + 1 < tokens_.size() && (termOf(tokens_[at_ + 1].text) > 0 || isKeyword(term.text, "not")))
        refuse(term, quotedName(term.text) + " is a hedge; the only hedge a rule can express is \"not\"");
      refuse(term, std::string(kind) + " " + quotedName(name.text) + " has no term " + quotedName(term.text) + " (terms: " +
                       termList(variable) + ")");
    }
    ++at_;
    // Positions start at 1 so that each can carry a sign: "not" the first term is -1, and 0 stays
    // free for "left out".
    return {k, negated ? -static_cast<float>(number) : static_cast<float>(number), name};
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
    // The value is taken as parsed, with no range imposed here; only splitting a condition into
    // several rules limits it, in refuseInexactSplit.
    const ParsedFloat parsed = parseFloat(w.text);
    if (parsed.status != FloatTextStatus::ok) refuse(w, "expected a number for the weight, found " + quotedName(w.text));
    ++at_;
    return parsed.value;
  }

  // Kept for its size, the offset reported when the text ends too early.
  std::string_view text_;
  std::vector<Token> tokens_;
  const std::vector<VariableDescription>& inputs_;
  const std::vector<VariableDescription>& outputs_;
  const RuleTextParser::Names& names_;
  // Index of the next token to read; equal to the number of tokens at the end of the text.
  size_t at_ = 0;
};

// The variable's term for a whole, in-range entry: "poor", "not poor"; nullopt otherwise.
std::optional<std::string> clauseText(const VariableDescription& variable, float entry) {
  const float magnitude = std::fabs(entry);
  // NaN fails the first test, since it equals nothing, and infinity fails the last. 1.5 is refused
  // as not whole, and anything below 1 has no term, so the index below stays in range.
  if (magnitude != std::trunc(magnitude) || !(magnitude >= 1.0f) || magnitude > static_cast<float>(variable.mf.size()))
    return std::nullopt;
  const MembershipDescription& term = variable.mf[static_cast<size_t>(magnitude) - 1];
  // Reading finds the first term of a name, so a later term with the same name would come back
  // under another number and has no text.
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
    // Refused for every variable that shares its name, the first one included. The inner loop
    // stops as soon as the name proves unusable.
    bool unique = isRuleTextName(variables[k].name);
    for (size_t other = 0; other < variables.size() && unique; ++other)
      unique = other == k || variables[other].name != variables[k].name;
    if (!unique) return std::nullopt;
    const std::optional<std::string> clause = clauseText(variables[k], entries[k]);
    if (!clause) return std::nullopt;
    // The joiner goes before every clause but the first. When all entries are 0 the result is an
    // empty string with a count of 0, not nullopt, so ruleText tests the counts as well.
    text += (count++ == 0 ? "" : joiner) + *clause;
  }
  return text;
}

}  // namespace

bool isRuleTextName(std::string_view name) {
  // Stricter than the reader, which accepts a variable or term named like a keyword if it matches
  // exactly. The keyword test ignores case, so "Any" is unusable too.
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
        // Filled while still mutable, then stored as a pointer to const, so that no parse can
        // change the index.
        auto names = std::make_unique<Names>();
        Names::index(inputs, names->inputs, names->inputTerms);
        Names::index(outputs, names->outputs, names->outputTerms);
        return names;
      }()) {}

// Defined here and not in the header because destroying the unique_ptr needs the complete type
// Names.
RuleTextParser::~RuleTextParser() = default;

RuleDescription RuleTextParser::parse(std::string_view text) const {
  // Each call makes its own reader, so the parser carries nothing over from one text to the next,
  // even after a refusal.
  return RuleTextReader(text, inputs_, outputs_, *names_).read();
}

std::vector<RuleDescription> parseRuleTexts(std::string_view text, const SystemDescription& system) {
  return RuleTextParser(system.input, system.output).parseAll(text, system);
}

std::vector<RuleDescription> RuleTextParser::parseAll(std::string_view text, const SystemDescription& system) const {
  // Without parentheses and with one kind of joiner, the text is one rule, as parseRuleText reads it.
  bool nested = false;
  std::optional<char> joiner;
  for (const Token& t : tokenize(text)) {
    // Only the condition decides: in "if a is x or b is y then c is z and d is w" the "and"
    // belongs to the conclusions and must not count as a second kind of joiner.
    if (isKeyword(t.text, "then")) break;
    nested = nested || isParenthesis(t.text[0]);
    if (isKeyword(t.text, "and") || isKeyword(t.text, "or")) {
      nested = nested || (joiner && *joiner != lower(t.text[0]));
      joiner = lower(t.text[0]);
    }
  }
  if (!nested) return {parse(text)};
  return RuleTextReader(text, inputs_, outputs_, *names_).readNested(system);
}

std::optional<float> namedTermEntry(std::string_view text, const VariableDescription& variable, std::string& why) {
  // As in readClause, a term that really has this name goes first.
  if (isKeyword(text, "any") && termNumber(variable, text) == 0) return 0.0f;
  bool negated = false;
  std::string_view name = text;
  // The whole text is tried first, so a term named "not poor" is found as itself. Otherwise "not",
  // a blank and at least one more byte are needed. The name is not split into words, so terms with
  // blanks inside can be named here, unlike in a rule text.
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
  // Entries of 0 are skipped, so inputs left out do not appear in the text.
  std::optional<std::string> condition = clausesText(system.input, rule.antecedent, orRule ? " or " : " and ", conditions);
  const std::optional<std::string> conclusion = clausesText(system.output, rule.consequent, " and ", conclusions);
  if (!condition || !conclusion || conditions == 0 || conclusions == 0) return std::nullopt;
  // "if service is poor" alone would be read back with connection 1, so an or-rule is written as
  // "if service is poor or food is any".
  if (orRule && conditions == 1 && exactConnection) {
    // "or <another input> is any" keeps the connection of a rule with one condition.
    std::optional<std::string> other;
    // Takes the first input with no entry, or beyond the end of the antecedent, whose name can be
    // written; "is any" puts 0 there, which leaves the rule's entries as they were.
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
