// The benchmark workloads: loading, tiling and generating systems and their input rows.
#include "bench/workload.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "bench/systems/input_rows.h"
#include "tests/support/host_structure.h"
#include "formats/description.h"
#include "formats/system_file.h"
#include "io/matrix_output.h"

namespace vondrel::bench {

// Builds the systems and input rows that the benchmarks evaluate, either from a JSON system file
// or from a seeded generator. Both routes complete the system description first, derive the host
// structure `fis` from it, and hold the rows as a column-major single matrix. Writing the rows to
// CSV is a separate step that needs a workload whose name and inputs are already set. Tiling works
// on a bare matrix and leaves its source unchanged.
std::string systemsDirectory(const std::string& option) {
  if (!option.empty()) return option;
  // A variable set to the empty text counts as unset, so the folder known at build time is used.
  if (const char* env = std::getenv(kSystemsEnvironment); env != nullptr && *env != '\0') return env;
  // The build gives the repository root as VONDREL_SOURCE_DIR.
  return (std::filesystem::path(VONDREL_SOURCE_DIR) / "bench" / "systems").string();
}

Workload loadWorkload(const std::string& directory, std::string_view name) {
  const std::filesystem::path base = std::filesystem::path(directory) / std::string(name);
  Workload w;
  w.name = std::string(name);
  // The ending is appended as text, so a name that contains a dot keeps all of it;
  // replace_extension would cut it at the dot.
  w.systemPath = base.string() + ".json";
  w.system = formats::loadSystemFile(w.systemPath);
  w.fis = testing::systemValue(w.system);
  w.inputs = inputMatrix(w.system, kBenchmarkRowCount);
  return w;
}

void writeInputFile(Workload& w) {
  const std::filesystem::path rows = std::filesystem::path(VONDREL_BENCH_ROWS_DIR) / (w.name + ".csv");
  std::filesystem::create_directories(rows.parent_path());
  std::ofstream out(rows);
  io::writeCsvMatrix(out, matrixOf(*w.inputs));
  // Closing flushes the buffered rows, so the test below catches a late write failure as well as a
  // failed open. inputPath is set only after that test passes.
  out.close();
  if (!out) throw std::runtime_error("cannot write the input rows to " + rows.string());
  w.inputPath = rows.string();
}

runtime::ValuePtr tileRows(const runtime::Value& inputs, int64_t rows) {
  const int64_t have = inputs.rows(), cols = inputs.cols();
  runtime::ValuePtr tiled =
      runtime::Value::make(HostClass::Single, {static_cast<int32_t>(rows), static_cast<int32_t>(cols)});
  float* out = tiled->as<float>();
  const float* in = inputs.as<float>();
  // Each column is filled by copying the whole source column repeatedly, the last copy cut to fit.
  // With 3 source rows and 7 wanted, r takes 0, 3 and 6 and the copies are 3, 3 and 1 elements
  // long. The step is the source row count, so `inputs` needs at least one row.
  for (int64_t k = 0; k < cols; ++k)
    for (int64_t r = 0; r < rows; r += have)
      std::memcpy(out + k * rows + r, in + k * have, static_cast<size_t>(std::min(have, rows - r)) * sizeof(float));
  return tiled;
}

namespace {

// Fixed so that every run evaluates the same generated systems and rows.
constexpr uint32_t kGeneratedSeed = 20261218;
constexpr int kGeneratedInputs = 4;
// Must equal the number of functions inputFunctions returns, because rules draw their function
// numbers from 1 to this value.
constexpr int kGeneratedInputMfs = 5;
constexpr int kGeneratedOutputMfs = 7;

// Five functions spread over [0 1], one of each shape the peer shares with us. The Gaussian
// flanks are wide enough that no degree on [0 1] falls below the smallest normal single (the peer,
// in double precision, would still see such a rule fire).
std::vector<MembershipDescription> inputFunctions() {
  // The narrowest cases: "lowish" at x = 1 is 6 widths from its centre, exp(-18) or about 1.5e-8,
  // and "high" at x = 0 is 7.5 widths away, about 6e-13. Both are far above the smallest normal
  // single, near 1.2e-38.
  return {{"low", "trimf", {-0.25f, 0.0f, 0.25f}},
          {"lowish", "gaussmf", {0.125f, 0.25f}},
          {"middle", "trapmf", {0.25f, 0.4375f, 0.5625f, 0.75f}},
          {"highish", "gbellmf", {0.125f, 2.0f, 0.75f}},
          {"high", "gauss2mf", {0.125f, 0.9375f, 0.125f, 1.0f}}};
}

std::vector<MembershipDescription> outputFunctions() {
  std::vector<MembershipDescription> mfs;
  // Seven functions leave six gaps, so the centres run 0, 1/6, ... 1 and the first and last
  // triangles reach one step outside the range.
  const float step = 1.0f / (kGeneratedOutputMfs - 1);
  for (int m = 0; m < kGeneratedOutputMfs; ++m) {
    const float centre = static_cast<float>(m) * step;
    if (m % 2 == 0) mfs.push_back({"", "trimf", {centre - step, centre, centre + step}});
    else mfs.push_back({"", "gaussmf", {step / 2, centre}});
  }
  return mfs;
}

}  // namespace

Workload generatedMamdani(int numRules, int64_t rows) {
  Workload w;
  w.name = std::string("generated-").append(std::to_string(numRules));
  SystemDescription& s = w.system;
  s.name = w.name;
  s.type = std::string(formats::kMamdaniType);
  s.andMethod = "min";
  s.orMethod = "max";
  s.defuzzMethod = "centroid";
  s.impMethod = "min";
  s.aggMethod = "max";
  for (int k = 0; k < kGeneratedInputs; ++k)
    s.input.push_back({std::string("x").append(std::to_string(k + 1)), {0.0f, 1.0f}, inputFunctions()});
  s.output.push_back({"y", {0.0f, 1.0f}, outputFunctions()});

  // One engine supplies the rules and then the rows, so the order of the draws is part of the
  // result: an added or moved draw changes everything after it, and a different rule count gives
  // different rows.
  std::mt19937 random(kGeneratedSeed);
  // A plain remainder, because the standard fixes the output of mt19937 but not the algorithm of
  // uniform_int_distribution. n must be positive.
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  static constexpr float kWeights[] = {1.0f, 0.75f, 0.5f};
  for (int r = 0; r < numRules; ++r) {
    RuleDescription rule;
    rule.antecedent.assign(kGeneratedInputs, 0.0f);
    // Counts draws, not distinct inputs: a repeated input keeps its latest function, so draws of
    // inputs 1, 3, 1 leave two entries set.
    const int used = 2 + pick(kGeneratedInputs - 1);
    for (int u = 0; u < used; ++u) {
      // Drawn in a statement of its own, which keeps the input draw ahead of the function draw.
      // Function numbers count from 1, as 0 marks an input the rule does not use.
      const int k = pick(kGeneratedInputs);
      rule.antecedent[static_cast<size_t>(k)] = static_cast<float>(1 + pick(kGeneratedInputMfs));
    }
    rule.consequent = {static_cast<float>(1 + pick(kGeneratedOutputMfs))};
    rule.weight = kWeights[pick(3)];
    rule.connection = pick(3) == 0 ? 2.0f : 1.0f;
    s.rule.push_back(std::move(rule));
  }
  w.fis = testing::systemValue(s);

  w.inputs = runtime::Value::make(HostClass::Single, {static_cast<int32_t>(rows), kGeneratedInputs});
  // 24 random bits scaled to [0 1): the same rows with every standard library.
  float* in = w.inputs->as<float>();
  // A single holds 24 bits exactly, so the largest value is 1 - 2^-24 and never rounds up to 1, as
  // a full 32-bit draw could. The fill runs down the columns, so another row count also changes
  // the values within a row.
  for (int64_t i = 0; i < rows * kGeneratedInputs; ++i) in[i] = static_cast<float>(random() >> 8) * 0x1p-24f;
  return w;
}

}  // namespace vondrel::bench
