// The single-precision sum in blocks of 1024 elements that the "sum" or-method, the Sugeno sums
// over rules, the centroid and bisector areas and the empty-set test share.
#pragma once

#include <cstdint>

#include "model/fis_record.h"

namespace vondrel {

// Elements per block of blockedSummation.
inline constexpr int32_t kSummationBlock = 1024;

// Sum of x[0..n): each block of 1024 is summed from its first element, left to right, and the
// block sums are added to the first block's sum in order. 0 for n = 0.
inline float blockedSummation(const float* x, int32_t n) {
  if (n <= 0) return 0.0f;
  const int32_t first = n < kSummationBlock ? n : kSummationBlock;
  float y = x[0];
  for (int32_t k = 1; k < first; ++k) y += x[k];
  for (int32_t start = first; start < n; start += kSummationBlock) {
    const int32_t end = n - start < kSummationBlock ? n : start + kSummationBlock;
    float t = x[start];
    for (int32_t k = start + 1; k < end; ++k) t += x[k];
    y += t;
  }
  return y;
}

// The vector form: the sum of a one-dimensional (or column) array over its first extent.
inline float blockedSummation(const SingleArray* vector) { return blockedSummation(vector->data, vector->size[0]); }

// The column form: sums writes a 1 x cols row of the blocked sums of matrix's columns
// (zeros when the matrix has no rows).
void blockedSummation(const SingleArray* matrix, SingleArray* sums);

}  // namespace vondrel
