// Tests of the benchmark systems' input rows: the values every machine must draw, their ranges,
// and the folder of systems they are drawn for.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/systems/input_rows.h"
#include "formats/system_file.h"

namespace vondrel::bench {
namespace {

// The first three rows over [0 10] x [-1 1], worked out apart from this code from the generator's
// 32-bit outputs for the seed (0x103d4951, 0x255eabf8, 0xe29a0394, ...): a change of generator,
// of seed or of the mapping onto the range shows here.
TEST(InputRows, AreTheSameBitsOnEveryMachine) {
  const InputRange ranges[] = {{0.0f, 10.0f}, {-1.0f, 1.0f}};
  const std::vector<float> rows = inputRows(ranges, 3);
  const uint32_t expected[] = {0x3f2264da, 0xbf3542aa, 0x410da042, 0x3ef3c43c, 0x3faebc80, 0xbe8449d4};
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(std::bit_cast<uint32_t>(rows[i]), expected[i]) << "value " << i;
}

TEST(InputRows, FillEachRangeAndStayInside) {
  const InputRange ranges[] = {{-1.0f, 1.0f}, {0.0f, 1e-3f}, {5.0f, 5.0f}, {-3e6f, 7e6f}};
  const int64_t count = 20000;
  const std::vector<float> rows = inputRows(ranges, count);
  ASSERT_EQ(rows.size(), static_cast<size_t>(count) * std::size(ranges));
  for (size_t j = 0; j < std::size(ranges); ++j) {
    float lo = ranges[j].hi, hi = ranges[j].lo;
    for (int64_t r = 0; r < count; ++r) {
      const float v = rows[static_cast<size_t>(r) * std::size(ranges) + j];
      ASSERT_GE(v, ranges[j].lo) << "input " << j << ", row " << r;
      ASSERT_LE(v, ranges[j].hi) << "input " << j << ", row " << r;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // Spread over the whole range, not bunched at one end.
    const float span = ranges[j].hi - ranges[j].lo;
    EXPECT_LE(lo - ranges[j].lo, 0.01f * span) << "input " << j;
    EXPECT_GE(hi - ranges[j].lo, 0.99f * span) << "input " << j;
  }
}

TEST(InputRows, ASystemMatrixHoldsTheRowsColumnByColumn) {
  const std::filesystem::path source = std::getenv("VONDREL_SOURCE_DIR");
  for (const char* name : {"mamdani-small", "mamdani-large", "sugeno-small", "sugeno-large"}) {
    const SystemDescription system =
        formats::loadSystemFile((source / "bench" / "systems" / name).string() + ".json");
    const int64_t rows = 7, cols = static_cast<int64_t>(system.input.size());
    const std::vector<float> rowMajor = inputRows(inputRanges(system), rows);
    const runtime::ValuePtr matrix = inputMatrix(system, rows);
    ASSERT_EQ(matrix->rows(), rows) << name;
    ASSERT_EQ(matrix->cols(), cols) << name;
    for (int64_t r = 0; r < rows; ++r)
      for (int64_t c = 0; c < cols; ++c)
        EXPECT_EQ(std::bit_cast<uint32_t>(matrix->as<float>()[r + c * rows]),
                  std::bit_cast<uint32_t>(rowMajor[static_cast<size_t>(r * cols + c)]))
            << name << ", row " << r << ", input " << c;
  }
}

}  // namespace
}  // namespace vondrel::bench
