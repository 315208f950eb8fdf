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

// Every float whose exp neither the fast evaluation nor the rare path's interval settles, found
// by the exhaustive check (tools/exact_math), as bits: each reaches the accurate evaluation.
const uint32_t kExpHardCases[] = {
    0x33800000u, 0x33800001u, 0x33800002u, 0x33800003u, 0x337ffff8u, 0x337ffff9u, 0x337ffffau, 0x337ffffbu,
    0x337ffffcu, 0x337ffffdu, 0x337ffffeu, 0x337fffffu, 0x34400000u, 0x343ffffdu, 0x343ffffeu, 0x343fffffu,
    0x349ffffeu, 0x349fffffu, 0x34dffffcu, 0x34dffffdu, 0x350ffffdu, 0x352ffffcu, 0x354ffffbu, 0x356ffff9u,
    0x35a7fff9u, 0x35c7fff6u, 0x35e7fff3u, 0x35f7fff1u, 0x361bfff4u, 0x3653ffeau, 0x3673ffe3u, 0x367bffe1u,
    0x3695ffeau, 0x36b1ffe1u, 0x36f9ffc3u, 0x36fdffc1u, 0x3734ffc0u, 0x3758ffa4u, 0x377cff83u, 0x377eff81u,
    0x37937fabu, 0x37a57f95u, 0x37fe7f03u, 0x37ff7f01u, 0x383a3ef1u, 0x38643e69u, 0x387e3e07u, 0x38ad9e29u,
    0x38cd5d6du, 0x38e69cc1u, 0x39c6be5bu, 0x39e5bb1du, 0x3a2e8520u, 0x3a4029f7u, 0x3a3ffa00u, 0x3a4c8f90u,
    0x3a7af53du, 0x3a7bcd08u, 0x3a9f8125u, 0x3acf67f8u, 0x3b00ba9du, 0x3b18f346u, 0x3b8c972eu, 0x3bb21c5bu,
    0x3bb2fc22u, 0x3c608a0eu, 0x3c5dc4c8u, 0x3c8442d2u, 0x3c8e1619u, 0x3c96e1f8u, 0x3c971aaau, 0x3caffe2eu,
    0x3cb8389bu, 0x3cd85a43u, 0x3d1a274eu, 0x3d22355du, 0x3d4c032au, 0x3d7010deu, 0x3d70ed86u, 0x3dfb09d6u,
    0x3e4c80cau, 0x3e78d8dbu, 0x3e78e1cdu, 0x3e777fecu, 0x3e9a7fd4u, 0x3eaa783bu, 0x3ec16414u, 0x3ed3d2a2u,
    0x3f0d642eu, 0x3f331a25u, 0x3f6064d8u, 0x3f5bc24cu, 0x3f699f84u, 0x3f76527bu, 0x3f95f6b1u, 0x3f9c7c14u,
    0x3fa1d683u, 0x3fa79ee2u, 0x3fcd05e6u, 0x3fe67199u, 0x4001b249u, 0x4003e87fu, 0x4016bd40u, 0x40197aa8u,
    0x401b6c99u, 0x40260f0cu, 0x40315b33u, 0x4034a897u, 0x4034d02bu, 0x4039cb53u, 0x4085ea6du, 0x408b904bu,
    0x4098f549u, 0x40a470e2u, 0x40dd70cbu, 0x4119f639u, 0x412b7bb4u, 0x413f5c00u, 0x414c47ceu, 0x4162e4fdu,
    0x416ee114u, 0x4178966eu, 0x41902323u, 0x41aea5eau, 0x41bb293eu, 0x41cbf87bu, 0x41f77c01u, 0x42441c1au,
    0x4288942bu, 0x4286088fu, 0x4283070fu, 0x428a94c5u, 0x429675e7u, 0xb3000000u, 0xb3000001u, 0xb3000002u,
    0xb3000003u, 0xb3000004u, 0xb3000005u, 0xb3000006u, 0xb3000007u, 0xb3000008u, 0xb2fffff1u, 0xb2fffff2u,
    0xb2fffff3u, 0xb2fffff4u, 0xb2fffff5u, 0xb2fffff6u, 0xb2fffff7u, 0xb2fffff8u, 0xb2fffff9u, 0xb2fffffau,
    0xb2fffffbu, 0xb2fffffcu, 0xb2fffffdu, 0xb2fffffeu, 0xb2ffffffu, 0xb3c00000u, 0xb3c00001u, 0xb3c00002u,
    0xb3c00003u, 0xb3c00004u, 0xb3bffffdu, 0xb3bffffeu, 0xb3bfffffu, 0xb4200000u, 0xb4200001u, 0xb4200002u,
    0xb41fffffu, 0xb4600000u, 0xb4600001u, 0xb4600002u, 0xb4600003u, 0xb4900001u, 0xb4900002u, 0xb4b00001u,
    0xb4b00002u, 0xb4d00002u, 0xb4d00003u, 0xb4f00003u, 0xb4f00004u, 0xb5080002u, 0xb5180003u, 0xb5280003u,
    0xb5380004u, 0xb5480005u, 0xb5580006u, 0xb5680007u, 0xb5780008u, 0xb58c0005u, 0xb59c0006u, 0xb5ac0007u,
    0xb5b40008u, 0xb5cc000au, 0xb5d4000bu, 0xb5dc000cu, 0xb616000bu, 0xb62a000eu, 0xb63a0011u, 0xb64a0014u,
    0xb65e0018u, 0xb6620019u, 0xb68f0014u, 0xb6a3001au, 0xb6b50020u, 0xb6cd0029u, 0xb6d9002eu, 0xb6e90035u,
    0xb70b8026u, 0xb719802eu, 0xb7558059u, 0xb7648066u, 0xb7708071u, 0xb787c048u, 0xb7954057u, 0xb7c54098u,
    0xb7c9c09fu, 0xb7d740b5u, 0xb7e6c0d0u, 0xb7f4c0eau, 0xb81460acu, 0xb81b20bcu, 0xb8372106u, 0xb846e135u,
    0xb85b6178u, 0xb86ae1afu, 0xb87821e1u, 0xb883f110u, 0xb8afd1e3u, 0xb8ca127eu, 0xb8e09314u, 0xb8e4f333u,
    0xb8ea3359u, 0xb8f1338du, 0xb8f673b5u, 0xb8fad3d7u, 0xb928ab79u, 0xb93c0c51u, 0xb93d3c5fu, 0xb9584db6u,
    0xb95c1deau, 0xb96deee9u, 0xb9890095u, 0xb9d416fbu, 0xb9cfbe89u, 0xb9da97aau, 0xb9f53aaeu, 0xba333dafu,
    0xba525799u, 0xba55e856u, 0xba60deafu, 0xba7242a6u, 0xba728eb8u, 0xbaaf3af9u, 0xbab3124du, 0xbab63d6bu,
    0xbac7a3e7u, 0xbad65ddau, 0xbadd0ab0u, 0xbae0e25cu, 0xbadeff89u, 0xbaf61e1eu, 0xbafd8fbfu, 0xbafedc64u,
    0xbb1ffd74u, 0xbb25d42au, 0xbb3b41ecu, 0xbb55dabau, 0xbb6ce0f6u, 0xbb810ebau, 0xbb90e01eu, 0xbb8d98f5u,
    0xbb9cbb8eu, 0xbb9af86au, 0xbba729b8u, 0xbbb70ee8u, 0xbbd3f761u, 0xbbdd73e3u, 0xbbdece3au, 0xbbe0c221u,
    0xbbea1345u, 0xbbeabaf7u, 0xbbf0edf1u, 0xbbff65e3u, 0xbc2a461au, 0xbc55d346u, 0xbc7b48edu, 0xbcb8f40fu,
    0xbcb8fe08u, 0xbce017bbu, 0xbcea5e10u, 0xbd1cf55au, 0xbd42067bu, 0xbd49f486u, 0xbd4d3a02u, 0xbd47ac85u,
    0xbd557d8cu, 0xbd816cc3u, 0xbd98bce5u, 0xbda7375du, 0xbda7d6c2u, 0xbdb393ebu, 0xbdd8e3abu, 0xbdf128ebu,
    0xbe11f570u, 0xbe21a7b0u, 0xbe2498ffu, 0xbe2a2c7bu, 0xbe47be83u, 0xbe5f667du, 0xbe699806u, 0xbe67b559u,
    0xbe715290u, 0xbe8517e8u, 0xbea6d060u, 0xbed8750du, 0xbee0e6cdu, 0xbeed01afu, 0xbef903f8u, 0xbefffee9u,
    0xbf157c82u, 0xbf615575u, 0xbf76fd92u, 0xbf81eadfu, 0xbf9ab562u, 0xbfab7ce4u, 0xbfb251f0u, 0xbfc05a3fu,
    0xbfbfa14bu, 0xbfd04462u, 0xbfd4cb8eu, 0xbffc842du, 0xc0089f0fu, 0xc018e939u, 0xc01a001du, 0xc03359cbu,
    0xc0382e72u, 0xc03c6e62u, 0xc069222du, 0xc0781533u, 0xc0958582u, 0xc09feb7du, 0xc0a63302u, 0xc0b06073u,
    0xc0c86768u, 0xc0cb5a44u, 0xc0dd1236u, 0xc0e42c68u, 0xc0e61785u, 0xc0eea363u, 0xc13d6631u, 0xc145c789u,
    0xc159fa1eu, 0xc168f2e2u, 0xc16912cdu, 0xc176581cu, 0xc1963bdbu, 0xc1c2873du, 0xc1f64b8cu, 0xc236e4b4u,
    0xc233e0f0u, 0xc27d58d9u, 0xc2910cefu, 0xc2ac0052u, 0xc2abb454u, 0xc2ae7135u, 0xc2b2e798u,
};

std::vector<float> expHardCases() {
  std::vector<float> x;
  for (const uint32_t b : kExpHardCases) x.push_back(vondrel_em_bits_float(b));
  return x;
}

TEST(ExactMath, TheHardestExpArgumentsReachTheAccurateEvaluationAndRoundCorrectly) {
  const std::vector<float> x = expHardCases();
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
    if (c.t > 0.0f) {  // a negative t goes through -t
      EXPECT_EQ(powPath(c.t, c.b), kMidpoint) << c.t << "^" << c.b;
    }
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
  for (const float x : expHardCases()) EXPECT_EQ(bits(vondrel_test_c99_expf(x)), bits(vondrel_expf(x)));
  EXPECT_EQ(bits(vondrel_test_c99_powf(4097.0f, 2.0f)), bits(vondrel_powf(4097.0f, 2.0f)));
  EXPECT_EQ(differences, 0u);
}

}  // namespace
}  // namespace vondrel::testing
