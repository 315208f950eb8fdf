// Tests of the system file: loading with exact single-precision numbers and located refusals,
// the host structure built from it and read back, the checks before evaluation, the summary.
#include <gtest/gtest.h>

#include <bit>
#include <fstream>
#include <sstream>
#include <cmath>
#include <limits>
#include <string>

#include "formats/system_check.h"
#include "formats/system_file.h"
#include "formats/system_info.h"
#include "include/vondrel/vondrel.h"
#include "tests/support/host_structure.h"

namespace vondrel::formats {
namespace {

using namespace vondrel::testing;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The bits are compared because == treats 0.0f and -0.0f as equal. Only the bit pattern shows that
// the loader kept the sign of "-0", where the top bit alone is set.
uint32_t bitsOf(float v) { return std::bit_cast<uint32_t>(v); }

// Two inputs, one output, two rules; the second function of "food" has no name.
constexpr const char* kTipper = R"({
  "name": "tipper",
  "type": "mamdani",
  "input": [
    {"name": "service", "range": [0, 10], "mf": [
      {"name": "poor", "type": "gaussmf", "params": [1.5, 0]},
      {"name": "good", "type": "gaussmf", "params": [1.5, 5]}]},
    {"name": "food", "range": [0, 10], "mf": [
      {"name": "rancid", "type": "trapmf", "params": [0, 0, 1, 3]},
      {"type": "trapmf", "params": [7, 9, 10, 10]}]}
  ],
  "output": [{"name": "tip", "range": [0, 30], "mf": [
    {"name": "cheap", "type": "trimf", "params": [0, 5, 10]},
    {"name": "generous", "type": "trimf", "params": [20, 25, 30]}]}],
  "rule": [
    {"antecedent": [1, 1], "consequent": [1], "connection": 2},
    {"antecedent": [-2, 2], "consequent": [-2], "weight": 0.5}
  ]
})";

// The file name is just a label, since the text comes from memory. It becomes the prefix of the
// expected messages, as in "sys.json:3:18: ...", so a change here would break those comparisons.
SystemDescription parse(const std::string& text) { return parseSystemText(text, "sys.json"); }

// A system whose only membership function has `params` as written.
std::string withParams(const std::string& params) {
  // The text is pasted in unquoted, so a caller can pass bare tokens, a lone number or a nested
  // array. The row always belongs to the first function of the first input, which is why errors
  // raised from it begin with "input 1, membership function 1".
  return R"({"type": "mamdani", "input": [{"range": [0, 1], "mf": [{"type": "custommf", "params": )" + params +
         R"(}]}], "output": [], "rule": []})";
}

// The and, or, defuzzification, implication and aggregation methods.
std::vector<std::string> methods(const SystemDescription& s) {
  // The expected lists are compared by position, so this order has to match theirs.
  return {s.andMethod, s.orMethod, s.defuzzMethod, s.impMethod, s.aggMethod};
}

// --- loading -------------------------------------------------------------------------------------

TEST(SystemFile, ReadsEveryFieldAndFillsTheDefaults) {
  const SystemDescription s = parse(kTipper);
  EXPECT_EQ(s.name, "tipper");
  EXPECT_EQ(s.type, "mamdani");
  EXPECT_EQ(methods(s), (std::vector<std::string>{"min", "max", "centroid", "min", "max"}));
  // The fatal form guards the indexing below: with fewer inputs the test stops here and does not
  // read past the end of the vector.
  ASSERT_EQ(s.input.size(), 2u);
  EXPECT_EQ(s.input[1].name, "food");
  EXPECT_EQ(s.input[1].range[1], 10.0f);
  ASSERT_EQ(s.input[1].mf.size(), 2u);
  // A function without a name loads with an empty one. The label "mf2" seen in the summary test is
  // made up when the text is written and is not stored in the description.
  EXPECT_EQ(s.input[1].mf[1].name, "");
  EXPECT_EQ(s.input[1].mf[1].type, "trapmf");
  EXPECT_EQ(s.input[1].mf[1].params, (std::vector<float>{7, 9, 10, 10}));
  ASSERT_EQ(s.rule.size(), 2u);
  // The two rules split the defaults between them. The first gives connection 2 and leaves out the
  // weight, which becomes 1; the second gives weight 0.5 and leaves out the connection, which
  // becomes 1.
  EXPECT_EQ(s.rule[0].connection, 2.0f);
  EXPECT_EQ(s.rule[0].weight, 1.0f);
  EXPECT_EQ(s.rule[1].connection, 1.0f);
  EXPECT_EQ(s.rule[1].weight, 0.5f);
  EXPECT_EQ(s.rule[1].antecedent, (std::vector<float>{-2, 2}));

  const SystemDescription sugeno = parse(R"({"type": "sugeno", "input": [], "output": [], "rule": []})");
  EXPECT_EQ(sugeno.name, "");
  // The default methods depend on the type: the same absent fields gave min, max, centroid, min,
  // max for the Mamdani system above.
  EXPECT_EQ(methods(sugeno), (std::vector<std::string>{"prod", "probor", "wtaver", "prod", "sum"}));
  // Given methods are kept as written.
  EXPECT_EQ(parse(R"({"type": "mamdani", "defuzzMethod": "Centroid ", "input": [], "output": [], "rule": []})")
                .defuzzMethod,
            "Centroid ");
}

TEST(SystemFile, NumbersAreRoundedOnceFromTheirText) {
  struct Case {
    const char* params;
    std::vector<float> expected;
  };
  // Ties go to the even significand. 16777217 lies midway between 16777216 and 16777218 and
  // becomes 16777216, while -16777219 lies midway between -16777218 and -16777220 and becomes
  // -16777220. The long decimal lies just above 1 + 2^-24, the midpoint between 1 and the next
  // single, so it must round up. Magnitudes too small for a single become zero but keep their
  // sign, so -1e-50 gives -0.
  const Case cases[] = {
      {"[0.1]", {0x1.99999ap-4f}},
      // Read through double this would be 1: the double nearest is a tie between 1 and the next single.
      {"[1.0000000596046447753906250000000001]", {0x1.000002p+0f}},
      {"[-0, 0, 1e-50, -1e-50]", {-0.0f, 0.0f, 0.0f, -0.0f}},
      {"[16777217, -16777219, 1E2]", {16777216.0f, -16777220.0f, 100.0f}},
      {"[NaN, Infinity, -Infinity]", {kNaN, kInf, -kInf}},
      {R"(["NaN", "Inf", "-Inf", "Infinity", "-Infinity"])", {kNaN, kInf, -kInf, kInf, -kInf}},
      {"[NaN,-Infinity]", {kNaN, -kInf}},
      {"2.5", {2.5f}},  // a lone number is a row of one
      {"[]", {}},
      // Numbers before and after a string, in a short and in a long array.
      {R"([1, 2, "NaN", 3])", {1, 2, kNaN, 3}},
      {R"([1, 2, 3, 4, 5, 6, 7, 8, "-Inf", 9])", {1, 2, 3, 4, 5, 6, 7, 8, -kInf, 9}},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9.5]", {1, 2, 3, 4, 5, 6, 7, 8, 9.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // The indices match the place where withParams puts the row.
    const std::vector<float> actual = parse(withParams(c.params)).input[0].mf[0].params;
    // The loop below indexes both vectors with one counter, so a difference in length has to end
    // the test first. It also makes the "[]" case meaningful, because its loop body never runs.
    ASSERT_EQ(actual.size(), c.expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
      // NaN has many bit patterns and compares unequal even to itself, so here it is enough that
      // the value is some NaN. The other values must match bit for bit, including the sign of
      // zero.
      if (std::isnan(c.expected[i])) {
        EXPECT_TRUE(std::isnan(actual[i]));
      } else {
        EXPECT_EQ(bitsOf(actual[i]), bitsOf(c.expected[i])) << i;
      }
    }
  }
  // A NaN connection is kept (it selects the or-method); bare tokens inside strings stay text.
  const SystemDescription s = parse(R"({"type": "sugeno", "name": "NaN -Infinity 12", "input": [],
    "output": [], "rule": {"antecedent": [], "consequent": [], "weight": -Infinity, "connection": NaN}})");
  EXPECT_EQ(s.name, "NaN -Infinity 12");
  ASSERT_EQ(s.rule.size(), 1u);  // a lone object is an array of one
  EXPECT_TRUE(std::isnan(s.rule[0].connection));
  // The bare tokens are accepted in scalar fields too, not just inside a params row.
  EXPECT_EQ(s.rule[0].weight, -kInf);

  // Texts and keys with escapes are read decoded, beside texts without them.
  const SystemDescription e = parse(R"({"type": "sugeno", "n\u0061me": "a\"b\u00e9\ud83d\ude00", "input": [
    {"name": "x", "range": [0, 1], "mf": [{"name": "\tlow", "type": "trimf", "params": [0, 0, 1]}]}],
    "output": [], "rule": []})");
  EXPECT_EQ(e.name, "a\"b\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(e.input[0].name, "x");
  EXPECT_EQ(e.input[0].mf[0].name, "\tlow");
}

TEST(SystemFile, RefusesAWrongFileWithTheLocation) {
  struct Case {
    // An owning string, because some cases build their text at run time with withParams or by
    // repeating brackets.
    std::string text;
    const char* identifier;
    // Null where only the identifier is compared.
    const char* message;
  };
  const Case cases[] = {
      {"{\n  \"type\": \"mamdani\",\n  \"input\": [1, 2 x]\n}", "vondrel:file:parse",
       "sys.json:3:18: invalid JSON: syntax error while parsing array - invalid literal; expected ']'"},
      {"", "vondrel:file:parse", "sys.json:1:1: invalid JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
      {"{\"type\": \"mamdani\", \"input\": [NaNx]}", "vondrel:file:parse", nullptr},
      {"{\"type\": \"mamdani\", \"input\": [1NaN]}", "vondrel:file:parse", nullptr},
      {"{\"type\": \"mamdani\", \"input\": [01]}", "vondrel:file:parse", nullptr},
      {"{\"type\": \"mamdani\", \"input\": [+1]}", "vondrel:file:parse", nullptr},
      {std::string(100, '[') + std::string(100, ']'), "vondrel:file:parse",
       "sys.json:1:65: invalid system file: objects and arrays nested deeper than 64 levels"},
      {"[]", "vondrel:file:badValue", "sys.json: expected an object, found an array"},
      {R"({"input": [], "output": [], "rule": []})", "vondrel:file:missingField", "sys.json: missing field \"type\""},
      {R"({"type": "mamdani", "input": [], "output": []})", "vondrel:file:missingField",
       "sys.json: missing field \"rule\""},
      {R"({"type": "mamdani", "typ": 1, "input": [], "output": [], "rule": []})", "vondrel:file:unknownField",
       "sys.json: unknown field \"typ\" (expected one of name, type, andMethod, orMethod, defuzzMethod, impMethod, "
       "aggMethod, input, output, rule)"},
      {R"({"type": "mamdani", "input": [], "output": [], "rule": [{"antecedant": [1], "consequent": [1]}]})",
       "vondrel:file:unknownField",
       "sys.json: rule 1: unknown field \"antecedant\" (expected one of antecedent, consequent, weight, connection)"},
      {R"({"type": "mamdani", "type": "sugeno", "input": [], "output": [], "rule": []})",
       "vondrel:file:duplicateField", "sys.json: field \"type\" appears twice"},
      {R"({"type": "mamdani", "typ\u0065": "sugeno", "input": [], "output": [], "rule": []})",
       "vondrel:file:duplicateField", "sys.json: field \"type\" appears twice"},
      {R"({"type": "mamdani", "input": [{"range": [0, 1], "mf": [], "\u007a1": 1, "z2": 2}], "output": [], "rule": []})",
       "vondrel:file:unknownField", "sys.json: input 1: unknown field \"z1\" (expected one of name, range, mf)"},
      {R"({"type": "mamdani", "input": [], "output": [], "rule": [], "\u0072ules": 1})", "vondrel:file:unknownField",
       "sys.json: unknown field \"rules\" (expected one of name, type, andMethod, orMethod, defuzzMethod, impMethod, "
       "aggMethod, input, output, rule)"},
      {R"({"type": 7, "input": [], "output": [], "rule": []})", "vondrel:file:badValue",
       "sys.json: type: expected a string, found a number"},
      // The core would take any other type for Sugeno: a near miss of "mamdani" must not.
      {R"({"type": "Mamdani", "input": [], "output": [], "rule": []})", "vondrel:file:badType",
       "sys.json: type: expected \"mamdani\" or \"sugeno\", found \"Mamdani\" (did you mean \"mamdani\"?)"},
      {R"({"type": "sugeno ", "input": [], "output": [], "rule": []})", "vondrel:file:badType",
       "sys.json: type: expected \"mamdani\" or \"sugeno\", found \"sugeno \" (did you mean \"sugeno\"?)"},
      {R"({"type": "mamdani\n", "input": [], "output": [], "rule": []})", "vondrel:file:badType",
       "sys.json: type: expected \"mamdani\" or \"sugeno\", found \"mamdani\\n\" (did you mean \"mamdani\"?)"},
      {R"({"type": "tsk", "input": [], "output": [], "rule": []})", "vondrel:file:badType",
       "sys.json: type: expected \"mamdani\" or \"sugeno\", found \"tsk\" (did you mean \"sugeno\"?)"},
      {R"({"type": "mamdani", "input": [{"range": [0, 1], "mf": []}, {"range": [0, 1], "mf": [{}, {}, {"type": "trimf", "params": "1 2 3"}]}], "output": [], "rule": []})",
       "vondrel:file:missingField", "sys.json: input 2, membership function 1: missing field \"type\""},
      {R"({"type": "mamdani", "input": [{"range": [0, 1], "mf": [{"type": "trimf", "params": [1, 2, 3]}, {"type": "x", "params": [1]}, {"type": "trimf", "params": "1 2 3"}]}], "output": [], "rule": []})",
       "vondrel:file:badValue", "sys.json: input 1, membership function 3, params: expected an array of numbers, found a string"},
      {withParams("[1, \"two\"]"), "vondrel:file:badValue",
       "sys.json: input 1, membership function 1, params entry 2: expected a number, found the string \"two\" (\"NaN\", \"Inf\" and \"-Inf\" are numbers)"},
      {withParams("[1, null]"), "vondrel:file:badValue",
       "sys.json: input 1, membership function 1, params entry 2: expected a number, found null (write a missing number as \"NaN\")"},
      {withParams("[1e39]"), "vondrel:file:badValue", "sys.json: input 1, membership function 1, params entry 1: 1e39 is too large for single precision"},
      {withParams("[1e999]"), "vondrel:file:badValue", "sys.json: input 1, membership function 1, params entry 1: 1e999 is too large for single precision"},
      {withParams("[[1]]"), "vondrel:file:badValue", "sys.json: input 1, membership function 1, params entry 1: expected a number, found an array"},
      {withParams("[1, 2, 3, 4, 5, 6, 7, 8, [9]]"), "vondrel:file:badValue",
       "sys.json: input 1, membership function 1, params entry 9: expected a number, found an array"},
      {withParams("[1, 2, 3, 4, 5, 6, 7, 8, 1e39, 10]"), "vondrel:file:badValue",
       "sys.json: input 1, membership function 1, params entry 9: 1e39 is too large for single precision"},
      {R"({"type": "mamdani", "input": [], "output": [], "rule": [1, 2, 3, 4, 5, 6, 7, 8]})", "vondrel:file:badValue",
       "sys.json: rule 1: expected an object or a rule text, found a number"},
      {R"({"type": "mamdani", "input": [{"range": [0, 1, 2], "mf": []}], "output": [], "rule": []})",
       "vondrel:file:badValue", "sys.json: input 1, range: expected two numbers [lower, upper], found 3"},
      {R"({"type": "mamdani", "input": [], "output": [{"range": 5, "mf": []}], "rule": []})", "vondrel:file:badValue",
       "sys.json: output 1, range: expected an array of two numbers [lower, upper], found a number"},
      {R"({"type": "mamdani", "input": [], "output": [], "rule": [{"antecedent": [1], "consequent": [1], "weight": true}]})",
       "vondrel:file:badValue", "sys.json: rule 1, weight: expected a number, found a boolean"},
      {R"({"type": "mamdani", "input": [], "output": [], "rule": [3]})", "vondrel:file:badValue",
       "sys.json: rule 1: expected an object or a rule text, found a number"},
  };
  for (const Case& c : cases) {
    try {
      parse(c.text);
      // Reached only when parse returns without throwing. The failure is not fatal, so the
      // remaining cases still run, and the text is printed because the cases have no other label.
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), c.identifier) << c.text;
      if (c.message != nullptr) {
        EXPECT_EQ(e.message(), c.message) << c.text;
      }
    }
  }
}

TEST(SystemFile, AMissingFileIsNotFound) {
  try {
    // This goes through the file system, unlike the tests that parse text. The path is relative,
    // so the test relies on the working directory having no such folder, and the message must
    // repeat the path exactly as it was given.
    loadSystemFile("no-such-dir/no-such-system.json");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.identifier(), "vondrel:file:notFound");
    EXPECT_EQ(e.message(), "no-such-dir/no-such-system.json: cannot open the system file");
  }
}

// --- the host structure ----------------------------------------------------------------------------

TEST(SystemValue, BuildsTheStructureTheGatewayReads) {
  const runtime::ValuePtr fis = systemValue(parse(kTipper));
  ASSERT_TRUE(fis->isStruct());
  EXPECT_EQ(fis->dims(), (std::vector<int32_t>{1, 1}));
  // The field list is complete and in order even though kTipper names none of the five methods;
  // the defaults are filled in at loading, before the structure is built.
  EXPECT_EQ(fis->fieldNames(), (std::vector<std::string>{"name", "type", "andMethod", "orMethod", "defuzzMethod",
                                                         "impMethod", "aggMethod", "input", "output", "rule"}));
  EXPECT_EQ(fis->field(0, "defuzzMethod")->text(), "centroid");
  const runtime::ValuePtr input = fis->field(0, "input");
  // Lists become 1 x n structure rows. Elements are indexed from 0 here, so field(1, "range")
  // below belongs to "food", which the messages would call input 2.
  EXPECT_EQ(input->dims(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(input->fieldNames(), (std::vector<std::string>{"name", "range", "mf"}));
  const runtime::ValuePtr range = input->field(1, "range");
  // Numbers are stored in single precision, and the class matters as much as the value: a double
  // in such a field is listed as a problem when the structure is read back.
  EXPECT_EQ(range->cls(), HostClass::Single);
  EXPECT_EQ(range->dims(), (std::vector<int32_t>{1, 2}));
  const runtime::ValuePtr mf = input->field(1, "mf");
  EXPECT_EQ(mf->fieldNames(), (std::vector<std::string>{"name", "type", "params"}));
  // An absent name is a char row of no columns, 1 x 0, so it still fits the 1 x n shape asked of
  // text fields.
  EXPECT_EQ(mf->field(1, "name")->dims(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(mf->field(1, "params")->dims(), (std::vector<int32_t>{1, 4}));
  const runtime::ValuePtr rule = fis->field(0, "rule");
  EXPECT_EQ(rule->fieldNames(), (std::vector<std::string>{"antecedent", "consequent", "weight", "connection"}));
  EXPECT_EQ(rule->field(1, "weight")->cls(), HostClass::Single);
  EXPECT_EQ(rule->field(1, "weight")->dims(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(rule->field(1, "weight")->as<float>()[0], 0.5f);

  const runtime::ValuePtr empty = systemValue(parse(R"({"type": "sugeno", "input": [], "output": [], "rule": []})"));
  // An empty list keeps its row shape and its field names, so a reader can check the layout
  // without finding an element.
  EXPECT_EQ(empty->field(0, "output")->dims(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(empty->field(0, "output")->fieldNames(), (std::vector<std::string>{"name", "range", "mf"}));
}

TEST(SystemValue, ReadsBackToTheSameDescription) {
  const SystemDescription original = parse(kTipper);
  std::vector<Problem> problems;
  const SystemDescription back = describeValue(*systemValue(original), problems);
  EXPECT_TRUE(problems.empty());
  // Comparing the summaries covers names, methods, ranges and rules in one step. The summary has
  // its limits, though: it prints "or" both for connection 2 and for NaN, so the stored number is
  // compared separately below.
  EXPECT_EQ(describeSystem(back), describeSystem(original));
  EXPECT_EQ(back.rule[0].connection, 2.0f);
  EXPECT_EQ(back.input[0].mf[1].params, (std::vector<float>{1.5f, 5}));
}

TEST(SystemValue, ListsEveryShapeTheGatewayWouldRefuse) {
  const runtime::ValuePtr fis = systemValue(parse(kTipper));
  // The edits are made through the pointers that field() returns, so the test relies on them
  // reaching the values held by fis. Each edit spoils one field: a row that is too long, two
  // values of the wrong class and a char array of two rows.
  fis->field(0, "input")->setField(1, "range", runtime::Value::singleRow(std::vector<float>{0, 1, 2}));
  // The value 1 is a fine weight; only its class is wrong, which is enough for it to be listed.
  fis->field(0, "rule")->setField(0, "weight", runtime::Value::doubleScalar(1));
  fis->field(0, "output")->field(0, "mf")->setField(0, "type", runtime::Value::doubleScalar(3));
  fis->setField(0, "andMethod", runtime::Value::make(HostClass::Char, {2, 3}));
  std::vector<Problem> problems;
  describeValue(*fis, problems);
  // One problem for each edit, and reading goes on after the first. They come in the order of the
  // structure, with the system's own fields first, then inputs, outputs and rules, and not in the
  // order of the edits above.
  ASSERT_EQ(problems.size(), 4u);
  EXPECT_EQ(problems[0].location, "");
  EXPECT_EQ(problems[0].message, "andMethod: expected a 1 x n char row, found a 2 x 3 char array");
  EXPECT_EQ(problems[1].location, "input 2");
  EXPECT_EQ(problems[1].message, "range: expected a 1 x 2 single row, found a 1 x 3 single array");
  EXPECT_EQ(problems[2].location, "output 1, membership function 1");
  EXPECT_EQ(problems[2].message, "type: expected a 1 x n char row, found a 1 x 1 double array");
  EXPECT_EQ(problems[3].location, "rule 1");
  EXPECT_EQ(problems[3].message, "weight: expected a single scalar, found a 1 x 1 double array");
  for (const Problem& p : problems) EXPECT_EQ(p.identifier, "vondrel:system:badField");

  const runtime::ValuePtr wrongFields = runtime::Value::structure({1, 1}, {"name", "type", "extra"});
  // Emptied so that the count and the indices below belong to this second structure alone.
  problems.clear();
  describeValue(*wrongFields, problems);
  ASSERT_EQ(problems.size(), 9u);  // eight missing fields, one extra
  // Missing fields come first, in the order of the full field list. As "name" and "type" are
  // present, "andMethod" leads, and the extra field follows after the last missing one.
  EXPECT_EQ(problems[0].message, "fis: missing field \"andMethod\"");
  EXPECT_EQ(problems[8].message, "fis: unexpected field \"extra\"");
}

// --- checks before evaluation -----------------------------------------------------------------------

struct ExpectedProblem {
  const char* identifier;
  // Empty when the problem concerns the system as a whole; otherwise a path counted from 1, such
  // as "rule 2, input 1".
  const char* location;
  // Null leaves the wording unchecked; the identifier and location are still compared.
  const char* message;
};

// The comparison goes index by index, so the order of the problems is part of what is tested. The
// function returns void because the fatal assertion needs that, and such a failure leaves only
// this helper: the calling test carries on with its next system.
void expectProblems(const std::string& text, const std::vector<ExpectedProblem>& expected) {
  const std::vector<Problem> problems = checkSystem(parse(text));
  ASSERT_EQ(problems.size(), expected.size()) << text;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(problems[i].identifier, expected[i].identifier) << i;
    EXPECT_EQ(problems[i].location, expected[i].location) << i;
    if (expected[i].message != nullptr) {
      EXPECT_EQ(problems[i].message, expected[i].message) << i;
    }
  }
}

// In the second system, antecedent 2.9 names function 2 and consequent -1.5 names the complement
// of function 1. The entry 7 lies beyond the single input and raises nothing, so a rule row may be
// longer than needed. The type "mymf" is not a built-in one, so its empty parameter row is
// accepted.
TEST(SystemCheck, ASoundSystemHasNoProblems) {
  EXPECT_TRUE(checkSystem(parse(kTipper)).empty());
  // Fractions of 1 and more name the function of their integer part; 0 and -0 take no part.
  expectProblems(R"({"type": "mamdani", "input": [{"range": [0, 1], "mf": [{"type": "trimf", "params": [0, 1, 2]},
    {"type": "mymf", "params": []}]}], "output": [{"range": [0, 1], "mf": [{"type": "gaussmf", "params": [1, 0]}]}],
    "rule": [{"antecedent": [2.9, 7], "consequent": [-1.5]}, {"antecedent": [-0], "consequent": [0]}]})",
                 {});
}

// In rule 2 the entry 3 exceeds the two functions of input 1, and 0.5 has the integer part 0,
// which is refused although a plain 0 means taking no part. The sign of -3 is dropped before the
// number is checked, so the message speaks of function 3. In rule 3 the -1 is valid, as a
// complement. The unknown type "own" with no parameters adds nothing, since the number it needs is
// not known.
TEST(SystemCheck, ListsEveryProblemInTheOrderOfTheCoreRefusals) {
  expectProblems(R"({"type": "mamdani", "input": [], "output": [], "rule": []})",
                 {{"vondrel:system:noInputs", "", "the system has no inputs; at least one is needed"},
                  {"vondrel:system:noRules", "", "a Mamdani system needs at least one rule, but this one has none"}});

  // Rule by rule, then the parameter rows of the inputs and of the outputs.
  expectProblems(
      R"({"type": "mamdani",
      "input": [{"range": [0, 1], "mf": [{"type": "trimf", "params": [0, 1]}, {"type": "gauss2mf", "params": [1, 2, 3]}]},
                {"range": [0, 1], "mf": [{"type": "gaussmf", "params": [1, 0]}]}],
      "output": [{"range": [0, 1], "mf": [{"type": "trapmf", "params": []}, {"type": "own", "params": []}]}],
      "rule": [{"antecedent": [1], "consequent": []},
               {"antecedent": [3, 0.5], "consequent": [-3]},
               {"antecedent": [NaN, -1], "consequent": [0.25]}]})",
      {{"vondrel:system:shortAntecedent", "rule 1",
        "the antecedent has 1 entry, but the system has 2 inputs; one entry per input is needed"},
       {"vondrel:system:shortConsequent", "rule 1",
        "the consequent has 0 entries, but the system has 1 output; one entry per output is needed"},
       {"vondrel:system:badAntecedent", "rule 2, input 1",
        "antecedent 3 refers to membership function 3, but input 1 has 2"},
       {"vondrel:system:badAntecedent", "rule 2, input 2",
        "antecedent 0.5 refers to membership function 0, but membership functions are numbered from 1"},
       {"vondrel:system:badConsequent", "rule 2, output 1",
        "consequent -3 refers to membership function 3, but output 1 has 2"},
       {"vondrel:system:badAntecedent", "rule 3, input 1", "antecedent NaN does not name a membership function"},
       {"vondrel:system:badConsequent", "rule 3, output 1", nullptr},
       {"vondrel:system:tooFewParameters", "input 1, membership function 1",
        "the type \"trimf\" reads 3 parameters, but the row holds 2"},
       {"vondrel:system:tooFewParameters", "input 1, membership function 2",
        "the type \"gauss2mf\" reads 4 parameters, but the row holds 3"},
       {"vondrel:system:tooFewParameters", "output 1, membership function 1",
        "the type \"trapmf\" reads 4 parameters, but the row holds 0"}});
}

// A negative consequent, valid in a Mamdani rule, is refused here. The entry 4.5 passes as
// function 4, while 5 exceeds the four functions of the output. A linear level reads one parameter
// per input and one more, so two inputs need 3. "Constant" with a capital holds 3, enough even for
// a linear level, and is not listed. Input 2 may have no functions because each rule gives it 0.
TEST(SystemCheck, SugenoOutputsNeedTheirParametersAndNoComplement) {
  expectProblems(
      R"({"type": "sugeno",
      "input": [{"range": [0, 1], "mf": [{"type": "sigmf", "params": [1]}]}, {"range": [0, 1], "mf": []}],
      "output": [{"range": [0, 1], "mf": [{"type": "constant", "params": []}, {"type": "linear", "params": [1, 2]},
                                          {"type": "Constant", "params": [1, 2, 3]}, {"type": "constant", "params": [4]}]}],
      "rule": [{"antecedent": [1, 0], "consequent": [-1]}, {"antecedent": [1, 0], "consequent": [0.5]},
               {"antecedent": [1, 0], "consequent": [4.5]}, {"antecedent": [1, 0], "consequent": [5]}]})",
      {{"vondrel:system:badConsequent", "rule 1, output 1",
        "consequent -1 is negative; a Sugeno rule names a membership function by its number from 1, or takes no "
        "part with 0"},
       {"vondrel:system:badConsequent", "rule 2, output 1",
        "consequent 0.5 refers to membership function 0, but membership functions are numbered from 1"},
       {"vondrel:system:badConsequent", "rule 4, output 1",
        "consequent 5 refers to membership function 5, but output 1 has 4"},
       {"vondrel:system:tooFewParameters", "input 1, membership function 1",
        "the type \"sigmf\" reads 2 parameters, but the row holds 1"},
       {"vondrel:system:tooFewParameters", "output 1, membership function 1",
        "the type \"constant\" reads 1 parameter, but the row holds 0"},
       {"vondrel:system:tooFewParameters", "output 1, membership function 2",
        "the type \"linear\" reads 3 parameters, but the row holds 2"}});
  // A Sugeno system may have no rules.
  expectProblems(R"({"type": "sugeno", "input": [{"range": [0, 1], "mf": []}], "output": [], "rule": []})", {});
}

// --- the summary ------------------------------------------------------------------------------------

TEST(SystemInfo, DescribesRulesInWords) {
  const std::string text = describeSystem(parse(kTipper));
  EXPECT_NE(text.find("system \"tipper\", type mamdani (Mamdani)\n"
                      "  and min, or max, implication min, aggregation max, defuzzification centroid\n"),
            std::string::npos)
      << text;
  // Ranges and rows are printed without commas, and a function without a name is called "mf" with
  // its position, here "mf2".
  EXPECT_NE(text.find("  2. food, range [0 10]\n"
                      "       1. rancid: trapmf [0 0 1 3]\n"
                      "       2. mf2: trapmf [7 9 10 10]\n"),
            std::string::npos)
      << text;
  // The line break right after "cheap" matters: a Mamdani rule of weight 1 ends there with no note
  // of its weight, whereas the Sugeno rules below show "(weight 1)".
  EXPECT_NE(text.find("  1. if service is poor or food is rancid then tip is cheap\n"), std::string::npos)
      << text;
  // The signs in [-2, 2] and [-2] turn into "is not", and the default connection 1 joins the
  // inputs with "and".
  EXPECT_NE(text.find("  2. if service is not good and food is mf2 then tip is not generous (weight 0.5)\n"),
            std::string::npos)
      << text;

  // Unnamed variables, inputs that take no part, a NaN connection (an or-rule), several outputs,
  // and an entry that names no function.
  const std::string other = describeSystem(parse(R"({"type": "sugeno",
    "input": [{"range": [-1, 1], "mf": [{"type": "gaussmf", "params": [1, 0]}]}, {"range": [0, 1], "mf": [{"type": "gaussmf", "params": [1, 0]}]}, {"range": [0, 1], "mf": []}],
    "output": [{"range": [0, 1], "mf": [{"type": "constant", "params": [1]}]}, {"range": [0, 1], "mf": [{"name": "c", "type": "constant", "params": [2]}]}],
    "rule": [{"antecedent": [1, 0, 0], "consequent": [1, 1], "connection": NaN},
             {"antecedent": [1, -1, 0], "consequent": [0, 1], "connection": NaN},
             {"antecedent": [0, 0, 0], "consequent": [0, 0], "weight": 0.25},
             {"antecedent": [0, 0, 2], "consequent": [1, 0]}]})"));
  EXPECT_NE(other.find("system (unnamed), type sugeno (Sugeno)\n"), std::string::npos) << other;
  EXPECT_NE(other.find("  1. input1, range [-1 1]\n       1. mf1: gaussmf [1 0]\n"), std::string::npos) << other;
  // Two of the three antecedent entries are 0, so a single input is left and its "or" connection
  // never shows. Outputs are joined with "and" whatever the connection.
  EXPECT_NE(other.find("  1. if input1 is mf1 then output1 is mf1 and output2 is c (weight 1)\n"), std::string::npos)
      << other;
  // Here two inputs take part, so the NaN connection becomes visible as "or". The consequent 0
  // drops output1 from the sentence.
  EXPECT_NE(other.find("  2. if input1 is mf1 or input2 is not mf1 then output2 is c (weight 1)\n"),
            std::string::npos)
      << other;
  EXPECT_NE(other.find("  3. if (no input) then (no output) (weight 0.25)\n"), std::string::npos) << other;
  // Input 3 has no functions, so the entry 2 is described by a placeholder. The summary needs no
  // sound system: it can still be printed for one that checkSystem would list problems for.
  EXPECT_NE(other.find("  4. if input3 is <no such function: 2> then output1 is mf1 (weight 1)\n"), std::string::npos)
      << other;
}

// The example of the file-format reference is a sound system that uses every variable and term.
TEST(SystemFile, TheReferenceExampleIsSound) {
  // The directory and the file name are joined by the compiler as adjacent string literals, so the
  // macro has to expand to a quoted string.
  std::ifstream in(VONDREL_DOCS_DIR "/system-file.md");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  // The first block marked json is taken, so the complete system has to stay ahead of other JSON
  // snippets in the document.
  const size_t open = doc.find("```json\n");
  ASSERT_NE(open, std::string::npos);
  // The 8 is the length of the opening fence with its line break: three backticks, four letters
  // and the newline. The text then runs up to the next fence.
  const size_t start = open + 8, end = doc.find("```", start);
  const SystemDescription system = parseSystemText(doc.substr(start, end - start), "system-file.md");
  EXPECT_TRUE(checkSystem(system).empty());
  // These counts tie the test to the document: adding an input or a rule to the example means
  // updating them too.
  EXPECT_EQ(system.input.size(), 2u);
  EXPECT_EQ(system.rule.size(), 6u);
  EXPECT_EQ(system.rule[5].antecedent, (std::vector<float>{3, 0}));
}

}  // namespace
}  // namespace vondrel::formats
