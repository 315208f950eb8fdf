// The one-row least-squares right division 1 / mu of the weighted average on sampled sets: a QR
// factorisation with column pivoting from LAPACK, then our own rank decision and back substitution.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "boundary/module_context.h"
#include "output/output.h"

// The 64-bit-integer interface: sizes and pivots are int64_t, as the library we link expects.
#define LAPACK_ILP64
#include <lapacke.h>

static_assert(sizeof(lapack_int) == 8, "the factorisation is linked through the 64-bit-integer LAPACKE");

namespace vondrel {

namespace {

// Column-major layout code of the factorisation's C interface.
constexpr int kColumnMajorLayout = 102;
static_assert(LAPACK_COL_MAJOR == kColumnMajorLayout);

// sqrt(eps) and 10 * eps for eps = 2^-23, the factors of the rank tolerance.
constexpr float kSqrtEpsilon = 3.4526698e-4f;
constexpr float kTenEpsilon = 1.1920929e-6f;

// The cleanup of a raw module buffer whose address the slot holds.
void freeBufferSlot(void* slot) {
  void** buffer = static_cast<void**>(slot);
  if (*buffer == nullptr) return;
  hostFree(moduleContext(), *buffer);
  *buffer = nullptr;
}

}  // namespace

int32_t rankFromQR(float r11, int32_t n) {
  const float magnitude = std::fabs(r11);
  const float factor = std::fmin(kSqrtEpsilon, static_cast<float>(n) * kTenEpsilon);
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
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  SingleArray* A = nullptr;
  createScopedArray(&A, 2);
  resizeArray(A, 1, n);
  std::memcpy(A->data, mu, static_cast<size_t>(n) * sizeof(float));
  // Every pivot entry 0: every column is free to move to the front.
  void* pivotBuffer = hostAllocZeroed(ctx, static_cast<size_t>(n), sizeof(lapack_int));
  hostPushCleanup(ctx, &pivotBuffer, freeBufferSlot);
  auto* jpvt = static_cast<lapack_int*>(pivotBuffer);
  float tau = 0.0f;

  const lapack_int status = LAPACKE_sgeqp3(kColumnMajorLayout, 1, n, A->data, 1, jpvt, &tau);
  if (status != 0) {
    // A refused or failed factorisation makes the factor, the reflector and so the solution NaN.
    const auto nan = static_cast<float>(hostNaN());
    for (int32_t k = 0; k < n; ++k) A->data[k] = nan;
    tau = nan;
    for (int32_t k = 0; k < n; ++k) jpvt[k] = k + 1;
  }
  const auto p1 = static_cast<int32_t>(jpvt[0]);

  const float r11 = A->data[0];
  LSQFromQR(r11, tau, p1, rankFromQR(r11, n), n, y);

  freeBufferSlot(&pivotBuffer);
  destroyArray(&A);
  hostLeaveScope(ctx);
}

void qrsolve(const SingleArray* mu, SingleArray* y) { qrsolve(mu->data, static_cast<int32_t>(elementCount(mu)), y); }

}  // namespace vondrel
