// End-to-end tests of the core entry: small Mamdani and Sugeno systems evaluated through every
// stage with hand-checked results, empty batches, rows in which no rule fires, and the
// refusals of the validation step.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/vondrel.h"
#include "tests/support/module_test.h"

namespace vondrel {
namespace {

using runtime::Value;
using testing::SystemDescription;
using testing::Owned;
using testing::OwnedDiagnostics;
using testing::OwnedFis;
using testing::Results;
using testing::sameFloats;
using testing::values;

using testing::kNaN;
using testing::kInf;
// Identifier of the report in warning mode. In error mode the same condition ends the call under a
// different one, errVondrel_NoRuleFired, so the two checks cannot share this constant.
constexpr char kNoRuleFiredWarning[] = "vondrel:diagnostic:warnVondrel_NoRuleFired";

// One input on [0, 1] with "low" and "high" triangles; one output on [1, 3] whose "small" and
// "large" triangles sample to [1 .5 0] and [0 .5 1] at the three points 1, 2, 3; low -> small,
// high -> large. A row x gives the strengths 1 - x and x.
SystemDescription mamdaniSystem(const std::string& defuzzMethod = "centroid") {
  SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.defuzzMethod = defuzzMethod;
  // The feet at -1 and 2 lie outside the range so that the peaks sit on its ends and the two
  // degrees sum to 1 inside it: x = 0.25 gives low 0.75 and high 0.25.
  blueprint.input = {{"x", {0, 1}, {{"low", "trimf", {-1, 0, 1}}, {"high", "trimf", {0, 1, 2}}}}};
  blueprint.output = {{"y", {1, 3}, {{"small", "trimf", {-1, 1, 3}}, {"large", "trimf", {1, 3, 5}}}}};
  // Entries are function numbers counted from 1, antecedent first and then consequent. Weight and
  // connection are left to the defaults of the description.
  blueprint.rule = {{{1}, {1}}, {{2}, {2}}};
  return blueprint;
}
// Three samples over [1, 3] are one unit apart and fall on 1, 2 and 3. The expected centroids and
// the 3-row extents below depend on this count, so changing it means working them all out again.
constexpr double kMamdaniSamples = 3;

// Two inputs (the second only feeds the linear level); output levels 4 and 2 x1 + 0.5 x2 + 1;
// rule 1: low -> 4, rule 2 (weight 0.5): high -> linear.
SystemDescription sugenoSystem(const std::string& defuzzMethod = "wtaver") {
  SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.type = "sugeno";
  blueprint.defuzzMethod = defuzzMethod;
  blueprint.input = {{"x1", {0, 1}, {{"low", "trimf", {-1, 0, 1}}, {"high", "trimf", {0, 1, 2}}}},
                     {"x2", {0, 10}, {{"any", "trimf", {-100, 0, 100}}}}};
  // A linear row holds one coefficient per input and then the constant: at (0.25, 2) the level is
  // 2 * 0.25 + 0.5 * 2 + 1 = 2.5.
  blueprint.output = {{"z", {0, 10}, {{"c", "constant", {4}}, {"lin", "linear", {2, 0.5f, 1}}}}};
  // The 0 leaves x2 out of both rules, so x2 reaches the result through the linear level alone.
  // The weight scales the strength: x1 = 0.25 gives 0.25 * 0.5 = 0.125 for rule 2.
  blueprint.rule = {{{1, 0}, {1}}, {{2, 0}, {2}, 0.5f}};
  return blueprint;
}

// Owns the input matrix of one call, filled from row-major values, so it has to stay in scope
// until evaluate returns. The member is constructed before the constructor's body runs, although
// it is declared below it, and setMatrix therefore finds a live matrix.
struct Batch {
  Batch(int32_t rows, int32_t cols, const std::vector<float>& rowMajor) {
    testing::setMatrix(inputs.get(), rows, cols, rowMajor);
  }
  Owned<float> inputs;
};

// GoogleTest constructs a new fixture object per test, so a host function registered through this
// member belongs to the test that registered it.
class EndToEndTest : public testing::ModuleTest {
 protected:
  testing::HostFunctions host;
};

// --- Mamdani -------------------------------------------------------------------------------

TEST_F(EndToEndTest, MamdaniRowsGiveHandCheckedCentroids) {
  OwnedFis fis(mamdaniSystem());
  // Mode 2 asks for warnings, as the test of rows without fired rules shows. With the reports
  // switched on, the closing check for an empty warning list says something about these rows.
  OwnedDiagnostics options(2, 2, 2);
  Batch batch(3, 1, {0.25f, 0.5f, 1.0f});
  Results results;
  testing::evaluate(batch.inputs.get(), fis, options.get(), kMamdaniSamples, results);
  // Aggregated sets [.75 .5 .25], [.5 .5 .5], [0 .5 1]: moments 2.5, 3, 4 over the area 1.5,
  // each taken as (1 / 1.5) * moment.
  EXPECT_EQ(testing::extents(results.r[0]), (std::vector<int32_t>{3, 1}));
  // Hexadecimal literals pin the exact float, and the order of operations matters. In single
  // precision (1 / 1.5) * 2.5 rounds to 0x1.aaaaacp+0, while 2.5 / 1.5 rounds to 0x1.aaaaaap+0,
  // one step lower. Replacing the reciprocal by a division would change the first value.
  EXPECT_TRUE(sameFloats(values(results.r[0]), {0x1.aaaaacp+0f, 0x1p+1f, 0x1.555556p+1f}));
  // The intermediate results describe the last row, x = 1.
  EXPECT_EQ(testing::extents(results.r[1]), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(values(results.r[1]), (std::vector<float>{0, 1}));
  EXPECT_EQ(testing::extents(results.r[2]), (std::vector<int32_t>{3, 2}));
  // Column-major, one column of three samples per rule. Rule 1 has strength 0 at x = 1 and
  // flattens "small" to zeros; rule 2 has strength 1 and leaves "large" as [0 .5 1].
  EXPECT_EQ(values(results.r[2]), (std::vector<float>{0, 0, 0, 0, 0.5f, 1}));
  EXPECT_EQ(testing::extents(results.r[3]), (std::vector<int32_t>{3, 1}));
  // The two columns above combined point by point; with rule 1 at zero, just the set of rule 2
  // remains.
  EXPECT_EQ(values(results.r[3]), (std::vector<float>{0, 0.5f, 1}));
  EXPECT_EQ(testing::extents(results.r[4]), (std::vector<int32_t>{2}));
  EXPECT_EQ(values(results.r[4]), (std::vector<float>{0, 1}));
  EXPECT_EQ(testing::extents(results.r[5]), (std::vector<int32_t>{1, 1}));
  // A Mamdani system has no rule levels, so this result is a single zero here, whereas the Sugeno
  // test below finds one level per rule in it.
  EXPECT_EQ(values(results.r[5]), (std::vector<float>{0}));
  EXPECT_TRUE(takeWarnings().empty());
}

// Row x = 0.75 aggregates to [.25 .5 .75] at the points 1, 2, 3; row x = 0.25 to [.75 .5 .25].
TEST_F(EndToEndTest, MamdaniMethodsOnTheSameSystem) {
  struct Case {
    const char* method;
    std::vector<float> expected;
  };
  // Expected values are in row order, x = 0.75 first. Its moment is .25 + 1 + 2.25 = 3.5, giving
  // the centroid 3.5 / 1.5. The running sum reaches half of 1.5 at point 2 for the first row and
  // at point 1 for the second, which are the bisectors. The highest degree occurs at one sample in
  // both rows, so mom, som and lom agree.
  const Case cases[] = {
      {"centroid", {0x1.2aaaacp+1f, 0x1.aaaaacp+0f}},
      {"bisector", {2, 1}},
      {"mom", {3, 1}},
      {"som", {3, 1}},
      {"lom", {3, 1}},
      // The first sample point, the lower end of the range.
      {"wtsum", {1, 1}},
      // x_1 / mu_1 only where mu_1 is the largest degree; x_1 * 0 otherwise.
      {"wtaver", {0, 0x1.555556p+0f}},
  };
  for (const Case& c : cases) {
    OwnedFis fis(mamdaniSystem(c.method));
    OwnedDiagnostics options;
    Batch batch(2, 1, {0.75f, 0.25f});
    Results results;
    testing::evaluate(batch.inputs.get(), fis, options.get(), kMamdaniSamples, results);
    EXPECT_TRUE(sameFloats(values(results.crisp()), c.expected)) << c.method;
  }
}

// --- Sugeno --------------------------------------------------------------------------------

// Row (0.25, 2): strengths .75 and .125, levels 4 and 2.5, S = 3.3125, W = 0.875. Row (1, 4):
// strengths 0 and .5, levels 4 and 5, S = 2.5, W = 0.5. The third column is not an input and
// never acts as a coefficient.
TEST_F(EndToEndTest, SugenoRowsGiveHandCheckedAverages) {
  struct Case {
    const char* method;
    std::vector<float> expected;
  };
  // "wtsum" returns S itself, and "wtaver" returns S / W: 3.3125 / 0.875 is about 3.7857, and 2.5
  // / 0.5 is 5.
  const Case cases[] = {
      {"wtaver", {0x1.e4924ap+1f, 5}},
      {"wtsum", {3.3125f, 2.5f}},
  };
  for (const Case& c : cases) {
    OwnedFis fis(sugenoSystem(c.method));
    OwnedDiagnostics options;
    // Row-major with three columns: 100 and -7 are the surplus values. If the linear level read
    // them, the expected levels 2.5 and 5 would not come out.
    Batch batch(2, 3, {0.25f, 2, 100, 1, 4, -7});
    Results results;
    // Zero samples are accepted here because a Sugeno system does not sample its output range. The
    // same count is refused for a Mamdani system.
    testing::evaluate(batch.inputs.get(), fis, options.get(), 0, results);
    EXPECT_EQ(testing::extents(results.r[0]), (std::vector<int32_t>{2, 1}));
    EXPECT_TRUE(sameFloats(values(results.crisp()), c.expected)) << c.method;
    // The last row: an and-rule's unused input holds 1.
    EXPECT_EQ(values(results.r[1]), (std::vector<float>{0, 1, 1, 1}));
    EXPECT_EQ(testing::extents(results.r[2]), (std::vector<int32_t>{2, 1}));
    // Strength times level per rule in the last row, 0 * 4 and 0.5 * 5; the next result is their
    // sum.
    EXPECT_EQ(values(results.r[2]), (std::vector<float>{0, 2.5f}));
    EXPECT_EQ(testing::extents(results.r[3]), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(values(results.r[3]), (std::vector<float>{2.5f}));
    // The strengths include the rule weight: high(1) = 1 becomes 0.5.
    EXPECT_EQ(values(results.r[4]), (std::vector<float>{0, 0.5f}));
    EXPECT_EQ(testing::extents(results.r[5]), (std::vector<int32_t>{2, 1}));
    // Levels before weighting, present even for a rule that did not fire: 4, and 2 * 1 + 0.5 * 4 +
    // 1 = 5.
    EXPECT_EQ(values(results.r[5]), (std::vector<float>{4, 5}));
  }
}

// --- Empty batches and rows in which no rule fires -----------------------------------------

TEST_F(EndToEndTest, AnEmptyBatchSizesEveryResultWithZeros) {
  struct Case {
    SystemDescription blueprint;
    int32_t columns;
    std::vector<std::vector<int32_t>> extents;
  };
  // Extents run from result 0 to result 5. Only result 0 follows the row count and becomes 0 x 1;
  // the others come from rules, inputs, outputs and samples and keep their full size without any
  // row.
  const Case cases[] = {
      {mamdaniSystem(), 1, {{0, 1}, {2, 1}, {3, 2}, {3, 1}, {2}, {1, 1}}},
      {sugenoSystem(), 2, {{0, 1}, {2, 2}, {2, 1}, {1, 1}, {2}, {2, 1}}},
  };
  for (const Case& c : cases) {
    OwnedFis fis(c.blueprint);
    OwnedDiagnostics options(2, 2, 2);
    Batch batch(0, c.columns, {});
    Results results;
    testing::evaluate(batch.inputs.get(), fis, options.get(), kMamdaniSamples, results);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(testing::extents(results.r[i]), c.extents[static_cast<size_t>(i)]) << c.blueprint.type << " result " << i;
      // Comparing bit patterns with 0 also rejects a negative zero, which a comparison of floats
      // would accept.
      for (float v : values(results.r[i])) EXPECT_EQ(testing::bits(v), 0u) << c.blueprint.type << " result " << i;
    }
    EXPECT_TRUE(takeWarnings().empty());
  }
}

// Inputs outside every triangle: every output of every row is its range midpoint, with one
// report per output and row, and no empty-set report although the sets are empty.
TEST_F(EndToEndTest, RowsWithoutFiredRulesGiveMidpoints) {
  SystemDescription mamdani = mamdaniSystem();
  mamdani.output.push_back({"", {-4, 2}, {{"", "trimf", {-4, -1, 2}}}});
  // Adding an output means a second consequent entry in both rules; one entry alone would be
  // refused as a short consequent before any row is evaluated.
  mamdani.rule = {{{1}, {1, 1}}, {{2}, {2, 1}}};
  SystemDescription noRules = sugenoSystem();
  // Without rules nothing can fire for any input, so the Sugeno rows can stay in range. A Mamdani
  // system would be refused in this state, which is why its case uses inputs outside the triangles
  // instead.
  noRules.rule.clear();
  noRules.output.push_back({"", {-4, 2}, {{"", "constant", {9}}}});
  struct Case {
    SystemDescription blueprint;
    std::vector<float> rows;
    std::vector<float> expected;
  };
  // Column-major 2 x 2: output 1 on [1 3] (Mamdani) or [0 10] (Sugeno), output 2 on [-4 2].
  const Case cases[] = {{mamdani, {5, -3}, {2, 2, -1, -1}}, {noRules, {0.5f, 1, 0.25f, 2}, {5, 5, -1, -1}}};
  for (const Case& c : cases) {
    OwnedFis fis(c.blueprint);
    // The first report is off because the Mamdani inputs 5 and -3 lie outside [0, 1] and would add
    // entries of their own. The last stays on, so that a missing empty-set report means it was
    // held back and not merely disabled.
    OwnedDiagnostics options(0, 2, 2);
    const int32_t columns = static_cast<int32_t>(c.blueprint.input.size());
    Batch batch(2, columns, c.rows);
    Results results;
    testing::evaluate(batch.inputs.get(), fis, options.get(), kMamdaniSamples, results);
    EXPECT_EQ(values(results.crisp()), c.expected) << c.blueprint.type;
    // Two rows times two outputs make four reports. Comparing the whole list also rules out any
    // other identifier.
    EXPECT_EQ(takeWarningIds(), std::vector<std::string>(4, kNoRuleFiredWarning)) << c.blueprint.type;
  }
}

TEST_F(EndToEndTest, NoRuleFiredInErrorModeEndsTheCall) {
  OwnedFis fis(mamdaniSystem());
  // Mode 3 turns the report into an error. Row 0.5 fires both rules and passes; row 5 fires none
  // and ends the call, so one bad row is enough to fail a batch.
  OwnedDiagnostics options(0, 3, 0);
  Batch batch(2, 1, {0.5f, 5});
  Results results;
  testing::expectHostError([&] { testing::evaluate(batch.inputs.get(), fis, options.get(), kMamdaniSamples, results); },
                           "vondrel:diagnostic:errVondrel_NoRuleFired");
}

// --- Validation ----------------------------------------------------------------------------

// Inputs with 2 and 3 functions, an output with 2, three rules; the batch has two columns.
SystemDescription validationSystem(const std::string& type = "mamdani") {
  SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.type = type;
  blueprint.input = {{"", {0, 1}, {{"", "trimf", {-1, 0, 1}}, {"", "trimf", {0, 1, 2}}}},
                     {"", {0, 1}, {{"", "trimf", {-1, 0, 1}}, {"", "trimf", {0, 0.5f, 1}}, {"", "trimf", {0, 1, 2}}}}};
  if (type == "mamdani") {
    blueprint.output = {{"", {0, 1}, {{"", "trimf", {-1, 0, 1}}, {"", "trimf", {0, 1, 2}}}}};
  } else {
    // With two inputs a linear level needs three parameters, the count that the "short linear
    // level" case undercuts.
    blueprint.output = {{"", {0, 1}, {{"", "constant", {1}}, {"", "linear", {1, 2, 3}}}}};
  }
  // The unmodified system is valid and uses the highest function number of both inputs, so a case
  // that changes one detail is refused for that detail.
  blueprint.rule = {{{1, 1}, {1}}, {{2, 2}, {2}}, {{1, 3}, {1}}};
  return blueprint;
}

// One validation call, filled as an aggregate. Cases list only the leading fields and leave the
// rest at their defaults, so reordering the fields would silently change what the tables mean.
struct Call {
  std::function<void(SystemDescription&)> tweak;
  std::string type = "mamdani";
  int32_t columns = 2;
  double numSamples = 11;
};

void run(const Call& call) {
  SystemDescription blueprint = validationSystem(call.type);
  // The change has to be made before OwnedFis is built from the description. A null tweak is
  // skipped, since calling an empty std::function throws.
  if (call.tweak) call.tweak(blueprint);
  OwnedFis fis(blueprint);
  OwnedDiagnostics options;
  // The value 0.5 lies inside both input ranges, and the row is as wide as the case asks, so the
  // column count can be tested by itself.
  Batch batch(1, call.columns, std::vector<float>(static_cast<size_t>(call.columns), 0.5f));
  Results results;
  testing::evaluate(batch.inputs.get(), fis, options.get(), call.numSamples, results);
}

// Takes a rule index counted from 0, while messages count from 1. The entries are captured by
// value because the returned function is stored in a case and runs long after this call has ended.
auto antecedent(size_t rule, std::vector<float> entries) {
  return [rule, entries](SystemDescription& s) { s.rule[rule].antecedent = entries; };
}
auto consequent(size_t rule, std::vector<float> entries) {
  return [rule, entries](SystemDescription& s) { s.rule[rule].consequent = entries; };
}
// Replaces the parameter row of function mf, counted from 0, in the first output or, when output
// is false, in the second input, the one with three functions.
auto params(bool output, size_t mf, std::vector<float> row) {
  return [output, mf, row](SystemDescription& s) { (output ? s.output : s.input)[output ? 0 : 1].mf[mf].params = row; };
}

TEST_F(EndToEndTest, ValidationRefusesWhatTheInferenceCannotRead) {
  struct Case {
    const char* what;
    Call call;
    const char* identifier;
  };
  const std::string sugeno = "sugeno";
  // Cases pick their type so that no other refusal gets in first: "no inputs" is Sugeno because a
  // Mamdani system without rules is refused too. Entries of 0.5 and -0.5 truncate to function 0
  // yet are not zero, so they do not count as "no function". A sample count of -0.5 is refused
  // although truncation would give the 0 that Sugeno accepts, and 2^31 is one more than an int32_t
  // holds.
  const Case cases[] = {
      {"no inputs", {[](SystemDescription& s) { s.input.clear(); s.rule.clear(); }, sugeno}, "vondrel:system:noInputs"},
      {"Mamdani without rules", {[](SystemDescription& s) { s.rule.clear(); }}, "vondrel:system:noRules"},
      {"one column for two inputs", {nullptr, "mamdani", 1}, "vondrel:evaluate:tooFewInputColumns"},
      {"half a sample", {nullptr, "mamdani", 2, 0.5}, "vondrel:evaluate:badNumSamples"},
      {"no samples", {nullptr, "mamdani", 2, 0}, "vondrel:evaluate:badNumSamples"},
      {"NaN samples", {nullptr, sugeno, 2, std::nan("")}, "vondrel:evaluate:badNumSamples"},
      {"infinite samples", {nullptr, "mamdani", 2, HUGE_VAL}, "vondrel:evaluate:badNumSamples"},
      {"negative samples", {nullptr, sugeno, 2, -0.5}, "vondrel:evaluate:badNumSamples"},
      {"2^31 samples", {nullptr, "mamdani", 2, 2147483648.0}, "vondrel:evaluate:badNumSamples"},
      {"short antecedent", {antecedent(1, {2})}, "vondrel:system:shortAntecedent"},
      {"antecedent past the functions", {antecedent(2, {1, 4})}, "vondrel:system:badAntecedent"},
      {"complement past the functions", {antecedent(0, {-3, 1})}, "vondrel:system:badAntecedent"},
      {"antecedent 0.5", {antecedent(0, {0.5f, 1})}, "vondrel:system:badAntecedent"},
      {"antecedent -0.5", {antecedent(0, {-0.5f, 1})}, "vondrel:system:badAntecedent"},
      {"NaN antecedent", {antecedent(0, {1, kNaN})}, "vondrel:system:badAntecedent"},
      {"infinite antecedent", {antecedent(0, {1, -kInf})}, "vondrel:system:badAntecedent"},
      {"empty consequent", {consequent(0, {})}, "vondrel:system:shortConsequent"},
      {"consequent past the functions", {consequent(0, {3})}, "vondrel:system:badConsequent"},
      {"Mamdani consequent 0.5", {consequent(0, {0.5f})}, "vondrel:system:badConsequent"},
      {"Mamdani consequent -0.5", {consequent(0, {-0.5f})}, "vondrel:system:badConsequent"},
      {"NaN consequent", {consequent(0, {kNaN})}, "vondrel:system:badConsequent"},
      {"negative Sugeno consequent", {consequent(0, {-1}), sugeno}, "vondrel:system:badConsequent"},
      {"Sugeno consequent 0.5", {consequent(0, {0.5f}), sugeno}, "vondrel:system:badConsequent"},
      {"Sugeno consequent past the functions", {consequent(0, {3}), sugeno}, "vondrel:system:badConsequent"},
      {"NaN Sugeno consequent", {consequent(0, {kNaN}), sugeno}, "vondrel:system:badConsequent"},
      {"short input triangle", {params(false, 2, {0, 1})}, "vondrel:system:tooFewParameters"},
      {"short output triangle", {params(true, 0, {0, 1})}, "vondrel:system:tooFewParameters"},
      {"short linear level", {params(true, 1, {1, 2}), sugeno}, "vondrel:system:tooFewParameters"},
      {"empty constant level", {params(true, 0, {}), sugeno}, "vondrel:system:tooFewParameters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::expectHostError([&] { run(c.call); }, c.identifier);
  }
}

TEST_F(EndToEndTest, ValidationAcceptsWhatTheDataModelAllows) {
  // Has to be registered before the loop, because the last case names this function as a
  // membership type and evaluating it calls the host.
  host.returning("myMf", {Value::doubleScalar(0.5)});
  const std::string sugeno = "sugeno";
  struct Case {
    const char* what;
    Call call;
  };
  // These are the limits of the refusals above. Entries past the last variable are not examined,
  // not even a NaN. Fractions are cut toward zero: -2.9 means the complement of function 2, while
  // rounding to -3 would point past the two functions of input 1. Negative zero counts as zero,
  // hence as no function. The parameter count is not enforced for a type evaluated by the host.
  const Case cases[] = {
      {"entries beyond the variables", {[](SystemDescription& s) { s.rule[0] = {{1, 1, 99}, {1, kNaN}}; }}},
      {"complements and fractions", {[](SystemDescription& s) { s.rule[0] = {{-2.9f, -0.0f}, {-2}}; }}},
      {"extra input columns", {nullptr, "mamdani", 5}},
      {"one sample", {nullptr, "mamdani", 2, 1}},
      {"Sugeno without rules", {[](SystemDescription& s) { s.rule.clear(); }, sugeno}},
      {"Sugeno without samples", {nullptr, sugeno, 2, 0}},
      {"Sugeno consequent 2.5", {consequent(0, {2.5f}), sugeno}},
      {"Sugeno consequent -0", {consequent(0, {-0.0f}), sugeno}},
      {"host-evaluated input function without parameters",
       {[](SystemDescription& s) { s.input[1].mf[0] = {"", "myMf", {}}; }}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only acceptance is checked here; the values these systems produce are not compared.
    EXPECT_NO_THROW(run(c.call));
  }
}

TEST_F(EndToEndTest, ValidationMessagesNameThePlace) {
  struct Case {
    Call call;
    const char* identifier;
    const char* message;
  };
  // Helper indices count from 0 and the messages from 1, so antecedent(2, ...) is reported as rule
  // 3 and params(false, 2, ...) as input 2, membership function 3. The texts also pin the singular
  // forms "1 entry" and "1 column".
  const Case cases[] = {
      {{antecedent(2, {1, 4})}, "vondrel:system:badAntecedent",
       "rule 3, input 2: antecedent 4 refers to membership function 4, but input 2 has 3"},
      {{antecedent(0, {-0.5f, 1})}, "vondrel:system:badAntecedent",
       "rule 1, input 1: antecedent -0.5 refers to membership function 0, but membership functions are numbered "
       "from 1"},
      {{antecedent(1, {2})}, "vondrel:system:shortAntecedent",
       "rule 2: the antecedent has 1 entry, but the system has 2 inputs; one entry per input is needed"},
      {{params(false, 2, {0, 1})}, "vondrel:system:tooFewParameters",
       "input 2, membership function 3: the type \"trimf\" reads 3 parameters, but the row holds 2"},
      {{nullptr, "mamdani", 1}, "vondrel:evaluate:tooFewInputColumns",
       "the input matrix has 1 column, but the system has 2 inputs; each row needs one value per input"},
  };
  // expectHostError checks the identifier and hands back the message, so both are tested with a
  // single call.
  for (const Case& c : cases) EXPECT_EQ(testing::expectHostError([&] { run(c.call); }, c.identifier), c.message);
}

}  // namespace
}  // namespace vondrel
