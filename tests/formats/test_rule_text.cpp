// Tests of rules as text in the system file and of terms named in the numeric form: what each
// text reads as, every refusal with its file, line, column and rule, and texts written back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/rule_text.h"
#include "formats/system_file.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::formats {
namespace {


// Two inputs and two outputs; the rules go on the last line, so that a rule text's column is
// its offset on that line.
std::string withRules(const std::string& rules) {
  return R"({"type": "mamdani",
  "input": [
    {"name": "service", "range": [0, 10], "mf": [
      {"name": "poor", "type": "trimf", "params": [0, 0, 5]}, {"name": "good", "type": "trimf", "params": [0, 5, 10]}]},
    {"name": "food", "range": [0, 10], "mf": [
      {"name": "rancid", "type": "trimf", "params": [0, 0, 5]}, {"name": "Any", "type": "trimf", "params": [0, 5, 10]}]}],
  "output": [
    {"name": "tip", "range": [0, 30], "mf": [
      {"name": "cheap", "type": "trimf", "params": [0, 5, 10]}, {"name": "high", "type": "trimf", "params": [10, 20, 30]}]},
    {"name": "service2", "range": [0, 1], "mf": [{"name": "x", "type": "trimf", "params": [0, 0, 1]}]}],
  "rule": [)" + rules + "]}";
}

// The second argument is the name that opens each error message, which is why the expected texts
// begin with "sys.json".
SystemDescription parse(const std::string& rules) { return parseSystemText(withRules(rules), "sys.json"); }

// The numeric form of a rule. Entry k belongs to variable k in file order and holds a term number
// counted from 1; a negative number is "not" that term and 0 leaves the variable out. So {-2, 1}
// as antecedent is "service is not good" with "food is rancid".
struct Expected {
  // Floats, to compare directly with the vectors of a RuleDescription; an entry may hold a
  // fraction there.
  std::vector<float> antecedent, consequent;
  // Connection 1 is "and", 2 is "or". Fields are filled by position in the tables below, so their
  // order here must stay as it is.
  float connection, weight;
};

// Each text must give one rule whose vectors have an entry for each variable, named or not: "tip
// is cheap" alone gives the consequent {1, 0}. A text with a single condition gets connection 1,
// and a missing weight reads as 1.
TEST(RuleText, ReadsEveryFormIntoTheNumericRule) {
  struct Case {
    const char* rules;
    Expected rule;
  };
  const Case cases[] = {
      {R"("if service is poor or food is rancid then tip is cheap")", {{1, 1}, {1, 0}, 2, 1}},
      {R"("IF service IS NOT good AND food Is rancid THEN tip is high and service2 is x WITH 0.3")",
       {{-2, 1}, {2, 1}, 1, 0.3f}},
      // Conditions in any order; "any" leaves an input out but keeps the connection.
      {R"("if food is rancid or service is any then tip is not cheap")", {{0, 1}, {-1, 0}, 2, 1}},
      {R"("  if   service is poor then tip is cheap with 1e-1  ")", {{1, 0}, {1, 0}, 1, 0.1f}},
      // A term named like a keyword is a term: "Any" is the second term of food.
      {R"("if food is Any then tip is cheap")", {{0, 2}, {1, 0}, 1, 1}},
      {R"("if food is any then tip is cheap with NaN")", {{0, 0}, {1, 0}, 1, NAN}},
      // A lone rule text is a list of one; the numeric form may name terms.
      {R"({"antecedent": ["good", "not rancid"], "consequent": ["high", 0], "connection": 2})",
       {{2, -1}, {2, 0}, 2, 1}},
      {R"({"antecedent": [0, "any"], "consequent": ["not high", "x"]})", {{0, 0}, {-2, 1}, 1, 1}},
  };
  for (const Case& c : cases) {
    const SystemDescription s = parse(c.rules);
    // A fatal check, since the next line indexes the first rule.
    ASSERT_EQ(s.rule.size(), 1u) << c.rules;
    const RuleDescription& r = s.rule[0];
    EXPECT_EQ(r.antecedent, c.rule.antecedent) << c.rules;
    EXPECT_EQ(r.consequent, c.rule.consequent) << c.rules;
    EXPECT_EQ(r.connection, c.rule.connection) << c.rules;
    // NaN compares unequal even to itself, so the equality check in the other branch would fail
    // for the "with NaN" case although it was read correctly.
    if (std::isnan(c.rule.weight)) {
      EXPECT_TRUE(std::isnan(r.weight)) << c.rules;
    } else {
      EXPECT_EQ(r.weight, c.rule.weight) << c.rules;
    }
  }
  // With no rules the text ends in "[]}". Dropping those three characters leaves the "rule" key
  // without a value, and the line after supplies a bare string and the closing brace, so the value
  // is no longer an array.
  std::string lone = withRules("");
  lone.erase(lone.size() - 3);
  lone += R"("if service is poor then tip is cheap"})";
  EXPECT_EQ(parseSystemText(lone, "sys.json").rule.size(), 1u);
}

// Columns count from 1 in the file as written. In the "very" case the opening quote is at 12, "if"
// at 13, "service" at 16 to 22, "is" at 24 and "very" at 27, the column expected. A text that ends
// too early is reported at its closing quote, as column 31 for "if service is poor".
TEST(RuleText, RefusesWhatTheNumericFormCannotSayWithTheLineColumnAndRule) {
  // The rules start at column 12 of line 11 ("  "rule": [" is 11 characters).
  struct Case {
    const char* rules;
    const char* message;
  };
  const Case cases[] = {
      {R"("if service is poor and food is rancid or food is Any then tip is cheap")",
       "sys.json:11:51: rule 1: \"and\" and \"or\" at one level need parentheses to say which conditions go "
       "together, as in \"(a is x and b is y) or c is z\""},
      {R"("if service is very poor then tip is cheap")",
       "sys.json:11:27: rule 1: \"very\" is a hedge; the only hedge a rule can express is \"not\""},
      {R"("if service is not not poor then tip is cheap")",
       "sys.json:11:31: rule 1: \"not\" is a hedge; the only hedge a rule can express is \"not\""},
      {R"({"antecedent": [1, 1], "consequent": [1, 0]}, "if service is bad then tip is cheap")",
       "sys.json:11:73: rule 2: input \"service\" has no term \"bad\" (terms: poor, good)"},
      {R"("if waiter is poor then tip is cheap")",
       "sys.json:11:16: rule 1: no input is named \"waiter\" (inputs: service, food)"},
      {R"("if tip is cheap then tip is cheap")", "sys.json:11:16: rule 1: \"tip\" is an output; the conditions name inputs"},
      {R"("if service is poor then food is rancid")",
       "sys.json:11:37: rule 1: \"food\" is an input; the conclusions name outputs"},
      {R"("if service is poor and service is good then tip is cheap")",
       "sys.json:11:36: rule 1: input \"service\" is named twice; a rule names each input once"},
      {R"("if service is poor then tip is cheap or service2 is x")",
       "sys.json:11:50: rule 1: the conclusions of a rule are joined with \"and\""},
      {R"("service is poor then tip is cheap")", "sys.json:11:13: rule 1: a rule text starts with \"if\""},
      {R"("if service is poor")",
       "sys.json:11:31: rule 1: expected \"and\", \"or\" or \"then\", found the end of the rule"},
      {R"("if service is poor then tip is cheap with much")",
       "sys.json:11:55: rule 1: expected a number for the weight, found \"much\""},
      {R"("if service is poor then tip is cheap with 1 2")",
       "sys.json:11:57: rule 1: unexpected \"2\" after the weight"},
      {R"("if service is not any then tip is cheap")", "sys.json:11:31: rule 1: \"not any\" cannot be expressed"},
      // An escape before the fault still gives the column in the file.
      {R"("if\tservice is poor \u0061nd food is bad then tip is cheap")",
       "sys.json:11:50: rule 1: input \"food\" has no term \"bad\" (terms: rancid, Any)"},
      // A control character in a word is shown escaped, never printed as it is.
      {R"("if service is poor\u0001 then tip is cheap")",
       "sys.json:11:27: rule 1: input \"service\" has no term \"poor\\x01\" (terms: poor, good)"},
  };
  // Identifier and full message are both compared, so a change of wording, of the order of listed
  // terms or of a column in the parser must be matched in the table.
  for (const Case& c : cases) {
    try {
      parse(c.rules);
      // Reached only when no exception was thrown. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "accepted " << c.rules;
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), "vondrel:file:badRule") << c.rules;
      EXPECT_EQ(e.message(), c.message) << c.rules;
    }
  }
}

// Parentheses and "and" with "or": the and-groups of the "or" as rules of their own where that is
// exact (tests/api checks the bits against one rule firing with the groups' maximum).
TEST(RuleText, ANestedConditionStandsForTheRulesOfItsAndGroups) {
  // The rules one text must turn into, in order; an empty list marks a text that must be refused.
  struct Case {
    const char* rules;
    std::vector<Expected> split;
  };
  // In the second case "and" is spread over the "or": poor with not rancid gives {1, -1}, good
  // with not rancid gives {2, -1}, both with connection 1. In the first, the group of one
  // condition keeps connection 2 from the "or" while the pair gets 1, and both rules carry the
  // weight 0.5. Groups of one condition on different inputs stay a single "or" rule, as the third
  // case shows.
  const Case cases[] = {
      {R"("if (service is poor and food is rancid) or service is good then tip is cheap with 0.5")",
       {{{1, 1}, {1, 0}, 1, 0.5f}, {{2, 0}, {1, 0}, 2, 0.5f}}},
      {R"("if (service is poor or service is good) and food is not rancid then tip is high")",
       {{{1, -1}, {2, 0}, 1, 1}, {{2, -1}, {2, 0}, 1, 1}}},
      {R"("if ((service is poor) or (food is rancid)) then tip is cheap")", {{{1, 1}, {1, 0}, 2, 1}}},
      {R"("if (service is poor and (food is rancid)) then tip is cheap")", {{{1, 1}, {1, 0}, 1, 1}}},
      {R"("if service is poor or service is good then tip is cheap")", {}},  // named twice: one rule cannot say it
      {R"("if (service is poor) or (service is good) then tip is cheap")",
       {{{1, 0}, {1, 0}, 2, 1}, {{2, 0}, {1, 0}, 2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    // This must come before the parse below, which would throw out of the test for a text that is
    // meant to be refused.
    if (c.split.empty()) {
      EXPECT_THROW(parse(c.rules), Error);
      continue;
    }
    const SystemDescription s = parse(c.rules);
    // Fatal, because the loop indexes both lists by the same number.
    ASSERT_EQ(s.rule.size(), c.split.size());
    for (size_t r = 0; r < s.rule.size(); ++r) {
      EXPECT_EQ(s.rule[r].antecedent, c.split[r].antecedent) << r;
      EXPECT_EQ(s.rule[r].consequent, c.split[r].consequent) << r;
      EXPECT_EQ(s.rule[r].connection, c.split[r].connection) << r;
      EXPECT_EQ(s.rule[r].weight, c.split[r].weight) << r;
    }
  }

  // Where separate rules would not give one rule's bits, the splitting is refused with the reason.
  const std::string nested = R"("if (service is poor and food is rancid) or service is good then tip is cheap)";
  // Shared opening of the messages that refuse a split. Column 13 is the first character of the
  // rule text, as the fault lies in the condition as a whole and not in one word.
  const std::string lead = "sys.json:11:13: rule 1: this condition stands for 2 rules, one per and-group of its \"or\", "
                           "which give the result of one rule only ";
  // One system that must be refused, made from the common text by adding method fields and a rule.
  struct Refusal {
    std::string methods;  // fields put first in the file
    std::string rules;
    std::string message;
  };
  // The nested text is left without its closing quote so that a case can append a weight before
  // it. Splitting relies on the maximum: for degrees 0.5 and 0.5, "max" gives 0.5 but "probor"
  // gives 0.75. A negative weight reverses the order: 0.8 is the larger of 0.2 and 0.8, yet times
  // -0.5 they become -0.1 and -0.4, whose maximum comes from 0.2.
  const Refusal refusals[] = {
      {R"("orMethod": "probor", )", nested + "\"", lead + "under the \"max\" or-method, as \"max\" aggregation joins "
                                                         "the rules; this system's orMethod is \"probor\""},
      {R"("aggMethod": "sum", )", nested + "\"", lead + "under \"max\" aggregation, which joins the rules as \"max\" "
                                                      "joins the groups; this system's aggMethod is \"sum\""},
      {R"("impMethod": "myimp", )", nested + "\"", lead + "under \"min\" or \"prod\" implication, which the maximum "
                                                          "passes through; this system's impMethod is \"myimp\""},
      {"", nested + " with -0.5\"", lead + "for a weight from 0 up: a weight of -0.5 does not keep the order of the "
                                             "groups' degrees"},
      {R"("andMethod": "prod", )", R"("if (service is poor or service is good) and food is rancid then tip is cheap")",
       "sys.json:11:13: rule 1: \"and\" over conditions joined by \"or\" is spread over them ((a or b) and c as (a and "
       "c) or (b and c)), which gives the same degree only under the \"min\" and-method; this system's andMethod is "
       "\"prod\"; write the and-groups out"},
      {"", R"("if (service is poor or food is any) and food is any then tip is cheap")",
       "sys.json:11:13: rule 1: an and-group of the condition names no input (only \"any\")"},
      {"", R"("if (service is poor and service is good) or food is rancid then tip is cheap")",
       "sys.json:11:37: rule 1: input \"service\" is named twice in one and-group; a rule names each input once"},
      {"", R"("if (service is poor or food is rancid then tip is cheap")",
       "sys.json:11:51: rule 1: expected \"and\", \"or\" or \")\", found \"then\""},
  };
  for (const Refusal& r : refusals) {
    std::string text = withRules(r.rules);
    text.insert(text.find("\"input\""), r.methods);
    try {
      parseSystemText(text, "sys.json");
      ADD_FAILURE() << "accepted " << r.rules;
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), "vondrel:file:badRule") << r.rules;
      EXPECT_EQ(e.message(), r.message) << r.rules;
    }
  }
  std::string sugeno = withRules(nested + "\"");
  // The 7 is the length of "mamdani", which occurs first as the value of the type field.
  sugeno.replace(sugeno.find("mamdani"), 7, "sugeno");
  EXPECT_THROW(parseSystemText(sugeno, "sys.json"), Error);
}

// Terms named inside the numeric form are reported differently from faults in a rule text: the
// identifier is badValue, and the message gives the rule and the entry, both counted from 1, in
// place of a line and column. A name in an entry past the last variable has no variable to be
// looked up in, so that message gives the number of outputs.
TEST(RuleText, RefusesANamedTermTheVariableDoesNotHave) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"antecedent": ["poor", "fresh"], "consequent": [1, 0]})",
       "sys.json: rule 1, antecedent entry 2: input \"food\" has no term \"fresh\" (terms: rancid, Any)"},
      {R"({"antecedent": [1, 0], "consequent": [1, 0, "x"]})",
       "sys.json: rule 1, consequent entry 3: names the term \"x\", but the system has 2 outputs"},
  };
  for (const auto& [rules, message] : cases) {
    try {
      parse(rules);
      ADD_FAILURE() << "accepted " << rules;
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), "vondrel:file:badValue") << rules;
      EXPECT_EQ(e.message(), message) << rules;
    }
  }
}

// Checks both directions: the text written for a rule must be the expected one, and reading that
// text must restore the same numbers exactly, including the float weight 0.1.
TEST(RuleText, WritesRulesThatReadBackTheSame) {
  const SystemDescription s = parse(
      R"({"antecedent": [1, -1], "consequent": [2, 1], "connection": 2, "weight": 0.1},
         {"antecedent": [0, 1], "consequent": [-1, 0], "connection": 2},
         {"antecedent": [-2, 0], "consequent": [0, 1]})");
  // In the same order as the rules above, one for each. The second rule has one condition but
  // connection 2; "or service is any" is written to keep it, because "if food is rancid" alone
  // would read back with connection 1. A weight of 1 is left out.
  const char* const expected[] = {
      "if service is poor or food is not rancid then tip is high and service2 is x with 0.1",
      "if food is rancid or service is any then tip is not cheap", "if service is not good then service2 is x"};
  for (size_t r = 0; r < s.rule.size(); ++r) {
    const std::optional<std::string> text = ruleText(s, s.rule[r]);
    // Fatal, since the optional is dereferenced right after.
    ASSERT_TRUE(text) << r;
    EXPECT_EQ(*text, expected[r]);
    // A rule text holds names only, so the variables of the same system are needed to turn them
    // back into term numbers.
    const RuleDescription back = parseRuleText(*text, s.input, s.output);
    EXPECT_EQ(back.antecedent, s.rule[r].antecedent) << *text;
    EXPECT_EQ(back.consequent, s.rule[r].consequent) << *text;
    EXPECT_EQ(back.connection, s.rule[r].connection) << *text;
    EXPECT_EQ(back.weight, s.rule[r].weight) << *text;
  }
  // No text: a fractional entry, a connection of 3, no condition; names that would read as a
  // keyword or as several words.
  const SystemDescription none = parse(
      R"({"antecedent": [1.5, 0], "consequent": [1, 0]}, {"antecedent": [1, 0], "consequent": [1, 0], "connection": 3},
         {"antecedent": [0, 0], "consequent": [1, 0]})");
  // An empty optional is the answer for a rule that has no text; it is not an error.
  for (const RuleDescription& r : none.rule) EXPECT_FALSE(ruleText(none, r));
  EXPECT_FALSE(isRuleTextName("any"));
  EXPECT_FALSE(isRuleTextName("two words"));
  // Keywords match in any case, so "Any" is refused as a name to write, even though the reader
  // accepts it where a variable has a term spelled that way.
  EXPECT_FALSE(isRuleTextName("Any"));
  // The underscore keeps this one word, so the hedge "very" inside it does not count.
  EXPECT_TRUE(isRuleTextName("very_poor"));
}

}  // namespace
}  // namespace vondrel::formats
