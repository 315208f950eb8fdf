// The deterministic input rows of the benchmark systems.
#include "bench/systems/input_rows.h"

#include <random>

namespace vondrel::bench {

namespace {

// The bits of a single-precision significand, and the scale that maps them onto [0 1).
constexpr int kFractionBits = 24;
constexpr float kFractionScale = 0x1p-24f;

}  // namespace

std::vector<float> inputRows(std::span<const InputRange> ranges, int64_t rows, uint32_t seed) {
  std::mt19937 engine(seed);
  std::vector<float> values;
  values.reserve(static_cast<size_t>(rows) * ranges.size());
  for (int64_t r = 0; r < rows; ++r) {
    for (const InputRange& range : ranges) {
      // One generator output is drawn per value, in row order and then range order, so a smaller
      // `rows` with the same ranges and seed gives a prefix of a larger call.
      const uint32_t word = static_cast<uint32_t>(engine());
      // A float holds 24 bits exactly, so this conversion does not round and unit stays below 1.
      // For word 0x80000000 the shift gives 8388608 and unit is 0.5, which over the range 2 to 6
      // yields 4.
      const float unit = static_cast<float>(word >> (32 - kFractionBits)) * kFractionScale;
      const float span = range.hi - range.lo;
      const float scaled = span * unit;
      values.push_back(range.lo + scaled);
    }
  }
  return values;
}

std::vector<InputRange> inputRanges(const SystemDescription& system) {
  std::vector<InputRange> ranges;
  for (const VariableDescription& v : system.input) ranges.push_back({v.range[0], v.range[1]});
  return ranges;
}

runtime::ValuePtr inputMatrix(const SystemDescription& system, int64_t rows) {
  const std::vector<InputRange> ranges = inputRanges(system);
  const std::vector<float> rowMajor = inputRows(ranges, rows);
  const int64_t cols = static_cast<int64_t>(ranges.size());
  runtime::ValuePtr matrix =
      runtime::Value::make(HostClass::Single, {static_cast<int32_t>(rows), static_cast<int32_t>(cols)});
  float* data = matrix->as<float>();
  // Transposes into the host matrix's column-major order. With 3 rows and 2 columns, row 1 of
  // column 1 is read from index 3 and stored at index 4.
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < cols; ++c) data[r + c * rows] = rowMajor[static_cast<size_t>(r * cols + c)];
  return matrix;
}

}  // namespace vondrel::bench
