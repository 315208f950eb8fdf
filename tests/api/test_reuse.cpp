// A System keeps what the core entry prepares before its first row (the tables, the sampled
// output sets, the fast path's plan, the results) for the options it was evaluated with, and
// runs it for every later evaluation with them: each such reused call gives every result,
// warning and error that a fresh call of the core entry through the gateway gives, over systems,
// options that change back and forth, and rows that warn and fail.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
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

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A Mamdani system whose rows can provoke every report: input a out of range, b below "on" (no
// rule fires, so the output set is empty), a NaN input.
vondrel::SystemDescription reportingMamdani(const std::string& defuzz) {
  vondrel::SystemDescription d;
  d.type = "mamdani";
  d.andMethod = "min";
  d.orMethod = "max";
  d.defuzzMethod = defuzz;
  d.impMethod = "min";
  d.aggMethod = "max";
  d.input = {{"a", {0.0f, 10.0f}, {{"low", "trimf", {0.0f, 0.0f, 5.0f}}, {"high", "trimf", {5.0f, 10.0f, 10.0f}}}},
             {"b", {0.0f, 1.0f}, {{"on", "trapmf", {0.2f, 0.4f, 1.0f, 1.0f}}}}};
  d.output = {{"y", {0.0f, 1.0f}, {{"small", "gaussmf", {0.2f, 0.0f}}, {"big", "trimf", {0.5f, 1.0f, 1.0f}}}}};
  d.rule = {{{1.0f, 1.0f}, {1.0f}, 1.0f, 1.0f}, {{2.0f, 1.0f}, {-2.0f}, 0.5f, 1.0f}, {{-1.0f, 0.0f}, {1.0f}, 1.0f, 2.0f}};
  return d;
}

// A Sugeno system with a constant and a linear level, a rule that leaves its output out and one
// that weighs against the others (their strengths can cancel).
vondrel::SystemDescription reportingSugeno(const std::string& defuzz) {
  vondrel::SystemDescription d = reportingMamdani("centroid");
  d.type = "sugeno";
  d.defuzzMethod = defuzz;
  d.impMethod = "prod";
  d.aggMethod = "sum";
  d.output = {{"y", {-1.0f, 1.0f}, {{"c", "constant", {0.25f}}, {"l", "linear", {0.1f, -0.2f, 0.3f}}}},
              {"z", {0.0f, 2.0f}, {{"c", "constant", {1.5f}}}}};
  d.rule = {{{1.0f, 1.0f}, {1.0f, 1.0f}, 1.0f, 1.0f}, {{2.0f, 1.0f}, {2.0f, 0.0f}, 1.0f, 1.0f},
            {{-1.0f, 0.0f}, {2.0f, 1.0f}, -1.0f, 2.0f}};
  return d;
}

struct SystemCase {
  std::string name;
  vondrel::SystemDescription description;
  std::vector<float> rows;  // row-major
};

std::vector<SystemCase> systemCases() {
  // In range, a out of range both ways, b below "on", NaN, the range ends, a NaN with its sign
  // set and infinities (whose NaN results the core entry returns as the one quiet NaN).
  const std::vector<float> reporting = {3.0f, 0.7f, 12.5f, 0.5f, -3.0f, 0.9f, 6.0f, 0.1f, kNaN, 0.5f,
                                        0.0f, 1.0f,  10.0f, 0.0f, 7.5f, kNaN, -kNaN, 0.5f, kInf, 0.5f,
                                        4.0f, -kInf};
  std::vector<SystemCase> cases;
  for (const char* defuzz : {"centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum"})
    cases.push_back({std::string("mamdani ") + defuzz, reportingMamdani(defuzz), reporting});
  for (const char* defuzz : {"wtaver", "wtsum"})
    cases.push_back({std::string("sugeno ") + defuzz, reportingSugeno(defuzz), reporting});
  for (const char* name : {"mamdani-small", "mamdani-large", "sugeno-small", "sugeno-large"}) {
    vondrel::SystemDescription d =
        vondrel::System::fromFile(std::string(VONDREL_BENCH_SYSTEMS_DIR) + "/" + name + ".json").description();
    std::vector<float> rows = vondrel::bench::inputRows(vondrel::bench::inputRanges(d), 6);
    rows[0] = d.input[0].range[1] + 1.0f;  // out of range in the first row
    cases.push_back({name, std::move(d), std::move(rows)});
  }
  // The host's own membership functions (cosine, concave, spike, discrete), which the core calls
  // the host for on every row.
  vondrel::SystemDescription dimmer = vondrel::System::fromFile(std::string(VONDREL_TEST_DATA_DIR) + "/dimmer.fll").description();
  cases.push_back({"dimmer (host's membership functions)", std::move(dimmer), {0.5f, 0.05f, 0.62f, 0.95f, 1.5f, kNaN}});
  return cases;
}

// Options that change what the core entry prepares, each followed later by itself again.
std::vector<vondrel::EvaluateOptions> optionCases() {
  const auto with = [](double numSamples, DiagnosticMode outOfRange, DiagnosticMode noRuleFired,
                       DiagnosticMode emptyOutput) {
    vondrel::EvaluateOptions o;
    o.numSamples = numSamples;
    o.diagnostics = {outOfRange, noRuleFired, emptyOutput};
    o.intermediates = vondrel::ResultSet::all();
    o.threads = 1;
    return o;
  };
  const DiagnosticMode off = DiagnosticMode::off, warn = DiagnosticMode::warn, error = DiagnosticMode::error;
  std::vector<vondrel::EvaluateOptions> options = {
      with(101, warn, warn, warn),  with(11, error, warn, warn), with(101, off, error, warn),
      with(33, warn, warn, error),  with(1, warn, warn, warn),   with(0.5, off, off, off),
      with(-5, warn, warn, warn),   with(101, off, off, off)};
  const size_t n = options.size();
  for (size_t k = 0; k < n; ++k) options.push_back(options[k]);
  return options;
}

// What a call gives: its six results, its warnings, or its error with the warnings before it.
struct Outcome {
  std::vector<std::vector<float>> results;
  std::vector<std::vector<int32_t>> extents;
  std::vector<vondrel::Warning> warnings;
  std::optional<vondrel::Warning> error;  // identifier, message, row
};

// The core's messages with the names the library adds to the variables they number.
std::vector<vondrel::Warning> warningsOf(const vondrel::runtime::WarningList& list, const vondrel::api::GivenNames& names) {
  std::vector<vondrel::Warning> out;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string identifier(list.identifier(i));
    out.push_back({identifier, vondrel::api::namedMessage(identifier, list.message(i), &names), list.row(i)});
  }
  return out;
}

vondrel::api::GivenNames namesOf(const vondrel::SystemDescription& d) {
  vondrel::api::GivenNames names;
  for (const vondrel::VariableDescription& v : d.input) names.inputs.push_back(v.name);
  for (const vondrel::VariableDescription& v : d.output) names.outputs.push_back(v.name);
  return names;
}

Outcome fresh(const vondrel::runtime::ValuePtr& fis, const vondrel::api::GivenNames& names,
              const std::vector<float>& rowMajor, size_t rows, size_t cols, const vondrel::EvaluateOptions& options) {
  const vondrel::runtime::ValuePtr inputs = vondrel::testing::inputsValue(rowMajor, rows, cols);
  vondrel::testing::GatewayOptions gateway;
  gateway.numSamples = options.numSamples;
  gateway.diagnostics = options.diagnostics;
  gateway.resultCount = vondrel::testing::kMaxResults;
  Outcome out;
  try {
    const vondrel::testing::GatewayEvaluation g =
        vondrel::testing::evaluateSystem(vondrel::api::defaultPlugin(), inputs, fis, gateway);
    for (const vondrel::runtime::ValuePtr& r : g.results) {
      out.results.emplace_back(r->as<float>(), r->as<float>() + r->numel());
      out.extents.push_back({r->rows(), r->cols()});
    }
    out.warnings = warningsOf(g.warnings, names);
  } catch (const vondrel::testing::GatewayError& e) {
    out.warnings = warningsOf(e.warnings(), names);
    out.error = vondrel::Warning{e.identifier(), vondrel::api::namedMessage(e.identifier(), e.message(), &names), e.row()};
  }
  return out;
}

// The reused call: crisp outputs into `crisp` (rows x outputs, row-major) through evaluateInto,
// or as the evaluation's own.
Outcome reused(const vondrel::System& system, const std::vector<float>& rowMajor, size_t rows,
               const vondrel::EvaluateOptions& options, bool into) {
  Outcome out;
  try {
    std::vector<float> crisp(rows * system.numOutputs());
    const vondrel::Evaluation e = into ? system.evaluateInto(rowMajor, rows, system.numInputs(), Layout::rowMajor,
                                                             crisp, options)
                                       : system.evaluate(rowMajor, rows, system.numInputs(), Layout::rowMajor, options);
    for (size_t k = 0; k < vondrel::kResultKinds; ++k) {
      if (k == 0 && into) {
        // Row-major into column-major, as the gateway gives it.
        std::vector<float> columns(crisp.size());
        for (size_t i = 0; i < rows; ++i)
          for (size_t o = 0; o < system.numOutputs(); ++o) columns[i + o * rows] = crisp[i * system.numOutputs() + o];
        out.results.push_back(columns);
        out.extents.push_back({static_cast<int32_t>(rows), static_cast<int32_t>(system.numOutputs())});
        continue;
      }
      const vondrel::Matrix& m = e.result(static_cast<ResultKind>(k));
      out.results.push_back(m.values);
      out.extents.push_back({m.rows, m.cols});
    }
    out.warnings = e.warnings();
  } catch (const vondrel::Error& e) {
    out.warnings = e.warnings();
    out.error = vondrel::Warning{e.identifier(), e.message(), e.row()};
  }
  return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void expectSame(const Outcome& expected, const Outcome& got) {
  ASSERT_EQ(expected.error.has_value(), got.error.has_value()) << (expected.error ? expected.error->message : got.error->message);
  if (expected.error) {
    EXPECT_EQ(expected.error->identifier, got.error->identifier);
    EXPECT_EQ(expected.error->message, got.error->message);
    EXPECT_EQ(expected.error->row, got.error->row);
  } else {
    ASSERT_EQ(expected.results.size(), got.results.size());
    for (size_t k = 0; k < expected.results.size(); ++k) {
      EXPECT_EQ(expected.extents[k], got.extents[k]) << vondrel::kResultNames[k];
      EXPECT_TRUE(sameBits(expected.results[k], got.results[k])) << vondrel::kResultNames[k];
    }
  }
  ASSERT_EQ(expected.warnings.size(), got.warnings.size());
  for (size_t i = 0; i < expected.warnings.size(); ++i) {
    EXPECT_EQ(expected.warnings[i].identifier, got.warnings[i].identifier) << i;
    EXPECT_EQ(expected.warnings[i].message, got.warnings[i].message) << i;
    EXPECT_EQ(expected.warnings[i].row, got.warnings[i].row) << i;
  }
}

TEST(Reuse, EveryReusedCallGivesWhatAFreshCallOfTheCoreEntryGives) {
  const std::vector<vondrel::EvaluateOptions> options = optionCases();
  for (const SystemCase& c : systemCases()) {
    SCOPED_TRACE(c.name);
    const vondrel::System system(c.description);
    const vondrel::runtime::ValuePtr fis = vondrel::testing::systemValue(c.description);
    const vondrel::api::GivenNames names = namesOf(c.description);
    const size_t cols = system.numInputs();
    const size_t rows = c.rows.size() / cols;
    for (size_t k = 0; k < options.size(); ++k) {
      SCOPED_TRACE("options " + std::to_string(k % (options.size() / 2)) + (k >= options.size() / 2 ? " again" : ""));
      // Each row alone, then every row as one batch, then none.
      for (size_t r = 0; r < rows; ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        const std::vector<float> row(c.rows.begin() + static_cast<ptrdiff_t>(r * cols),
                                     c.rows.begin() + static_cast<ptrdiff_t>((r + 1) * cols));
        const Outcome expected = fresh(fis, names, row, 1, cols, options[k]);
        expectSame(expected, reused(system, row, 1, options[k], false));
        expectSame(expected, reused(system, row, 1, options[k], true));
      }
      SCOPED_TRACE("batch");
      expectSame(fresh(fis, names, c.rows, rows, cols, options[k]), reused(system, c.rows, rows, options[k], k % 2 == 0));
      expectSame(fresh(fis, names, {}, 0, cols, options[k]), reused(system, {}, 0, options[k], true));
    }
  }
}

}  // namespace
