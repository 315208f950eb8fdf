// Tests of looking at a system: membership degrees give the core's fuzzified inputs bit for bit,
// a surface is its grid rows evaluated as one batch, an explanation is the last-row results of
// a call ending in that row, and unknown names are refused with the valid ones listed.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cli/evaluate.h"
#include "cli/system_file.h"
#include "cli/system_views.h"

namespace vondrel::tool {
namespace {

// Reads the file afresh on every call, so a test may alter the returned description without
// affecting the others.
SystemDescription system(const char* name) { return loadSystemFile(std::string(VONDREL_CLI_DATA_DIR) + "/" + name); }

// Evaluations of `s` (and of its membership probes) through the gateway.
Evaluator gateway(const SystemDescription& s) { return gatewayEvaluator(defaultPlugin(), systemValue(s)); }

// Copies the values in storage order, which is column by column for a matrix. The value must be of
// class single, since the memory is read as float.
std::vector<float> elements(const runtime::Value& v) { return {v.as<float>(), v.as<float>() + v.numel()}; }

// Bit patterns, so that NaNs compare and -0 differs from 0.
std::vector<uint32_t> bits(const std::vector<float>& values) {
  std::vector<uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<uint32_t>(v));
  return out;
}

// Runs the rows as one call through the default plugin and asks for all results, so that callers
// can index any of them. A resultCount set by the caller is overwritten.
Evaluation evaluateAll(const SystemDescription& s, const std::vector<std::vector<float>>& rows,
                       EvaluationOptions options = {}) {
  const auto n = static_cast<int32_t>(rows.size());
  // The column count comes from the system, so every row must hold at least one value per input.
  const auto c = static_cast<int32_t>(s.input.size());
  std::vector<float> byColumn(static_cast<size_t>(n * c));
  // Turns the rows into column-major order. With 3 rows, the value in row 2 and column 1 goes to
  // element 1 * 3 + 2 = 5.
  for (int32_t r = 0; r < n; ++r)
    for (int32_t k = 0; k < c; ++k) byColumn[static_cast<size_t>(k * n + r)] = rows[static_cast<size_t>(r)][static_cast<size_t>(k)];
  options.resultCount = kMaxResults;
  return evaluateSystem(defaultPlugin(), runtime::Value::singleMatrix(n, c, byColumn), systemValue(s), options);
}

TEST(Membership, GivesTheFuzzifiedInputsOfEveryBuiltInTypeBitForBit) {
  // Rule r reads term r of the one input, so the fuzzified inputs of a row are every term's
  // degree at that value. 1030 points cross the probe's chunks; some lie outside the range.
  // Every tenth point, the points around the chunk boundary and the special values are
  // compared with one evaluation each.
  const SystemDescription s = system("all-types.json");
  std::vector<float> points;
  // The points run from -7 in steps of 0.0136 to about 6.99.
  for (int k = 0; k < 1030; ++k) points.push_back(-7.0f + 0.0136f * static_cast<float>(k));
  // These seven values take the indices 1030 to 1036, which is why the selection below includes
  // everything from 1030 on.
  points.insert(points.end(), {-5.0f, 5.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
  std::vector<size_t> compared;
  for (size_t k = 0; k < points.size(); ++k)
    if (k % 10 == 0 || (k >= 1020 && k < 1028) || k >= 1030) compared.push_back(k);
  EvaluationOptions quiet;
  // Points outside the range are part of the test, so diagnostics about them are switched off.
  quiet.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  std::vector<std::vector<float>> expected(s.input[0].mf.size());
  for (size_t k : compared) {
    const Evaluation e = evaluateAll(s, {{points[k]}}, quiet);
    // Result 1 holds the fuzzified inputs. As rule m reads term m of the single input, element m
    // is that term's degree, and each term collects its own list in the order of the compared
    // points.
    for (size_t m = 0; m < expected.size(); ++m) expected[m].push_back(e.results[1]->as<float>()[m]);
  }
  for (size_t m = 0; m < expected.size(); ++m) {
    // In a variable reference the first member is false for an input and true for an output; the
    // second is an index from 0.
    const MembershipDegrees got = membershipDegrees(s, {false, 0}, m, points, gateway(s));
    ASSERT_EQ(got.degrees.size(), points.size());
    std::vector<float> at;
    // Picks the same indices in the same order as the expected values were collected. The ASSERT
    // above makes sure that they exist.
    for (size_t k : compared) at.push_back(got.degrees[k]);
    EXPECT_EQ(bits(at), bits(expected[m])) << s.input[0].mf[m].type;
  }
}

TEST(Membership, ReportsEachWarningOnceAndEvaluatesNoPointsToNothing) {
  const SystemDescription s = system("all-types.json");
  // 3000 points need several chunks. The warning of this term would come up in each of them, but
  // must be reported once.
  const std::vector<float> points(3000, 0.5f);
  const MembershipDegrees overlong = membershipDegrees(s, {false, 0}, 11, points, gateway(s));
  ASSERT_EQ(overlong.warnings.size(), 1u);
  EXPECT_EQ(overlong.warnings[0].identifier, "fuzzy:general:warnShape_RedundantParamValues");
  EXPECT_TRUE(membershipDegrees(s, {false, 0}, 0, {}, gateway(s)).degrees.empty());
}

TEST(Membership, OfAMamdaniOutputTermIsWhatTheRuleOutputsSample) {
  // service = 5 fires "if service is good then tip is average" with strength exactly 1, and the
  // "min" implication leaves the sampled "average" unchanged in that rule's output column.
  const SystemDescription s = system("tipper.json");
  const Explanation e = explainRow(s, std::vector<float>{5.0f, 5.0f}, {}, gateway(s));
  // Strength exactly 1 is the precondition of the comparison: min(1, d) is d for a degree d up to
  // 1. Any lower strength would clip the samples, so the test stops here if it does not hold.
  ASSERT_EQ(e.ruleFiringStrengths->as<float>()[1], 1.0f);
  // The degrees are asked for at the very points the explanation used, so no difference in
  // sampling can enter.
  const std::vector<float> samples = elements(*e.outputSamplePoints);
  const VariableRef tip = findVariable(s, "tip");
  const MembershipDegrees average = membershipDegrees(s, tip, findTerm(s, tip, "average"), samples, gateway(s));
  // There is one column per rule and output. Skipping one column's length leads to the second
  // rule, the one whose strength was checked above.
  const float* column = e.ruleOutputs->as<float>() + 1 * e.ruleOutputs->rows();
  EXPECT_EQ(bits(average.degrees), bits(std::vector<float>(column, column + samples.size())));
}

TEST(Membership, OfASugenoOutputIsRefused) {
  const SystemDescription s = system("sugeno.json");
  try {
    membershipDegrees(s, {true, 0}, 0, std::vector<float>{1.0f}, gateway(s));
    ADD_FAILURE() << "not refused";
  } catch (const ToolError& e) {
    EXPECT_EQ(e.identifier(), kNoMembershipId);
    EXPECT_NE(e.message().find("output \"sum\", term \"plane\""), std::string::npos) << e.message();
  }
}

TEST(SamplePoints, AreThePointsTheCoreHandsToADefuzzifier) {
  // A host-evaluated defuzzification receives each output's sample points; they must be ours.
  std::vector<std::vector<float>> received;
  // The function records its first argument, the sample points, and returns a dummy result. It
  // holds a reference to the local list, so it must not stay registered beyond this test.
  runtime::Host::instance().registerFunction("capturePoints", [&](int, std::span<const runtime::ValuePtr> in) {
    received.push_back(elements(*in[0]));
    return std::vector<runtime::ValuePtr>{runtime::Value::doubleScalar(0)};
  });
  SystemDescription s = system("tipper.json");
  s.defuzzMethod = "capturePoints";
  s.output.push_back(s.output[0]);
  s.output[1].range[0] = -2.3f;
  s.output[1].range[1] = 2.0f;
  // Every rule needs one consequent entry per output, so the added second output requires a second
  // entry. It repeats the first because its terms are copies.
  for (RuleDescription& r : s.rule) r.consequent.push_back(r.consequent[0]);
  // Besides a usual count, this covers the two end points alone, a fractional count and a single
  // point.
  for (double numSamples : {101.0, 2.0, 10.7, 1.0}) {
    received.clear();
    EvaluationOptions options;
    options.numSamples = numSamples;
    options.diagnostics.noRuleFired = DiagnosticMode::off;
    evaluateAll(s, {{3.0f, 8.0f}}, options);
    const runtime::ValuePtr points = outputSamplePoints(s, numSamples);
    // One call per output is expected for the single row evaluated, which also fixes that output 0
    // comes first.
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(points->rows(), 2);
    for (size_t o = 0; o < 2; ++o) {
      std::vector<float> row;
      // The matrix has one row per output, so with two outputs sample k of output o is element o +
      // 2k; for o = 1 and k = 3 that is 7.
      for (int32_t k = 0; k < points->cols(); ++k) row.push_back(points->as<float>()[o + 2 * static_cast<size_t>(k)]);
      EXPECT_EQ(bits(row), bits(received[o])) << "numSamples " << numSamples << ", output " << o;
    }
  }
  // The host instance is shared by the whole process, so the name is removed again for the tests
  // that follow.
  runtime::Host::instance().unregisterFunction("capturePoints");
}

TEST(Grid, RunsFromTheLowerBoundToExactlyTheUpperOne) {
  VariableDescription v;
  v.range[0] = -2.3f;
  v.range[1] = 2.0f;
  const std::vector<float> p = gridPoints(v, 7);
  ASSERT_EQ(p.size(), 7u);
  EXPECT_EQ(p.front(), -2.3f);
  // Compared exactly, so the last point must be the bound itself and not a sum of steps that may
  // round to a neighbour.
  EXPECT_EQ(p.back(), 2.0f);
  for (size_t k = 1; k < p.size(); ++k) EXPECT_LT(p[k - 1], p[k]);
  // A single point cannot sit on both bounds and is placed at the middle, here about -0.15. Zero
  // points are refused.
  EXPECT_EQ(gridPoints(v, 1), std::vector<float>{(-2.3f + 2.0f) / 2.0f});
  EXPECT_THROW(gridPoints(v, 0), ToolError);
}

TEST(Surface, IsItsGridRowsEvaluatedAsOneBatch) {
  const SystemDescription s = system("tipper.json");
  const std::vector<float> a = gridPoints(s.input[1], 5), b = gridPoints(s.input[0], 4);
  // Axes swapped against the input order: A is food, B is service.
  const Surface surface = evaluateSurface(s, 1, 0, a, b, fixedInputs(s, {}), {}, gateway(s));
  std::vector<std::vector<float>> rows;
  // Axis A runs fastest, so grid point (a, b) is row b * 5 + a. The values are pushed in the order
  // of the inputs, service first, although food is axis A.
  for (float service : b)
    for (float food : a) rows.push_back({service, food});
  const Evaluation batch = evaluateAll(s, rows);
  EXPECT_EQ(bits(elements(*surface.crispOutputs)), bits(elements(*batch.results[0])));
  // Output 0 at A index 3 and B index 2 is row 2 * 5 + 3 = 13 of the batch.
  EXPECT_EQ(surface.at(0, 3, 2), batch.results[0]->as<float>()[2 * 5 + 3]);
  EXPECT_EQ(surface.rows->dims(), (std::vector<int32_t>{20, 2}));
}

TEST(Surface, HoldsTheOtherInputsAtTheMiddleOfTheirRangesOrAtTheGivenValues) {
  SystemDescription s = system("sugeno.json");
  s.input.push_back(s.input[0]);
  s.input[2].name = "z";
  s.input[2].range[0] = 2.0f;
  s.input[2].range[1] = 3.0f;
  // Entry 0 keeps the new input out of the rules, which still need one entry per input.
  for (RuleDescription& r : s.rule) r.antecedent.push_back(0.0f);
  // A linear level reads one coefficient per input and a constant. The zero goes in before the
  // last value, so the constant stays last and the results do not depend on the new input.
  for (VariableDescription& o : s.output)
    for (MembershipDescription& m : o.mf)
      if (m.type == "linear") m.params.insert(m.params.end() - 1, 0.0f);
  EXPECT_EQ(fixedInputs(s, {}), (std::vector<float>{5.0f, 5.0f, 2.5f}));
  const std::vector<float> fixed = fixedInputs(s, {{"z", 2.25f}});
  const Surface surface = evaluateSurface(s, 0, 1, {1.0f, 2.0f}, {3.0f}, fixed, {}, gateway(s));
  const std::vector<float> rows = elements(*surface.rows);
  // In column order: the first input takes 1 and 2, the second stays at 3, and the third is held
  // at the given 2.25 in place of its middle, 2.5.
  EXPECT_EQ(rows, (std::vector<float>{1, 2, 3, 3, 2.25f, 2.25f}));
  EXPECT_EQ(surface.crispOutputs->dims(), (std::vector<int32_t>{2, 2}));
}

TEST(Explain, IsTheLastRowResultsOfACallEndingInThatRow) {
  for (const char* file : {"tipper.json", "sugeno.json"}) {
    const SystemDescription s = system(file);
    const std::vector<std::vector<float>> rows = {{1.0f, 2.0f}, {9.0f, 9.5f}, {11.0f, 4.25f}};
    const Evaluation batch = evaluateAll(s, rows);
    const Explanation e = explainRow(s, rows.back(), {}, gateway(s));
    // The pointers must stand in the order of the result list, as index k is used for both. The
    // loop starts at 1 because the crisp outputs differ in shape: the batch has a row per input
    // row, the explanation just one.
    const runtime::ValuePtr* got[] = {&e.crispOutputs,      &e.fuzzifiedInputs,     &e.ruleOutputs,
                                      &e.aggregatedOutputs, &e.ruleFiringStrengths, &e.ruleOutputLevels};
    for (size_t k = 1; k < kMaxResults; ++k) {
      EXPECT_EQ((*got[k])->dims(), batch.results[k]->dims()) << file << " " << kResultNames[k];
      EXPECT_EQ(bits(elements(**got[k])), bits(elements(*batch.results[k]))) << file << " " << kResultNames[k];
    }
    const runtime::Value& crisp = *batch.results[0];
    ASSERT_EQ(e.crispOutputs->dims(), (std::vector<int32_t>{1, crisp.cols()}));
    // The last row of column o is element o * rows + rows - 1, so with three rows it is 2 for the
    // first output and 5 for the second.
    for (int32_t o = 0; o < crisp.cols(); ++o)
      EXPECT_EQ(std::bit_cast<uint32_t>(e.crispOutputs->as<float>()[o]),
                std::bit_cast<uint32_t>(crisp.as<float>()[o * crisp.rows() + crisp.rows() - 1]));
    // The row's own warning: input 1 is out of range.
    ASSERT_EQ(e.warnings.size(), 1u) << file;
    EXPECT_EQ(e.warnings[0].identifier, "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  }
}

TEST(Names, UnknownOnesAreRefusedWithTheValidOnesListed) {
  const SystemDescription s = system("tipper.json");
  const VariableRef service = findVariable(s, "service");
  struct Case {
    // Wrapping the calls delays them until the loop, where the exception is caught. The lambdas
    // refer to s and service, which outlive the table.
    std::function<void()> call;
    const char* identifier;
    const char* message;
  } cases[] = {
      {[&] { findVariable(s, "servic"); }, kUnknownVariableId,
       "the system has no variable \"servic\" (inputs: service, food; outputs: tip)"},
      {[&] { findTerm(s, service, "great"); }, kUnknownTermId,
       "input \"service\" has no term \"great\" (terms: poor, good, excellent)"},
      {[&] { findInput(s, "tip"); }, kNotAnInputId, "\"tip\" is an output; expected an input (inputs: service, food)"},
      {[&] { findOutput(s, "food"); }, kNotAnOutputId, "\"food\" is an input; expected an output (outputs: tip)"},
      {[&] { evaluateSurface(s, 0, 0, {1}, {1}, fixedInputs(s, {}), {}, gateway(s)); }, kSameInputId,
       "a surface needs two different inputs; both axes are \"service\""},
      {[&] { explainRow(s, std::vector<float>{1.0f}, {}, gateway(s)); }, kBadRowId,
       "the row has 1 value; the system has 2 inputs (service, food)"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const ToolError& e) {
      EXPECT_EQ(e.identifier(), c.identifier);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

// Shown names count from 1 while references count from 0: "input2" is index 1 and "mf3" is index
// 2. Names printed in the summary can thus be used for lookup.
TEST(Names, UnnamedVariablesAndTermsGoByTheirShownNames) {
  SystemDescription s = system("tipper.json");
  s.input[1].name.clear();
  s.output[0].mf[2].name.clear();
  EXPECT_EQ(findVariable(s, "input2"), (VariableRef{false, 1}));
  EXPECT_EQ(findTerm(s, {true, 0}, "mf3"), 2u);
}

}  // namespace
}  // namespace vondrel::tool
