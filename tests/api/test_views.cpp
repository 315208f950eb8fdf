// Tests of looking at a system: membership degrees give the core's fuzzified inputs bit for bit,
// a surface is its grid rows evaluated as one batch, an explanation is the last-row results of
// a call ending in that row (each compared with an evaluation through the plug-in's gateway),
// and unknown names are refused with the valid ones listed.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "api/prepared.h"
#include "api/views.h"
#include "formats/description.h"
#include "formats/system_file.h"
#include "include/vondrel/vondrel.h"
#include "tests/support/gateway.h"
#include "tests/support/host_structure.h"

namespace vondrel::api {
namespace {

using formats::VariableRef;

// The name carries its extension, as in "tipper.json", because nothing but the data folder and a
// slash is added to it.
SystemDescription system(const char* name) {
  return formats::loadSystemFile(std::string(VONDREL_TEST_DATA_DIR) + "/" + name);
}

// Copies the numel() floats in storage order, which is column by column: element (r, c) of a
// matrix stands at c * rows + r.
std::vector<float> elements(const runtime::Value& v) { return {v.as<float>(), v.as<float>() + v.numel()}; }

// Bit patterns, so that NaNs compare and -0 differs from 0.
std::vector<uint32_t> bits(const std::vector<float>& values) {
  // Callers compare whole vectors of patterns, so a difference in length fails a comparison just
  // as a single differing bit does.
  std::vector<uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<uint32_t>(v));
  return out;
}

// Every result of the rows, evaluated through the gateway.
testing::GatewayEvaluation evaluateAll(const SystemDescription& s, const std::vector<std::vector<float>>& rows,
                             testing::GatewayOptions options = {}) {
  // Turns the rows into the column-by-column order of a matrix value. The three rows {1, 2}, {9,
  // 9.5}, {11, 4.25} give n = 3, c = 2 and the buffer 1, 9, 11, 2, 9.5, 4.25. Each row must hold
  // one value per input, since the indexing below is not checked.
  const auto n = static_cast<int32_t>(rows.size());
  const auto c = static_cast<int32_t>(s.input.size());
  std::vector<float> byColumn(static_cast<size_t>(n * c));
  for (int32_t r = 0; r < n; ++r)
    for (int32_t k = 0; k < c; ++k) byColumn[static_cast<size_t>(k * n + r)] = rows[static_cast<size_t>(r)][static_cast<size_t>(k)];
  // Overrides whatever count the caller set, so that tests may index any entry of `results` up to
  // kMaxResults - 1.
  options.resultCount = testing::kMaxResults;
  return testing::evaluateSystem(defaultPlugin(), runtime::Value::singleMatrix(n, c, byColumn), testing::systemValue(s),
                              options);
}

// The degrees of term `m` of the first input.
Degrees inputDegrees(const SystemDescription& s, size_t m, const std::vector<float>& points) {
  // The term is chosen by its index and passed on under the name the system lists for it, so a
  // caller needs no term names. The system is prepared anew on each call.
  const System system(s);
  return system.membership(system.inputNames()[0], system.inputTermNames(0)[m], points);
}

TEST(Membership, GivesTheFuzzifiedInputsOfEveryBuiltInTypeBitForBit) {
  // Rule r reads term r of the one input, so the fuzzified inputs of a row are every term's
  // degree at that value. 1030 points cross the probe's chunks; some lie outside the range.
  // Every tenth point, the points around the chunk boundary and the special values are
  // compared with one evaluation each.
  const SystemDescription s = system("all-types.json");
  std::vector<float> points;
  // Runs from -7 to -7 + 0.0136 * 1029 = 6.9944. The seven special values appended next take the
  // indices 1030 to 1036.
  for (int k = 0; k < 1030; ++k) points.push_back(-7.0f + 0.0136f * static_cast<float>(k));
  points.insert(points.end(), {-5.0f, 5.0f, 0.0f, -0.0f, std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
  std::vector<size_t> compared;
  // The three conditions are joined by "or" in one pass, so an index that meets two of them, such
  // as 1020 or 1030, is still listed once. Indices 1020 to 1027 lie four on each side of 1024.
  for (size_t k = 0; k < points.size(); ++k)
    if (k % 10 == 0 || (k >= 1020 && k < 1028) || k >= 1030) compared.push_back(k);
  testing::GatewayOptions quiet;
  // Points outside the range are deliberate here, so nothing about them needs reporting.
  quiet.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  std::vector<std::vector<float>> expected(s.input[0].mf.size());
  for (size_t k : compared) {
    const testing::GatewayEvaluation e = evaluateAll(s, {{points[k]}}, quiet);
    // With one input the fuzzified inputs form a single column with one entry per rule, so entry m
    // belongs to rule m and therefore to term m.
    for (size_t m = 0; m < expected.size(); ++m) expected[m].push_back(e.results[1]->as<float>()[m]);
  }
  for (size_t m = 0; m < expected.size(); ++m) {
    // All points go through one call and the compared ones are picked out afterwards; asking for
    // only those would never reach the chunk boundary.
    const Degrees got = inputDegrees(s, m, points);
    ASSERT_EQ(got.values.size(), points.size());
    std::vector<float> at;
    for (size_t k : compared) at.push_back(got.values[k]);
    EXPECT_EQ(bits(at), bits(expected[m])) << s.input[0].mf[m].type;
  }
}

TEST(Membership, ReportsEachWarningOnceAndEvaluatesNoPointsToNothing) {
  const SystemDescription s = system("all-types.json");
  // 3000 points fill more than two chunks of 1024, so a warning raised once per chunk would be
  // counted more than once.
  const std::vector<float> points(3000, 0.5f);
  const Degrees overlong = inputDegrees(s, 11, points);
  ASSERT_EQ(overlong.warnings.size(), 1u);
  EXPECT_EQ(overlong.warnings[0].identifier, "fuzzy:general:warnShape_RedundantParamValues");
  EXPECT_TRUE(inputDegrees(s, 0, {}).values.empty());
}

TEST(Membership, OfAMamdaniOutputTermIsWhatTheRuleOutputsSample) {
  // service = 5 fires "if service is good then tip is average" with strength exactly 1, and the
  // "min" implication leaves the sampled "average" unchanged in that rule's output column.
  const System s(system("tipper.json"));
  const Explanation e = s.explain(std::vector<float>{5.0f, 5.0f});
  // The comparison below holds only at full strength: with a smaller value "min" would cut the top
  // off the sampled term.
  ASSERT_EQ(e.results.result(ResultKind::ruleFiringStrengths).values[1], 1.0f);
  const std::vector<float>& samples = e.outputSamplePoints.values;
  const Degrees average = s.membership("tip", "average", samples);
  const Matrix& ruleOutputs = e.results.result(ResultKind::ruleOutputs);
  // Column 1 is the second rule's. With a single output there is one column per rule, each `rows`
  // samples long, so it starts at 1 * rows.
  const float* column = ruleOutputs.values.data() + 1 * ruleOutputs.rows;
  EXPECT_EQ(bits(average.values), bits(std::vector<float>(column, column + samples.size())));
}

TEST(Membership, OfASugenoOutputIsRefused) {
  const System s(system("sugeno.json"));
  try {
    // A normal return leads to the failure on the next line; only a thrown Error reaches the
    // checks of identifier and place.
    s.membership("sum", "plane", std::vector<float>{1.0f});
    ADD_FAILURE() << "not refused";
  } catch (const Error& e) {
    EXPECT_EQ(e.identifier(), kNoMembershipId);
    EXPECT_NE(e.message().find("output \"sum\", term \"plane\""), std::string::npos) << e.message();
  }
}

TEST(SamplePoints, AreThePointsTheCoreHandsToADefuzzifier) {
  // A host-evaluated defuzzification receives each output's sample points; they must be ours.
  std::vector<std::vector<float>> received;
  // The lambda holds `received` by reference, which is why the function is unregistered at the end
  // of the test, before that vector goes away.
  runtime::Host::instance().registerFunction("capturePoints", [&](int, std::span<const runtime::ValuePtr> in) {
    // The first argument holds the sample points. The 0 returned after it stands in as the crisp
    // output, which this test never reads.
    received.push_back(elements(*in[0]));
    return std::vector<runtime::ValuePtr>{runtime::Value::doubleScalar(0)};
  });
  SystemDescription s = system("tipper.json");
  s.defuzzMethod = "capturePoints";
  // A second output with a range of its own shows that each output gets its own points. Every rule
  // then needs a second consequent entry, since a rule has one per output.
  s.output.push_back(s.output[0]);
  s.output[1].range[0] = -2.3f;
  s.output[1].range[1] = 2.0f;
  for (RuleDescription& r : s.rule) r.consequent.push_back(r.consequent[0]);
  for (double numSamples : {101.0, 2.0, 10.7, 1.0}) {
    // Without this the points of the previous sample count would stay in front and the count of
    // two below would fail.
    received.clear();
    testing::GatewayOptions options;
    options.numSamples = numSamples;
    options.diagnostics.noRuleFired = DiagnosticMode::off;
    evaluateAll(s, {{3.0f, 8.0f}}, options);
    const Matrix points = outputSamplePoints(s, numSamples);
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(points.rows, 2);
    for (size_t o = 0; o < 2; ++o) {
      std::vector<float> row;
      // The matrix has one row per output and is stored by columns, so point k of output o is at o
      // + 2 * k: the third point of the second output is element 5.
      for (int32_t k = 0; k < points.cols; ++k) row.push_back(points.values[o + 2 * static_cast<size_t>(k)]);
      EXPECT_EQ(bits(row), bits(received[o])) << "numSamples " << numSamples << ", output " << o;
    }
  }
  runtime::Host::instance().unregisterFunction("capturePoints");
}

TEST(Grid, RunsFromTheLowerBoundToExactlyTheUpperOne) {
  VariableDescription v;
  v.range[0] = -2.3f;
  v.range[1] = 2.0f;
  const std::vector<float> p = gridPoints(v, 7);
  ASSERT_EQ(p.size(), 7u);
  // Both ends are compared exactly: a last point reached by adding up steps could miss 2.0 by a
  // rounding error.
  EXPECT_EQ(p.front(), -2.3f);
  EXPECT_EQ(p.back(), 2.0f);
  for (size_t k = 1; k < p.size(); ++k) EXPECT_LT(p[k - 1], p[k]);
  // A single point cannot be both ends, so it is the middle of the range, here -0.15; no points at
  // all is refused.
  EXPECT_EQ(gridPoints(v, 1), std::vector<float>{(-2.3f + 2.0f) / 2.0f});
  EXPECT_THROW(gridPoints(v, 0), Error);
}

// A grid of the given points per axis.
SurfaceGrid pointsGrid(std::vector<float> a, std::vector<float> b) {
  SurfaceGrid grid;
  grid.pointsA = std::move(a);
  grid.pointsB = std::move(b);
  return grid;
}

TEST(Surface, IsItsGridRowsEvaluatedAsOneBatch) {
  const SystemDescription s = system("tipper.json");
  const std::vector<float> a = gridPoints(s.input[1], 5), b = gridPoints(s.input[0], 4);
  // Axes swapped against the input order: A is food, B is service.
  const Surface surface = System(s).surface("food", "service", pointsGrid(a, b));
  std::vector<std::vector<float>> rows;
  // Axis A varies fastest: the five food values run through for one service value before the next
  // begins, giving 4 * 5 = 20 rows.
  for (float service : b)
    for (float food : a) rows.push_back({service, food});
  const testing::GatewayEvaluation batch = evaluateAll(s, rows);
  EXPECT_EQ(bits(surface.crispOutputs.values), bits(elements(*batch.results[0])));
  // Output 0, A index 3 and B index 2 belong to row 2 * 5 + 3 = 13 of the batch.
  EXPECT_EQ(surface.at(0, 3, 2), batch.results[0]->as<float>()[2 * 5 + 3]);
  EXPECT_EQ(surface.rows.rows, 20);
  EXPECT_EQ(surface.rows.cols, 2);
}

TEST(Surface, HoldsTheOtherInputsAtTheMiddleOfTheirRangesOrAtTheGivenValues) {
  SystemDescription s = system("sugeno.json");
  s.input.push_back(s.input[0]);
  s.input[2].name = "z";
  s.input[2].range[0] = 2.0f;
  s.input[2].range[1] = 3.0f;
  // An antecedent entry of 0 leaves the input out of the rule, so the third input changes no
  // firing strength.
  for (RuleDescription& r : s.rule) r.antecedent.push_back(0.0f);
  // A linear level has one coefficient per input and the constant last. The new coefficient goes
  // in before the constant, so that {a, b, c} becomes {a, b, 0, c}.
  for (VariableDescription& o : s.output)
    for (MembershipDescription& m : o.mf)
      if (m.type == "linear") m.params.insert(m.params.end() - 1, 0.0f);
  EXPECT_EQ(fixedInputs(s, {}), (std::vector<float>{5.0f, 5.0f, 2.5f}));
  const System prepared(s);
  const Surface surface = prepared.surface(prepared.inputNames()[0], prepared.inputNames()[1],
                                           pointsGrid({1.0f, 2.0f}, {3.0f}), {{"z", 2.25f}});
  // Three columns of two rows: the A axis 1, 2, then the B axis held at 3, then "z" at the given
  // 2.25 instead of its middle 2.5.
  EXPECT_EQ(surface.rows.values, (std::vector<float>{1, 2, 3, 3, 2.25f, 2.25f}));
  EXPECT_EQ(surface.crispOutputs.rows, 2);
  EXPECT_EQ(surface.crispOutputs.cols, 2);
}

TEST(Explain, IsTheLastRowResultsOfACallEndingInThatRow) {
  for (const char* file : {"tipper.json", "sugeno.json"}) {
    const SystemDescription s = system(file);
    const std::vector<std::vector<float>> rows = {{1.0f, 2.0f}, {9.0f, 9.5f}, {11.0f, 4.25f}};
    const testing::GatewayEvaluation batch = evaluateAll(s, rows);
    const Explanation e = System(s).explain(rows.back());
    // Starts at 1 because result 0 has a row for every row of the batch, while the others describe
    // the last row only. Result 0 is compared separately below.
    for (size_t k = 1; k < testing::kMaxResults; ++k) {
      const Matrix& got = e.results.result(static_cast<ResultKind>(k));
      EXPECT_EQ(got.rows, batch.results[k]->rows()) << file << " " << kResultNames[k];
      EXPECT_EQ(got.cols, batch.results[k]->cols()) << file << " " << kResultNames[k];
      EXPECT_EQ(bits(got.values), bits(elements(*batch.results[k]))) << file << " " << kResultNames[k];
    }
    const runtime::Value& crisp = *batch.results[0];
    const Matrix& mine = e.results.crispOutputs();
    ASSERT_EQ(mine.rows, 1);
    ASSERT_EQ(mine.cols, crisp.cols());
    // The last row of column o stands at o * rows + rows - 1; with three rows the second output's
    // value is element 5.
    for (int32_t o = 0; o < crisp.cols(); ++o)
      EXPECT_EQ(std::bit_cast<uint32_t>(mine.values[static_cast<size_t>(o)]),
                std::bit_cast<uint32_t>(crisp.as<float>()[o * crisp.rows() + crisp.rows() - 1]));
    // The row's own warning: input 1 is out of range.
    ASSERT_EQ(e.results.warnings().size(), 1u) << file;
    EXPECT_EQ(e.results.warnings()[0].identifier, "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  }
}

TEST(Names, UnknownOnesAreRefusedWithTheValidOnesListed) {
  const SystemDescription s = system("tipper.json");
  const VariableRef service = formats::findVariable(s, "service");
  // Each case wraps its call in a function, so that one loop can run calls of different signatures
  // and catch what they throw.
  struct Case {
    std::function<void()> call;
    const char* identifier;
    const char* message;
  } cases[] = {
      {[&] { formats::findVariable(s, "servic"); }, formats::kUnknownVariableId,
       "the system has no variable \"servic\" (inputs: service, food; outputs: tip)"},
      {[&] { formats::findTerm(s, service, "great"); }, formats::kUnknownTermId,
       "input \"service\" has no term \"great\" (terms: poor, good, excellent)"},
      {[&] { formats::findInput(s, "tip"); }, formats::kNotAnInputId,
       "\"tip\" is an output; expected an input (inputs: service, food)"},
      {[&] { formats::findOutput(s, "food"); }, formats::kNotAnOutputId,
       "\"food\" is an input; expected an output (outputs: tip)"},
      {[&] { System(s).surface("service", "service", pointsGrid({1}, {1})); }, kSameInputId,
       "a surface needs two different inputs; both axes are \"service\""},
      {[&] { System(s).explain(std::vector<float>{1.0f}); }, kBadRowId,
       "the row has 1 value; the system has 2 inputs (service, food)"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), c.identifier);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(Names, UnnamedVariablesAndTermsGoByTheirShownNames) {
  SystemDescription s = system("tipper.json");
  // With their names cleared, the two are found by their place counted from 1, "input2" and "mf3",
  // while the results hold indices counted from 0: input 1 and term 2.
  s.input[1].name.clear();
  s.output[0].mf[2].name.clear();
  EXPECT_EQ(formats::findVariable(s, "input2"), (VariableRef{false, 1}));
  EXPECT_EQ(formats::findTerm(s, {true, 0}, "mf3"), 2u);
}

}  // namespace
}  // namespace vondrel::api
