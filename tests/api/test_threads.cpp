// Evaluations split into row blocks on several threads are indistinguishable from one call: the
// same bits in every result, the last row's intermediate results, every warning in row order
// with its row, and in error mode the same first error with the warnings before it; and one
// System evaluated from eight threads at once gives each the bits of a lone evaluation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <vondrel/vondrel.h>

#include "api/prepared.h"
#include "bench/systems/input_rows.h"

namespace {

using vondrel::DiagnosticMode;
using vondrel::Layout;
using vondrel::ResultKind;

// Blocks of a few rows, so that a few hundred rows make many blocks and rows that report sit
// on their edges.
constexpr size_t kBlockRows = 16;
const int kThreadCounts[] = {2, 7, 0};

class Threads : public ::testing::Test {
 protected:
  void SetUp() override { vondrel::api::setBlockRows(kBlockRows); }
  void TearDown() override { vondrel::api::setBlockRows(0); }
};

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void expectSame(const vondrel::Evaluation& one, const vondrel::Evaluation& split) {
  for (size_t k = 0; k < vondrel::kResultKinds; ++k) {
    const auto kind = static_cast<ResultKind>(k);
    ASSERT_EQ(one.has(kind), split.has(kind)) << vondrel::kResultNames[k];
    if (!one.has(kind)) continue;
    EXPECT_EQ(one.result(kind).rows, split.result(kind).rows) << vondrel::kResultNames[k];
    EXPECT_EQ(one.result(kind).cols, split.result(kind).cols) << vondrel::kResultNames[k];
    EXPECT_TRUE(sameBits(one.result(kind).values, split.result(kind).values)) << vondrel::kResultNames[k];
  }
  ASSERT_EQ(one.warnings().size(), split.warnings().size());
  for (size_t i = 0; i < one.warnings().size(); ++i) {
    EXPECT_EQ(one.warnings()[i].identifier, split.warnings()[i].identifier) << i;
    EXPECT_EQ(one.warnings()[i].message, split.warnings()[i].message) << i;
    EXPECT_EQ(one.warnings()[i].row, split.warnings()[i].row) << i;
  }
}

std::vector<float> columnMajorOf(const std::vector<float>& rowMajor, size_t rows, size_t cols) {
  std::vector<float> out(rowMajor.size());
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) out[i + j * rows] = rowMajor[i * cols + j];
  return out;
}

// Evaluates on one thread and on each count of threads, in both layouts, and compares.
void expectThreadsChangeNothing(const vondrel::System& system, const std::vector<float>& rowMajor, size_t rows,
                                vondrel::EvaluateOptions options) {
  const size_t cols = system.numInputs();
  const std::vector<float> columnMajor = columnMajorOf(rowMajor, rows, cols);
  options.intermediates = vondrel::ResultSet::all();
  options.threads = 1;
  const vondrel::Evaluation one = system.evaluate(columnMajor, rows, cols, Layout::columnMajor, options);
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    options.threads = threads;
    expectSame(one, system.evaluate(rowMajor, rows, cols, Layout::rowMajor, options));
    expectSame(one, system.evaluate(columnMajor, rows, cols, Layout::columnMajor, options));
  }
}

TEST_F(Threads, TheBenchmarkSystemsGiveTheBitsOfOneCall) {
  for (const char* name : {"mamdani-small", "mamdani-large", "sugeno-small", "sugeno-large"}) {
    SCOPED_TRACE(name);
    const vondrel::System system =
        vondrel::System::fromFile(std::string(VONDREL_BENCH_SYSTEMS_DIR) + "/" + name + ".json");
    const size_t rows = 16 * kBlockRows + 5;
    expectThreadsChangeNothing(system, vondrel::bench::inputRows(vondrel::bench::inputRanges(system.description()), rows),
                               rows, {});
  }
}

// A Mamdani system whose every report can be provoked by a row: inputs out of range, rows in
// which no rule fires (and so an empty output set), a NaN input; its output function carries a
// surplus parameter, which warns once per call while the outputs are sampled.
vondrel::SystemDescription reportingSystem() {
  vondrel::SystemDescription d;
  d.type = "mamdani";
  d.andMethod = "min";
  d.orMethod = "max";
  d.defuzzMethod = "centroid";
  d.impMethod = "min";
  d.aggMethod = "max";
  d.input = {{"a", {0.0f, 10.0f}, {{"low", "trimf", {0.0f, 0.0f, 5.0f}}, {"high", "trimf", {5.0f, 10.0f, 10.0f}}}},
             {"b", {0.0f, 1.0f}, {{"on", "trapmf", {0.2f, 0.4f, 1.0f, 1.0f}}}}};
  d.output = {{"y", {0.0f, 1.0f}, {{"small", "gaussmf", {0.2f, 0.0f, 7.0f}}, {"big", "trimf", {0.5f, 1.0f, 1.0f}}}}};
  d.rule = {{{1.0f, 1.0f}, {1.0f}, 1.0f, 1.0f}, {{2.0f, 1.0f}, {2.0f}, 1.0f, 1.0f}};
  return d;
}

// Rows of the reporting system: quiet ones, with reporting rows on and beside block edges.
std::vector<float> reportingRows(size_t rows, const std::vector<size_t>& outOfRange, const std::vector<size_t>& unfired) {
  std::vector<float> v;
  for (size_t i = 0; i < rows; ++i) {
    v.push_back(static_cast<float>(i % 11) * 0.9f);
    v.push_back(0.5f + static_cast<float>(i % 5) * 0.1f);
  }
  for (size_t r : outOfRange) v[2 * r] = r % 2 ? -3.0f : 12.5f;
  for (size_t r : unfired) v[2 * r + 1] = 0.1f;  // b below "on": no rule fires
  if (rows > 40) v[2 * 40] = std::numeric_limits<float>::quiet_NaN();
  return v;
}

TEST_F(Threads, WarningsOnBlockEdgesComeInRowOrderWithTheirRowsAndTheOncePerCallWarningOnce) {
  const vondrel::System system(reportingSystem());
  const size_t rows = 20 * kBlockRows + 3;
  const std::vector<size_t> edges = {0, kBlockRows - 1, kBlockRows, kBlockRows + 1, 5 * kBlockRows - 1, 5 * kBlockRows,
                                     rows - 2, rows - 1};
  const std::vector<float> values = reportingRows(rows, edges, {2 * kBlockRows - 1, 2 * kBlockRows, 7 * kBlockRows});
  vondrel::EvaluateOptions options;
  options.threads = 1;
  const vondrel::Evaluation one = system.evaluate(values, rows, 2, Layout::rowMajor, options);
  // The fixture reports what it is meant to: the surplus parameter once, every reporting row.
  size_t surplus = 0, outside = 0;
  for (const vondrel::Warning& w : one.warnings()) {
    surplus += w.row < 0;
    outside += w.identifier.find("OutOfRange") != std::string::npos;
  }
  EXPECT_EQ(surplus, 1u);
  EXPECT_EQ(outside, edges.size());
  expectThreadsChangeNothing(system, values, rows, {});
}

TEST_F(Threads, AnErrorInALateBlockIsTheFirstErrorWithTheWarningsBeforeIt) {
  const vondrel::System system(reportingSystem());
  const size_t rows = 30 * kBlockRows;
  // Rows that warn (no rule fired) in early blocks, the first out-of-range row in a late block,
  // and later ones that must not count.
  const size_t first = 27 * kBlockRows + 3;
  const std::vector<float> values =
      reportingRows(rows, {first, first + 1, rows - 1}, {3, kBlockRows, 26 * kBlockRows + 15});
  vondrel::EvaluateOptions options;
  options.diagnostics.outOfRange = DiagnosticMode::error;
  const auto failure = [&](int threads) {
    options.threads = threads;
    try {
      (void)system.evaluate(values, rows, 2, Layout::rowMajor, options);
    } catch (const vondrel::Error& e) {
      return e;
    }
    ADD_FAILURE() << "no error with " << threads << " threads";
    return vondrel::Error("", "");
  };
  const vondrel::Error one = failure(1);
  EXPECT_EQ(one.identifier(), "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  EXPECT_EQ(one.row(), static_cast<int64_t>(first));
  EXPECT_FALSE(one.warnings().empty());
  for (int threads : kThreadCounts) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    const vondrel::Error split = failure(threads);
    EXPECT_EQ(split.identifier(), one.identifier());
    EXPECT_EQ(split.message(), one.message());
    EXPECT_EQ(split.row(), one.row());
    ASSERT_EQ(split.warnings().size(), one.warnings().size());
    for (size_t i = 0; i < one.warnings().size(); ++i) {
      EXPECT_EQ(split.warnings()[i].message, one.warnings()[i].message);
      EXPECT_EQ(split.warnings()[i].row, one.warnings()[i].row);
    }
  }
}

TEST_F(Threads, OneSystemEvaluatedFromEightThreadsAtOnceGivesEachTheBitsOfALoneEvaluation) {
  const vondrel::System system(reportingSystem());
  const size_t rows = 12 * kBlockRows + 7;
  const std::vector<float> values = reportingRows(rows, {3, kBlockRows}, {5});
  vondrel::EvaluateOptions options;
  options.intermediates = vondrel::ResultSet::all();
  options.threads = 1;
  const vondrel::Evaluation alone = system.evaluate(values, rows, 2, Layout::rowMajor, options);
  std::vector<vondrel::Evaluation> got(8);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
      threads.emplace_back([&, t] {
        vondrel::EvaluateOptions mine = options;
        mine.threads = 1 + static_cast<int>(t % 3);
        for (int k = 0; k < 5; ++k) got[t] = system.evaluate(values, rows, 2, Layout::rowMajor, mine);
      });
    }
  }
  for (const vondrel::Evaluation& e : got) expectSame(alone, e);
}

// The host's own membership functions need no registration and run on every thread the call
// is split over, giving the bits of one thread.
TEST_F(Threads, TheHostsOwnMembershipFunctionsOnSeveralThreadsGiveTheBitsOfOne) {
  const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_TEST_DATA_DIR) + "/dimmer.fll");
  ASSERT_FALSE(system.usesHostFunctions());
  const size_t rows = 20 * kBlockRows + 5;
  std::vector<float> values(rows);
  for (size_t i = 0; i < rows; ++i) values[i] = static_cast<float>(i) / static_cast<float>(rows - 8);  // the last out of range
  expectThreadsChangeNothing(system, values, rows, {});
}

// An and-method the host evaluates, computing "min" or "prod" over the degrees it is given.
vondrel::runtime::HostFunction andMethod(bool product) {
  return [product](int, std::span<const vondrel::runtime::ValuePtr> in) {
    const vondrel::runtime::Value& degrees = *in[0];
    const float* d = degrees.as<float>();
    float y = d[0];
    for (size_t k = 1; k < degrees.numel(); ++k) y = product ? y * d[k] : (d[k] < y ? d[k] : y);
    return std::vector<vondrel::runtime::ValuePtr>{vondrel::runtime::Value::scalar(vondrel::HostClass::Single, y)};
  };
}

TEST_F(Threads, EvaluationsWithTheirOwnFunctionsOfOneNameOnTwoThreadsEachUseTheirOwnOnEveryBlock) {
  vondrel::SystemDescription builtIn[2] = {reportingSystem(), reportingSystem()};
  builtIn[1].andMethod = "prod";
  vondrel::SystemDescription custom = reportingSystem();
  custom.andMethod = "mine";
  const vondrel::System system(custom);
  const size_t rows = 12 * kBlockRows + 7;
  const std::vector<float> values = reportingRows(rows, {}, {});
  vondrel::EvaluateOptions options;
  options.intermediates = vondrel::ResultSet::all();
  options.hostFunctionsThreadSafe = true;
  options.threads = 1;
  const vondrel::Evaluation expected[2] = {
      vondrel::System(builtIn[0]).evaluate(values, rows, 2, Layout::rowMajor, options),
      vondrel::System(builtIn[1]).evaluate(values, rows, 2, Layout::rowMajor, options)};
  options.threads = 4;
  std::vector<vondrel::Evaluation> got(4);
  {
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
      threads.emplace_back([&, t] {
        const vondrel::runtime::FunctionScope functions({{"mine", andMethod(t % 2 == 1)}});
        try {
          for (int k = 0; k < 3; ++k) got[t] = system.evaluate(values, rows, 2, Layout::rowMajor, options);
        } catch (const vondrel::Error& e) {
          ADD_FAILURE() << "thread " << t << ": " << e.what();
        }
      });
    }
  }
  for (size_t t = 0; t < got.size(); ++t) expectSame(expected[t % 2], got[t]);
  // Outside every scope the name is nobody's: refused as check refuses it.
  try {
    (void)system.evaluate(values, rows, 2, Layout::rowMajor, options);
    ADD_FAILURE() << "evaluated with no function \"mine\"";
  } catch (const vondrel::Error& e) {
    EXPECT_EQ(e.identifier(), "vondrel:system:unknownMethod");
  }
}

}  // namespace
