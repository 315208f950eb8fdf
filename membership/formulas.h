// The eleven built-in membership formulas, each written once on raw values; the scalar form, the
// vector form and any fast path call these bodies, so they give the same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "model/combination_steps.h"
#include "soundness/system_rules.h"

namespace vondrel {

// How many leading parameters each type reads (the rules of a sound system hold the counts).
using soundness::kTrimfParameterCount;
using soundness::kTrapmfParameterCount;
using soundness::kGaussmfParameterCount;
using soundness::kGbellmfParameterCount;
using soundness::kSigmfParameterCount;
using soundness::kSmfParameterCount;
using soundness::kZmfParameterCount;
using soundness::kPimfParameterCount;
using soundness::kGauss2mfParameterCount;
using soundness::kDsigmfParameterCount;
using soundness::kPsigmfParameterCount;

// Every formula below is single precision, one rounding per operation, in the order written;
// the build forbids contraction into fused multiply-adds. Ordered comparisons are false for NaN
// operands, != is true for them. No result is clamped; a NaN result is the one quiet NaN.

// Every NaN result as the one quiet NaN. Where two NaN operands meet, the NaN an operation
// returns depends on the operand order the compiler picks for a commutative operation, so
// without this the scalar form, the vector form and a fast path could return different NaNs.
inline float singleNaN(float y) { return std::isnan(y) ? std::numeric_limits<float>::quiet_NaN() : y; }

// 1/(difference) * factor, as two roundings: the reciprocal first, then the product. A single
// division differs in the last bit for many operands.
inline float reciprocalTimes(float difference, float factor) { return (1.0f / difference) * factor; }

// The Gaussian exp(-(d*d) / ((sigma*sigma)*2)) with d = x - c: 0 away from c and NaN at c for a
// zero sigma; exactly 1 at c otherwise.
inline float gaussianValue(float x, float sigma, float c) {
  const float d = x - c;
  return std::exp(-(d * d) / ((sigma * sigma) * 2.0f));
}

// The sigmoid 1/(exp((x - c)*(-a)) + 1): 0.5 everywhere for a zero slope.
inline float sigmoidValue(float x, float a, float c) { return 1.0f / (std::exp((x - c) * (-a)) + 1.0f); }

// Triangle (a, b, c): 0 at the feet, 1 at x = b (also when a = b or b = c); 0 for a NaN x.
inline float trimfValue(float x, const float* p) {
  const float a = p[0], b = p[1], c = p[2];
  float y = 0.0f;
  if (a != b && x > a && x < b) y = reciprocalTimes(b - a, x - a);
  if (b != c && x > b && x < c) y = reciprocalTimes(c - b, c - x);
  if (x == b) y = 1.0f;
  return singleNaN(y);
}

// Trapezoid (a, b, c, d): the smaller of the rising and the falling shoulder, a NaN shoulder
// (0 * inf from an infinite foot) ignored; 1 on [b, c], and at x = a when a = b (at x = d when
// c = d).
inline float trapmfValue(float x, const float* p) {
  const float a = p[0], b = p[1], c = p[2], d = p[3];
  float y1 = 0.0f;
  if (x >= b) y1 = 1.0f;
  if (x < a) y1 = 0.0f;
  if (x >= a && x < b && a != b) y1 = reciprocalTimes(b - a, x - a);
  float y2 = 0.0f;
  if (x <= c) y2 = 1.0f;
  if (x > d) y2 = 0.0f;
  if (x > c && x <= d && c != d) y2 = reciprocalTimes(d - c, d - x);
  return singleNaN(minStep(y1, y2));
}

// Gaussian (sigma, c).
inline float gaussmfValue(float x, const float* p) { return singleNaN(gaussianValue(x, p[0], p[1])); }

// Generalised bell (a, b, c): at x = c, 1 for b > 0, 0.5 for b = 0, 0 for b < 0, NaN for b NaN.
inline float gbellmfValue(float x, const float* p) {
  const float a = p[0], b = p[1], c = p[2];
  const float u = (x - c) * (1.0f / a);
  const float t = u * u;
  if (t <= 0.0f) {
    if (b == 0.0f) return 0.5f;
    if (b < 0.0f) return 0.0f;
  }
  return singleNaN(1.0f / (std::pow(t, b) + 1.0f));
}

// Sigmoid (a, c).
inline float sigmfValue(float x, const float* p) { return singleNaN(sigmoidValue(x, p[0], p[1])); }

// Rising S-spline from a to b; for a >= b a step to 1 at (b + a)/2.
inline float smfCurve(float x, float a, float b) {
  const float m = (b + a) / 2.0f;
  if (a >= b) return x >= m ? 1.0f : 0.0f;
  float y = 0.0f;
  if (x > a && x <= m) {
    const float t = reciprocalTimes(b - a, x - a);
    y = (t * 2.0f) * t;
  }
  if (x > m && x <= b) {
    const float t = reciprocalTimes(b - a, b - x);
    y = 1.0f - (t * 2.0f) * t;
  }
  if (x >= b) y = 1.0f;
  return y;
}

// Falling Z-spline from a to b; for a >= b a step, 1 up to (a + b)/2. The reciprocal is of the
// negative difference a - b; the square removes its sign.
inline float zmfCurve(float x, float a, float b) {
  const float m = (a + b) / 2.0f;
  if (a >= b) return x <= m ? 1.0f : 0.0f;
  float y = 0.0f;
  if (x <= a) y = 1.0f;
  if (x > a && x <= m) {
    const float t = reciprocalTimes(a - b, x - a);
    y = 1.0f - (t * 2.0f) * t;
  }
  if (x > m && x <= b) {
    const float t = reciprocalTimes(a - b, b - x);
    y = (t * 2.0f) * t;
  }
  if (x >= b) y = 0.0f;
  return y;
}

// S-spline (a, b).
inline float smfValue(float x, const float* p) { return singleNaN(smfCurve(x, p[0], p[1])); }

// Z-spline (a, b).
inline float zmfValue(float x, const float* p) { return singleNaN(zmfCurve(x, p[0], p[1])); }

// Pi curve (a, b, c, d): the S-spline on (a, b) times the Z-spline on (c, d).
inline float pimfValue(float x, const float* p) {
  return singleNaN(smfCurve(x, p[0], p[1]) * zmfCurve(x, p[2], p[3]));
}

// Two-sided Gaussian (sigma1, c1, sigma2, c2): the left flank below c1, the right flank above c2,
// 1 in between. Both flanks are always computed and enter by multiplication, so a NaN flank
// makes the result NaN even where its selector is 0.
inline float gauss2mfValue(float x, const float* p) {
  const float s1 = x <= p[1] ? 1.0f : 0.0f;
  const float s2 = x >= p[3] ? 1.0f : 0.0f;
  const float e1 = gaussianValue(x, p[0], p[1]);
  const float e2 = gaussianValue(x, p[2], p[3]);
  const float y1 = e1 * s1 + (1.0f - s1);
  const float y2 = e2 * s2 + (1.0f - s2);
  return singleNaN(y1 * y2);
}

// Sigmoid difference (a1, c1, a2, c2): |f1 - f2|; 0 for identical halves.
inline float dsigmfValue(float x, const float* p) {
  return singleNaN(std::fabs(sigmoidValue(x, p[0], p[1]) - sigmoidValue(x, p[2], p[3])));
}

// Sigmoid product (a1, c1, a2, c2): f1 * f2.
inline float psigmfValue(float x, const float* p) {
  return singleNaN(sigmoidValue(x, p[0], p[1]) * sigmoidValue(x, p[2], p[3]));
}

}  // namespace vondrel
