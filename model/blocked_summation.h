// The single-precision sum in blocks of 1024 elements that the "sum" or-method, the Sugeno sums
// over rules, the centroid and bisector areas and the empty-set test share, written once over a
// lanes type.
#pragma once

#include <cstdint>

#include "model/fis_record.h"
#include "model/lanes.h"

namespace vondrel {

// Elements per block of blockedSummation.
inline constexpr int32_t kSummationBlock = 1024;

namespace VONDREL_ISA {

// Count blocked sums at once (independent, so that they overlap): y[b] = the sum of term(b, 0)
// ... term(b, n - 1), each block of kSummationBlock terms summed from its first term, left to
// right, and the block sums added to the first block's sum in order. 0 for n = 0.
// Declared inline so that it is inlined into its callers: out of line, y is memory that term may
// alias, and the running sums are stored at every term; inlined, y is the caller's local and
// the sums stay in registers.
template <class L, int32_t Count, class Term>
inline void blockedSums(int32_t n, Term term, typename L::V* y) {
  using V = typename L::V;
  if (n <= 0) {
    for (int32_t b = 0; b < Count; ++b) y[b] = L::all(0.0f);
    return;
  }
  const int32_t first = n < kSummationBlock ? n : kSummationBlock;
  for (int32_t b = 0; b < Count; ++b) y[b] = term(b, 0);
  for (int32_t k = 1; k < first; ++k) {
    for (int32_t b = 0; b < Count; ++b) y[b] = L::add(y[b], term(b, k));
  }
  for (int32_t start = first; start < n; start += kSummationBlock) {
    const int32_t end = n - start < kSummationBlock ? n : start + kSummationBlock;
    V t[Count];
    for (int32_t b = 0; b < Count; ++b) t[b] = term(b, start);
    for (int32_t k = start + 1; k < end; ++k) {
      for (int32_t b = 0; b < Count; ++b) t[b] = L::add(t[b], term(b, k));
    }
    for (int32_t b = 0; b < Count; ++b) y[b] = L::add(y[b], t[b]);
  }
}

// The blocked sum of term(0) ... term(n - 1).
template <class L, class Term>
inline typename L::V blockedSum(int32_t n, Term term) {
  typename L::V y[1];
  blockedSums<L, 1>(n, [&](int32_t, int32_t k) { return term(k); }, y);
  return y[0];
}

// The blocked sum of x[0 .. n).
inline float blockedSummation(const float* x, int32_t n) {
  return blockedSum<ScalarLanes>(n, [x](int32_t k) { return x[k]; });
}

// The vector form: the sum of a one-dimensional (or column) array over its first extent.
inline float blockedSummation(const SingleArray* vector) { return blockedSummation(vector->data, vector->size[0]); }

}  // namespace VONDREL_ISA

// The column form: sums writes a 1 x cols row of the blocked sums of matrix's columns
// (zeros when the matrix has no rows).
void blockedSummation(const SingleArray* matrix, SingleArray* sums);

}  // namespace vondrel
