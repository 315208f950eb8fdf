// The one-row least-squares right division 1 / mu of the weighted average on sampled sets: the
// outcome of a QR factorisation with column pivoting of the 1 x n matrix mu, formed directly, then
// our own rank decision and back substitution.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "output/output.h"

namespace vondrel {

namespace {

// sqrt(eps) and 10 * eps for eps = 2^-23, the factors of the rank tolerance.
constexpr float kSqrtEpsilon = 3.4526698e-4f;
constexpr float kTenEpsilon = 1.1920929e-6f;

// The factorisation of a 1 x n matrix with column pivoting, as LAPACK's sgeqp3 leaves it: the
// column of largest magnitude (the first of equal ones) moves to the front, R11 is its value, and
// the one elementary reflector, of a single row, is the identity (tau = 0). A matrix holding NaN
// is refused as LAPACK's C interface refuses it, which turns R11 and tau into NaN with the pivot
// 1. tests/output compares this with LAPACKE_sgeqp3 itself.
struct OneRowFactorisation {
  float r11;
  float tau;
  int32_t p1;  // from 1
};

OneRowFactorisation factorOneRow(const float* mu, int32_t n) {
  int32_t pivot = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (std::isnan(mu[k])) {
      const auto nan = static_cast<float>(hostNaN());
      return {nan, nan, 1};
    }
    if (std::fabs(mu[k]) > std::fabs(mu[pivot])) pivot = k;
  }
  return {mu[pivot], 0.0f, pivot + 1};
}

}  // namespace

int32_t rankFromQR(float r11, int32_t n) {
  const float magnitude = std::fabs(r11);
  // The smaller of two finite positive factors (n is a count).
  const float scaled = static_cast<float>(n) * kTenEpsilon;
  const float factor = scaled < kSqrtEpsilon ? scaled : kSqrtEpsilon;
  const float tol = factor * magnitude;
  return tol < magnitude || std::isnan(tol) || std::isnan(magnitude) ? 1 : 0;
}

void LSQFromQR(float r11, float tau, int32_t p1, int32_t rank, int32_t n, SingleArray* y) {
  resizeArray(y, 1, n);
  if (n > 0) std::memset(y->data, 0, static_cast<size_t>(n) * sizeof(float));
  // The right-hand side 1 after the one elementary reflector.
  const float b = tau == 0.0f ? 1.0f : 1.0f - tau;
  if (rank != 1 || p1 < 1 || p1 > n) return;
  float& solution = y->data[p1 - 1];
  solution = b;
  solution = solution / r11;
}

void qrsolve(const float* mu, int32_t n, SingleArray* y) {
  if (n < 1) {
    resizeArray(y, 1, 0);
    return;
  }
  const OneRowFactorisation f = factorOneRow(mu, n);
  LSQFromQR(f.r11, f.tau, f.p1, rankFromQR(f.r11, n), n, y);
}

void qrsolve(const SingleArray* mu, SingleArray* y) { qrsolve(mu->data, static_cast<int32_t>(elementCount(mu)), y); }

}  // namespace vondrel
