// Tests of the output computation: the pivoted-QR right division, the Mamdani defuzzification
// methods on sampled sets, the Sugeno levels, rule outputs and crisp values, host-evaluated
// methods and the no-rule-fired and empty-set reports of the output stages.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "output/output.h"
#include "tests/support/module_test.h"

namespace vondrel {
namespace {

using runtime::Value;
using runtime::ValuePtr;
using testing::Owned;
using testing::sameFloat;
using testing::sameFloats;

using testing::kNaN;
using testing::kInf;
constexpr char kNoRuleFiredWarning[] = "vondrel:diagnostic:warnVondrel_NoRuleFired";
constexpr char kEmptySetWarning[] = "vondrel:diagnostic:warnVondrel_ZeroMembershipValue";

// A method or type name as the records carry it.
struct Name {
  explicit Name(const std::string& text) { testing::setText(chars.get(), text); }
  const CharArray* get() { return chars.get(); }
  Owned<char> chars;
};

class OutputTest : public testing::ModuleTest {
 protected:
  testing::HostFunctions host;
};

// --- Least-squares division ----------------------------------------------------------------

std::vector<float> solve(const std::vector<float>& mu) {
  Owned<float> in;
  Owned<float> y;
  testing::setRow(in.get(), mu);
  qrsolve(in.get(), y.get());
  EXPECT_EQ(testing::extents(y.get()), (std::vector<int32_t>{1, static_cast<int32_t>(mu.size())}));
  return testing::values(y.get());
}

// The column of largest magnitude (the first of equal ones) is the pivot and gets 1 / mu_p.
TEST_F(OutputTest, RightDivisionPutsTheReciprocalAtTheFirstPivot) {
  struct Case {
    std::vector<float> mu;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {{0.2f, 0.5f, 0.1f}, {0, 2, 0}},
      {{0.5f, 0.5f}, {2, 0}},
      {{-0.5f, 0.25f}, {-2, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{0.25f, 0.7f, -0.7f}, {0, 1.0f / 0.7f, 0}},
      // An infinite pivot has rank 0: no entry.
      {{0.25f, kInf}, {0, 0}},
      // The factorisation refuses NaN degrees: the first entry is NaN, the others 0.
      {{0.5f, kNaN, 0.25f}, {kNaN, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_TRUE(sameFloats(solve(c.mu), c.expected)) << ::testing::PrintToString(c.mu);
}

TEST_F(OutputTest, RankIsOneForNonZeroFiniteOrNaNFactors) {
  struct Case {
    float r11;
    int32_t rank;
  };
  const Case cases[] = {{0.5f, 1}, {-3.0f, 1}, {0x1p-149f, 1}, {0.0f, 0}, {-0.0f, 0},
                        {kInf, 0}, {-kInf, 0}, {kNaN, 1}};
  for (const Case& c : cases) EXPECT_EQ(rankFromQR(c.r11, 3), c.rank) << c.r11;
}

// The right-hand side is 1 - tau after the reflector (1 when tau is exactly 0).
TEST_F(OutputTest, SolutionAppliesTheReflectorAndDividesByTheFactor) {
  struct Case {
    float r11;
    float tau;
    int32_t rank;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {2.0f, 0.0f, 1, {0, 0.5f, 0}},
      {2.0f, 0.5f, 1, {0, 0.25f, 0}},
      {2.0f, 0.5f, 0, {0, 0, 0}},
      {kNaN, kNaN, 1, {0, kNaN, 0}},
  };
  for (const Case& c : cases) {
    Owned<float> y;
    LSQFromQR(c.r11, c.tau, 2, c.rank, 3, y.get());
    EXPECT_TRUE(sameFloats(testing::values(y.get()), c.expected)) << c.r11 << " " << c.tau;
  }
}

// --- Mamdani methods -----------------------------------------------------------------------

using Method = float (*)(const float*, const float*, int32_t);

struct MethodCase {
  const char* name;
  Method method;
  std::vector<float> x;
  std::vector<float> mu;
  float expected;
};

void expectMethods(const std::vector<MethodCase>& cases) {
  for (const MethodCase& c : cases) {
    const float y = c.method(c.x.data(), c.mu.data(), static_cast<int32_t>(c.x.size()));
    EXPECT_TRUE(sameFloat(y, c.expected)) << c.name << " on mu " << ::testing::PrintToString(c.mu) << " at x "
                                          << ::testing::PrintToString(c.x);
  }
}

TEST_F(OutputTest, MethodsOnATwoSamplePlateau) {
  const std::vector<float> x = {0, 1, 2, 3};
  const std::vector<float> mu = {0, 0.5f, 0.5f, 0};
  expectMethods({
      {"centroid", centroid, x, mu, 1.5f},
      // The running sum reaches half the area at the second sample; nothing is interpolated.
      {"bisector", bisector, x, mu, 1.0f},
      {"mom", mom, x, mu, 1.5f},
      {"som", som, x, mu, 1.0f},
      {"lom", lom, x, mu, 2.0f},
  });
}

// Only a strictly smaller (som) or strictly larger (lom) magnitude replaces the candidate, so
// both keep -2 when the maximum is reached at -2 and at 2.
TEST_F(OutputTest, EqualMagnitudesKeepTheFirstMaximumPoint) {
  const std::vector<float> x = {-3, -2, -1, 0, 1, 2, 3};
  const std::vector<float> mu = {0, 1, 0.5f, 0.2f, 0.5f, 1, 0};
  expectMethods({
      {"som", som, x, mu, -2.0f},
      {"lom", lom, x, mu, -2.0f},
      {"mom", mom, x, mu, 0.0f},
  });
}

TEST_F(OutputTest, AnEmptySetGivesEachMethodItsOwnValue) {
  const std::vector<float> x = {-1, 0.5f, 2, 3};
  const std::vector<float> mu = {0, 0, 0, 0};
  expectMethods({
      {"centroid", centroid, x, mu, 1.0f},
      {"bisector", bisector, x, mu, 1.0f},
      // Every sample is at the maximum 0.
      {"mom", mom, x, mu, 1.125f},
      {"som", som, x, mu, 0.5f},
      {"lom", lom, x, mu, 3.0f},
      // x_1 * 0 keeps the sign of x_1.
      {"wtaver", wtaver, x, mu, -0.0f},
  });
}

TEST_F(OutputTest, NaNDegreesAreIgnoredByTheMaximumOnly) {
  const std::vector<float> x = {0, 1, 2, 3};
  const std::vector<float> mu = {0.2f, kNaN, 0.6f, 0.1f};
  const std::vector<float> allNaN = {kNaN, kNaN, kNaN};
  const std::vector<float> x3 = {-1, 0.5f, 2};
  expectMethods({
      {"centroid", centroid, x, mu, kNaN},
      {"bisector", bisector, x, mu, 0.0f},
      {"mom", mom, x, mu, 2.0f},
      {"som", som, x, mu, 2.0f},
      {"lom", lom, x, mu, 2.0f},
      // A NaN first degree: the maximum starts at the first degree that is not NaN.
      {"mom", mom, {1, 2, 3}, {kNaN, 0.3f, 0.3f}, 2.5f},
      {"som", som, {1, 2, 3}, {kNaN, 0.3f, 0.3f}, 2.0f},
      {"lom", lom, {1, 2, 3}, {kNaN, 0.3f, 0.3f}, 3.0f},
      {"mom", mom, {1, 2}, {kNaN, 0.5f}, 2.0f},
      // All NaN: nothing equals the maximum, so mom is 0 * inf and som/lom keep the sample of
      // largest/smallest magnitude.
      {"mom", mom, x3, allNaN, kNaN},
      {"som", som, x3, allNaN, 2.0f},
      {"lom", lom, x3, allNaN, 0.5f},
  });
}

// The area is the reciprocal first, then the product; the area is the blocked sum while the
// moment is a running sum, which differ once a later block holds more than one element.
TEST_F(OutputTest, CentroidRoundsAsReciprocalTimesMoment) {
  std::vector<float> x(1026, 1.0f);
  std::vector<float> mu(1026, 0.0f);
  mu[0] = 0x1p24f;
  mu[1024] = 1.0f;
  mu[1025] = 1.0f;
  expectMethods({
      // (1/3) * 2.5; the single quotient 2.5 / 3 would be 0x1.aaaaaap-1.
      {"centroid", centroid, {0, 0.5f, 2}, {1, 1, 1}, 0x1.aaaaacp-1f},
      {"mom", mom, {0, 0.5f, 2}, {1, 1, 1}, 0x1.aaaaacp-1f},
      // Area 2^24 + 2 (blocks), moment 2^24 (running: each later 1 is lost to rounding).
      {"centroid", centroid, x, mu, (1.0f / 16777218.0f) * 16777216.0f},
  });
}

TEST_F(OutputTest, WeightedMethodsOnSampledSets) {
  const std::vector<float> x = {1, 2, 3};
  expectMethods({
      {"wtaver", wtaver, x, {0.5f, 0.25f, 0.1f}, 2.0f},
      // Another degree is larger in magnitude than mu_1: x_1 * 0.
      {"wtaver", wtaver, x, {0.2f, 0.5f, 0.1f}, 0.0f},
      {"wtaver", wtaver, x, {0.5f, kNaN, 0.1f}, kNaN},
      {"wtaver", wtaver, {5}, {0.25f}, 20.0f},
      {"wtsum", wtsum, x, {0.2f, 0.5f, 0.1f}, 1.0f},
  });
}

TEST_F(OutputTest, OneSampleIsItsOwnValueAndNoSamplesGiveNaN) {
  const std::vector<float> one = {5};
  const std::vector<float> degree = {0.25f};
  for (Method m : {centroid, bisector, mom, som, lom, wtsum}) {
    EXPECT_TRUE(sameFloat(m(one.data(), degree.data(), 1), 5.0f));
    EXPECT_TRUE(sameFloat(m(nullptr, nullptr, 0), kNaN));
  }
  EXPECT_TRUE(sameFloat(wtaver(nullptr, nullptr, 0), kNaN));
}

TEST_F(OutputTest, MethodNamesSelectVariantsExactly) {
  struct Case {
    const char* name;
    DefuzzVariant variant;
  };
  const Case cases[] = {
      {"centroid", DefuzzVariant::centroid}, {"bisector", DefuzzVariant::bisector}, {"mom", DefuzzVariant::mom},
      {"som", DefuzzVariant::som},           {"lom", DefuzzVariant::lom},           {"wtaver", DefuzzVariant::wtaver},
      {"wtsum", DefuzzVariant::wtsum},       {"Centroid", DefuzzVariant::custom},   {"mom ", DefuzzVariant::custom},
      {"wtsu", DefuzzVariant::custom},       {"", DefuzzVariant::custom},
  };
  for (const Case& c : cases) {
    Name name(c.name);
    EXPECT_EQ(selectDefuzzVariant(name.get()), c.variant) << '"' << c.name << '"';
  }
}

// --- Mamdani output stage -------------------------------------------------------------------

struct MamdaniStage {
  float run(const char* method, float W, const std::vector<float>& mu, uint8_t noRuleFired = 2,
            uint8_t emptySet = 2) {
    Name name(method);
    testing::OwnedDiagnostics options(0, noRuleFired, emptySet);
    return applyMamdaniDefuzzificationMethodNH(selectDefuzzVariant(name.get()), name.get(), x.data(), mu.data(),
                                               static_cast<int32_t>(x.size()), W, -1.0f, 4.0f, 2.0, options.get());
  }
  std::vector<float> x = {0, 1, 2, 3};
};

// Exactly 0 (also -0) takes the midpoint of the range with one no-rule-fired report and no
// empty-set report; a NaN total counts as fired.
TEST_F(OutputTest, MamdaniTotalOfZeroGivesTheRangeMidpoint) {
  MamdaniStage stage;
  const std::vector<float> empty = {0, 0, 0, 0};
  for (float W : {0.0f, -0.0f}) {
    EXPECT_TRUE(sameFloat(stage.run("centroid", W, empty), 1.5f));
    EXPECT_EQ(takeWarningIds(), std::vector<std::string>{kNoRuleFiredWarning});
  }
  EXPECT_TRUE(sameFloat(stage.run("lom", kNaN, {0, 0.5f, 0.5f, 0}), 2.0f));
  EXPECT_TRUE(takeWarnings().empty());
}

TEST_F(OutputTest, MamdaniEmptySetIsReportedAfterTheMethod) {
  MamdaniStage stage;
  const std::vector<float> empty = {0, 0, 0, 0};
  EXPECT_TRUE(sameFloat(stage.run("bisector", 0.5f, empty), 1.5f));
  EXPECT_EQ(takeWarningIds(), std::vector<std::string>{kEmptySetWarning});
  EXPECT_TRUE(sameFloat(stage.run("mom", 0.5f, empty), 1.5f));
  EXPECT_TRUE(takeWarnings().empty());
  // In error mode the report ends the evaluation.
  testing::expectHostError([&] { stage.run("centroid", 0.5f, empty, 2, 3); },
                           "vondrel:diagnostic:errVondrel_ZeroMembershipValue");
}

// A method that is not built in gets x as a 1 x N row and mu as an N x 1 column.
TEST_F(OutputTest, MamdaniHostMethodReceivesSamplesAndDegrees) {
  host.returning("Centroid", {Value::doubleScalar(0.75)});
  MamdaniStage stage;
  EXPECT_TRUE(sameFloat(stage.run("Centroid", 0.5f, {0, 0.5f, 0.25f, 0}), 0.75f));
  ASSERT_EQ(host.count("Centroid"), 1);
  const std::vector<ValuePtr>& in = host.calls()[0].inputs;
  ASSERT_EQ(in.size(), 2u);
  EXPECT_EQ(in[0]->cls(), HostClass::Single);
  EXPECT_EQ(in[0]->dims(), (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(testing::singles(*in[0]), (std::vector<float>{0, 1, 2, 3}));
  EXPECT_EQ(in[1]->cls(), HostClass::Single);
  EXPECT_EQ(in[1]->dims(), (std::vector<int32_t>{4, 1}));
  EXPECT_EQ(testing::singles(*in[1]), (std::vector<float>{0, 0.5f, 0.25f, 0}));
}

TEST_F(OutputTest, HostMethodsMustReturnOneValueFromTheirCallSite) {
  const std::vector<float> two = {1, 2};
  host.returning("pairOf", {Value::singleRow(two)});
  host.returning("silent", {});
  MamdaniStage stage;
  const std::vector<float> mu = {0, 0.5f, 0.25f, 0};
  std::string message = testing::expectHostError([&] { stage.run("pairOf", 0.5f, mu); }, runtime::kWrongSize);
  EXPECT_EQ(message, "defuzzification method \"pairOf\" returned a 1x2 array; expected 1x1");

  Name silent("silent");
  testing::OwnedDiagnostics options;
  message = testing::expectHostError([&] { stage.run("silent", 0.5f, mu); }, runtime::kTooFewResults);
  EXPECT_NE(message.find("(in vondrel, line 394, column 44)"), std::string::npos) << message;
  message = testing::expectHostError(
      [&] {
        applySugenoDefuzzificationMethodNH(DefuzzVariant::custom, silent.get(), 1.0f, 0.5f, 0, 1, 1.0, options.get());
      },
      runtime::kTooFewResults);
  EXPECT_NE(message.find("(in vondrel, line 458, column 40)"), std::string::npos) << message;
}

// --- Sugeno levels and rule outputs -----------------------------------------------------------

TEST_F(OutputTest, SugenoLevelIsConstantOrLinearInTheInputs) {
  struct Case {
    const char* type;
    std::vector<float> params;
    std::vector<float> x;
    float expected;
  };
  const Case cases[] = {
      {"linear", {2, 3, 1}, {1, 1}, 6.0f},
      {"constant", {4, 9}, {1, 1}, 4.0f},
      // Only exactly "constant" is constant; every other name is linear.
      {"Constant", {4, 9, 1}, {1, 1}, 14.0f},
      {"anything", {0.5f, -1, 3, 99}, {4, 2}, 3.0f},
      // Columns beyond the inputs never act as coefficients; later parameters are ignored.
      {"linear", {2, 3, 1, 7}, {1, 1, 5}, 6.0f},
  };
  for (const Case& c : cases) {
    Name type(c.type);
    Owned<float> params;
    testing::setRow(params.get(), c.params);
    EXPECT_TRUE(sameFloat(evaluateSugenoOutputMembershipFcn(type.get(), params.get(), c.x.data(), 2), c.expected))
        << c.type;
  }
}

TEST_F(OutputTest, SugenoLevelRefusesAShortParameterRow) {
  const float x[] = {1, 1};
  struct Case {
    const char* type;
    std::vector<float> params;
  };
  const Case cases[] = {{"linear", {2, 3}}, {"constant", {}}};
  for (const Case& c : cases) {
    Name type(c.type);
    Owned<float> params;
    testing::setRow(params.get(), c.params);
    testing::expectHostError([&] { evaluateSugenoOutputMembershipFcn(type.get(), params.get(), x, 2); },
                             "vondrel:system:tooFewParameters");
  }
}

// Two outputs with two and one functions: levels numbered over all outputs; two rules with
// strengths 0.25 and 0.75, the second without a consequent for output 2.
TEST_F(OutputTest, RulesTakeTheirLevelsThroughTheOutputOffsets) {
  testing::SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.type = "sugeno";
  blueprint.input = {{"", {0, 1}, {{"", "trimf", {0, 1, 2}}}}};
  blueprint.output = {{"", {0, 5}, {{"", "constant", {1}}, {"", "linear", {2, 1}}}},
                      {"", {0, 5}, {{"", "constant", {3}}}}};
  blueprint.rule = {{{1}, {2.9f, 1}}, {{1}, {1, 0}}};
  testing::OwnedFis fis(blueprint);
  Owned<double> offsets;
  resizeArray(offsets.get(), 1, 2);
  offsets->data[0] = 0;
  offsets->data[1] = 2;
  const float x[] = {0.5f};
  Owned<uint8_t> constantLevels(1);
  classifySugenoLevels(fis->output, 1, constantLevels.get());
  EXPECT_EQ(std::vector<uint8_t>(constantLevels->data, constantLevels->data + 3), (std::vector<uint8_t>{1, 0, 1}));
  Owned<float> levels(1);
  createSugenoOutputMFCacheNH(x, 1, fis->output, offsets.get(), constantLevels.get(), levels.get());
  EXPECT_EQ(testing::values(levels.get()), (std::vector<float>{1, 2, 3}));

  Owned<float> strengths(1);
  resizeVector(strengths.get(), 2);
  strengths->data[0] = 0.25f;
  strengths->data[1] = 0.75f;
  Owned<float> ruleOutputs;
  Owned<float> ruleLevels;
  resizeArray(ruleOutputs.get(), 2, 2);
  resizeArray(ruleLevels.get(), 2, 2);
  computeSugenoRuleOutputs(levels.get(), offsets.get(), strengths.get(), fis->rule, 2, 2, ruleOutputs.get(),
                           ruleLevels.get());
  // Column-major (rule, output); consequent 2.9 selects function 2, consequent 0 leaves zeros.
  EXPECT_EQ(testing::values(ruleLevels.get()), (std::vector<float>{2, 1, 3, 0}));
  EXPECT_EQ(testing::values(ruleOutputs.get()), (std::vector<float>{0.5f, 0.75f, 0.75f, 0}));
}

// --- Sugeno crisp values -----------------------------------------------------------------------

TEST_F(OutputTest, SugenoMethodsOnTheOnePointPair) {
  struct Case {
    const char* method;
    float S;
    float W;
    float expected;
  };
  const Case cases[] = {
      {"wtaver", 2.5f, 1.0f, 2.5f},
      {"wtsum", 2.5f, 1.0f, 2.5f},
      {"wtaver", 1.0f, 0.5f, 2.0f},
      {"wtsum", 1.0f, 0.5f, 1.0f},
      // (1/7) * 3 against (7 * 3) * (1/7), which is not 3 again.
      {"wtaver", 3.0f, 7.0f, 0x1.b6db7p-2f},
      {"centroid", 3.0f, 7.0f, 0x1.800002p+1f},
      {"bisector", 3.0f, 7.0f, 3.0f},
      {"mom", 3.0f, 7.0f, 3.0f},
      {"som", 3.0f, 7.0f, 3.0f},
      {"lom", 3.0f, 7.0f, 3.0f},
      // No rule acts on the output although rules fired.
      {"wtaver", 0.0f, 0.5f, 0.0f},
      // A NaN total counts as fired.
      {"wtaver", 3.0f, kNaN, kNaN},
      {"centroid", 3.0f, kNaN, kNaN},
      {"mom", 3.0f, kNaN, kNaN},
      {"wtsum", 3.0f, kNaN, 3.0f},
      {"bisector", 3.0f, kNaN, 3.0f},
      {"som", 3.0f, kNaN, 3.0f},
      {"lom", 3.0f, kNaN, 3.0f},
  };
  testing::OwnedDiagnostics options(0, 2, 2);
  for (const Case& c : cases) {
    Name name(c.method);
    const float y = applySugenoDefuzzificationMethodNH(selectDefuzzVariant(name.get()), name.get(), c.S, c.W, -1.0f,
                                                       4.0f, 1.0, options.get());
    EXPECT_TRUE(sameFloat(y, c.expected)) << c.method << " S " << c.S << " W " << c.W;
  }
  EXPECT_TRUE(takeWarnings().empty());
}

TEST_F(OutputTest, SugenoTotalOfZeroGivesTheRangeMidpoint) {
  host.returning("myMethod", {Value::doubleScalar(9)});
  testing::OwnedDiagnostics options(0, 2, 0);
  for (const char* method : {"wtaver", "myMethod"}) {
    Name name(method);
    const float y = applySugenoDefuzzificationMethodNH(selectDefuzzVariant(name.get()), name.get(), 3.0f, 0.0f, -1.0f,
                                                       4.0f, 1.0, options.get());
    EXPECT_TRUE(sameFloat(y, 1.5f)) << method;
    EXPECT_EQ(takeWarningIds(), std::vector<std::string>{kNoRuleFiredWarning});
  }
  EXPECT_EQ(host.count("myMethod"), 0);
}

TEST_F(OutputTest, SugenoHostMethodReceivesTheSumAndTheTotal) {
  host.returning("myMethod", {Value::scalar(HostClass::Int32, 7)});
  testing::OwnedDiagnostics options;
  Name name("myMethod");
  EXPECT_TRUE(sameFloat(
      applySugenoDefuzzificationMethodNH(DefuzzVariant::custom, name.get(), 2.5f, 0.5f, 0, 1, 1.0, options.get()),
      7.0f));
  ASSERT_EQ(host.count("myMethod"), 1);
  const std::vector<ValuePtr>& in = host.calls()[0].inputs;
  ASSERT_EQ(in.size(), 2u);
  for (const ValuePtr& v : in) {
    EXPECT_EQ(v->cls(), HostClass::Single);
    EXPECT_EQ(v->dims(), (std::vector<int32_t>{1, 1}));
  }
  EXPECT_EQ(testing::singles(*in[0]), std::vector<float>{2.5f});
  EXPECT_EQ(testing::singles(*in[1]), std::vector<float>{0.5f});
}

}  // namespace
}  // namespace vondrel
