// The least-squares division against LAPACK's pivoted QR factorisation of the same 1 x n matrix
// (built where LAPACKE is installed): the pivot, the rank decision and the values must be those
// the factorisation gives, zeros, ties, NaN, infinities and subnormals included.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "output/output.h"
#include "tests/support/module_test.h"

#define LAPACK_ILP64
#include <lapacke.h>

namespace vondrel {
namespace {

using testing::Owned;

class LeastSquaresLapackTest : public testing::ModuleTest {};

// What the division gave when it factored mu with LAPACKE_sgeqp3: a refused factorisation (NaN
// input) makes R11 and tau NaN with the pivot 1.
std::vector<float> lapackSolution(const std::vector<float>& mu) {
  const auto n = static_cast<lapack_int>(mu.size());
  std::vector<float> a = mu;
  std::vector<lapack_int> jpvt(mu.size(), 0);
  float tau = 0.0f;
  const lapack_int status = LAPACKE_sgeqp3(LAPACK_COL_MAJOR, 1, n, a.data(), 1, jpvt.data(), &tau);
  float r11 = a[0];
  auto p1 = static_cast<int32_t>(jpvt[0]);
  if (status != 0) {
    r11 = tau = static_cast<float>(hostNaN());
    p1 = 1;
  }
  Owned<float> y;
  LSQFromQR(r11, tau, p1, rankFromQR(r11, static_cast<int32_t>(n)), static_cast<int32_t>(n), y.get());
  return testing::values(y.get());
}

std::vector<float> solution(const std::vector<float>& mu) {
  Owned<float> in;
  Owned<float> y;
  testing::setRow(in.get(), mu);
  qrsolve(in.get(), y.get());
  return testing::values(y.get());
}

TEST_F(LeastSquaresLapackTest, TheDivisionIsTheOutcomeOfLapacksFactorisation) {
  // Values that tie with each other or with their negatives, zeros of both signs, subnormals of
  // few and many bits, the extremes of the floats, the infinities and NaN.
  const float palette[] = {0.0f,     -0.0f,       0.5f,          -0.5f,          0.25f,      1.0f,
                           0.75f,    0x1p-149f,   -0x1p-149f,    0x1.8p-148f,    0x1p-140f,  0x1.fffffcp-127f,
                           0x1p-126f, 0x1.234568p-130f, 3.4028235e38f, -3.4028235e38f, testing::kInf, -testing::kInf,
                           testing::kNaN};
  std::mt19937_64 rng(2025);
  std::uniform_real_distribution<float> degree(0.0f, 1.0f);
  int mismatches = 0;
  for (int v = 0; v < 100000; ++v) {
    const size_t n = 2 + rng() % 11;
    std::vector<float> mu(n);
    const unsigned kind = static_cast<unsigned>(rng() % 4);
    for (float& m : mu) {
      if (kind == 0) {
        m = degree(rng);  // ordinary degrees
      } else if (kind == 1) {
        m = palette[rng() % 8];  // ties and zeros
      } else {
        // subnormals and extremes; NaN in about one vector in five of these
        const size_t count = sizeof palette / sizeof palette[0];
        m = palette[rng() % (kind == 2 ? count - 1 : count)];
      }
    }
    const std::vector<float> ours = solution(mu);
    const std::vector<float> lapack = lapackSolution(mu);
    if (!testing::sameFloats(ours, lapack) && ++mismatches <= 5) {
      ADD_FAILURE() << ::testing::PrintToString(mu) << " gives " << ::testing::PrintToString(ours) << ", LAPACK "
                    << ::testing::PrintToString(lapack);
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace vondrel
