// Rules as text ("if service is poor or food is rancid then tip is cheap with 0.5"): reading a
// rule text into the numeric form, naming a term in the numeric form, and writing a rule back
// as text.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/vondrel/vondrel.h"


namespace vondrel::formats {

// A rule text refused: `offset` is the byte of the text where the fault starts.
struct RuleTextError {
  size_t offset = 0;
  std::string message;
};

// Reads `if <input> is [not] <term> {and|or <input> is [not] <term>} then <output> is [not]
// <term> {and <output> is [not] <term>} [with <weight>]`. Keywords (if, is, not, and, or, then,
// with, any) are case-insensitive; variable and term names are matched exactly as written;
// `any` in place of a term leaves the variable out (entry 0). A condition joined by "or" gives
// connection 2, otherwise 1. Throws RuleTextError for anything the numeric form cannot express
// exactly: "and" mixed with "or", parentheses, a hedge other than "not", a variable named twice,
// an unknown name.
RuleDescription parseRuleText(std::string_view text, const std::vector<VariableDescription>& inputs,
                              const std::vector<VariableDescription>& outputs);

// Reads the rule texts of one system as parseRuleText does, its variable and term names indexed
// once, so that each text is read in time linear in its length whatever the number of names. The
// variables are referred to, not copied: they must outlive the parser.
class RuleTextParser {
 public:
  RuleTextParser(const std::vector<VariableDescription>& inputs, const std::vector<VariableDescription>& outputs);
  ~RuleTextParser();
  RuleTextParser(const RuleTextParser&) = delete;
  RuleTextParser& operator=(const RuleTextParser&) = delete;
  RuleDescription parse(std::string_view text) const;
  // As parseRuleTexts, for `system`, whose variables the parser was made with.
  std::vector<RuleDescription> parseAll(std::string_view text, const SystemDescription& system) const;

  struct Names;

 private:
  const std::vector<VariableDescription>& inputs_;
  const std::vector<VariableDescription>& outputs_;
  std::unique_ptr<const Names> names_;
};

// A rule text as the rules it stands for. Without parentheses, and with one of "and" and "or",
// it is one rule, as parseRuleText reads it. A condition with parentheses, or with both ("and"
// and "or" at one level need parentheses), stands for its and-groups joined by "or": "(a and b)
// or c" for the rules "if a and b" and "if c", "(a or b) and c" for "if a and c" and "if b and
// c". One group is one and-rule, single conditions on distinct inputs one or-rule; otherwise each
// group is a rule of its own, with the conclusions and weight of the text. That gives the bits of
// one rule firing with the "max" of the groups' degrees (times the weight), because a Mamdani
// system under "max" aggregation joins the rules' output sets by their maximum, and "min" and
// "prod" implication and a weight from 0 up keep the order of degrees in [0, 1]; spreading "and"
// over "or" keeps the degree under the "min" and-method. So the splitting is refused, with the
// reason, in a Sugeno system, under another or-method, aggregation or implication, for a
// spreading under another and-method, a negative weight, or a term that is not built in (whose
// degrees may lie outside [0, 1]). A group whose degree is NaN (a NaN input or parameter) fires
// NaN, which counts as fired where the maximum would have passed over it.
std::vector<RuleDescription> parseRuleTexts(std::string_view text, const SystemDescription& system);

// The numeric entry for a term named in the numeric form: "poor" is its position from 1, "not
// poor" its negative, "any" 0. nullopt when the variable has no such term; `why` then says so.
std::optional<float> namedTermEntry(std::string_view text, const VariableDescription& variable, std::string& why);

// The rule as text that parseRuleText reads back to the same rule, or nullopt when the rule has
// no such text: an entry that is not a whole term number, a connection other than 1 or 2, a
// variable or term without a usable name (empty, with blanks or parentheses, a keyword, or shared
// with another term of its variable), or no condition or no conclusion at all. A weight other than
// 1 is written with "with". A condition that reads one input is written without its connection,
// so such a rule with connection 2 has no text either when `exactConnection` is set.
std::optional<std::string> ruleText(const SystemDescription& system, const RuleDescription& rule,
                                    bool exactConnection = true);

// True when `name` can stand in a rule text: not empty, no blank or parenthesis, not a keyword.
bool isRuleTextName(std::string_view name);

}  // namespace vondrel::formats
