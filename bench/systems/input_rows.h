// The deterministic input rows of the benchmark systems: uniform over each input's range, drawn
// from a fixed seed, the same values on every machine and with every standard library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel::bench {

// The rows each benchmark system is measured with.
inline constexpr int64_t kBenchmarkRowCount = 100000;

// The seed every benchmark run draws its rows from.
inline constexpr uint32_t kInputRowSeed = 20261218;

struct InputRange {
  float lo;
  float hi;
};

// `rows` rows of one value per range, row after row (row-major). Value j of a row is
// lo + (hi - lo) * u in single precision, where u is the top 24 bits of the next output of a
// std::mt19937 seeded with `seed`, divided by 2^24; the generator's output is fixed by the C++
// standard and the mapping uses two single-precision operations, so the bits never depend on
// the platform.
std::vector<float> inputRows(std::span<const InputRange> ranges, int64_t rows, uint32_t seed = kInputRowSeed);

// The ranges of a system's inputs, in input order.
std::vector<InputRange> inputRanges(const SystemDescription& system);

// The rows of inputRows over a system's input ranges, as a single rows x inputs host matrix.
runtime::ValuePtr inputMatrix(const SystemDescription& system, int64_t rows);

}  // namespace vondrel::bench
