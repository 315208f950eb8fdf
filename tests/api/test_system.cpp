// vondrel::System as an embedding program uses it: the same bits, warnings and errors as the
// plug-in's gateway, both input layouts, the refusal of unsound systems and bad inputs, the JSON
// text that reads back to the same system, and a system that cannot change once made.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <vondrel/vondrel.h>

#include "api/prepared.h"
#include "bench/systems/input_rows.h"
#include "runtime/runtime.h"
#include "tests/support/gateway.h"
#include "tests/support/host_structure.h"

namespace {

using vondrel::DiagnosticMode;
using vondrel::Layout;
using vondrel::ResultKind;

// Base names without folder or extension, which benchSystemPath adds. The layout test runs through
// all four; the JSON and function-shape tests reuse single ones.
const char* const kBenchSystems[] = {"mamdani-small", "mamdani-large", "sugeno-small", "sugeno-large"};

std::string benchSystemPath(const std::string& name) { return std::string(VONDREL_BENCH_SYSTEMS_DIR) + "/" + name + ".json"; }

// Bit-for-bit equality of two float sequences (NaNs of the same payload are equal).
::testing::AssertionResult sameBits(const std::vector<float>& a, const float* b, size_t n) {
  // The length is settled before the loop, because b is a bare pointer and n is the one statement
  // of how far it may be read.
  if (a.size() != n) return ::testing::AssertionFailure() << a.size() << " values, expected " << n;
  for (size_t i = 0; i < n; ++i) {
    // Comparing the bytes is stricter than == for zeros, since 0.0 and -0.0 differ here, and
    // looser for NaNs, since a NaN equals another one with the same bits.
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
      return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " != " << b[i];
  }
  // Two empty sequences end here as equal, since n is 0 and the loop does not run.
  return ::testing::AssertionSuccess();
}

// The gateway's six results for the rows (row-major), with the same options.
vondrel::testing::GatewayEvaluation gatewayResults(const vondrel::SystemDescription& system, const std::vector<float>& rowMajor,
                                         size_t rows, const vondrel::EvaluateOptions& options) {
  // The column count is taken from the description, so rowMajor must hold rows *
  // system.input.size() values.
  const vondrel::runtime::ValuePtr inputs = vondrel::testing::inputsValue(rowMajor, rows, system.input.size());
  vondrel::testing::GatewayOptions gatewayOptions;
  gatewayOptions.numSamples = options.numSamples;
  gatewayOptions.diagnostics = options.diagnostics;
  // Asks for the full set of results, because expectSameAsGateway indexes g.results by every
  // result kind.
  gatewayOptions.resultCount = vondrel::testing::kMaxResults;
  return vondrel::testing::evaluateSystem(vondrel::api::defaultPlugin(), inputs, vondrel::testing::systemValue(system),
                                       gatewayOptions);
}

// The loop number k serves both as a ResultKind and as a position in the gateway's results, so the
// two orders have to agree. The evaluation must have been made with ResultSet::all(), since each
// kind is read here.
void expectSameAsGateway(const vondrel::Evaluation& e, const vondrel::testing::GatewayEvaluation& g) {
  for (size_t k = 0; k < vondrel::kResultKinds; ++k) {
    SCOPED_TRACE(vondrel::kResultNames[k]);
    const vondrel::Matrix& m = e.result(static_cast<ResultKind>(k));
    EXPECT_EQ(m.rows, g.results[k]->rows());
    EXPECT_EQ(m.cols, g.results[k]->cols());
    // The values are compared in storage order, so a result with the right numbers but transposed
    // in memory would fail even when its extents match, as in a square matrix.
    EXPECT_TRUE(sameBits(m.values, g.results[k]->as<float>(), g.results[k]->numel()));
  }
  // A fatal check, because the loop below indexes the evaluation's warnings by the gateway's
  // count. It returns from this helper alone; the calling test goes on.
  ASSERT_EQ(e.warnings().size(), g.warnings.size());
  for (size_t i = 0; i < g.warnings.size(); ++i) {
    EXPECT_EQ(e.warnings()[i].identifier, g.warnings[i].identifier);
    EXPECT_EQ(e.warnings()[i].message, g.warnings[i].message);
    EXPECT_EQ(e.warnings()[i].row, g.warnings[i].row);
  }
}

TEST(System, GivesTheGatewaysBitsOnTheBenchmarkSystemsInBothLayouts) {
  for (const char* name : kBenchSystems) {
    SCOPED_TRACE(name);
    const vondrel::System system = vondrel::System::fromFile(benchSystemPath(name));
    const size_t rows = 300;
    const size_t cols = system.numInputs();
    const std::vector<float> rowMajor = vondrel::bench::inputRows(vondrel::bench::inputRanges(system.description()), rows);
    std::vector<float> columnMajor(rowMajor.size());
    // Moves element (i, j) from i * cols + j to i + j * rows. With 300 rows and 2 columns, the
    // second input of the first row goes from index 1 to index 300, and the first input of the
    // second row from index 2 to index 1.
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < cols; ++j) columnMajor[i + j * rows] = rowMajor[i * cols + j];

    vondrel::EvaluateOptions options;
    options.intermediates = vondrel::ResultSet::all();
    // One expectation serves both layouts. Reading a batch in the wrong layout would mix up the
    // inputs and show as differing bits in one of the two checks below.
    const auto expected = gatewayResults(system.description(), rowMajor, rows, options);
    expectSameAsGateway(system.evaluate(rowMajor, rows, cols, Layout::rowMajor, options), expected);
    expectSameAsGateway(system.evaluate(columnMajor, rows, cols, Layout::columnMajor, options), expected);

    // One row: the last row of the batch gives the batch's intermediate results.
    const std::vector<float> last(rowMajor.end() - static_cast<ptrdiff_t>(cols), rowMajor.end());
    // The intermediate results of a batch describe its last row, so evaluating that row alone must
    // reproduce them.
    const vondrel::Evaluation one = system.evaluate(last, options);
    // Starts at 1 because kind 0 is the crisp outputs, which have a row for each input row in the
    // batch and so cannot match a single row's result as a whole.
    for (size_t k = 1; k < vondrel::kResultKinds; ++k) {
      EXPECT_TRUE(sameBits(one.result(static_cast<ResultKind>(k)).values, expected.results[k]->as<float>(),
                           expected.results[k]->numel()));
    }
    // The gateway's crisp outputs are stored column by column, so output o of the last row lies at
    // (rows - 1) + o * rows: index 299 for the first output, 599 for a second one.
    for (size_t o = 0; o < system.numOutputs(); ++o)
      EXPECT_TRUE(sameBits({one.crispOutputs()(0, static_cast<int32_t>(o))},
                           expected.results[0]->as<float>() + (rows - 1) + o * rows, 1));
  }
}

TEST(System, ReturnsOnlyTheResultsAskedForByName) {
  const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json");
  vondrel::EvaluateOptions options;
  // Two of the intermediate kinds are asked for. The crisp outputs are not named here and are
  // still returned, as the checks below show.
  options.intermediates = ResultKind::ruleFiringStrengths | ResultKind::fuzzifiedInputs;
  const vondrel::Evaluation e = system.evaluate(std::vector<float>{3.0f, 8.0f}, options);
  EXPECT_EQ(e.crispOutputs().rows, 1);
  EXPECT_EQ(e.crispOutputs().cols, 1);
  // The tipper has four rules, two inputs and one output: firing strengths come as rules by
  // outputs (4x1), fuzzified inputs as rules by inputs (4x2).
  EXPECT_EQ(e.result("ruleFiringStrengths").rows, 4);
  EXPECT_EQ(e.result("ruleFiringStrengths").cols, 1);
  EXPECT_EQ(e.result(ResultKind::fuzzifiedInputs).rows, 4);
  EXPECT_EQ(e.result(ResultKind::fuzzifiedInputs).cols, 2);
  EXPECT_FALSE(e.has(ResultKind::ruleOutputs));
  // The first name is a kind that was not asked for, the second is not the name of a result. Both
  // fail with the same identifier, so a caller cannot tell the two apart by it.
  for (const char* name : {"ruleOutputs", "crisp"}) {
    try {
      (void)e.result(name);
      ADD_FAILURE() << name;
    } catch (const vondrel::Error& error) {
      EXPECT_EQ(error.identifier(), "vondrel:api:noSuchResult");
    }
  }
}

TEST(System, WarningsComeInOrderAndAnErrorReturnsNothingButTheWarningsBeforeIt) {
  const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json");
  // Rows 1 and 3 are out of range; a rule fires in every row.
  const std::vector<float> rows = {11.0f, 5.0f, 3.0f, 8.0f, 5.0f, -1.0f};
  // No options are passed, so this also pins the default: an input out of range warns and the
  // evaluation goes on.
  const vondrel::Evaluation warned = system.evaluate(rows, 3, 2, Layout::rowMajor);
  ASSERT_EQ(warned.warnings().size(), 2u);
  EXPECT_EQ(warned.warnings()[0].identifier, "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  EXPECT_NE(warned.warnings()[0].message.find("input 1 (\"service\") is 11"), std::string::npos) << warned.warnings()[0].message;
  EXPECT_NE(warned.warnings()[1].message.find("input 2 (\"food\") is -1"), std::string::npos) << warned.warnings()[1].message;
  // Rows are counted from 0 in the row field, while the messages count inputs from 1: the -1 in
  // the third row is reported as row 2, input 2.
  EXPECT_EQ(warned.warnings()[0].row, 0);
  EXPECT_EQ(warned.warnings()[1].row, 2);

  vondrel::EvaluateOptions options;
  // The same rows now fail at the first one, whose 11 is beyond 10. The error carries the words
  // and row that the warning had, and the third row's -1 is not what gets reported.
  options.diagnostics.outOfRange = DiagnosticMode::error;
  try {
    (void)system.evaluate(rows, 3, 2, Layout::rowMajor, options);
    // FAIL returns from the test, so the check with all diagnostics off would not run after it.
    // ADD_FAILURE, used inside loops elsewhere, records the failure and lets the remaining cases
    // run.
    FAIL() << "no error";
  } catch (const vondrel::Error& error) {
    EXPECT_EQ(error.identifier(), "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
    EXPECT_NE(error.message().find("input 1 (\"service\") is 11"), std::string::npos) << error.message();
    EXPECT_EQ(error.row(), 0);
  }
  // The three modes are, in order, out of range, no rule fired and empty output. With all of them
  // off the two rows that warned above are evaluated silently.
  options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  EXPECT_TRUE(system.evaluate(rows, 3, 2, Layout::rowMajor, options).warnings().empty());
}

// The core's diagnostics number the variables; the library adds the names the file gives them,
// keeping the core's words, in warnings and errors alike.
TEST(System, RunTimeMessagesNameTheVariablesTheyNumber) {
  // Each entry covers a different path: a plain name, an empty one that must add nothing, and one
  // with a tab that must come out escaped. There are two outputs, so that output 2 can be told
  // from output 1.
  const vondrel::api::GivenNames names{{"service", "", "we\tird"}, {"tip", "speed"}};
  struct Case {
    const char* identifier;
    const char* message;
    const char* named;
  };
  // Numbers in the messages count from 1, so "input 1" takes names.inputs[0]. "input 12" checks
  // that the whole number is read: with three names it has none and must not become input 1
  // followed by a 2. The last case has the same opening words under an identifier that is not a
  // diagnostic, and its text must stay as it is.
  const Case cases[] = {
      {"vondrel:diagnostic:diagVondrel_OutOfRangeInput", "input 1 is 11, outside its range [0 10]",
       "input 1 (\"service\") is 11, outside its range [0 10]"},
      {"vondrel:diagnostic:diagVondrel_OutOfRangeInput", "input 2 is 11, outside its range [0 10]",
       "input 2 is 11, outside its range [0 10]"},  // an unnamed input
      {"vondrel:diagnostic:diagVondrel_OutOfRangeInput", "input 3 is 1, outside its range [2 3]",
       "input 3 (\"we\\tird\") is 1, outside its range [2 3]"},
      {"vondrel:diagnostic:diagVondrel_OutOfRangeInput", "input 12 is 1, outside its range [2 3]",
       "input 12 is 1, outside its range [2 3]"},
      {"vondrel:diagnostic:warnVondrel_NoRuleFired", "no rule fired for output 2; the output is the midpoint of its range, 5",
       "no rule fired for output 2 (\"speed\"); the output is the midpoint of its range, 5"},
      {"vondrel:diagnostic:errVondrel_ZeroMembershipValue", "the aggregated fuzzy set of output 1 is empty; centroid has no value",
       "the aggregated fuzzy set of output 1 (\"tip\") is empty; centroid has no value"},
      {"vondrel:host:functionFailed", "input 1 is bad", "input 1 is bad"},
  };
  for (const Case& c : cases) EXPECT_EQ(vondrel::api::namedMessage(c.identifier, c.message, &names), c.named);

  const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/sugeno.json");
  vondrel::EvaluateOptions options;
  // Just this mode is raised to an error. Out of range keeps warning, so the second row first
  // gives a warning for its distance of 1e9 and then the error.
  options.diagnostics.noRuleFired = DiagnosticMode::error;
  try {
    // Far beyond its range the distance is neither near nor far: no rule fires.
    (void)system.evaluate(std::vector<float>{5.0f, 2.0f, 1e9f, 2.0f}, 2, 2, Layout::rowMajor, options);
    FAIL() << "no error";
  } catch (const vondrel::Error& error) {
    EXPECT_EQ(error.message(), "no rule fired for output 1 (\"brake\")");
    // The warning raised before the failure travels with the error, since no Evaluation is
    // returned to hold it. The first row, with inputs 5 and 2, adds none.
    ASSERT_EQ(error.warnings().size(), 1u);
    EXPECT_EQ(error.warnings()[0].message,
              "input 1 (\"distance\") is 1e+09, outside its range [0 10]; evaluating at 1e+09");
  }
}

TEST(System, RefusesUnsoundSystemsWithEveryProblemAndUnreadableOnesWithTheLoadersError) {
  try {
    (void)vondrel::System::fromFile(std::string(VONDREL_TEST_DATA_DIR) + "/problems.json");
    FAIL() << "no error";
  } catch (const vondrel::SystemError& error) {
    // At least three problems shows that checking does not stop at the first one. The check is
    // fatal because problems()[0] is read next.
    ASSERT_GE(error.problems().size(), 3u);
    EXPECT_EQ(error.identifier(), error.problems()[0].identifier);
    // The error's own message has to contain the words of each problem, so a program that prints
    // just the message loses none of them.
    for (const vondrel::Problem& p : error.problems()) EXPECT_NE(error.message().find(p.message), std::string::npos);
  }
  struct Case {
    std::string text;
    const char* identifier;
  };
  // The first text breaks off inside the object and cannot be parsed. The second is valid JSON
  // whose last field is not known; although its variable and rule lists are empty, the unknown
  // field is what gets reported.
  const Case cases[] = {
      {"{", "vondrel:file:parse"},
      {R"({"type": "mamdani", "input": [], "output": [], "rule": [], "colour": 1})", "vondrel:file:unknownField"},
  };
  for (const Case& c : cases) {
    try {
      (void)vondrel::System::fromJson(c.text);
      ADD_FAILURE() << c.text;
    } catch (const vondrel::Error& error) {
      EXPECT_EQ(error.identifier(), c.identifier) << error.message();
    }
  }
}

// An FLL file is converted on the way in, with the conversion's notes for those who ask for them;
// the host's own membership functions need no registration.
TEST(System, ReadsFllAndFclFilesWithTheirNotes) {
  std::vector<std::string> notes;
  const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_TEST_DATA_DIR) + "/dimmer.fll", notes);
  // Fatal, since notes[1] is read below. The notes reach the caller through the vector passed in,
  // separately from the system's warnings.
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1], "output \"power\" (line 16): fuzzylite gives nan when no rule fires; vondrel gives the middle "
                      "of the range, 0.5, and reports that no rule fired");
  EXPECT_EQ(system.inputTermNames(0), (std::vector<std::string>{"dark", "medium", "bright"}));
  // The term's type keeps its own name in the description. It still does not count as a host
  // function in usesHostFunctions, which is why no registration is needed before evaluating.
  EXPECT_EQ(system.description().input[0].mf[1].type, "cosinemf");
  EXPECT_FALSE(system.usesHostFunctions());
  const std::vector<float> row = {0.5f};
  // 0.5 is the peak of "medium", where the degree is exactly 1, so plain equality is a fair test
  // here.
  EXPECT_EQ(system.membership("ambient", "medium", row).values[0], 1.0f);
  EXPECT_GT(system.evaluate(row).crispOutputs().values[0], 0.0f);
  try {
    (void)vondrel::System::fromFile(std::string(VONDREL_TEST_DATA_DIR) + "/tipper.json.fcl");
    ADD_FAILURE() << "no error";
  } catch (const vondrel::Error& error) {
    EXPECT_EQ(error.identifier(), "vondrel:file:notFound");
  }
}

// A Sugeno output term typed like a Mamdani one is evaluated as a linear level: the system says so
// when it is made, with the level written out; constant and linear terms raise nothing.
TEST(System, WarnsOfASugenoTermThatIsNeitherConstantNorLinear) {
  // The output term "half" is typed trimf and has three parameters, which is what a linear level
  // needs with two inputs: a coefficient for each input and a constant.
  const std::string text = R"({"type": "sugeno",
    "input": [{"name": "load", "range": [0, 10], "mf": [{"name": "any", "type": "trimf", "params": [-10, 0, 10]}]},
              {"name": "speed", "range": [0, 10], "mf": [{"name": "any", "type": "trimf", "params": [-10, 0, 10]}]}],
    "output": [{"name": "power", "range": [0, 100], "mf": [{"name": "low", "type": "constant", "params": [10]},
                                                          {"name": "half", "type": "trimf", "params": [40, 50, 60]}]}],
    "rule": ["if load is any then power is half", "if speed is any then power is low"]})";
  const vondrel::System system = vondrel::System::fromJson(text);
  ASSERT_EQ(system.warnings().size(), 1u);
  EXPECT_EQ(system.warnings()[0].identifier, "vondrel:lint:type");
  // Parameters are paired with the inputs in their order and the last one stands alone. With load
  // 2 and speed 1 the level is 40*2 + 50*1 + 60 = 190, and not a triangle from 40 to 60.
  EXPECT_EQ(system.warnings()[0].message,
            "output \"power\", term \"half\": type \"trimf\" is not a Sugeno output type (\"constant\" or \"linear\"); "
            "it is evaluated as a linear level: 40*load + 50*speed + 60");
  // A warning raised while the system is made belongs to no input row, which -1 marks; rows of an
  // evaluation start at 0.
  EXPECT_EQ(system.warnings()[0].row, -1);
  // The two example systems are the counterpart: a Sugeno system with accepted output types and a
  // Mamdani one, where the lint has nothing to say.
  EXPECT_TRUE(vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/sugeno.json").warnings().empty());
  EXPECT_TRUE(vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json").warnings().empty());
}

// A rule text with parentheses stands for the rules of its and-groups. Checked against the engine:
// the split system gives, bit for bit, the crisp outputs and warnings of a system in which one
// rule fires with the maximum of the groups' degrees (each group's degree that of its own
// and-rule) times the weight; that rule reads the maximum through an input of its own whose term
// is the identity on [0, 1] (trimf [0 1 2]).
TEST(System, ANestedRuleGivesTheBitsOfOneRuleFiringWithTheMaximumOfItsGroups) {
  // Builds the systems to compare from one text, so that they differ in nothing but the rules and,
  // with withG, a fourth input. Its term "id" is a triangle rising from 0 at 0 to 1 at 1, so a
  // degree of 0.3 put into g comes back as 0.3.
  const auto systemText = [](const std::string& implication, const std::string& defuzz, const std::string& rules,
                             bool withG) {
    return R"({"type": "mamdani", "impMethod": ")" + implication + R"(", "defuzzMethod": ")" + defuzz + R"(",
      "input": [
        {"name": "a", "range": [0, 10], "mf": [{"name": "lo", "type": "trimf", "params": [0, 0, 5]},
          {"name": "mid", "type": "gaussmf", "params": [2, 5]}, {"name": "hi", "type": "trapmf", "params": [5, 8, 10, 10]}]},
        {"name": "b", "range": [0, 10], "mf": [{"name": "lo", "type": "zmf", "params": [1, 6]},
          {"name": "mid", "type": "gbellmf", "params": [2, 3, 5]}, {"name": "hi", "type": "sigmf", "params": [1.5, 6]}]},
        {"name": "c", "range": [0, 10], "mf": [{"name": "lo", "type": "trimf", "params": [0, 0, 6]},
          {"name": "mid", "type": "pimf", "params": [2, 4, 6, 8]}, {"name": "hi", "type": "smf", "params": [4, 9]}]})" +
           std::string(withG ? R"(, {"name": "g", "range": [0, 1], "mf": [{"name": "id", "type": "trimf", "params": [0, 1, 2]}]})" : "") +
           R"(],
      "output": [{"name": "z", "range": [0, 10], "mf": [{"name": "small", "type": "trimf", "params": [0, 0, 5]},
          {"name": "some", "type": "gaussmf", "params": [1.5, 5]}, {"name": "big", "type": "trimf", "params": [5, 10, 10]}]}],
      "rule": [)" + rules + "]}";
  };
  // These rules follow the one under test in both compared systems, so its result has to combine
  // with others. The text starts with a comma because it is appended straight after a rule.
  const std::string others = R"(, "if a is mid and b is mid then z is some", "if c is hi then z is big with 0.5")";
  struct Case {
    const char* condition;
    const char* conclusion;
    const char* defuzz;
  };
  // The conditions differ in how they split. "(a is lo or a is hi) and b is mid" becomes two
  // and-groups, one for each term of a; the last one becomes four, each of the two left terms with
  // each of the two right ones. Negated terms and a negated conclusion are covered as well.
  const Case cases[] = {
      {"(a is lo and b is hi) or c is mid", "z is small", "centroid"},
      {"(a is lo and b is not hi) or (a is hi and c is lo)", "z is not big", "bisector"},
      {"(a is lo or a is hi) and b is mid", "z is some", "centroid"},
      {"(a is lo or b is lo) and (c is hi or c is mid)", "z is big", "lom"},
  };
  // The fixed seed makes the sequence repeat from run to run. Values from -1 to 11 reach past both
  // ends of the ranges [0, 10], so some rows also raise out-of-range warnings to compare.
  std::mt19937 random(11);
  std::uniform_real_distribution<float> value(-1.0f, 11.0f);
  std::vector<float> rows;  // row-major, three inputs
  // The first 27 rows are the full grid of 0, 5 and 10 over three inputs: r is read as a number in
  // base 3, with a as its lowest digit. Row 14 gives digits 2, 1, 1 and so the inputs 10, 5, 5.
  // The remaining 173 rows are random.
  for (int r = 0; r < 200; ++r)
    for (int k = 0; k < 3; ++k) rows.push_back(r < 27 ? static_cast<float>((r / (k == 0 ? 1 : k == 1 ? 3 : 9)) % 3) * 5.0f : value(random));
  const size_t n = rows.size() / 3;
  for (const Case& c : cases)
    for (const std::string implication : {"min", "prod"})
      for (const std::string weight : {"", " with 0.25", " with 0"}) {
        // The trace names the condition, implication and weight; an empty weight text stands for a
        // rule without "with".
        SCOPED_TRACE(std::string(c.condition) + ", " + implication + weight);
        const std::string rule = "\"if " + std::string(c.condition) + " then " + c.conclusion + weight + "\"";
        // The system under test: the nested condition is written as one rule text and split by the
        // loader, followed by the shared rules.
        const vondrel::System split = vondrel::System::fromJson(systemText(implication, c.defuzz, rule + others, false));
        // This system has the groups' rules and nothing else; with the shared rules added, their
        // strengths would enter the maximum. It has no weight, since that belongs to the single
        // rule reading the maximum. Its conclusion does not matter, as just the strengths are
        // read.
        const vondrel::System groups =
            vondrel::System::fromJson(systemText(implication, c.defuzz, "\"if " + std::string(c.condition) + " then z is small\"", false));
        // Makes sure that the condition really became several rules. With a single one the maximum
        // would be that rule's own strength and the comparison would show little.
        ASSERT_GT(groups.numRules(), 1u);
        // The reference system: one rule fires with whatever degree is put into g and carries the
        // same conclusion and weight as the split rule.
        const vondrel::System one = vondrel::System::fromJson(systemText(
            implication, c.defuzz, "\"if g is id then " + std::string(c.conclusion) + weight + "\"" + others, true));
        std::vector<float> withMaximum;
        vondrel::EvaluateOptions strengths;
        strengths.intermediates = ResultKind::ruleFiringStrengths;
        // These evaluations serve to obtain strengths; the warnings to be compared come from the
        // two batch evaluations below.
        strengths.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
        // Rows go one at a time because a batch returns the firing strengths of its last row
        // alone.
        for (size_t r = 0; r < n; ++r) {
          const std::vector<float> row(rows.begin() + static_cast<ptrdiff_t>(3 * r), rows.begin() + static_cast<ptrdiff_t>(3 * r + 3));
          const vondrel::Evaluation e = groups.evaluate(row, strengths);
          // A reference into e, so it must not be used beyond this iteration. With one output
          // there is one strength for each group.
          const vondrel::Matrix& g = e.result(ResultKind::ruleFiringStrengths);
          withMaximum.insert(withMaximum.end(), row.begin(), row.end());
          // Appended after a, b and c, in the order in which the reference system declares its
          // inputs. For group strengths 0.2 and 0.7 the row ends in 0.7.
          withMaximum.push_back(*std::max_element(g.values.begin(), g.values.end()));
        }
        // Both batches use the default options, so warnings are on. The maximum of degrees stays
        // within [0, 1], the range of g, so the extra input adds no out-of-range warning and the
        // counts can match.
        const vondrel::Evaluation expected = one.evaluate(withMaximum, n, 4, Layout::rowMajor);
        const vondrel::Evaluation actual = split.evaluate(rows, n, 3, Layout::rowMajor);
        // The systems have a single output, so the crisp values are exactly n numbers, one for
        // each row.
        EXPECT_TRUE(sameBits(actual.crispOutputs().values, expected.crispOutputs().values.data(), n));
        ASSERT_EQ(actual.warningCount(), expected.warningCount());
        for (size_t w = 0; w < actual.warningCount(); ++w) {
          EXPECT_EQ(actual.warnings()[w].identifier, expected.warnings()[w].identifier);
          EXPECT_EQ(actual.warnings()[w].row, expected.warnings()[w].row);
        }
      }
}

// An output range that would give NaN or infinite outputs is refused with its place: a bound
// that is not finite or a sum lo + hi beyond single precision (the middle that a row in which no
// rule fired takes), and for a Mamdani output a width beyond it, whatever the sample count, by
// the loader, the check and the core entry alike; sample points beyond it by the evaluation at
// its sample count and by the check at the default. Any other range keeps its bits: a row that
// fires no rule gives exactly (lo + hi) / 2, every other row a finite number.
TEST(System, OutputRangesBeyondSinglePrecisionAreRefusedAtTheirPlace) {
  const vondrel::SystemDescription tipper =
      vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json").description();
  const vondrel::SystemDescription sugeno =
      vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/sugeno.json").description();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // "always" means refused when the system is made, when it is checked and by the core entry.
  // "atTheSampleCount" means that the system can be made but an evaluation with numSamples fails.
  // "no" cases must evaluate.
  enum Refused { no, always, atTheSampleCount };
  struct Case {
    bool mamdani;
    float lo, hi;
    double numSamples;
    Refused refused;
    const char* words;  // of the refusal
  };
  // The largest single is about 3.40282e38. The sum 1.7e38 + 1.71e38 = 3.41e38 is beyond it, while
  // 1.7e38 twice gives 3.4e38 and fits. The sampling cases agree with a sample index multiplied by
  // the width: at 101 points the index reaches 100, so 3e37 gives 3e39 and is refused, while 3e36
  // gives 3e38 and passes. A Sugeno range may be 6e38 wide, because its middle is still 0.
  const Case cases[] = {
      {true, -3e38f, 3e38f, 101, always, "the range [-3e+38 3e+38] is wider than single precision holds"},
      {true, 0.0f, kInf, 101, always, "has a bound that is not a finite number; a Mamdani output's range is sampled"},
      {true, 1.7e38f, 1.71e38f, 101, always,
       "the range [1.7e+38 1.71e+38] has bounds whose sum overflows single precision (the largest single is "
       "3.40282e+38): a row in which no rule fires takes the middle (lo + hi) / 2 of the range, which would be Inf"},
      {true, -1.71e38f, -1.7e38f, 101, always, "has bounds whose sum overflows single precision"},
      {true, 2e38f, 3e38f, 2, always, "has bounds whose sum overflows single precision"},
      {true, 3e38f, 3.4e38f, 101, always, "has bounds whose sum overflows single precision"},
      {true, 0.0f, 3e38f, 101, atTheSampleCount,
       "the range [0 3e+38] sampled at 101 points overflows single precision: sample 101 lies at"},
      {true, 0.0f, 3e37f, 101, atTheSampleCount, "sampled at 101 points overflows"},
      {true, 0.0f, 3e38f, 2, no, nullptr},  // two points: the bounds themselves
      {true, 0.0f, 3e36f, 101, no, nullptr},
      {true, -1e36f, 1e36f, 101, no, nullptr},
      {true, 1.7e38f, 1.7e38f, 2, no, nullptr},  // the sum 3.4e38 is a single
      {false, -3e38f, 3e38f, 101, no, nullptr},  // a Sugeno range is never sampled: only its middle counts
      {false, 1.7e38f, 1.7e38f, 101, no, nullptr},
      {false, 2e38f, 3e38f, 101, always,
       "the range [2e+38 3e+38] has bounds whose sum overflows single precision"},
      {false, -3e38f, -2e38f, 101, always, "which would be -Inf; narrow the range or move it toward 0"},
      {false, -kInf, 0.0f, 101, always,
       "the range [-Inf 0] has a bound that is not a finite number; a row in which no rule fires takes the middle"},
  };
  // Rows that fire rules, then one far outside every input's functions, which fires none.
  const std::vector<float> rows = {0.0f, 0.0f, 5.0f, 5.0f, 10.0f, 10.0f, 2.0f, 4.0f, 1e6f, 1e6f};
  // Must equal the number of rows above: ten values for two inputs, which both example systems
  // have.
  constexpr size_t kRows = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mamdani ? "mamdani " : "sugeno ") + std::to_string(c.lo) + " " +
                 std::to_string(c.hi) + " at " + std::to_string(c.numSamples));
    // Each case starts from an unchanged copy, so the range of one case does not carry over into
    // the next.
    vondrel::SystemDescription d = c.mamdani ? tipper : sugeno;
    d.output[0].range[0] = c.lo;
    d.output[0].range[1] = c.hi;
    // Shared by the three ways of refusing, which must agree on the identifier, the place and the
    // words. It reads c.words, which is null for cases that are not refused, so it may be called
    // for refused cases alone.
    const auto expectRefusal = [&](const vondrel::Error& e) {
      EXPECT_EQ(e.identifier(), "vondrel:system:rangeOverflow");
      EXPECT_TRUE(e.message().starts_with("output 1: the range [")) << e.message();
      EXPECT_NE(e.message().find(c.words), std::string::npos) << e.message();
    };
    vondrel::EvaluateOptions options;
    // The sample count is an option of the evaluation and not part of the system, which is why a
    // range can be accepted when the system is made and refused later.
    options.numSamples = c.numSamples;
    options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
    if (c.refused == always) {
      try {
        (void)vondrel::System(d);
        ADD_FAILURE() << "loaded";
      } catch (const vondrel::SystemError& e) {
        expectRefusal(e);
      }
      // The core entry refuses it too, given a system prepared without the loader's checks.
      try {
        (void)vondrel::api::evaluate(*vondrel::api::prepareUnchecked(d), rows, kRows, 2, Layout::rowMajor, options);
        ADD_FAILURE() << "evaluated";
      } catch (const vondrel::Error& e) {
        expectRefusal(e);
      }
    } else {
      // Made outside the try block: being refused at this point is wrong for both remaining kinds
      // of case, and the exception then fails the test without being taken for the evaluation's
      // refusal.
      const vondrel::System system(d);
      try {
        const vondrel::Evaluation e = system.evaluate(rows, kRows, 2, Layout::rowMajor, options);
        // Reached when the evaluation returned, which a case marked atTheSampleCount must not do.
        EXPECT_EQ(c.refused, no);
        const std::vector<float>& y = e.crispOutputs().values;
        // Leaves out the last row, which fires no rule and is checked exactly below.
        for (size_t r = 0; r + 1 < kRows; ++r) EXPECT_TRUE(std::isfinite(y[r])) << y[r];
        // Compares the bits with the same single-precision expression. For [0 3e38] at two points
        // that is 1.5e38; for the Sugeno range from -3e38 to 3e38 it is +0, and a -0 would fail.
        EXPECT_EQ(std::bit_cast<uint32_t>(y[kRows - 1]), std::bit_cast<uint32_t>((c.lo + c.hi) / 2.0f));
      } catch (const vondrel::Error& e) {
        // Fatal, so that a case marked "no" that throws ends here, before expectRefusal would
        // search for its null words.
        ASSERT_EQ(c.refused, atTheSampleCount) << e.message();
        expectRefusal(e);
      }
    }
    // The check takes no sample count and samples at the default, so cases with another count are
    // left out unless they are refused at any count. [0 3e38] passes at two points but would be
    // reported at 101; [2e38 3e38] is refused either way.
    if (c.numSamples == vondrel::kDefaultNumSamples || c.refused == always) {
      const vondrel::CheckReport report = vondrel::check(d);
      // Exactly one problem is expected: a range that is refused must not be reported a second
      // time under another rule.
      ASSERT_EQ(report.problems.size(), c.refused == no ? 0u : 1u);
      if (c.refused != no) {
        EXPECT_EQ(report.problems[0].identifier, "vondrel:system:rangeOverflow");
        // The location is also available as a field of its own, counted from 1, so that it need
        // not be read out of the message.
        EXPECT_EQ(report.problems[0].location, "output 1");
        EXPECT_NE(report.problems[0].message.find(c.words), std::string::npos) << report.problems[0].message;
      }
    }
  }
}

TEST(System, RefusesInputsOfTheWrongShape) {
  const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json");
  const std::vector<float> values(6, 1.0f);
  struct Case {
    size_t rows, cols;
    const char* identifier;
  };
  // There are six values. 2x2 needs four and 4x2 needs eight, so with the right column count the
  // size is wrong; 6x1 and 2x3 match six exactly, so there the column count is what gets refused.
  const Case cases[] = {{2, 2, "vondrel:api:badInputs"},
                        {6, 1, "vondrel:file:columnCount"},
                        {2, 3, "vondrel:file:columnCount"},  // an extra column would shift nothing, but is not meant
                        {4, 2, "vondrel:api:badInputs"}};
  for (const Case& c : cases) {
    try {
      (void)system.evaluate(values, c.rows, c.cols, Layout::columnMajor);
      ADD_FAILURE() << c.rows << "x" << c.cols;
    } catch (const vondrel::Error& error) {
      EXPECT_EQ(error.identifier(), c.identifier) << error.message();
    }
  }
  try {
    (void)system.evaluate(values, 2, 3, Layout::rowMajor);
  } catch (const vondrel::Error& error) {
    EXPECT_EQ(error.message(), "inputs: row 1 has 3 columns, the system has 2 inputs: service, food "
                               "(give one column per input, in the inputs' order)");
  }
  // No rows give an empty result with one column per output.
  const vondrel::Evaluation none = system.evaluate({}, 0, 2, Layout::rowMajor);
  // The shape comes from the system even when there is no data: zero rows, and still a column for
  // the one output.
  EXPECT_EQ(none.crispOutputs().rows, 0);
  EXPECT_EQ(none.crispOutputs().cols, 1);
}

TEST(System, ItsJsonTextReadsBackToTheSameSystem) {
  vondrel::SystemDescription d = vondrel::System::fromFile(benchSystemPath("sugeno-small")).description();
  // A quote and a backslash have to be escaped in JSON, and the last letter is not ASCII; each
  // would be damaged by writing the name out naively.
  d.name = "quotes \" and \\ and é";
  // The largest single below 0.25, with all its significand bits set. Text with too few digits
  // would read back as 0.25, which the bit comparison below would catch.
  d.input[0].mf[0].params[0] = 0x1.fffffep-3f;
  // JSON has no number for NaN, so the text must carry this weight in some other form that the
  // reader turns back into NaN.
  d.rule[0].weight = std::numeric_limits<float>::quiet_NaN();
  const vondrel::System system(d);
  const vondrel::System back = vondrel::System::fromJson(system.toJson());
  // Comparing the texts covers the whole description at once and, unlike comparing the fields, is
  // not upset by the NaN weight, which is unequal to itself.
  EXPECT_EQ(back.toJson(), system.toJson());
  EXPECT_EQ(back.description().name, d.name);
  EXPECT_TRUE(sameBits(back.description().input[0].mf[0].params, d.input[0].mf[0].params.data(),
                       d.input[0].mf[0].params.size()));
  EXPECT_TRUE(std::isnan(back.description().rule[0].weight));
}

TEST(System, CannotBeChangedOnceMade) {
  // Checked at compile time on a System that is not const itself: description() has to give a
  // reference to const there too, so its fields cannot be assigned through it.
  static_assert(std::is_const_v<std::remove_reference_t<decltype(std::declval<vondrel::System&>().description())>>);
  vondrel::SystemDescription d = vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json").description();
  const vondrel::System system(d);
  const std::vector<float> row = {3.0f, 8.0f};
  // Taken before anything is changed; the same row is evaluated again at the end and must give an
  // equal value.
  const float before = system.evaluate(row).crispOutputs()(0, 0);
  // The description it was made from is copied: changing it changes nothing, nor does a copy.
  d.output[0].range[1] = 100.0f;
  d.rule.pop_back();
  // The copy is then assigned a different system. Whatever the two may share, the assignment must
  // replace what the copy refers to and leave the original's contents as they are.
  vondrel::System copy = system;
  copy = vondrel::System(d);
  EXPECT_EQ(system.evaluate(row).crispOutputs()(0, 0), before);
  // The values from the file, 30 and four rules, whereas d by now has an upper bound of 100 and
  // three rules.
  EXPECT_EQ(system.outputRange(0)[1], 30.0f);
  EXPECT_EQ(system.numRules(), 4u);
}

TEST(System, NamesItsVariablesAndTerms) {
  const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json");
  EXPECT_EQ(system.inputNames(), (std::vector<std::string>{"service", "food"}));
  EXPECT_EQ(system.outputNames(), (std::vector<std::string>{"tip"}));
  EXPECT_EQ(system.inputTermNames(1), (std::vector<std::string>{"rancid", "delicious"}));
  EXPECT_EQ(system.outputRange(0), (std::array<float, 2>{0.0f, 30.0f}));
  EXPECT_FALSE(system.usesHostFunctions());
  // The tipper has two inputs, numbered 0 and 1 here, so 2 is the first index past the end.
  try {
    (void)system.inputTermNames(2);
    FAIL();
  } catch (const vondrel::Error& error) {
    EXPECT_EQ(error.identifier(), "vondrel:api:noSuchVariable");
  }
  vondrel::SystemDescription d = system.description();
  // Unnamed variables and terms get names from their position, counted from 1: input 0 becomes
  // "input1" and its term 1 becomes "mf2".
  d.input[0].name.clear();
  d.input[0].mf[1].name.clear();
  d.input[0].mf[1].type = "mybell";
  // An unknown membership type does not stop the system from being made, and no function called
  // mybell has to be registered for that. It is taken to be a host function, as usesHostFunctions
  // reports below.
  const vondrel::System unnamed(d);
  EXPECT_EQ(unnamed.inputNames()[0], "input1");
  EXPECT_EQ(unnamed.inputTermNames(0)[1], "mf2");
  EXPECT_TRUE(unnamed.usesHostFunctions());
}

}  // namespace

// Named columns are matched with the inputs in any order; warnings come grouped by identifier
// with the rows they came from.
TEST(System, MatchesNamedColumnsAndGroupsWarnings) {
  const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json");
  // The service values 11 and 12 are beyond [0 10], so the first two rows warn, and the third does
  // not.
  const std::vector<float> byInputs = {11, 2, 12, 4, 5, 6};      // service, food; row-major
  const std::vector<float> byName = {1, 11, 4, 2, 6, 12};       // id, food, service
  const vondrel::Evaluation plain = system.evaluate(byInputs, 3, 2, Layout::rowMajor);
  const std::vector<float> swapped = {2, 11, 4, 12, 6, 5};      // food, service
  // The names tell which input each column holds, so the swapped columns must give the same
  // outputs as the plain order. Ignoring the names would evaluate the first row as service 2 and
  // food 11.
  const vondrel::Evaluation named = system.evaluate(swapped, 3, {"food", "service"}, Layout::rowMajor);
  EXPECT_EQ(named.crispOutputs().values, plain.crispOutputs().values);
  // Six values fill two rows of three columns, so the size is consistent and the refusal is about
  // the column that matches no input, which the message names.
  try {
    (void)system.evaluate(byName, 2, {"id", "food", "service"}, Layout::rowMajor);
    ADD_FAILURE();
  } catch (const vondrel::Error& error) {
    EXPECT_EQ(error.identifier(), "vondrel:file:columnNames");
    EXPECT_NE(error.message().find("(\"id\")"), std::string::npos) << error.message();
  }
  const std::vector<vondrel::WarningGroup> groups = plain.warningGroups();
  // Both warnings share one identifier and fall into one group. Fatal, since groups[0] is read
  // below.
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].identifier, "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  EXPECT_EQ(groups[0].count, 2u);
  // Rows are counted from 0 and listed in order; the first message is that of row 0, which is why
  // it speaks of 11 and not 12.
  EXPECT_EQ(groups[0].rows, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(groups[0].firstRow, 0);
  EXPECT_EQ(groups[0].firstMessage, "input 1 (\"service\") is 11, outside its range [0 10]; evaluating at 11");
}

// A function the host evaluates whose result has the wrong size (or kind) is refused naming the
// function and its role, for every kind of function the module calls by name, with the extents
// the function itself returned and those it is expected to return.
TEST(System, AWronglyShapedResultOfAFunctionNamesTheFunctionAndItsRole) {
  using vondrel::runtime::Value;
  using vondrel::runtime::ValuePtr;
  // The extents are what matters here: each use returns a size that its role does not accept.
  const auto matrix = [](int32_t rows, int32_t cols) { return Value::make(vondrel::HostClass::Double, {rows, cols}); };
  // A single value marked complex: its size of 1x1 is right, so the kind of the value is what gets
  // refused.
  const auto complexOne = [] {
    ValuePtr v = Value::doubleScalar(0.5);
    v->setComplex(true);
    return v;
  };
  struct Case {
    const char* system;
    // Puts the function's name into one slot of the description. A plain function pointer is
    // enough because these lambdas capture nothing; result is a std::function because some of its
    // lambdas capture matrix.
    void (*use)(vondrel::SystemDescription&, const std::string&);
    const char* name;
    std::function<ValuePtr()> result;
    const char* identifier;
    const char* message;
  };
  // The expected extents depend on the role: 1x1 for an input's membership function, the and and
  // or methods and the defuzzification, 1xn for an output's membership function and the
  // aggregation, nx1 for the implication. The identifier depends on the fault: a 2x3 aggregation
  // result has the wrong size, a 1x2x3 one is a bad argument and a struct a bad conversion.
  const Case cases[] = {
      {"tipper", [](auto& d, auto& n) { d.input[0].mf[0].type = n; }, "mybell", [&] { return matrix(1, 3); },
       vondrel::runtime::kWrongSize, "user membership function \"mybell\" returned a 1x3 array; expected 1x1"},
      {"tipper", [](auto& d, auto& n) { d.output[0].mf[0].type = n; }, "mybell", [&] { return matrix(2, 3); },
       vondrel::runtime::kWrongSize, "user membership function \"mybell\" returned a 2x3 array; expected 1xn"},
      {"tipper", [](auto& d, auto& n) { d.andMethod = n; }, "myand", [] { return Value::charRow("ab"); },
       vondrel::runtime::kWrongSize, "and method \"myand\" returned a 1x2 char array; expected 1x1"},
      {"tipper", [](auto& d, auto& n) { d.orMethod = n; }, "myor", complexOne, vondrel::runtime::kComplexValue,
       "or method \"myor\" returned a complex array; expected real numbers"},
      {"tipper", [](auto& d, auto& n) { d.impMethod = n; }, "myimp", [&] { return matrix(2, 3); },
       vondrel::runtime::kWrongSize, "implication method \"myimp\" returned a 2x3 array; expected nx1"},
      // The module checks the transpose of the aggregation's row; the message speaks of the row.
      {"tipper", [](auto& d, auto& n) { d.aggMethod = n; }, "myagg", [&] { return matrix(2, 3); },
       vondrel::runtime::kWrongSize, "aggregation method \"myagg\" returned a 2x3 array; expected 1xn"},
      {"tipper", [](auto& d, auto& n) { d.aggMethod = n; }, "myagg",
       [] { return Value::make(vondrel::HostClass::Double, {1, 2, 3}); }, vondrel::runtime::kBadArgument,
       "aggregation method \"myagg\" returned a 1x2x3 array; expected 1xn"},
      {"tipper", [](auto& d, auto& n) { d.input[1].mf[1].type = n; }, "mybell",
       [] { return Value::structure({1, 1}, std::vector<std::string>{"degree"}); }, vondrel::runtime::kBadConversion,
       "user membership function \"mybell\" returned a 1x1 struct array; expected numbers"},
      {"tipper", [](auto& d, auto& n) { d.defuzzMethod = n; }, "mydefuzz", [&] { return matrix(1, 2); },
       vondrel::runtime::kWrongSize, "defuzzification method \"mydefuzz\" returned a 1x2 array; expected 1x1"},
      {"sugeno-small", [](auto& d, auto& n) { d.defuzzMethod = n; }, "mydefuzz", [&] { return matrix(0, 0); },
       vondrel::runtime::kWrongSize, "defuzzification method \"mydefuzz\" returned a 0x0 array; expected 1x1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    vondrel::SystemDescription d =
        vondrel::System::fromFile(std::string(c.system) == "tipper" ? std::string(VONDREL_EXAMPLES_DIR) + "/tipper.json"
                                                                     : benchSystemPath(c.system))
            .description();
    // Has to come before the system is made, since the system keeps its own copy of the
    // description.
    c.use(d, c.name);
    const vondrel::System system(d);
    // Registers the function under the name used in the description for as long as the scope
    // lives, so it must be declared before the evaluation and outlast it. The function ignores its
    // arguments and makes a new value on each call.
    const vondrel::runtime::FunctionScope functions(
        {{c.name, [&](int, std::span<const ValuePtr>) { return std::vector<ValuePtr>{c.result()}; }}});
    // One row with as many values as the system has inputs, so that the input shape passes and the
    // function's result is what fails.
    const std::vector<float> row = vondrel::bench::inputRows(vondrel::bench::inputRanges(d), 1);
    try {
      (void)system.evaluate(row);
      ADD_FAILURE() << "no error";
    } catch (const vondrel::Error& error) {
      EXPECT_EQ(error.identifier(), c.identifier);
      // The whole message is compared, so the function's role, its name, the returned extents and
      // the expected ones must all be right.
      EXPECT_EQ(error.message(), c.message);
    }
  }
}
