// Tests of the inference stages of one row: fuzzification through the membership cache, rule
// evaluation with built-in and host methods, Mamdani implication and aggregation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "inference/stages.h"
#include "tests/support/module_test.h"

namespace vondrel {
namespace {

using runtime::Value;
using runtime::ValuePtr;
using testing::SystemDescription;
using testing::Owned;
using testing::RuleDescription;
using testing::setMatrix;

using testing::kNaN;

// Equal bit for bit, or both NaN (the sign and payload of a NaN are not compared).
::testing::AssertionResult sameFloats(const std::vector<float>& got, const std::vector<float>& expected) {
  // Lengths are compared first, since the loop indexes both vectors by the length of one.
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << got.size() << " values, expected " << expected.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    // Outside the NaN case the bits decide, so +0 and -0 are different values here. The tests on
    // ties between zeros rely on that; comparing with == would accept either sign.
    const bool same =
        std::isnan(expected[i]) ? std::isnan(got[i]) : testing::bits(got[i]) == testing::bits(expected[i]);
    if (!same) {
      return ::testing::AssertionFailure() << "element " << i << " is " << got[i] << ", expected " << expected[i];
    }
  }
  return ::testing::AssertionSuccess();
}

// Produces a 1 x n row, the form in which the stages receive their offsets.
void setDoubles(DoubleArray* array, const std::vector<double>& v) {
  resizeArray(array, 1, static_cast<int32_t>(v.size()));
  for (size_t i = 0; i < v.size(); ++i) array->data[i] = v[i];
}

// Replaces only the rules of the default system; its inputs, outputs and methods stay as they are,
// so they need not fit the rules where a test hands over its own degrees or cache.
SystemDescription withRules(std::vector<RuleDescription> rules) {
  SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.rule = std::move(rules);
  return blueprint;
}

class StageTest : public testing::ModuleTest {
 protected:
  // gtest builds a new fixture object for each test, so the functions defined on this member and
  // the calls it recorded do not carry over to the next one.
  testing::HostFunctions host;
};

// --- Fuzzification -------------------------------------------------------------------------

// Two inputs of 3 and 2 functions: offsets [0 3], cache positions 0-2 and 3-4.
TEST_F(StageTest, AntecedentEntriesReadTheCacheThroughTheOffsets) {
  // A reference to function f of input i is found at position offset[i] + |f| - 1, and a negative
  // sign asks for the complement. For {2, -1} that gives 0 + 2 - 1 = 1, degree 0.2, and 3 + 1 - 1
  // = 3, degree 1 - 0.4. Fractions are cut toward zero: 1.9 reads function 1 and -2.5 the
  // complement of function 2.
  struct Case {
    std::vector<float> antecedent;
    float connection;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {{2, -1}, 1, {0.2f, 1.0f - 0.4f}},  // positions 1 and 3, the second complemented
      {{1.9f, -2.5f}, 1, {0.1f, 1.0f - 0.5f}},
      {{-3, 2}, 2, {1.0f - 0.3f, 0.5f}},
      {{0, 1}, 1, {1, 0.4f}},      // and-rule: an unused input holds 1
      {{-0.0f, 1}, 1, {1, 0.4f}},  // -0 counts as 0
      {{0, 0}, 2, {0, 0}},         // or-rule: 0
      {{0, 2}, kNaN, {0, 0.5f}},   // a NaN connection is an or-rule
  };
  std::vector<RuleDescription> rules;
  // The cases become the rules of a single system, so row r of the result belongs to cases[r].
  for (const Case& c : cases) rules.push_back({c.antecedent, {1}, 1, c.connection});
  testing::OwnedFis fis(withRules(rules));
  Owned<double> offsets;
  setDoubles(offsets.get(), {0, 3});
  Owned<float> cache;
  testing::setRow(cache.get(), {0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
  Owned<float> fuzzified;
  const auto n = static_cast<int32_t>(rules.size());
  // One row per rule and one column per input. This matrix is given its extents up front, whereas
  // the positions are handed over empty.
  resizeArray(fuzzified.get(), n, 2);

  Owned<int32_t> positions;
  // The work is split in two. Positions depend only on the rules and the offsets; the second step
  // needs nothing but those positions and the cache of the current row. The positions must
  // therefore exist before any row is fuzzified.
  locateAntecedents(fis->rule, 2, n, offsets.get(), positions.get());
  fuzzifyInputsNH(positions.get(), cache.get(), fuzzified.get());

  for (int32_t r = 0; r < n; ++r) {
    // Storage runs down the columns, so the second input's degree lies n elements after the first.
    // With seven rules, rule 1 has its pair at 0 and 7.
    const std::vector<float> row = {fuzzified->data[r], fuzzified->data[r + n]};
    EXPECT_TRUE(sameFloats(row, cases[r].expected)) << "rule " << r + 1;
  }
}

TEST_F(StageTest, CacheHoldsEveryFunctionOnceAtTheUnclippedValue) {
  // A degree above 1, which no triangle can give, so that clipping anywhere between the host's
  // answer and the rules would be visible.
  host.returning("bumpmf", {Value::doubleScalar(1.25)});
  SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.input = {{"", {0, 1}, {{"", "trimf", {0, 1, 2}}, {"", "trimf", {1, 2, 3}}}},
                     {"", {0, 10}, {{"", "bumpmf", {4}}}}};
  // Both rules refer to the host function, so evaluating it per rule instead of once per row would
  // raise its call count to two.
  blueprint.rule = {{{1, -1}, {1}}, {{-2, -1}, {1}}};
  testing::OwnedFis fis(blueprint);
  testing::OwnedDiagnostics options;
  Owned<float> cache;
  // One row with a place for each function of all inputs: 2 + 1 = 3.
  resizeArray(cache.get(), 1, 3);
  const float x[] = {1.5f, 5.0f};

  createInputMFCacheNH(x, fis->input, options.get(), 2, cache.get());

  // 1.5 lies outside [0 1] and is used as it is: both triangles give 0.5 there.
  EXPECT_TRUE(sameFloats(testing::values(cache.get()), {0.5f, 0.5f, 1.25f}));
  // Fatal, because the next check reads the first recorded call.
  ASSERT_EQ(host.count("bumpmf"), 1);
  EXPECT_EQ(host.calls()[0].inputs[0]->number(), 5.0);

  // The complement of a host degree is not clamped: 1 - 1.25 = -0.25.
  Owned<double> offsets;
  setDoubles(offsets.get(), {0, 2});
  Owned<float> fuzzified;
  resizeArray(fuzzified.get(), 2, 2);
  Owned<int32_t> positions;
  locateAntecedents(fis->rule, 2, 2, offsets.get(), positions.get());
  fuzzifyInputsNH(positions.get(), cache.get(), fuzzified.get());
  // Listed column by column. Input 1 gives 0.5 and the complement 1 - 0.5; input 2 gives the
  // complement of 1.25 twice, and -0x1p-2 is -0.25.
  EXPECT_TRUE(sameFloats(testing::values(fuzzified.get()), {0.5f, 0.5f, -0x1p-2f, -0x1p-2f}));
  EXPECT_EQ(host.count("bumpmf"), 1) << "the rules only index the cache";
}

// Each row is tested once per input; the comparisons are ordered, so bounds are in range and
// NaN values or bounds never report.
TEST_F(StageTest, OutOfRangeValuesReportOncePerRow) {
  // These values apply to the second input only. The first one is fixed at 0.5 in [0 1], so a
  // warning can come from the second alone.
  struct Case {
    float x;
    float lo;
    float hi;
    bool reported;
  };
  // The two nextafter rows take the nearest single beyond each bound, so the tightest possible
  // miss is still reported while the bounds themselves are not. The bounds are tested separately:
  // with a NaN lower bound, 2 > 1 still reports.
  const Case cases[] = {
      {0, 0, 1, false},
      {1, 0, 1, false},
      {std::nextafter(1.0f, 2.0f), 0, 1, true},
      {std::nextafter(0.0f, -1.0f), 0, 1, true},
      {kNaN, 0, 1, false},
      {0.5f, kNaN, kNaN, false},
      {2, kNaN, 1, true},
      {-5, 0, 1, true},
  };
  testing::OwnedDiagnostics warn(kDiagnosticWarning);
  for (const Case& c : cases) {
    SystemDescription blueprint = testing::defaultBlueprint();
    blueprint.input = {{"", {0, 1}, {{"", "trimf", {0, 1, 2}}}}, {"", {c.lo, c.hi}, {{"", "trimf", {0, 1, 2}}}}};
    testing::OwnedFis fis(blueprint);
    Owned<float> cache;
    resizeArray(cache.get(), 1, 2);
    const float x[] = {0.5f, c.x};
    createInputMFCacheNH(x, fis->input, warn.get(), 2, cache.get());
    // Taking the warnings also empties the list, so each case counts from zero although the
    // options object is shared.
    EXPECT_EQ(takeWarnings().size(), c.reported ? 1u : 0u) << c.x << " in [" << c.lo << " " << c.hi << "]";
  }
}

// --- Rule evaluation -----------------------------------------------------------------------

TEST_F(StageTest, BuiltInCombinationsWeightedIntoTheFiringStrength) {
  struct Case {
    const char* method;
    float connection;
    float weight;
    std::vector<float> degrees;
    float expected;
  };
  const Case cases[] = {
      {"min", 1, 0.5f, {0.8f, 0.3f}, 0x1.333334p-3f},   // 0.15
      {"prod", 1, 0.5f, {0.8f, 0.3f}, 0x1.eb852p-4f},   // one unit above the nearest single to 0.12
      {"probor", 2, 1, {0.8f, 0.3f}, 0x1.b851ecp-1f},   // 0.86
      {"max", 2, 1, {0.8f, 0.3f}, 0.8f},
      {"sum", 2, 1, {0.8f, 0.3f}, 0x1.19999ap+0f},      // 1.1
      {"min", 1, 1, {kNaN, 0.4f, 0.2f}, 0.2f},
      {"max", 2, 1, {kNaN, 0.4f, 0.2f}, 0.4f},
      {"min", 1, 1, {0.4f, kNaN, 0.2f}, 0.2f},
      {"max", 2, 1, {0.2f, kNaN, 0.4f}, 0.4f},
      {"min", 1, 1, {kNaN, kNaN}, kNaN},
      {"max", 2, 1, {kNaN, kNaN}, kNaN},
      {"min", 1, 1, {kNaN, kNaN, 0.3f, 0.1f}, 0.1f},   // NaN until the third degree, then the plain fold
      {"min", 1, 1, {kNaN, 0.0f, -0.0f}, 0.0f},        // of equal zeros the first stays, after a NaN too
      {"max", 2, 1, {kNaN, 0.5f, kNaN, 0.7f}, 0.7f},   // a NaN after the first value is still ignored
      {"max", kNaN, 1, {0.2f, 0.6f}, 0.6f},             // a NaN connection combines with the or-method
      {"probor", 2, 1, {0.5f, 0.5f, 0.5f}, 0.875f},
      {"prod", 1, 1, {0.5f, 0.5f, kNaN}, kNaN},
      {"min", 1, 1, {0.7f}, 0.7f},
  };
  for (const Case& c : cases) {
    SystemDescription blueprint = withRules({{std::vector<float>(c.degrees.size(), 1.0f), {1}, c.weight, c.connection}});
    blueprint.andMethod = blueprint.orMethod = c.method;
    testing::OwnedFis fis(blueprint);
    const auto n = static_cast<int32_t>(c.degrees.size());
    Owned<float> fuzzified;
    testing::setRow(fuzzified.get(), c.degrees);
    Owned<float> strengths(1);
    resizeVector(strengths.get(), 1);
    Owned<float> scratch(1);
    resizeVector(scratch.get(), n);

    const float S = applyOperatorsNH(fuzzified.get(), fis->andMethod, fis->orMethod, fis->rule, n, 1, strengths.get(),
                                     scratch.get());

    EXPECT_TRUE(sameFloats({strengths->data[0], S}, {c.expected, c.expected})) << c.method;
  }
}

TEST_F(StageTest, TotalIsTheSumInRuleOrderAndNoRulesWriteNothing) {
  // One rule has a negative weight. Its strength of -0.3 is kept and enters the total with its
  // sign, so the first two rules cancel and leave the 0.05 of the third.
  testing::OwnedFis fis(withRules({{{1}, {1}, 0.5f, 1}, {{1}, {1}, -0.5f, 1}, {{1}, {1}, 0.25f, 2}}));
  Owned<float> fuzzified;
  setMatrix(fuzzified.get(), 3, 1, {0.6f, 0.6f, 0.2f});
  Owned<float> strengths(1);
  resizeVector(strengths.get(), 3);
  Owned<float> scratch(1);
  resizeVector(scratch.get(), 1);

  const float S = applyOperatorsNH(fuzzified.get(), fis->andMethod, fis->orMethod, fis->rule, 1, 3, strengths.get(),
                                   scratch.get());
  EXPECT_TRUE(sameFloats(testing::values(strengths.get()), {0.3f, -0.3f, 0.05f}));
  EXPECT_EQ(testing::bits(S), testing::bits((0.3f + -0.3f) + 0.05f));

  // A marker that must survive: with a rule count of 0 the total is 0 and the strengths are left
  // as they were.
  strengths->data[0] = 7;
  EXPECT_EQ(applyOperatorsNH(fuzzified.get(), fis->andMethod, fis->orMethod, fis->rule, 1, 0, strengths.get(),
                             scratch.get()),
            0.0f);
  EXPECT_EQ(strengths->data[0], 7.0f);
}

// Without degrees the and-methods give 1 and the or-methods 0, the neutral values of unused inputs.
TEST_F(StageTest, NoDegreesGiveTheNeutralValue) {
  // One-dimensional and never resized, so it holds no degrees at all.
  Owned<float> none(1);
  for (const char* name : {"min", "prod"}) {
    Owned<char> method;
    testing::setText(method.get(), name);
    EXPECT_EQ(evaluateAndMethod(method.get(), none.get()), 1.0f) << name;
  }
  for (const char* name : {"max", "probor", "sum"}) {
    Owned<char> method;
    testing::setText(method.get(), name);
    EXPECT_EQ(evaluateOrMethod(method.get(), none.get()), 0.0f) << name;
  }
}

TEST_F(StageTest, OtherMethodNamesAreEvaluatedByTheHostWithTheDegreesAsAColumn) {
  // Differs from the built-in "min" only in the capital letter, which shows that names are matched
  // with regard to case and anything else goes to the host.
  host.returning("Min", {Value::doubleScalar(0.25)});
  // An integer answer has to be converted: the Int32 3 becomes the single 3.
  host.returning("mySum", {Value::scalar(HostClass::Int32, 3)});
  // Rule 1 has connection 1 and weight 0.5, so it takes the and-method: 0.25 * 0.5 = 0.125. Rule 2
  // has connection 2 and weight 1 and takes the or-method's 3. The total is 3.125.
  testing::OwnedFis fis(withRules({{{1, 1, 1}, {1}, 0.5f, 1}, {{1, 1, 1}, {1}, 1, 2}}));
  Owned<char> andMethod;
  Owned<char> orMethod;
  testing::setText(andMethod.get(), "Min");
  testing::setText(orMethod.get(), "mySum");
  Owned<float> fuzzified;
  // Written row by row, one rule per row, but stored by columns: a rule's degrees lie two elements
  // apart and must be gathered before the host can get them as a column.
  setMatrix(fuzzified.get(), 2, 3, {0.9f, 0.5f, 0.7f, 0.1f, 0.2f, 0.3f});
  Owned<float> strengths(1);
  resizeVector(strengths.get(), 2);
  Owned<float> scratch(1);
  resizeVector(scratch.get(), 3);

  const float S = applyOperatorsNH(fuzzified.get(), andMethod.get(), orMethod.get(), fis->rule, 3, 2, strengths.get(),
                                   scratch.get());

  EXPECT_TRUE(sameFloats(testing::values(strengths.get()), {0.125f, 3.0f}));
  EXPECT_EQ(S, 3.125f);
  ASSERT_EQ(host.calls().size(), 2u);
  const std::vector<float> degrees[] = {{0.9f, 0.5f, 0.7f}, {0.1f, 0.2f, 0.3f}};
  for (size_t k = 0; k < 2; ++k) {
    const testing::HostCallRecord& call = host.calls()[k];
    ASSERT_EQ(call.inputs.size(), 1u);
    EXPECT_EQ(call.inputs[0]->cls(), HostClass::Single);
    EXPECT_EQ(call.inputs[0]->dims(), (std::vector<int32_t>{3, 1}));
    EXPECT_EQ(testing::singles(*call.inputs[0]), degrees[k]);
  }
}

TEST_F(StageTest, HostCombinationThatIsNotOneValueEndsTheCall) {
  const std::vector<float> two = {0.5f, 0.25f};
  host.returning("pairOf", {Value::singleRow(two)});
  Owned<char> method;
  testing::setText(method.get(), "pairOf");
  Owned<float> degrees(1);
  resizeVector(degrees.get(), 2);
  try {
    evaluateOrMethod(method.get(), degrees.get());
    ADD_FAILURE() << "a 1 x 2 result was accepted";
  } catch (const runtime::HostError& e) {
    // Checked under "invoke"; the host names the method it ran there.
    EXPECT_EQ(e.message(), "or method \"pairOf\" returned a 1x2 array; expected 1x1");
  }
}

// --- Implication ---------------------------------------------------------------------------

// Output 0 has two functions and output 1 one (offsets [0 2]); five samples, each function's
// degrees contiguous (a 5 x 3 matrix, one column per function).
struct ImplicationFixture {
  ImplicationFixture(const std::vector<RuleDescription>& rules, const std::vector<float>& strengthValues)
      : fis(withRules(rules)), strengths(1) {
    // The last function is deliberately outside the usual degrees, with 1.2 and a NaN, to show
    // what each path does with them. The list is already in storage order, so it can be copied
    // straight into the 5 x 3 matrix.
    const std::vector<float> byFunction = {0, 0.5f, 1, 0.5f, 0,        // output 0, function 1: a triangle of height 1
                                           1, 1, 0.5f, 0, 0,           // output 0, function 2
                                           0.25f, 1.2f, kNaN, 0, 1};   // output 1, function 1
    resizeArray(cache.get(), 5, 3);
    std::copy(byFunction.begin(), byFunction.end(), cache->data);
    setDoubles(offsets.get(), {0, 2});
    resizeVector(strengths.get(), static_cast<int32_t>(strengthValues.size()));
    for (size_t r = 0; r < strengthValues.size(); ++r) strengths->data[r] = strengthValues[r];
    // A column for each pair of output and rule, with the rules of one output side by side.
    resizeArray(ruleOutputs.get(), 5, 2 * static_cast<int32_t>(rules.size()));
    // The marker 9 is not a value that the cases expect, so a column or sample that the stage
    // fails to write stands out, including the zeros due for a consequent of 0.
    for (int64_t i = 0; i < elementCount(ruleOutputs.get()); ++i) ruleOutputs->data[i] = 9;
  }
  void run(const char* method) {
    Owned<char> name;
    testing::setText(name.get(), method);
    // The rules form a 1 x n struct array, so the second extent is their number.
    const double numRules = fis->rule->size[1];
    applyImplication(strengths.get(), name.get(), fis->rule, cache.get(), offsets.get(), 2, numRules, 5,
                     ruleOutputs.get());
  }
  // Column o * numRules + r.
  std::vector<float> column(int32_t k) {
    // With two rules, column 0 is rule 1 on output 1, column 1 is rule 2 on output 1, and column 2
    // is rule 1 on output 2.
    return std::vector<float>(ruleOutputs->data + 5 * k, ruleOutputs->data + 5 * k + 5);
  }
  testing::OwnedFis fis;
  Owned<float> cache;
  Owned<double> offsets;
  Owned<float> strengths;
  Owned<float> ruleOutputs;
};

TEST_F(StageTest, ImplicationShapesEachRuleColumnInOutputOrder) {
  struct Case {
    const char* method;
    std::vector<float> columns[4];
  };
  // Unlike the complement of an antecedent, this one is held at 0 from below. In column 2, {0.25,
  // 1.2, NaN, 0, 1} becomes {0.75, 0, 0, 1, 0}, and a strength of 0.4 then clips it to {0.4, 0, 0,
  // 0.4, 0}. "prod" scales the same shape instead, which gives 0.4 * 0.75 for the first sample.
  const Case cases[] = {
      {"min",
       {{0, 0.4f, 0.4f, 0.4f, 0},          // rule 1, output 1: the triangle clipped to a plateau
        {0, 0, 0.5f, 1, 1},                // rule 2, output 1: complement of function 2
        {0.4f, 0, 0, 0.4f, 0},             // rule 1, output 2: complemented (1.2 and NaN give 0), clipped
        {0, 0, 0, 0, 0}}},                 // rule 2, output 2: consequent 0
      {"prod",
       {{0, 0.4f * 0.5f, 0.4f, 0.4f * 0.5f, 0},
        {0, 0, 0.5f, 1, 1},
        {0.4f * 0.75f, 0, 0, 0.4f, 0},
        {0, 0, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    // Rule 2 fires with strength 1, so the zeros in its column for output 2 come from the
    // consequent of 0 and not from a weak rule.
    ImplicationFixture f({{{1}, {1, -1}, 1, 1}, {{1}, {-2, 0}, 1, 1}}, {0.4f, 1});
    f.run(c.method);
    for (int32_t k = 0; k < 4; ++k) EXPECT_TRUE(sameFloats(f.column(k), c.columns[k])) << c.method << " column " << k;
  }
}

TEST_F(StageTest, MinIgnoresANaNOperandAndProdSpreadsIt) {
  ImplicationFixture byMin({{{1}, {1, 1}, 1, 1}}, {kNaN});
  byMin.run("min");
  EXPECT_TRUE(sameFloats(byMin.column(0), {0, 0.5f, 1, 0.5f, 0}));
  // With a NaN strength the degrees come through untouched. The 1.2 stays above 1 because only
  // complements are limited, and the NaN stays because both operands are NaN there.
  EXPECT_TRUE(sameFloats(byMin.column(1), {0.25f, 1.2f, kNaN, 0, 1}));
  ImplicationFixture byProd({{{1}, {1, 1}, 1, 1}}, {kNaN});
  byProd.run("prod");
  // NaN even where the degree is 0, because 0 * NaN is NaN.
  EXPECT_TRUE(sameFloats(byProd.column(0), std::vector<float>(5, kNaN)));
  // A NaN degree alone is ignored by "min" too: the sample takes the firing strength.
  ImplicationFixture nanDegree({{{1}, {1, 1}, 1, 1}}, {0.4f});
  nanDegree.run("min");
  EXPECT_TRUE(sameFloats(nanDegree.column(1), {0.25f, 0.4f, 0.4f, 0, 0.4f}));
}

// On a tie "min" keeps the degree: a strength of -0 clips every positive degree to -0 but leaves
// the +0 degrees as they are.
TEST_F(StageTest, MinKeepsTheDegreeOnATie) {
  ImplicationFixture f({{{1}, {1, 0}, 1, 1}}, {-0.0f});
  f.run("min");
  // Only a comparison of bits can see this, as == treats the two zeros as equal.
  EXPECT_TRUE(sameFloats(f.column(0), {0.0f, -0.0f, -0.0f, -0.0f, 0.0f}));
}

TEST_F(StageTest, HostImplicationReceivesTheDegreesAndTheStrength) {
  const std::vector<float> three = {0.1f, 0.2f, 0.3f};
  // Three values for five samples: a short answer is accepted and replaces only the start of the
  // column.
  host.returning("Min", {Value::singleMatrix(3, 1, three)});
  // Rule 2 uses neither output, so its columns must become 0 without a call to the host.
  ImplicationFixture f({{{1}, {1, -1}, 1, 1}, {{1}, {0, 0}, 1, 1}}, {0.4f, 1});
  f.run("Min");

  // One call per non-zero consequent; the column keeps its degrees past the returned values.
  ASSERT_EQ(host.count("Min"), 2);
  const testing::HostCallRecord& second = host.calls()[1];
  ASSERT_EQ(second.inputs.size(), 2u);
  EXPECT_EQ(second.inputs[0]->dims(), (std::vector<int32_t>{5, 1}));
  // The host sees the degrees after complementing, here those of rule 1 on output 2.
  EXPECT_TRUE(sameFloats(testing::singles(*second.inputs[0]), {0.75f, 0, 0, 1, 0}));
  EXPECT_EQ(second.inputs[1]->dims(), (std::vector<int32_t>{5, 1}));
  // The strength is spread over the samples, so the host function gets two operands of equal size.
  EXPECT_EQ(testing::singles(*second.inputs[1]), std::vector<float>(5, 0.4f));
  // The last two samples are the plain degrees 0.5 and 0, not clipped to the strength of 0.4.
  EXPECT_TRUE(sameFloats(f.column(0), {0.1f, 0.2f, 0.3f, 0.5f, 0}));
  EXPECT_TRUE(sameFloats(f.column(2), {0.1f, 0.2f, 0.3f, 1, 0}));
  EXPECT_TRUE(sameFloats(f.column(1), std::vector<float>(5, 0.0f)));
}

TEST_F(StageTest, HostImplicationResultLongerThanTheSamplesIsRefused) {
  host.returning("longer", {Value::singleMatrix(6, 1, std::vector<float>(6, 0.5f))});
  // The consequent for output 1 is 0 and causes no call, so the failing call belongs to output 2.
  // The message counts rules and outputs from 1.
  ImplicationFixture f({{{1}, {0, 1}, 1, 1}}, {1});
  const std::string message =
      testing::expectHostError([&] { f.run("longer"); }, "vondrel:evaluate:badMethodResult");
  EXPECT_NE(message.find("\"longer\""), std::string::npos) << message;
  EXPECT_NE(message.find("6 values"), std::string::npos) << message;
  EXPECT_NE(message.find("rule 1, output 2"), std::string::npos) << message;
  EXPECT_NE(message.find("at most 5"), std::string::npos) << message;
}

TEST_F(StageTest, HostImplicationResultThatIsNotAVectorEndsTheCall) {
  host.returning("square", {Value::singleMatrix(2, 2, std::vector<float>(4, 0.5f))});
  ImplicationFixture f({{{1}, {1, 0}, 1, 1}}, {1});
  try {
    f.run("square");
    ADD_FAILURE() << "a 2 x 2 result was accepted";
  } catch (const runtime::HostError& e) {
    EXPECT_EQ(e.message(), "implication method \"square\" returned a 2x2 array; expected nx1");
  }
}

// --- Aggregation ---------------------------------------------------------------------------

// One output, one sample; t holds each rule's value at that sample.
TEST_F(StageTest, AggregationFoldsTheRulesFromTheFirst) {
  struct Case {
    const char* method;
    std::vector<float> t;
    float expected;
  };
  // The fold starts with the first rule's value and takes the others in order. For "sum", 2^24 + 1
  // rounds back to 2^24 in single precision, so four ones vanish, -2^24 brings the total to 0 and
  // the last 1 remains. Adding in pairs or from the end would give another result, so reordering
  // the loop would break this case.
  const Case cases[] = {
      {"max", {0.5f, 0.5f}, 0.5f},
      {"probor", {0.5f, 0.5f}, 0.75f},
      {"sum", {0.5f, 0.5f}, 1.0f},
      {"max", {kNaN, 0.3f, 0.2f}, 0.3f},
      {"max", {0.3f, kNaN, 0.4f}, 0.4f},
      {"max", {kNaN, kNaN}, kNaN},
      {"max", {0.0f, -0.0f}, 0.0f},  // of equal values the first stays
      {"max", {-0.0f, 0.0f}, -0.0f},
      {"max", {0.1f, 0.9f, kNaN, 0.2f, 0.95f, 0.3f}, 0.95f},
      {"probor", {0.5f, 0.5f, 0.5f}, 0.875f},
      {"sum", {0x1p24f, 1, 1, 1, 1, -0x1p24f, 1}, 1},  // strictly in rule order: each 1 is lost
      {"sum", {0.1f, 0.2f, 0.3f}, (0.1f + 0.2f) + 0.3f},
      {"sum", {0.7f}, 0.7f},
      {"max", {}, 0},  // no rules: an empty set
      {"probor", {}, 0},
  };
  for (const Case& c : cases) {
    const auto n = static_cast<int32_t>(c.t.size());
    Owned<float> ruleOutputs;
    // One row with a column per rule; without rules it has the extents 1 x 0.
    setMatrix(ruleOutputs.get(), 1, n, c.t);
    Owned<float> aggregated;
    resizeArray(aggregated.get(), 1, 1);
    // Shows that an empty rule set writes a 0 instead of leaving the sample alone.
    aggregated->data[0] = 9;
    Owned<char> method;
    testing::setText(method.get(), c.method);
    applyAggregation(ruleOutputs.get(), method.get(), 1, n, 1, aggregated.get());
    EXPECT_TRUE(sameFloats({aggregated->data[0]}, {c.expected})) << c.method << " over " << n << " rules";
  }
}

// Two outputs of two rules, three samples: output o aggregates columns 2o and 2o + 1.
struct AggregationFixture {
  AggregationFixture() {
    // Each line is one sample, and its four values are the two rules of output 1 followed by the
    // two of output 2.
    setMatrix(ruleOutputs.get(), 3, 4,
              {0.1f, 0.6f, 0.0f, 0.9f,
               0.5f, 0.2f, 0.4f, 0.3f,
               0.0f, 0.0f, 0.8f, 0.7f});
    resizeArray(aggregated.get(), 3, 2);
    // A marker for samples that a short host answer does not reach.
    for (int i = 0; i < 6; ++i) aggregated->data[i] = 7;
  }
  void run(const char* name) {
    Owned<char> method;
    testing::setText(method.get(), name);
    applyAggregation(ruleOutputs.get(), method.get(), 2, 2, 3, aggregated.get());
  }
  Owned<float> ruleOutputs;
  Owned<float> aggregated;
};

TEST_F(StageTest, AggregationKeepsEachOutputToItsOwnRuleColumns) {
  AggregationFixture f;
  f.run("max");
  // Listed output by output. The 0 at the third sample comes from two zeros of output 1; picking
  // up a column of output 2 would turn it into 0.8 or 0.7.
  EXPECT_EQ(testing::values(f.aggregated.get()), (std::vector<float>{0.6f, 0.5f, 0, 0.9f, 0.4f, 0.8f}));
}

TEST_F(StageTest, HostAggregationGetsRulesAsRowsAndItsRowIsTransposed) {
  // One value fewer than the three samples, to show which part of the column is filled.
  const std::vector<float> two = {0.25f, 0.75f};
  host.returning("Max", {Value::singleRow(two)});
  AggregationFixture f;
  f.run("Max");

  // One "invoke" per output with the rules as rows; the returned row fills the column from the
  // first sample, the rest keeps its previous contents.
  ASSERT_EQ(host.count("Max"), 2);
  const testing::HostCallRecord& first = host.calls()[0];
  ASSERT_EQ(first.inputs.size(), 1u);
  EXPECT_EQ(first.inputs[0]->dims(), (std::vector<int32_t>{2, 3}));
  // Storage is by columns, so with rules as rows the two rules alternate: 0.1 and 0.6 are both
  // from sample 1. The stage's own matrix has samples as rows, so it must be transposed on the way
  // to the host.
  EXPECT_EQ(testing::singles(*first.inputs[0]), (std::vector<float>{0.1f, 0.6f, 0.5f, 0.2f, 0, 0}));
  EXPECT_EQ(testing::singles(*host.calls()[1].inputs[0]), (std::vector<float>{0, 0.9f, 0.4f, 0.3f, 0.8f, 0.7f}));
  EXPECT_EQ(testing::values(f.aggregated.get()), (std::vector<float>{0.25f, 0.75f, 7, 0.25f, 0.75f, 7}));
}

TEST_F(StageTest, HostAggregationResultLongerThanTheSamplesIsRefused) {
  // One value more than the three samples. Writing all of it would run into the next output's
  // column, so it has to be refused before anything is stored.
  host.returning("wide", {Value::singleRow(std::vector<float>(4, 0.5f))});
  AggregationFixture f;
  const std::string message = testing::expectHostError([&] { f.run("wide"); }, "vondrel:evaluate:badMethodResult");
  EXPECT_NE(message.find("\"wide\""), std::string::npos) << message;
  EXPECT_NE(message.find("4 values for output 1"), std::string::npos) << message;
  EXPECT_NE(message.find("at most 3"), std::string::npos) << message;
}

TEST_F(StageTest, HostAggregationResultThatIsNotAVectorEndsTheCallUnderTranspose) {
  host.returning("square", {Value::singleMatrix(2, 2, std::vector<float>(4, 0.5f))});
  AggregationFixture f;
  try {
    f.run("square");
    ADD_FAILURE() << "a 2 x 2 result was accepted";
  } catch (const runtime::HostError& e) {
    // Checked under "transpose": the host speaks of the row the method returned, a column's
    // transpose.
    EXPECT_EQ(e.message(), "aggregation method \"square\" returned a 2x2 array; expected 1xn");
  }
}

// --- Call sites ----------------------------------------------------------------------------

// A host method that returns nothing makes the host name the module's call site in the error.
TEST_F(StageTest, HostMethodsAreCalledFromTheirCallSites) {
  // Defined once for all cases; the expected error is that the host function gave too few results,
  // and its text carries the place it was called from.
  host.returning("silent", {});
  Owned<char> silent;
  testing::setText(silent.get(), "silent");
  Owned<float> degrees(1);
  resizeVector(degrees.get(), 2);
  struct Case {
    std::function<void()> call;
    const char* site;
  };
  // The fixtures are built inside the lambdas, so each call starts from fresh matrices and they
  // are destroyed while the error travels out.
  const Case cases[] = {
      {[&] { evaluateAndMethod(silent.get(), degrees.get()); }, "(in evaluateAndMethod, line 39, column 20)"},
      {[&] { evaluateOrMethod(silent.get(), degrees.get()); }, "(in evaluateOrMethod, line 41, column 20)"},
      {[&] { ImplicationFixture({{{1}, {1, 0}, 1, 1}}, {1}).run("silent"); }, "(in vondrel, line 323, column 52)"},
      {[&] { AggregationFixture().run("silent"); }, "(in vondrel, line 371, column 41)"},
  };
  for (const Case& c : cases) {
    const std::string message = testing::expectHostError(c.call, runtime::kTooFewResults);
    EXPECT_NE(message.find(c.site), std::string::npos) << message;
  }
  // The transpose of a host aggregation's row is asked for at the same place.
  host.returning("rowOf", {Value::singleRow(std::vector<float>(3, 0.5f))});
  // From here on the host's transpose returns nothing either, which makes it the step that fails.
  host.returning("transpose", {});
  const std::string message =
      testing::expectHostError([] { AggregationFixture().run("rowOf"); }, runtime::kTooFewResults);
  EXPECT_NE(message.find("(in vondrel, line 371, column 41)"), std::string::npos) << message;
}

}  // namespace
}  // namespace vondrel
