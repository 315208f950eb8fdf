// The benchmark workloads: the four benchmark systems with their input rows, rows tiled to any
// count, and generated Mamdani systems with any number of rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel::bench {

// The four benchmark systems, each a "<name>.json" file in bench/systems, evaluated over the
// deterministic rows of bench/systems/input_rows.h.
inline constexpr std::string_view kSystemNames[] = {"mamdani-small", "mamdani-large", "sugeno-small",
                                                   "sugeno-large"};

// The environment variable naming the folder of the benchmark systems.
inline constexpr const char* kSystemsEnvironment = "VONDREL_SYSTEMS_DIR";

// The folder of the benchmark systems: `option` when not empty, else the environment variable,
// else bench/systems in the repository.
std::string systemsDirectory(const std::string& option);

struct Workload {
  std::string name;
  SystemDescription system;
  runtime::ValuePtr fis;     // the host structure the gateway takes
  runtime::ValuePtr inputs;  // single, rows x inputs
  std::string systemPath;    // the system file (empty for generated workloads)
  std::string inputPath;     // the rows as a CSV file (empty until writeInputFile)
};

// Loads "<name>.json" from `directory` with the tool's loader and draws its kBenchmarkRowCount
// input rows. Throws the tool's error when the file is missing or malformed.
Workload loadWorkload(const std::string& directory, std::string_view name);

// Writes a loaded workload's rows as "<name>.csv" into the build tree's rows folder, for the tool
// process, and sets its inputPath.
void writeInputFile(Workload& w);

// A rows x c single matrix whose row r is row r mod (rows of `inputs`) of `inputs`.
runtime::ValuePtr tileRows(const runtime::Value& inputs, int64_t rows);

// A Mamdani system of 4 inputs (5 membership functions each, mixed types, range [0 1]) and one
// output (7 functions, range [0 1]) with `numRules` rules drawn from a fixed seed: 2 to 4 inputs
// per rule, and/or connections, weights 1, 0.75 or 0.5. With `rows` input rows drawn from the
// same seed. No antecedent is complemented: 1 - mu of a degree near 1 keeps few digits in single
// precision, and where one rule decides the output the peer's double-precision answer then
// differs by more than the agreement allows (the benchmark systems test complements).
Workload generatedMamdani(int numRules, int64_t rows);

// A host value's single-precision elements as a matrix, for the writers.
inline Matrix matrixOf(const runtime::Value& value) {
  const float* data = value.as<float>();
  return Matrix{value.rows(), value.cols(), std::vector<float>(data, data + value.numel())};
}

// The number of outputs of a workload's system.
inline int64_t outputCount(const Workload& w) { return static_cast<int64_t>(w.system.output.size()); }

}  // namespace vondrel::bench
