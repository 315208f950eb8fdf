// The binary steps that the built-in and/or methods, the "min" implication and the built-in
// aggregation methods fold their values with, so each combination is written once.
#pragma once

#include <cmath>

namespace vondrel {

// Whether t replaces the current value y in "min" ignoring NaN: t is smaller, or y is NaN and t
// is not. Equal values never replace, so the first of equal values stays.
inline bool replacesAsMin(float y, float t) { return t < y || (std::isnan(y) && !std::isnan(t)); }
// Whether t replaces y in "max" ignoring NaN: t is larger, or y is NaN and t is not.
inline bool replacesAsMax(float y, float t) { return t > y || (std::isnan(y) && !std::isnan(t)); }

// "min" ignoring NaN: t replaces y when smaller, or when y is NaN and t is not. Folded from the
// first value it gives the smallest non-NaN value, or the first value when all are NaN.
inline float minStep(float y, float t) { return replacesAsMin(y, t) ? t : y; }

// "max" ignoring NaN: t replaces y when larger, or when y is NaN and t is not.
inline float maxStep(float y, float t) { return replacesAsMax(y, t) ? t : y; }

// The probabilistic or of y and t, rounded as (y + t) - (y * t).
inline float proborStep(float y, float t) { return (y + t) - (y * t); }

// The complement of a sampled consequent degree, as implication forms it: 1 - mu when that is
// above 0, else 0 (a NaN mu gives 0).
inline float consequentComplement(float mu) {
  const float c = 1.0f - mu;
  return c > 0.0f ? c : 0.0f;
}

}  // namespace vondrel
