// Sampling of the Mamdani outputs: the sample points of every output range and the degrees of
// every output membership function at its output's points, built once per call.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "boundary/module_context.h"
#include "membership/membership.h"
#include "soundness/system_rules.h"

namespace vondrel {

namespace {

// Sample counts at or above this do not fit a signed 32-bit extent once truncated.
constexpr double kSampleCountLimit = 2147483648.0;

int32_t columnCount(const MembershipFunctionArray* mf) { return mf->dimCount >= 2 ? mf->size[1] : mf->size[0]; }

// A count or value as %g prints it ("101", "nan").
std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

[[noreturn]] void raiseText(const char* identifier, const std::string& text) {
  const char* args[] = {text.c_str()};
  hostRaiseError(moduleContext(), identifier, 1, args);
}

// The column count trunc(numSamples). A count that is NaN, infinite, at most -1 or too large
// for a 32-bit extent is refused; counts in (-1, 1) give no columns.
int32_t sampleColumns(double numSamples) {
  if (!(numSamples > -1.0 && numSamples < kSampleCountLimit)) {
    raiseText("vondrel:evaluate:badNumSamples",
              "numSamples must be a finite number above -1 and below 2147483648, but it is " + shown(numSamples));
  }
  return static_cast<int32_t>(numSamples);
}

// Refuses a membership function count that differs from the outputs' own, so that no row is
// written outside the cache.
void requireOutputMFCount(const VariableArray* outputs, double totalOutputMFs) {
  double actual = 0.0;
  for (int32_t i = 0; i < outputs->size[1]; ++i) actual += columnCount(outputs->data[i].mf);
  if (totalOutputMFs != actual) {
    raiseText("vondrel:internal:badCount", "the output membership function count " + shown(totalOutputMFs) +
                                               " differs from the " + shown(actual) +
                                               " functions the outputs hold");
  }
}

// Writes output i's points (single(k)*d)/single(H) + lo for k < K, with d = hi - lo and
// H = numSamples - 1; the last point need not equal hi, and one sample gives 0/0 + lo = NaN.
void samplePoints(const VariableArray* outputs, double numSamples, SingleArray* outputSamplePoints) {
  const int32_t numOutputs = outputs->size[1];
  const double H = numSamples - 1.0;
  // K equals the column count for every accepted numSamples.
  const int32_t K = H < 0.0 ? 0 : static_cast<int32_t>(std::floor(H)) + 1;
  const float divisor = static_cast<float>(H);
  for (int32_t i = 0; i < numOutputs; ++i) {
    const float lo = outputs->data[i].range[0];
    const float d = outputs->data[i].range[1] - outputs->data[i].range[0];
    for (int32_t k = 0; k < K; ++k) {
      outputSamplePoints->data[i + static_cast<int64_t>(k) * numOutputs] = soundness::outputSamplePoint(k, d, divisor, lo);
    }
  }
}

}  // namespace

void createMamdaniOutputMFCacheNH(const VariableArray* outputs, double numSamples, double totalOutputMFs,
                                  SingleArray* outputSamplePoints, SingleArray* outputMFCache) {
  const int32_t n = sampleColumns(numSamples);
  requireOutputMFCount(outputs, totalOutputMFs);
  const int32_t numOutputs = outputs->size[1];
  const auto M = static_cast<int32_t>(totalOutputMFs);

  resizeArray(outputSamplePoints, numOutputs, n);
  const int64_t pointCount = elementCount(outputSamplePoints);
  if (pointCount > 0) std::memset(outputSamplePoints->data, 0, static_cast<size_t>(pointCount) * sizeof(float));
  resizeArray(outputMFCache, M, n);
  samplePoints(outputs, numSamples, outputSamplePoints);

  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  SingleArray* points = nullptr;
  SingleArray* degrees = nullptr;
  createScopedArray(&points, 2);
  createScopedArray(&degrees, 2);
  resizeArray(points, 1, n);
  int32_t m = 0;
  for (int32_t i = 0; i < numOutputs; ++i) {
    for (int32_t k = 0; k < n; ++k) points->data[k] = outputSamplePoints->data[i + static_cast<int64_t>(k) * numOutputs];
    const MembershipFunctionArray* mfs = outputs->data[i].mf;
    for (int32_t j = 0; j < columnCount(mfs); ++j) {
      const MembershipFunction& mf = mfs->data[j];
      evaluateCommonMembershipFcn(mf.type, points, mf.params, degrees);
      const int64_t returned = elementCount(degrees);
      if (returned != n) {
        raiseText("vondrel:system:badMembershipResult",
                  "output " + std::to_string(i + 1) + ", membership function " + std::to_string(j + 1) + " (type \"" +
                      std::string(mf.type->data ? mf.type->data : "", static_cast<size_t>(textLength(mf.type))) +
                      "\") returned " + std::to_string(returned) + " values for " + std::to_string(n) +
                      " sample points; expected one value per sample point");
      }
      for (int32_t k = 0; k < n; ++k) outputMFCache->data[m + static_cast<int64_t>(k) * M] = degrees->data[k];
      ++m;
    }
  }
  destroyArray(&points);
  destroyArray(&degrees);
  hostLeaveScope(ctx);
}

}  // namespace vondrel
