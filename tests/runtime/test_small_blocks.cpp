// Tests of the host's recycled small blocks and inline element storage: values made on one
// thread and dropped on another (also after their thread ended) keep their contents, and a
// small value's inline storage behaves as a buffer of its exact size.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "runtime/small_blocks.h"

namespace vondrel::runtime {
namespace {

// Values of every size class around the inline limit, made on `threads` threads in turn; each
// thread's values are dropped on the next thread, after the thread that made them ended.
TEST(SmallBlocksTest, ValuesCrossThreadsAndOutliveTheirThread) {
  std::vector<ValuePtr> carried;
  for (int round = 0; round < 4; ++round) {
    std::vector<ValuePtr> made;
    std::thread worker([&] {
      carried.clear();  // the previous thread's values, freed here
      for (int32_t n = 0; n < 40; ++n) {
        ValuePtr v = Value::make(HostClass::Double, {1, n});
        for (int32_t i = 0; i < n; ++i) v->as<double>()[i] = round * 1000 + n * 10 + i;
        made.push_back(std::move(v));
        made.push_back(Value::charRow(std::string(static_cast<size_t>(n), static_cast<char>('a' + n % 26))));
      }
    });
    worker.join();
    for (int32_t n = 0; n < 40; ++n) {
      const Value& numbers = *made[2 * static_cast<size_t>(n)];
      ASSERT_EQ(numbers.numel(), static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(numbers.as<double>()[i], round * 1000 + n * 10 + i);
      EXPECT_EQ(made[2 * static_cast<size_t>(n) + 1]->text(), std::string(static_cast<size_t>(n), static_cast<char>('a' + n % 26)));
    }
    carried = std::move(made);
  }
}

TEST(SmallBlocksTest, BlocksOfEverySizeAreDistinctAndWritable) {
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (size_t bytes = 0; bytes <= kMaxSmallBlock + 32; bytes += 7) {
    auto* p = static_cast<unsigned char*>(allocateSmallBlock(bytes));
    std::memset(p, static_cast<int>(bytes & 0xff), bytes);
    blocks.emplace_back(p, bytes);
  }
  for (auto [p, bytes] : blocks)
    for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(bytes & 0xff));
  for (auto [p, bytes] : blocks) freeSmallBlock(p, bytes);
}

// A 1x1 double keeps its element inline: it starts at zero, and it cannot be widened beyond the
// bytes it was made with.
TEST(SmallBlocksTest, InlineStorageHasTheExactSizeOfTheArray) {
  ValuePtr v = Value::make(HostClass::Double, {1, 1});
  EXPECT_EQ(v->as<double>()[0], 0.0);
  EXPECT_THROW(v->setDims({1, 2}), HostError);
  v->setDims({1, 0});
  v->setDims({1, 1});
  ValuePtr copy = v->deepCopy();
  v->as<double>()[0] = 2.5;
  EXPECT_EQ(copy->as<double>()[0], 0.0);
  EXPECT_EQ(v->as<double>()[0], 2.5);
}

}  // namespace
}  // namespace vondrel::runtime
