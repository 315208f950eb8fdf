// The defuzzification methods that work on whole sampled sets (centroid, bisector, mean of
// maximum), the Sugeno level of an output function and the methods on a Sugeno one-point set,
// each written once over a lanes type: the reference stages instantiate them with one float, the
// fast path's kernels with sixteen rows at a time.
//
// A set is given as its n >= 1 sample points x (the same for every lane) and a function mu(k)
// that gives the lanes' degrees at sample k.
#pragma once

#include <cstdint>

#include "model/blocked_summation.h"
#include "model/combination_steps.h"
#include "model/lanes.h"
#include "model/methods.h"

namespace vondrel {
namespace VONDREL_ISA {

// The midpoint (lo + hi) / 2 of an output's range: its value in a row in which no rule fired.
inline float rangeMidpoint(float lo, float hi) { return (lo + hi) / 2.0f; }

// The midpoint (x_N + x_1) / 2 of the sample points: the value of an empty set.
inline float sampleMidpoint(const float* x, int32_t n) { return (x[n - 1] + x[0]) / 2.0f; }

// One term of the centroid's moment: P + mu_k * x_k.
template <class L>
typename L::V centroidMomentStep(typename L::V P, typename L::V mu, float x) {
  return L::add(P, L::mul(mu, L::all(x)));
}

// The centroid (1 / A) * P from the area A (the blocked sum of mu) and the moment P (the sum in
// order from 0 of mu_k * x_k): the reciprocal first, then the product. Where A is exactly 0
// (*empty) the midpoint of the samples; a NaN A gives NaN.
template <class L>
typename L::V centroidOfSums(const float* x, int32_t n, typename L::V A, typename L::V P, typename L::M* empty) {
  *empty = L::eq(A, L::all(0.0f));
  return L::select(*empty, L::all(sampleMidpoint(x, n)), L::mul(L::div(L::all(1.0f), A), P));
}

// The centroid given the area A of mu.
template <class L, class Mu>
typename L::V centroidOfArea(const float* x, int32_t n, Mu mu, typename L::V A, typename L::M* empty) {
  typename L::V P = L::all(0.0f);
  for (int32_t k = 0; k < n; ++k) P = centroidMomentStep<L>(P, mu(k), x[k]);
  return centroidOfSums<L>(x, n, A, P, empty);
}

// The bisector given the area A of mu: the first sample at which the running sum of mu from 0
// reaches half the area (no interpolation); x_1 when no sample does (A NaN, or rounding keeps the
// running sum below half); the midpoint where A is exactly 0 (*empty).
template <class L, class Mu>
typename L::V bisectorOfArea(const float* x, int32_t n, Mu mu, typename L::V A, typename L::M* empty) {
  using V = typename L::V;
  *empty = L::eq(A, L::all(0.0f));
  const V h = L::div(A, L::all(2.0f));
  V c = L::all(0.0f);
  V y = L::all(x[0]);
  // Lanes still looking for the first sample where the running sum reaches half the area.
  typename L::M searching = L::allTrue();
  for (int32_t k = 0; k < n && L::lanes(searching) != 0; ++k) {
    c = L::add(c, mu(k));
    const typename L::M reached = L::both(searching, L::ge(c, h));
    y = L::select(reached, L::all(x[k]), y);
    searching = L::both(searching, L::not_(reached));
  }
  return L::select(*empty, L::all(sampleMidpoint(x, n)), y);
}

// The largest degree, NaN ignored (mu_1 when all are NaN); on ties the earlier value stays.
template <class L, class Mu>
typename L::V largestDegree(int32_t n, Mu mu) {
  typename L::V m = mu(0);
  for (int32_t k = 1; k < n; ++k) m = maxStep<L>(m, mu(k));
  return m;
}

// The mean of maximum (1 / C) * S: S the sum in order of the sample points where mu equals its
// maximum, C their count; NaN when the maximum is NaN (C = 0).
template <class L, class Mu>
typename L::V meanOfMaximum(const float* x, int32_t n, Mu mu) {
  using V = typename L::V;
  const V m = largestDegree<L>(n, mu);
  const V zero = L::all(0.0f), one = L::all(1.0f);
  V S = zero, C = zero;
  for (int32_t k = 0; k < n; ++k) {
    const typename L::M atMaximum = L::eq(mu(k), m);
    S = L::add(S, L::select(atMaximum, L::all(x[k]), zero));
    C = L::select(atMaximum, L::add(C, one), C);
  }
  return L::mul(L::div(one, C), S);
}

// A built-in method (not custom) on the Sugeno one-point set: S in place of the sample point,
// the total firing strength W (not 0) in place of its degree. The Mamdani names keep their
// rounding on one point: "centroid" is (W * S) * (1 / W); "mom" is (1 / C) * T with C = 1 and
// T = S, or C = 0 and T = 0 (NaN) for a NaN W, whose one point is not at the maximum.
template <class L>
typename L::V sugenoOnePointValue(DefuzzVariant variant, typename L::V S, typename L::V W) {
  using V = typename L::V;
  const V one = L::all(1.0f), zero = L::all(0.0f);
  switch (variant) {
    case DefuzzVariant::wtaver: return L::mul(L::div(one, W), S);
    case DefuzzVariant::centroid: return L::mul(L::mul(W, S), L::div(one, W));
    case DefuzzVariant::mom: {
      const typename L::M atMaximum = L::not_(L::isnan(W));
      const V C = L::select(atMaximum, one, zero);
      const V T = L::select(atMaximum, S, zero);
      return L::mul(L::div(one, C), T);
    }
    default: return S;
  }
}

// Count linear Sugeno levels at once (independent sums, so that they overlap): level[b] = the
// running sum from 0 of x(l) * p[b][l] over the n inputs, plus the constant term p[b][n].
template <class L, int32_t Count, class Input>
void linearSugenoLevels(int32_t n, Input x, const float* const* p, typename L::V* level) {
  using V = typename L::V;
  V s[Count];
  for (int32_t b = 0; b < Count; ++b) s[b] = L::all(0.0f);
  for (int32_t l = 0; l < n; ++l) {
    const V xl = x(l);
    for (int32_t b = 0; b < Count; ++b) s[b] = L::add(s[b], L::mul(xl, L::all(p[b][l])));
  }
  for (int32_t b = 0; b < Count; ++b) level[b] = L::add(s[b], L::all(p[b][n]));
}

// A rule's output for one output: its level times its firing strength.
template <class L>
typename L::V sugenoRuleOutput(typename L::V level, typename L::V w) {
  return L::mul(level, w);
}

}  // namespace VONDREL_ISA
}  // namespace vondrel
