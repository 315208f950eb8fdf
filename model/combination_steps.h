// The binary steps that the and/or methods, implication and aggregation fold their values with,
// and the fold of a rule's degrees, each written once over a lanes type: the reference stages
// instantiate them with one float, the fast path's kernels with sixteen rows at a time.
#pragma once

#include <cstdint>

#include "model/blocked_summation.h"
#include "model/lanes.h"
#include "model/methods.h"

namespace vondrel {

// The steps are always inlined: they are a few operations each, a call per step would pass
// sixteen lanes through memory, and implicationStep and aggregationStep shed their choice of
// method only where inlined. The compiler's own estimate keeps some of them out of line in the
// large loops of the portable kernel.
//
// What a caller knows of the NaN operands of a min or max step: nothing, that the new value t is
// never NaN, or that the current value y is never NaN (then neither selection looks at NaN).
enum class NaNOperands : int32_t { possible, notInNew, notInCurrent };

namespace VONDREL_ISA {

// Whether t replaces the current value y in "min" ignoring NaN: t is smaller, or y is NaN and t
// is not. Equal values never replace (the first of equal values stays, -0 and 0 included), and
// both NaN keep y. Written as "t is not >= y, and t is not NaN", the same selection with one
// compare fewer; with t known not to be NaN it is "t is not >= y", with y known not to be NaN
// it is t < y.
template <class L, NaNOperands Known = NaNOperands::possible>
[[gnu::always_inline]] inline typename L::M replacesAsMin(typename L::V y, typename L::V t) {
  if constexpr (Known == NaNOperands::notInCurrent) return L::lt(t, y);
  if constexpr (Known == NaNOperands::notInNew) return L::notGe(t, y);
  return L::both(L::notGe(t, y), L::not_(L::isnan(t)));
}

// Whether t replaces y in "max" ignoring NaN: t is larger, or y is NaN and t is not; as above.
template <class L, NaNOperands Known = NaNOperands::possible>
[[gnu::always_inline]] inline typename L::M replacesAsMax(typename L::V y, typename L::V t) {
  if constexpr (Known == NaNOperands::notInCurrent) return L::gt(t, y);
  if constexpr (Known == NaNOperands::notInNew) return L::notLe(t, y);
  return L::both(L::notLe(t, y), L::not_(L::isnan(t)));
}

// "min" ignoring NaN. Folded from the first value it gives the smallest non-NaN value, or the
// first value when all are NaN. With y known not to be NaN it is the lanes type's t < y ? t : y.
template <class L, NaNOperands Known = NaNOperands::possible>
[[gnu::always_inline]] inline typename L::V minStep(typename L::V y, typename L::V t) {
  if constexpr (Known == NaNOperands::notInCurrent) return L::min(t, y);
  return L::select(replacesAsMin<L, Known>(y, t), t, y);
}

// "max" ignoring NaN, as minStep; with y known not to be NaN it is t > y ? t : y.
template <class L, NaNOperands Known = NaNOperands::possible>
[[gnu::always_inline]] inline typename L::V maxStep(typename L::V y, typename L::V t) {
  if constexpr (Known == NaNOperands::notInCurrent) return L::max(t, y);
  return L::select(replacesAsMax<L, Known>(y, t), t, y);
}

// The probabilistic or of y and t, rounded as (y + t) - (y * t).
template <class L>
[[gnu::always_inline]] inline typename L::V proborStep(typename L::V y, typename L::V t) {
  return L::sub(L::add(y, t), L::mul(y, t));
}

// The complement of a sampled consequent degree, as implication forms it: 1 - mu when that is
// above 0, else 0 (a NaN mu gives 0).
template <class L>
[[gnu::always_inline]] inline typename L::V consequentComplement(typename L::V mu) {
  const typename L::V c = L::sub(L::all(1.0f), mu);
  return L::select(L::gt(c, L::all(0.0f)), c, L::all(0.0f));
}

// The degree of a complemented antecedent, 1 - d, not clamped (a host degree of 1.25 gives -0.25).
template <class L>
[[gnu::always_inline]] inline typename L::V antecedentComplement(typename L::V d) {
  return L::sub(L::all(1.0f), d);
}

// A rule's firing strength: its weight times the combination of its degrees.
template <class L>
[[gnu::always_inline]] inline typename L::V firingStrength(float weight, typename L::V v) {
  return L::mul(L::all(weight), v);
}

// The total firing strength S: the rules' strengths w(0) ... w(numRules - 1) added to 0 one at a
// time in rule order (a plain running sum, not the blocked sum).
template <class L, class Strength>
typename L::V totalFiringStrength(int32_t numRules, Strength w) {
  typename L::V S = L::all(0.0f);
  for (int32_t r = 0; r < numRules; ++r) S = L::add(S, w(r));
  return S;
}

// Whether some rule fired: S is not exactly 0 (a NaN total counts as fired).
template <class L>
[[gnu::always_inline]] inline typename L::M someRuleFired(typename L::V S) {
  return L::ne(S, L::all(0.0f));
}

// Whether an input value lies outside its range [lo, hi]: a value equal to a bound, a NaN value or
// a NaN bound is never out of range.
template <class L>
[[gnu::always_inline]] inline typename L::M outOfRange(typename L::V v, float lo, float hi) {
  return L::either(L::lt(v, L::all(lo)), L::gt(v, L::all(hi)));
}

// The built-in implication of one sample: "min" clips the degree mu at the firing strength w (a
// NaN operand ignored), "prod" scales it, w * mu.
template <class L, NaNOperands Known = NaNOperands::possible>
[[gnu::always_inline]] inline typename L::V implicationStep(ImplicationMethod method, typename L::V mu, typename L::V w) {
  if (method == ImplicationMethod::prod) return L::mul(w, mu);
  return minStep<L, Known>(mu, w);
}

// The built-in aggregation step that folds rule value t into y: "max" (NaN ignored), "probor",
// "sum" (added one at a time in rule order).
template <class L, NaNOperands Known = NaNOperands::possible>
[[gnu::always_inline]] inline typename L::V aggregationStep(AggregationMethod method, typename L::V y, typename L::V t) {
  switch (method) {
    case AggregationMethod::probor: return proborStep<L>(y, t);
    case AggregationMethod::sum: return L::add(y, t);
    default: return maxStep<L, Known>(y, t);
  }
}

// Whether none of the Count values v[0 ...] holds NaN in any lane.
template <class L, int32_t Count>
inline bool noneNaN(const typename L::V* v) {
  uint32_t lanes = 0;
  for (int32_t b = 0; b < Count; ++b) lanes |= L::lanes(L::isnan(v[b]));
  return lanes == 0;
}

// The fold of the degrees degree(b, 1) ... degree(b, n - 1) into the running values y[b] by the
// min or max step (Max). Neither step ever replaces a value that is not NaN by NaN, so once no
// running value is NaN none becomes NaN again, and from there on the step with its current value
// known not to be NaN gives the same selections: the plain t < y ? t : y (or >), one compare and
// no NaN test, which a scalar lane compiles to a minss or maxss instead of a compare, a NaN test
// and a conditional move on the loop's chain.
template <class L, int32_t Count, NaNOperands Known, bool Max, class Degree>
void foldMinMax(int32_t n, Degree degree, typename L::V* y) {
  constexpr NaNOperands kNoNaN = NaNOperands::notInCurrent;
  int32_t k = 1;
  if constexpr (Known != kNoNaN) {
    for (; k < n && !noneNaN<L, Count>(y); ++k) {
      for (int32_t b = 0; b < Count; ++b) {
        y[b] = Max ? maxStep<L, Known>(y[b], degree(b, k)) : minStep<L, Known>(y[b], degree(b, k));
      }
    }
  }
  for (; k < n; ++k) {
    for (int32_t b = 0; b < Count; ++b) {
      y[b] = Max ? maxStep<L, kNoNaN>(y[b], degree(b, k)) : minStep<L, kNoNaN>(y[b], degree(b, k));
    }
  }
}

// Count rules' combinations at once (their folds are independent, so they can overlap): y[b] =
// the degrees degree(b, 0) ... degree(b, n - 1) of rule b folded in order from the first with the
// combination: "min" and "max" ignoring NaN, "prod" and "probor" from the left, "sum" the blocked
// sum. No degrees give the neutral value: 1 for "min" and "prod", 0 for the others. The running
// values stay in y: a copy through memory at the end costs the kernels a stalled load (a vector
// stored in halves and read whole); inlined, y is the caller's local and lives in registers.
template <class L, int32_t Count, NaNOperands Known, class Degree>
void combineDegrees(Combination combination, int32_t n, Degree degree, typename L::V* y) {
  if (combination == Combination::sum) {
    blockedSums<L, Count>(n, degree, y);
    return;
  }
  if (n <= 0) {
    const bool andLike = combination == Combination::min || combination == Combination::prod;
    for (int32_t b = 0; b < Count; ++b) y[b] = L::all(andLike ? 1.0f : 0.0f);
    return;
  }
  for (int32_t b = 0; b < Count; ++b) y[b] = degree(b, 0);
  switch (combination) {
    case Combination::min: foldMinMax<L, Count, Known, false>(n, degree, y); break;
    case Combination::max: foldMinMax<L, Count, Known, true>(n, degree, y); break;
    case Combination::prod:
      for (int32_t k = 1; k < n; ++k) {
        for (int32_t b = 0; b < Count; ++b) y[b] = L::mul(y[b], degree(b, k));
      }
      break;
    case Combination::probor:
      for (int32_t k = 1; k < n; ++k) {
        for (int32_t b = 0; b < Count; ++b) y[b] = proborStep<L>(y[b], degree(b, k));
      }
      break;
    case Combination::sum: break;
  }
}

}  // namespace VONDREL_ISA
}  // namespace vondrel
