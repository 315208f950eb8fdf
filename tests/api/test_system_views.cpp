// vondrel::System's views as an embedding program uses them: membership degrees are the
// fuzzified inputs of an evaluation, a surface is its grid rows evaluated as one batch, an
// explanation is the last-row results of an evaluation ending in that row, and unknown names
// are refused with the valid ones.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <vondrel/vondrel.h>

namespace {

using vondrel::ResultKind;

// VONDREL_TEST_DATA_DIR must come from the build as a string literal, because nothing here defines
// it.
vondrel::System fixture(const char* name) {
  return vondrel::System::fromFile(std::string(VONDREL_TEST_DATA_DIR) + "/" + name);
}
// Reads the example systems themselves, so an edit to tipper.json's variables, terms or ranges can
// break the literal names and numbers expected below.
vondrel::System example(const char* name) {
  return vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/" + name);
}

// Comparing bit patterns is stricter than comparing floats: 0.0f and -0.0f differ here, while a
// NaN equals a NaN with the same bits, which float equality would deny.
std::vector<uint32_t> bits(const std::vector<float>& values) {
  std::vector<uint32_t> out;
  for (float v : values) out.push_back(std::bit_cast<uint32_t>(v));
  return out;
}

// With the three diagnostics off, a sweep may leave an input's range without reporting each such
// point.
vondrel::EvaluateOptions quiet() {
  vondrel::EvaluateOptions o;
  o.diagnostics = {vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off};
  return o;
}

TEST(SystemViews, MembershipIsTheFuzzifiedInputOfAnEvaluation) {
  // Rule r of the fixture reads term r of its one input; 1100 points cross the probe's chunks.
  const vondrel::System s = fixture("all-types.json");
  std::vector<float> points;
  // Covers -7 to about 6.96 in steps of 0.0127.
  for (int k = 0; k < 1100; ++k) points.push_back(-7.0f + 0.0127f * static_cast<float>(k));
  points.push_back(std::numeric_limits<float>::quiet_NaN());
  vondrel::EvaluateOptions all = quiet();
  all.intermediates = ResultKind::fuzzifiedInputs;
  const std::vector<std::string> terms = s.inputTermNames(0);
  std::vector<vondrel::Degrees> degrees;
  for (const std::string& term : terms) degrees.push_back(s.membership("x", term, points));
  // Each comparison costs a one-row evaluation, so only indices 0, 37, 74 and so on up to 1073 are
  // checked against the batch of degrees.
  for (size_t k = 0; k < points.size(); k += 37) {
    const vondrel::Matrix f = s.evaluate(std::vector<float>{points[k]}, all).result(ResultKind::fuzzifiedInputs);
    for (size_t m = 0; m < terms.size(); ++m)
      EXPECT_EQ(std::bit_cast<uint32_t>(degrees[m].values[k]), std::bit_cast<uint32_t>(f(static_cast<int32_t>(m), 0)))
          << terms[m] << " at " << points[k];
  }
  ASSERT_EQ(degrees.back().warnings.size(), 1u);  // the overlong gaussmf, once
}

TEST(SystemViews, ASurfaceIsItsGridRowsEvaluatedAsOneBatch) {
  const vondrel::System s = example("tipper.json");
  vondrel::SurfaceGrid grid;
  // A is given by a count and B by explicit points, so both ways of describing an axis are used: 6
  // * 3 = 18 rows.
  grid.countA = 6;
  grid.pointsB = {0.5f, 4.0f, 9.75f};
  for (int threads : {1, 0}) {
    vondrel::EvaluateOptions options;
    options.threads = threads;
    const vondrel::Surface surface = s.surface("food", "service", grid, {}, options);
    ASSERT_EQ(surface.rows.rows, 18);
    // The surface's rows are stored column by column, so they go back in unchanged only with
    // Layout::columnMajor.
    const vondrel::Evaluation batch = s.evaluate(surface.rows.values, 18, 2, vondrel::Layout::columnMajor);
    EXPECT_EQ(bits(surface.crispOutputs.values), bits(batch.crispOutputs().values));
    EXPECT_EQ(surface.inputA, "food");
    EXPECT_EQ(surface.pointsA.back(), 10.0f);
    // The rows hold the inputs in the system's order: service (B) first, then food (A).
    EXPECT_EQ(surface.rows(2 * 6 + 4, 0), 9.75f);
    // A runs fastest: the row is indexB * 6 + indexA, so B's point 2 and A's point 4 meet in row
    // 16. The call at(0, 4, 2) takes output, A, B.
    EXPECT_EQ(surface.rows(2 * 6 + 4, 1), surface.pointsA[4]);
    EXPECT_EQ(surface.at(0, 4, 2), batch.crispOutputs()(2 * 6 + 4, 0));
  }
}

TEST(SystemViews, ALargeSurfaceGivesTheSameBitsOnEveryThreadCount) {
  // 120 x 120 points: several blocks of rows once more than one thread evaluates them.
  const vondrel::System s = example("tipper.json");
  // With both point lists empty the counts set the axes, giving 14400 rows.
  const vondrel::SurfaceGrid grid{120, 120, {}, {}};
  vondrel::EvaluateOptions one, every;
  one.threads = 1;
  const vondrel::Surface a = s.surface("service", "food", grid, {}, one);
  const vondrel::Surface b = s.surface("service", "food", grid, {}, every);
  EXPECT_EQ(bits(a.crispOutputs.values), bits(b.crispOutputs.values));
  EXPECT_EQ(bits(a.crispOutputs.values),
            bits(s.evaluate(a.rows.values, a.rows.rows, 2, vondrel::Layout::columnMajor, one).crispOutputs().values));
}

TEST(SystemViews, AnExplanationIsTheLastRowResultsOfAnEvaluationEndingInIt) {
  for (const char* name : {"tipper.json", "sugeno.json"}) {
    const vondrel::System s = example(name);
    const std::vector<float> rows = {1.0f, 2.0f, 9.0f, 4.5f, 3.0f, 11.0f};  // row-major, the last row out of range
    vondrel::EvaluateOptions all;
    all.intermediates = vondrel::ResultSet::all();
    const vondrel::Evaluation batch = s.evaluate(rows, 3, 2, vondrel::Layout::rowMajor, all);
    const vondrel::Explanation e = s.explain(std::vector<float>{3.0f, 11.0f});
    // Starts at 1 because crisp outputs have a row per evaluated row, three in the batch against
    // one in the explanation, and are compared separately below.
    for (size_t k = 1; k < vondrel::kResultKinds; ++k) {
      const auto kind = static_cast<ResultKind>(k);
      EXPECT_EQ(bits(e.results.result(kind).values), bits(batch.result(kind).values)) << name << " " << k;
      // The bits are compared as a flat list, which would not notice a different shape.
      EXPECT_EQ(e.results.result(kind).rows, batch.result(kind).rows);
    }
    EXPECT_EQ(std::bit_cast<uint32_t>(e.results.crispOutputs()(0, 0)),
              std::bit_cast<uint32_t>(batch.crispOutputs()(2, 0)));
    // Only 11.0f is out of range. The check is fatal because the next line indexes the first
    // warning.
    ASSERT_EQ(e.results.warnings().size(), 1u) << name;
    EXPECT_EQ(e.results.warnings()[0].identifier, "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  }
  const vondrel::Explanation tip = example("tipper.json").explain(std::vector<float>{3.0f, 8.0f});
  EXPECT_EQ(tip.outputSamplePoints.cols, 101);
  EXPECT_EQ(tip.outputSamplePoints(0, 100), 30.0f);
}

TEST(SystemViews, UnknownNamesAreRefusedWithTheValidOnes) {
  const vondrel::System s = example("tipper.json");
  // The call is stored rather than made, so that it throws inside the loop's try. The lambdas hold
  // s by reference, so s must outlive the array.
  struct Case {
    std::function<void()> call;
    const char* identifier;
    const char* message;
  } cases[] = {
      {[&] { s.membership("servce", "poor", {}); }, "vondrel:name:unknownVariable",
       "the system has no variable \"servce\" (inputs: service, food; outputs: tip)"},
      {[&] { s.membership("tip", "huge", {}); }, "vondrel:name:unknownTerm",
       "output \"tip\" has no term \"huge\" (terms: cheap, average, generous)"},
      {[&] { s.surface("service", "tip"); }, "vondrel:name:notAnInput",
       "\"tip\" is an output; expected an input (inputs: service, food)"},
      {[&] { s.explain(std::vector<float>{1.0f}); }, "vondrel:explain:badRow",
       "the row has 1 value; the system has 2 inputs (service, food)"},
  };
  for (const Case& c : cases) {
    try {
      c.call();
      // Reached only if the call returned normally. The failure is not fatal, so the remaining
      // cases still run.
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const vondrel::Error& e) {
      EXPECT_EQ(e.identifier(), c.identifier);
      // The whole text is compared, including the order in which the valid names are listed.
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
