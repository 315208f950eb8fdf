// The correctly rounded exp and power against MPFR: a sample of every family that
// tools/exact_math verifies in full, the arguments that reach the rare paths, the special values,
// and the same bits from the header compiled as C99.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics/exact_math.h"
#include "tools/exact_math/verification.h"

extern "C" float vondrel_test_c99_expf(float x);
extern "C" float vondrel_test_c99_powf(float t, float b);

namespace vondrel::testing {
namespace {

using namespace exact_math;

uint32_t bits(float f) { return vondrel_em_float_bits(f); }

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr int kThreads = 2;

void expectNoMismatch(const FamilyResult& r) {
  EXPECT_GT(r.checked, 0u);
  EXPECT_EQ(r.mismatches, 0u) << describe(r);
}

// ---- Samples of the verified families ---------------------------------------------------------

TEST(ExactMath, ExpIsCorrectlyRoundedOnEveryThousandthFloat) { expectNoMismatch(verifyExp(1021, kThreads)); }

TEST(ExactMath, SquaresRootsAndReciprocalsAreTheExactOperations) {
  expectNoMismatch(verifySquares(1021, kThreads));
}

TEST(ExactMath, PowerIsCorrectlyRoundedForTheChosenExponents) { expectNoMismatch(verifyChosenB(20000, kThreads)); }

TEST(ExactMath, PowerIsCorrectlyRoundedOverTheExponentsOfTheChosenBases) {
  expectNoMismatch(verifyEveryB(8191, kThreads));
}

TEST(ExactMath, PowerIsCorrectlyRoundedOnRandomPairs) { expectNoMismatch(verifyRandom(1000000, kThreads)); }

// ---- The hard cases ---------------------------------------------------------------------------

// Every float whose exp the fast evaluation's interval leaves unsettled (found by the exhaustive
// check): each reaches the accurate evaluation.
const float kExpHardCases[] = {0x1.fdff02p-17f, 0x1.8d7cb6p-12f, 0x1.036492p+1f,  0x1.62b666p+1f,
                               -0x1p-25f,       -0x1.c1c4b8p-10f, -0x1.e1dbe2p-8f, -0x1.d2259ap+3f};

TEST(ExactMath, TheHardestExpArgumentsReachTheAccurateEvaluationAndRoundCorrectly) {
  const std::vector<float> x(std::begin(kExpHardCases), std::end(kExpHardCases));
  const FamilyResult r = verifyExpArguments(x);
  expectNoMismatch(r);
  EXPECT_EQ(r.paths[kAccurate], x.size()) << describe(r);
}

// t^b exactly a midpoint between two floats (more than 24 significant bits, the last of them 1):
// ties go to the float whose last bit is 0.
TEST(ExactMath, ExactMidpointsRoundToEven) {
  struct Case {
    float t, b, expected;
  };
  const Case cases[] = {
      {4097.0f, 2.0f, 0x1.002p+24f},          // 16785409 between 16785408 and 16785410
      {66049.0f, 1.5f, 0x1.0303p+24f},        // 257^3 = 16974593, t = 257^2
      {841.0f, 2.5f, 0x1.38f9acp+24f},        // 29^5 = 20511149, t = 29^2
      {707281.0f, 1.25f, 0x1.38f9acp+24f},    // the same, t = 29^4
      {-4097.0f, 2.0f, 0x1.002p+24f},         // an even power of a negative t
      {0x1.8p-74f, 2.0f, 0x1p-147f},          // 4.5 * 2^-149, among the subnormals
      {0x1p-75f, 2.0f, 0.0f},                 // 2^-150, between 0 and the smallest subnormal
      {0x1p-50f, 3.0f, 0.0f},
      {0.5f, 150.0f, 0.0f},
      {2.0f, -150.0f, 0.0f},
      {0x1.0bp-15f, 3.0f, 0x1.227034p-45f},   // found by the chosen-exponent family
      {0x1.37p+27f, 3.0f, 0x1.cafce8p+81f},
  };
  std::vector<float> t, b;
  for (const Case& c : cases) {
    EXPECT_EQ(bits(vondrel_powf(c.t, c.b)), bits(c.expected)) << c.t << "^" << c.b;
    if (c.t > 0.0f) EXPECT_EQ(powPath(c.t, c.b), kMidpoint) << c.t << "^" << c.b;  // a negative t goes through -t
    t.push_back(c.t);
    b.push_back(c.b);
  }
  expectNoMismatch(verifyPowArguments(t, b));
}

// Exact results that are floats, and results next to midpoints that are not exact.
TEST(ExactMath, ExactPowersAndTheirNeighboursRoundCorrectly) {
  struct Case {
    float t, b, expected;
  };
  const Case cases[] = {
      {9.0f, 1.5f, 27.0f},         {16.0f, 0.25f, 2.0f},          {0x1p-148f, 0.5f, 0x1p-74f},
      {2.0f, -149.0f, 0x1p-149f},  {0x1.8p-75f, 2.0f, 0x1p-149f}, {0x1p-149f, 0.5f, 0x1.6a09e6p-75f},
      {-255.0f, 3.0f, -0x1.fa05fep+23f}, {-2.0f, -1.0f, -0.5f},   {10.0f, 38.5f, 0x1.dbce82p+127f},
      {10.0f, -45.5f, 0.0f},
  };
  for (const Case& c : cases) EXPECT_EQ(bits(vondrel_powf(c.t, c.b)), bits(c.expected)) << c.t << "^" << c.b;
}

// ---- Special values ---------------------------------------------------------------------------

TEST(ExactMath, ExpAtTheEdgesOfTheFloats) {
  struct Case {
    float x, expected;
  };
  const Case cases[] = {
      {0.0f, 1.0f},
      {-0.0f, 1.0f},
      {kInf, kInf},
      {-kInf, 0.0f},
      {0x1.62e42ep6f, 0x1.ffff08p+127f},  // the last x below overflow
      {0x1.62e43p6f, kInf},               // the first above
      {-0x1.9fe368p6f, 0x1p-149f},        // the last x whose e^x rounds to the smallest subnormal
      {-0x1.9fe36ap6f, 0.0f},
      {-104.0f, 0.0f},
      {-100.0f, 0x1.bp-145f},             // a subnormal result
      {-0x1.5d589ep6f, 0x1.00004cp-126f}, // just above the smallest normal
      {0x1p-149f, 1.0f},
      {-0x1.000002p-25f, 0x1.fffffep-1f},
      {0x1p-24f, 0x1.000002p+0f},
      {1.0f, 0x1.5bf0a8p+1f},
  };
  for (const Case& c : cases) EXPECT_EQ(bits(vondrel_expf(c.x)), bits(c.expected)) << c.x;
  // A NaN comes back quieted, with its sign and payload.
  EXPECT_EQ(bits(vondrel_expf(vondrel_em_bits_float(0x7fa00000u))), 0x7fe00000u);
  EXPECT_EQ(bits(vondrel_expf(vondrel_em_bits_float(0xffc00001u))), 0xffc00001u);
}

// The special cases of C's powf (C99 Annex F), for every kind of argument.
TEST(ExactMath, PowerSpecialCasesAreThoseOfC) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float t, b, expected;  // expected NaN: any NaN
  };
  const Case cases[] = {
      {nan, 0.0f, 1.0f},     {nan, -0.0f, 1.0f},   {1.0f, nan, 1.0f},    {1.0f, kInf, 1.0f},
      {-1.0f, kInf, 1.0f},   {-1.0f, -kInf, 1.0f}, {2.0f, nan, nan},     {nan, 2.0f, nan},
      {0.0f, -1.0f, kInf},   {-0.0f, -1.0f, -kInf}, {-0.0f, -2.0f, kInf}, {0.0f, -0.5f, kInf},
      {-0.0f, 3.0f, -0.0f},  {-0.0f, 2.0f, 0.0f},  {0.0f, 0.5f, 0.0f},   {-kInf, -3.0f, -0.0f},
      {-kInf, -2.0f, 0.0f},  {-kInf, 3.0f, -kInf}, {-kInf, 2.5f, kInf},  {kInf, -1.0f, 0.0f},
      {kInf, 0.5f, kInf},    {0.5f, kInf, 0.0f},   {0.5f, -kInf, kInf},  {2.0f, kInf, kInf},
      {2.0f, -kInf, 0.0f},   {-2.0f, 3.0f, -8.0f}, {-2.0f, 2.0f, 4.0f},  {-2.0f, 0x1p24f, kInf},
      {2.0f, 0.0f, 1.0f},    {0x1p-149f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    const float got = vondrel_powf(c.t, c.b);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << c.t << "^" << c.b << " gave " << got;
    } else {
      EXPECT_EQ(bits(got), bits(c.expected)) << c.t << "^" << c.b << " gave " << got;
    }
  }
  // A negative t with a b that is not an integer gives the one invalid NaN on every platform.
  EXPECT_EQ(bits(vondrel_powf(-2.0f, 0.5f)), VONDREL_EM_INVALID_BITS);
  EXPECT_EQ(bits(vondrel_powf(-8.0f, 1.0f / 3.0f)), VONDREL_EM_INVALID_BITS);
  // A NaN argument comes back quieted, t's first.
  EXPECT_EQ(bits(vondrel_powf(vondrel_em_bits_float(0x7fa00001u), vondrel_em_bits_float(0xffc00002u))), 0x7fe00001u);
  EXPECT_EQ(bits(vondrel_powf(3.0f, vondrel_em_bits_float(0xffc00002u))), 0xffc00002u);
}

// ---- The header as C99 ------------------------------------------------------------------------

TEST(ExactMath, TheC99BuildGivesTheSameBits) {
  uint64_t differences = 0;
  for (uint64_t u = 0; u < (1ull << 32); u += 65521) {
    const float x = vondrel_em_bits_float(static_cast<uint32_t>(u));
    if (bits(vondrel_test_c99_expf(x)) != bits(vondrel_expf(x))) ++differences;
    const float t = vondrel_em_bits_float(static_cast<uint32_t>(u * 7919u));
    if (bits(vondrel_test_c99_powf(t, x)) != bits(vondrel_powf(t, x))) ++differences;
    if (bits(vondrel_test_c99_powf(t, 2.5f)) != bits(vondrel_powf(t, 2.5f))) ++differences;
  }
  for (const float x : kExpHardCases) EXPECT_EQ(bits(vondrel_test_c99_expf(x)), bits(vondrel_expf(x)));
  EXPECT_EQ(bits(vondrel_test_c99_powf(4097.0f, 2.0f)), bits(vondrel_powf(4097.0f, 2.0f)));
  EXPECT_EQ(differences, 0u);
}

}  // namespace
}  // namespace vondrel::testing
