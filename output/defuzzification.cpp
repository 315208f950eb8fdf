// Crisp output values: the Mamdani defuzzification methods on sampled output sets, the Sugeno
// methods on the one-point pair (S_o, W), host-evaluated methods, and the no-rule-fired midpoint,
// with the diagnostics they report; centroid, bisector, mean of maximum and the one-point methods
// are the bodies of defuzzifiers.h with one float per lane.
#include <cmath>
#include <cstring>
#include <limits>

#include "model/blocked_summation.h"
#include "model/combination_steps.h"
#include "model/host_values.h"
#include "boundary/module_context.h"
#include "output/defuzzifiers.h"
#include "output/output.h"

namespace vondrel {

namespace {

constexpr char kDriverSourcePath[] = "vondrel\\core\\vondrel";
// Where the host-evaluated Mamdani and Sugeno methods are called from.
constexpr CallSite kMamdaniMethodSite = {394, 44, "vondrel", kDriverSourcePath};
constexpr CallSite kSugenoMethodSite = {458, 40, "vondrel", kDriverSourcePath};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The output of a row in which no rule fired: the midpoint (lo + hi) / 2 of the output range,
// after the no-rule-fired report.
float noRuleFiredOutput(float lo, float hi, double outputNumber, const DiagnosticOptions* options) {
  const float y = rangeMidpoint(lo, hi);
  throwNoRuleFiredDiagnostic(outputNumber, y, options);
  return y;
}

// The lanes' degrees at sample k of a set held as one float per sample.
struct Degrees {
  const float* mu;
  float operator()(int32_t k) const { return mu[k]; }
};

// The index of the sample point whose magnitude wins under `replaces` (largest or smallest,
// NaN magnitudes ignored, the first of equal magnitudes kept; 0 when all are NaN).
template <class Replaces>
int32_t extremeMagnitudeIndex(const float* x, int32_t n, Replaces replaces) {
  int32_t j = 0;
  for (int32_t k = 1; k < n; ++k) {
    if (replaces(std::fabs(x[j]), std::fabs(x[k]))) j = k;
  }
  return j;
}

// The sample point where mu reaches its maximum m whose magnitude wins strictly under
// `replaces`, starting from the sample of the opposite extreme magnitude `start`.
template <class Replaces>
float maximumPointByMagnitude(const float* x, const float* mu, int32_t n, int32_t start, Replaces replaces) {
  const float m = largestDegree<ScalarLanes>(n, Degrees{mu});
  float y = x[start];
  float b = std::fabs(y);
  for (int32_t k = 0; k < n; ++k) {
    if (mu[k] == m && replaces(b, std::fabs(x[k]))) {
      b = std::fabs(x[k]);
      y = x[k];
    }
  }
  return y;
}

bool strictlySmaller(float current, float candidate) { return candidate < current; }
bool strictlyLarger(float current, float candidate) { return candidate > current; }

// The host function named `method` called through "invoke" with x as a 1 x n single row and mu
// as a one-dimensional single array of n elements (an n x 1 column to the host).
float hostMamdaniMethod(const CharArray* method, const float* x, const float* mu, int32_t n) {
  HostContext ctx = moduleContext();
  HostArray inputs[3];
  inputs[0] = hostCharRow(ctx, method);
  const int32_t rowDims[] = {1, n};
  inputs[1] = hostCreateNumericArray(ctx, 2, rowDims, HostClass::Single);
  inputs[2] = hostCreateNumericArray(ctx, 1, &n, HostClass::Single);
  if (n > 0) {
    std::memcpy(hostGetData(ctx, inputs[1]), x, static_cast<size_t>(n) * sizeof(float));
    std::memcpy(hostGetData(ctx, inputs[2]), mu, static_cast<size_t>(n) * sizeof(float));
  }
  return hostInvokeSingleScalar(ctx, 3, inputs, kMamdaniMethodSite);
}

// The host function named `method` called through "invoke" with S and W as 1 x 1 singles.
float hostSugenoMethod(const CharArray* method, float S, float W) {
  HostContext ctx = moduleContext();
  HostArray inputs[3];
  inputs[0] = hostCharRow(ctx, method);
  inputs[1] = hostSingleScalar(ctx, S);
  inputs[2] = hostSingleScalar(ctx, W);
  return hostInvokeSingleScalar(ctx, 3, inputs, kSugenoMethodSite);
}

// centroid and bisector given the blocked sum A of mu (n >= 1).
float centroidWithArea(const float* x, const float* mu, int32_t n, float A) {
  bool empty;
  return centroidOfArea<ScalarLanes>(x, n, Degrees{mu}, A, &empty);
}

float bisectorWithArea(const float* x, const float* mu, int32_t n, float A) {
  bool empty;
  return bisectorOfArea<ScalarLanes>(x, n, Degrees{mu}, A, &empty);
}

// The value of a method that reads the area of mu (centroid or bisector), then the empty-set
// report from that same area.
template <class OfArea>
float fromAreaThenReport(OfArea ofArea, const float* x, const float* mu, int32_t n, const CharArray* method,
                         double outputNumber, const DiagnosticOptions* options) {
  const float A = blockedSummation(mu, n);
  const float y = n < 1 ? kNaN : ofArea(x, mu, n, A);
  throwEmptyFuzzySetDiagnosticForArea(outputNumber, A, method, y, options);
  return y;
}

}  // namespace

// An all-zero set gives the midpoint of the samples; a NaN area gives NaN.
float centroid(const float* x, const float* mu, int32_t n) {
  return n < 1 ? kNaN : centroidWithArea(x, mu, n, blockedSummation(mu, n));
}

// The first sample at which the running sum of mu reaches half the area (no interpolation); x_1
// when the area is NaN or rounding keeps the running sum below half; the midpoint when empty.
float bisector(const float* x, const float* mu, int32_t n) {
  return n < 1 ? kNaN : bisectorWithArea(x, mu, n, blockedSummation(mu, n));
}

// The mean of the sample points where mu equals its maximum; NaN when the maximum is NaN.
float mom(const float* x, const float* mu, int32_t n) {
  return n < 1 ? kNaN : meanOfMaximum<ScalarLanes>(x, n, Degrees{mu});
}

// Among the samples at the maximum, the one of smallest magnitude (the first of equal ones);
// the sample of largest magnitude when no degree equals the maximum.
float som(const float* x, const float* mu, int32_t n) {
  if (n < 1) return kNaN;
  return maximumPointByMagnitude(x, mu, n, extremeMagnitudeIndex(x, n, replacesAsMax<ScalarLanes>), strictlySmaller);
}

// Among the samples at the maximum, the one of largest magnitude (the first of equal ones); the
// sample of smallest magnitude when no degree equals the maximum.
float lom(const float* x, const float* mu, int32_t n) {
  if (n < 1) return kNaN;
  return maximumPointByMagnitude(x, mu, n, extremeMagnitudeIndex(x, n, replacesAsMin<ScalarLanes>), strictlyLarger);
}

// x_1 times the first element of 1 / mu (the least-squares right division for n >= 2): x_1 / mu_1
// when mu_1 is the first degree of largest magnitude and non-zero and finite, else x_1 * 0.
float wtaver(const float* x, const float* mu, int32_t n) {
  if (n < 1) return kNaN;
  if (n == 1) return x[0] * (1.0f / mu[0]);
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  SingleArray* r = nullptr;
  createScopedArray(&r, 2);
  qrsolve(mu, n, r);
  const float y = x[0] * r->data[0];
  destroyArray(&r);
  hostLeaveScope(ctx);
  return y;
}

// The first sample point (the range's lower end when n >= 2).
float wtsum(const float* x, const float*, int32_t n) { return n < 1 ? kNaN : x[0]; }

float applyMamdaniDefuzzificationMethodNH(DefuzzVariant variant, const CharArray* method, const float* x,
                                          const float* mu, int32_t n, float W, float lo, float hi,
                                          double outputNumber, const DiagnosticOptions* options) {
  // An exact test: a NaN total counts as fired.
  if (!someRuleFired<ScalarLanes>(W)) return noRuleFiredOutput(lo, hi, outputNumber, options);
  float y = 0.0f;
  switch (variant) {
    case DefuzzVariant::centroid: return fromAreaThenReport(centroidWithArea, x, mu, n, method, outputNumber, options);
    case DefuzzVariant::bisector: return fromAreaThenReport(bisectorWithArea, x, mu, n, method, outputNumber, options);
    case DefuzzVariant::mom: y = mom(x, mu, n); break;
    case DefuzzVariant::som: y = som(x, mu, n); break;
    case DefuzzVariant::lom: y = lom(x, mu, n); break;
    case DefuzzVariant::wtaver: y = wtaver(x, mu, n); break;
    case DefuzzVariant::wtsum: y = wtsum(x, mu, n); break;
    case DefuzzVariant::custom: y = hostMamdaniMethod(method, x, mu, n); break;
  }
  throwEmptyFuzzySetDiagnostic(outputNumber, mu, n, method, y, options);
  return y;
}

// The methods on the single point S with degree W (W not 0): the Mamdani names keep their
// rounding on one point, so "centroid" is (W * S) * (1 / W) and "mom" is NaN for a NaN W.
float applySugenoDefuzzificationMethodNH(DefuzzVariant variant, const CharArray* method, float S, float W,
                                         float lo, float hi, double outputNumber, const DiagnosticOptions* options) {
  if (!someRuleFired<ScalarLanes>(W)) return noRuleFiredOutput(lo, hi, outputNumber, options);
  if (variant == DefuzzVariant::custom) return hostSugenoMethod(method, S, W);
  return sugenoOnePointValue<ScalarLanes>(variant, S, W);
}

}  // namespace vondrel
