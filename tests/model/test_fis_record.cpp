// Tests of VarArray growth and release, the record tree and the blocked sum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/blocked_summation.h"
#include "model/fis_record.h"
#include "boundary/module_context.h"
#include "tests/support/module_test.h"

namespace vondrel {
namespace {

using testing::bits;
using testing::ModuleTest;
using testing::Owned;

// Doubling starts from at least 16 and repeats until the request fits, so a capacity of 5 asked
// for 6 gives 16, and 0 asked for 100 goes 16, 32, 64, 128. The large rows guard the int32_t
// limit: 1073741823 can double once to 2147483646, while doubling 1073741824 would overflow, so
// the result is held at 2147483647. The last row needs one more than 2147483646 and also ends at
// that limit.
TEST(GrowthRule, CapacitiesFollowTheDoublingTable) {
  struct Case {
    int32_t capacity;
    int64_t needed;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 1, 16},          {0, 16, 16},          {0, 17, 32},          {0, 100, 128},
      {16, 17, 32},        {5, 6, 16},           {1073741823, 1073741824, 2147483646},
      {1073741824, 1073741825, 2147483647}, {1500000000, 1600000000, 2147483647},
      {1073741823, 2147483647, 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grownCapacity(c.capacity, c.needed), c.expected) << c.capacity << " -> " << c.needed;
  }
}

class VarArrayTest : public ModuleTest {};

TEST_F(VarArrayTest, GrowsToTheTableCapacityZeroFilled) {
  Owned<float> a;
  EXPECT_EQ(a->data, nullptr);
  EXPECT_EQ(a->capacity, 0);
  resizeArray(a.get(), 1, 1);
  EXPECT_EQ(a->capacity, 16);
  resizeArray(a.get(), 1, 17);
  EXPECT_EQ(a->capacity, 32);
  // The loop reads all 32 slots although only 17 are in use, so the spare capacity has to be zero
  // too.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a->data[i], 0.0f);
  resizeArray(a.get(), 10, 10);
  EXPECT_EQ(a->capacity, 128);
}

TEST_F(VarArrayTest, LoweringAndRaisingExtentsKeepsValues) {
  Owned<float> a;
  testing::setRow(a.get(), {1, 2, 3, 4, 5});
  float* before = a->data;
  resizeArray(a.get(), 1, 2);
  resizeArray(a.get(), 1, 5);
  // An unchanged pointer shows that extents within the capacity alter only the size. The values 3,
  // 4 and 5 stay in the buffer while hidden, unlike the elements of a record array, which are
  // released on shrinking.
  EXPECT_EQ(a->data, before);
  EXPECT_EQ(testing::values(a.get()), (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST_F(VarArrayTest, GrowingKeepsThePreviousElements) {
  Owned<float> a;
  testing::setRow(a.get(), {7, 8, 9});
  resizeArray(a.get(), 1, 40);
  EXPECT_EQ(a->capacity, 64);
  EXPECT_EQ(a->data[0], 7);
  EXPECT_EQ(a->data[2], 9);
  EXPECT_EQ(a->data[3], 0);
}

TEST_F(VarArrayTest, ElementCountsAbove32BitsAreRefusedBeforeAllocating) {
  Owned<float> a;
  // Read after the array exists, so the count covers its header and a difference could come only
  // from the refused resizes.
  const int64_t before = runtime::Host::instance().liveAllocations();
  // 65536 * 65536 is 2^32, which wraps to 0 in 32 bits and would pass for an empty array; the
  // count must be formed in 64 bits.
  testing::expectHostError([&] { resizeArray(a.get(), 65536, 65536); }, "vondrel:array:tooLarge");
  testing::expectHostError([&] { resizeArray(a.get(), 2147483647, 2); }, "vondrel:array:tooLarge");
  EXPECT_EQ(a->data, nullptr);
  EXPECT_EQ(runtime::Host::instance().liveAllocations(), before);
}

TEST_F(VarArrayTest, BorrowedBufferIsNeverFreedAndIsCopiedOnGrowth) {
  float borrowed[3] = {1, 2, 3};
  SingleArray* a = createArray<float>(2);
  a->data = borrowed;
  a->size[0] = 1;
  a->size[1] = 3;
  // The capacity equals the three elements in use, so asking for a fourth has to move to a new
  // buffer.
  a->capacity = 3;
  a->ownsData = false;
  resizeArray(a, 1, 4);  // grows: copies, takes ownership of the new buffer, leaves `borrowed` alone
  EXPECT_NE(a->data, borrowed);
  EXPECT_TRUE(a->ownsData);
  EXPECT_EQ(testing::values(a), (std::vector<float>{1, 2, 3, 0}));
  destroyArray(&a);
  EXPECT_EQ(a, nullptr);

  SingleArray* b = createArray<float>(2);
  b->data = borrowed;
  b->capacity = 3;
  b->ownsData = false;
  destroyArray(&b);  // must not free the stack buffer (the sanitizer build would catch it)
  EXPECT_EQ(borrowed[0], 1.0f);
}

TEST_F(VarArrayTest, RuleArrayGrownFromEmptyHasZeroFieldsAndEmptyRows) {
  Owned<FuzzyRule> rules;
  resizeArray(rules.get(), 1, 3);
  for (int i = 0; i < 3; ++i) {
    const FuzzyRule& r = rules->data[i];
    EXPECT_EQ(r.weight, 0.0f);
    EXPECT_EQ(r.connection, 0.0f);
    // Reading the extents follows the pointer, so growth must give each new rule real 0 x 0 row
    // arrays and not null pointers.
    EXPECT_EQ(testing::extents(r.antecedent), (std::vector<int32_t>{0, 0}));
    EXPECT_EQ(r.consequent->data, nullptr);
  }
}

TEST_F(VarArrayTest, ShrinkingARecordArrayReleasesDroppedElements) {
  Owned<FuzzyVariable> vars;
  resizeArray(vars.get(), 1, 3);
  testing::setText(vars->data[2].name, "dropped");
  resizeArray(vars.get(), 1, 1);
  // If the dropped element had kept its name, the length below would be 7.
  resizeArray(vars.get(), 1, 3);  // regrown elements start empty again
  EXPECT_EQ(textLength(vars->data[2].name), 0);
  // The fixture's allocation check shows nothing leaked.
}

TEST_F(VarArrayTest, DestroyingAnUnfilledSystemTwiceIsHarmless) {
  FuzzySystem fis;
  createFuzzySystem(&fis, false);
  // Destroying sets the members to null, which is what lets the second call find nothing left to
  // release.
  destroyFuzzySystem(&fis);
  EXPECT_EQ(fis.type, nullptr);
  EXPECT_EQ(fis.rule, nullptr);
  destroyFuzzySystem(&fis);
}

TEST_F(VarArrayTest, RegisteredSystemIsReleasedWhenAnErrorUnwinds) {
  FuzzySystem fis;
  HostContext ctx = moduleContext();
  // The scope is entered before the system is registered, so the unwinding error has a scope to
  // release it from. No destroy call follows in this test.
  hostEnterScope(ctx);
  createFuzzySystem(&fis, true);
  testing::setText(fis.name, "unwound");
  resizeArray(fis.input, 1, 2);
  resizeArray(fis.input->data[1].mf, 1, 2);
  testing::expectHostError([&] { resizeArray(fis.rule, 65536, 65536); }, "vondrel:array:tooLarge");
  EXPECT_EQ(fis.name, nullptr);
  EXPECT_EQ(fis.input, nullptr);
  EXPECT_EQ(fis.rule, nullptr);
}

TEST(TextEquals, ComparesLengthThenBytes) {
  // Uses a stack array; no allocation needed.
  char chars[] = "gaussmf ";
  int32_t size[2] = {1, 7};
  // The text points at the size array, so changing size[1] later changes its length without
  // rebuilding it. With length 7 the trailing blank lies outside the text.
  CharArray text{chars, size, 8, 2, false};
  EXPECT_TRUE(textEquals(&text, "gaussmf"));
  EXPECT_FALSE(textEquals(&text, "gauss2mf"));
  EXPECT_FALSE(textEquals(&text, "Gaussmf"));
  size[1] = 8;
  EXPECT_FALSE(textEquals(&text, "gaussmf"));  // trailing blank
}

TEST(BlockedSummation, AddsBlocksOf1024InOrder) {
  std::vector<float> ones(2048, 1.0f);
  EXPECT_EQ(blockedSummation(ones.data(), 2048), 2048.0f);

  // 1 followed by tiny values: a plain left-to-right sum never moves off 1, but the second
  // block's own sum (1024 * 2^-24 = 2^-14) is added whole.
  std::vector<float> x(2048, 0x1p-24f);
  x[0] = 1.0f;
  // In the first block each 1 + 2^-24 is a tie that rounds back to 1, leaving exactly 1; adding
  // the second block's 2^-14 gives 0x1.0004p+0.
  EXPECT_EQ(blockedSummation(x.data(), 2048), 0x1.0004p+0f);
  EXPECT_EQ(blockedSummation(x.data(), 1024), 1.0f);
  // 1025 elements: (x[0] + ... + x[1023]) + x[1024].
  x[1024] = 0x1p-23f;
  // The lone element of the second block is 2^-23, the spacing of floats just above 1, so adding
  // it to the first block's 1 is exact.
  EXPECT_EQ(blockedSummation(x.data(), 1025), 0x1.000002p+0f);
}

TEST(BlockedSummation, StartsFromTheFirstElement) {
  const float negativeZero = -0.0f;
  // Compared by bits because -0.0f == 0.0f holds. A sum started from +0 would lose the sign, since
  // 0 + -0 is +0.
  EXPECT_EQ(bits(blockedSummation(&negativeZero, 1)), 0x80000000u);
  EXPECT_EQ(blockedSummation(nullptr, 0), 0.0f);
  const float nan[] = {1.0f, NAN};
  EXPECT_TRUE(std::isnan(blockedSummation(nan, 2)));
}

class BlockedColumnSums : public ModuleTest {};

TEST_F(BlockedColumnSums, SumsEachColumnAndGivesZerosWithoutRows) {
  Owned<float> m;
  Owned<float> sums;
  testing::setMatrix(m.get(), 2, 3, {1, 2, 3, 10, 20, 30});
  blockedSummation(m.get(), sums.get());
  EXPECT_EQ(testing::values(sums.get()), (std::vector<float>{11, 22, 33}));
  // The result array still holds 11, 22, 33 here, so a sum that skipped writing when there are no
  // rows would leave those stale values.
  resizeArray(m.get(), 0, 3);
  blockedSummation(m.get(), sums.get());
  EXPECT_EQ(testing::extents(sums.get()), (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(testing::values(sums.get()), (std::vector<float>{0, 0, 0}));
}

}  // namespace
}  // namespace vondrel
