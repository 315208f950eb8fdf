// The eleven built-in membership formulas, each written once over a lanes type: the scalar and
// vector forms instantiate them with one float, the fast path's kernels with sixteen rows at a
// time, so every caller gets the same bits.
//
// Each formula has two parts: the constants it forms from its parameters alone (a reciprocal of
// a difference, a doubled square, a negated slope), and the degree it computes from them at x.
// The reference forms compute the constants at every evaluation; the fast path once per call;
// both compute them with the same operations. A branch on a parameter is a branch; a condition on
// x is a mask, and its branches are a select between values computed the same way.
#pragma once

#include <cstdint>
#include <limits>

#include "model/combination_steps.h"
#include "model/lanes.h"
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

// The built-in types, in the order names are tried (the index into kBuiltInMembershipTypes).
enum class BuiltInMembershipType : int32_t {
  trimf,
  trapmf,
  gaussmf,
  gbellmf,
  sigmf,
  smf,
  zmf,
  gauss2mf,
  dsigmf,
  psigmf,
  pimf,
};

// One membership function ready to evaluate: p holds the parameters its type reads (at most
// four; the others 0), k the constants formed from them:
//   trimf    k0 = 1/(b - a), k1 = 1/(c - b)
//   trapmf   k0 = 1/(b - a), k1 = 1/(d - c)
//   gaussmf  k0 = (sigma*sigma)*2
//   gbellmf  k0 = 1/a
//   sigmf    k0 = -a
//   smf      k0 = (b + a)/2, k1 = 1/(b - a)
//   zmf      k0 = (a + b)/2, k1 = 1/(a - b)
//   pimf     k0, k1 as smf on (a, b); k2 = (c + d)/2, k3 = 1/(c - d) as zmf on (c, d)
//   gauss2mf k0 = (sigma1*sigma1)*2, k1 = (sigma2*sigma2)*2
//   dsigmf, psigmf k0 = -a1, k1 = -a2
struct MembershipConstants {
  float p[4];
  float k[4];
};

namespace VONDREL_ISA {

// Every formula below is single precision, one rounding per operation, in the order written;
// the build forbids contraction into fused multiply-adds. Ordered comparisons are false for NaN
// operands, != is true for them. No result is clamped; a NaN result is the one quiet NaN.

// Every NaN result as the one quiet NaN. Where two NaN operands meet, the NaN an operation
// returns depends on the operand order the compiler picks for a commutative operation, so
// without this the scalar form, the vector form and a fast path could return different NaNs.
template <class L>
typename L::V singleNaN(typename L::V y) {
  return L::select(L::isnan(y), L::all(std::numeric_limits<float>::quiet_NaN()), y);
}

// 1/(difference) * factor, as two roundings: the reciprocal (a constant) first, then the product.
// A single division differs in the last bit for many operands.
template <class L>
typename L::V reciprocalTimes(float reciprocal, typename L::V factor) {
  return L::mul(L::all(reciprocal), factor);
}

// The Gaussian exp(-(d*d) / ((sigma*sigma)*2)) with d = x - c, given the denominator
// (sigma*sigma)*2: 0 away from c and NaN at c for a zero sigma; exactly 1 at c otherwise.
template <class L>
typename L::V gaussian(typename L::V x, float c, float denominator) {
  const typename L::V d = L::sub(x, L::all(c));
  return L::exp(L::div(L::neg(L::mul(d, d)), L::all(denominator)));
}

// The sigmoid 1/(exp((x - c)*(-a)) + 1), given -a: 0.5 everywhere for a zero slope.
template <class L>
typename L::V sigmoid(typename L::V x, float c, float negativeSlope) {
  const typename L::V e = L::exp(L::mul(L::sub(x, L::all(c)), L::all(negativeSlope)));
  return L::div(L::all(1.0f), L::add(e, L::all(1.0f)));
}

// Rising S-spline from a to b (m = (b + a)/2, reciprocal = 1/(b - a)); for a >= b a step to 1
// at m.
template <class L>
typename L::V smfCurve(typename L::V x, float a, float b, float m, float reciprocal) {
  using V = typename L::V;
  const V one = L::all(1.0f), zero = L::all(0.0f), two = L::all(2.0f);
  if (a >= b) return L::select(L::ge(x, L::all(m)), one, zero);
  V y = zero;
  const V t1 = reciprocalTimes<L>(reciprocal, L::sub(x, L::all(a)));
  y = L::select(L::both(L::gt(x, L::all(a)), L::le(x, L::all(m))), L::mul(L::mul(t1, two), t1), y);
  const V t2 = reciprocalTimes<L>(reciprocal, L::sub(L::all(b), x));
  y = L::select(L::both(L::gt(x, L::all(m)), L::le(x, L::all(b))), L::sub(one, L::mul(L::mul(t2, two), t2)), y);
  return L::select(L::ge(x, L::all(b)), one, y);
}

// Falling Z-spline from a to b (m = (a + b)/2, reciprocal = 1/(a - b)); for a >= b a step, 1 up
// to m. The reciprocal is of the negative difference a - b; the square removes its sign.
template <class L>
typename L::V zmfCurve(typename L::V x, float a, float b, float m, float reciprocal) {
  using V = typename L::V;
  const V one = L::all(1.0f), zero = L::all(0.0f), two = L::all(2.0f);
  if (a >= b) return L::select(L::le(x, L::all(m)), one, zero);
  V y = L::select(L::le(x, L::all(a)), one, zero);
  const V t1 = reciprocalTimes<L>(reciprocal, L::sub(x, L::all(a)));
  y = L::select(L::both(L::gt(x, L::all(a)), L::le(x, L::all(m))), L::sub(one, L::mul(L::mul(t1, two), t1)), y);
  const V t2 = reciprocalTimes<L>(reciprocal, L::sub(L::all(b), x));
  y = L::select(L::both(L::gt(x, L::all(m)), L::le(x, L::all(b))), L::mul(L::mul(t2, two), t2), y);
  return L::select(L::ge(x, L::all(b)), zero, y);
}

// The constants of a type whose formula forms none.
inline MembershipConstants plainConstants(const float* p, int32_t count) {
  MembershipConstants c{};
  for (int32_t i = 0; i < count; ++i) c.p[i] = p[i];
  return c;
}

// Triangle (a, b, c): 0 at the feet, 1 at x = b (also when a = b or b = c); 0 for a NaN x.
inline MembershipConstants trimfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kTrimfParameterCount);
  c.k[0] = 1.0f / (c.p[1] - c.p[0]);
  c.k[1] = 1.0f / (c.p[2] - c.p[1]);
  return c;
}

template <class L>
typename L::V trimfDegree(const MembershipConstants& c, typename L::V x) {
  using V = typename L::V;
  const float a = c.p[0], b = c.p[1], cc = c.p[2];
  V y = L::all(0.0f);
  if (a != b) y = L::select(L::both(L::gt(x, L::all(a)), L::lt(x, L::all(b))), reciprocalTimes<L>(c.k[0], L::sub(x, L::all(a))), y);
  if (b != cc) y = L::select(L::both(L::gt(x, L::all(b)), L::lt(x, L::all(cc))), reciprocalTimes<L>(c.k[1], L::sub(L::all(cc), x)), y);
  return singleNaN<L>(L::select(L::eq(x, L::all(b)), L::all(1.0f), y));
}

// Trapezoid (a, b, c, d): the smaller of the rising and the falling shoulder, a NaN shoulder
// (0 * inf from an infinite foot) ignored; 1 on [b, c], and at x = a when a = b (at x = d when
// c = d).
inline MembershipConstants trapmfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kTrapmfParameterCount);
  c.k[0] = 1.0f / (c.p[1] - c.p[0]);
  c.k[1] = 1.0f / (c.p[3] - c.p[2]);
  return c;
}

template <class L>
typename L::V trapmfDegree(const MembershipConstants& c, typename L::V x) {
  using V = typename L::V;
  const float a = c.p[0], b = c.p[1], cc = c.p[2], d = c.p[3];
  const V one = L::all(1.0f), zero = L::all(0.0f);
  V y1 = L::select(L::ge(x, L::all(b)), one, zero);
  y1 = L::select(L::lt(x, L::all(a)), zero, y1);
  if (a != b) y1 = L::select(L::both(L::ge(x, L::all(a)), L::lt(x, L::all(b))), reciprocalTimes<L>(c.k[0], L::sub(x, L::all(a))), y1);
  V y2 = L::select(L::le(x, L::all(cc)), one, zero);
  y2 = L::select(L::gt(x, L::all(d)), zero, y2);
  if (cc != d) y2 = L::select(L::both(L::gt(x, L::all(cc)), L::le(x, L::all(d))), reciprocalTimes<L>(c.k[1], L::sub(L::all(d), x)), y2);
  return singleNaN<L>(minStep<L>(y1, y2));
}

// Gaussian (sigma, c).
inline MembershipConstants gaussmfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kGaussmfParameterCount);
  c.k[0] = (c.p[0] * c.p[0]) * 2.0f;
  return c;
}

template <class L>
typename L::V gaussmfDegree(const MembershipConstants& c, typename L::V x) {
  return singleNaN<L>(gaussian<L>(x, c.p[1], c.k[0]));
}

// Generalised bell (a, b, c): 1/(power(t, b) + 1) with t = ((x - c)*(1/a))^2; at x = c (t <= 0)
// 0.5 for b = 0 and 0 for b < 0, the formula (1 for b > 0, NaN for b NaN) otherwise.
inline MembershipConstants gbellmfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kGbellmfParameterCount);
  c.k[0] = 1.0f / c.p[0];
  return c;
}

template <class L>
typename L::V gbellmfDegree(const MembershipConstants& c, typename L::V x) {
  using V = typename L::V;
  const float b = c.p[1];
  const V u = L::mul(L::sub(x, L::all(c.p[2])), L::all(c.k[0]));
  const V t = L::mul(u, u);
  const V y = singleNaN<L>(L::div(L::all(1.0f), L::add(L::pow(t, b), L::all(1.0f))));
  if (b == 0.0f) return L::select(L::le(t, L::all(0.0f)), L::all(0.5f), y);
  if (b < 0.0f) return L::select(L::le(t, L::all(0.0f)), L::all(0.0f), y);
  return y;
}

// Sigmoid (a, c).
inline MembershipConstants sigmfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kSigmfParameterCount);
  c.k[0] = -c.p[0];
  return c;
}

template <class L>
typename L::V sigmfDegree(const MembershipConstants& c, typename L::V x) {
  return singleNaN<L>(sigmoid<L>(x, c.p[1], c.k[0]));
}

// S-spline (a, b).
inline MembershipConstants smfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kSmfParameterCount);
  c.k[0] = (c.p[1] + c.p[0]) / 2.0f;
  c.k[1] = 1.0f / (c.p[1] - c.p[0]);
  return c;
}

template <class L>
typename L::V smfDegree(const MembershipConstants& c, typename L::V x) {
  return singleNaN<L>(smfCurve<L>(x, c.p[0], c.p[1], c.k[0], c.k[1]));
}

// Z-spline (a, b).
inline MembershipConstants zmfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kZmfParameterCount);
  c.k[0] = (c.p[0] + c.p[1]) / 2.0f;
  c.k[1] = 1.0f / (c.p[0] - c.p[1]);
  return c;
}

template <class L>
typename L::V zmfDegree(const MembershipConstants& c, typename L::V x) {
  return singleNaN<L>(zmfCurve<L>(x, c.p[0], c.p[1], c.k[0], c.k[1]));
}

// Pi curve (a, b, c, d): the S-spline on (a, b) times the Z-spline on (c, d).
inline MembershipConstants pimfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kPimfParameterCount);
  const MembershipConstants rising = smfConstants(p);
  const MembershipConstants falling = zmfConstants(p + 2);
  c.k[0] = rising.k[0];
  c.k[1] = rising.k[1];
  c.k[2] = falling.k[0];
  c.k[3] = falling.k[1];
  return c;
}

template <class L>
typename L::V pimfDegree(const MembershipConstants& c, typename L::V x) {
  return singleNaN<L>(
      L::mul(smfCurve<L>(x, c.p[0], c.p[1], c.k[0], c.k[1]), zmfCurve<L>(x, c.p[2], c.p[3], c.k[2], c.k[3])));
}

// Two-sided Gaussian (sigma1, c1, sigma2, c2): the left flank below c1, the right flank above c2,
// 1 in between. Both flanks are always computed and enter by multiplication, so a NaN flank
// makes the result NaN even where its selector is 0.
inline MembershipConstants gauss2mfConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kGauss2mfParameterCount);
  c.k[0] = (c.p[0] * c.p[0]) * 2.0f;
  c.k[1] = (c.p[2] * c.p[2]) * 2.0f;
  return c;
}

template <class L>
typename L::V gauss2mfDegree(const MembershipConstants& c, typename L::V x) {
  using V = typename L::V;
  const V one = L::all(1.0f), zero = L::all(0.0f);
  const V s1 = L::select(L::le(x, L::all(c.p[1])), one, zero);
  const V s2 = L::select(L::ge(x, L::all(c.p[3])), one, zero);
  const V e1 = gaussian<L>(x, c.p[1], c.k[0]);
  const V e2 = gaussian<L>(x, c.p[3], c.k[1]);
  const V y1 = L::add(L::mul(e1, s1), L::sub(one, s1));
  const V y2 = L::add(L::mul(e2, s2), L::sub(one, s2));
  return singleNaN<L>(L::mul(y1, y2));
}

// The two sigmoids (a1, c1) and (a2, c2) of dsigmf and psigmf.
inline MembershipConstants twoSigmoidConstants(const float* p) {
  MembershipConstants c = plainConstants(p, kDsigmfParameterCount);
  c.k[0] = -c.p[0];
  c.k[1] = -c.p[2];
  return c;
}

// Sigmoid difference (a1, c1, a2, c2): |f1 - f2|; 0 for identical halves.
inline MembershipConstants dsigmfConstants(const float* p) { return twoSigmoidConstants(p); }

template <class L>
typename L::V dsigmfDegree(const MembershipConstants& c, typename L::V x) {
  return singleNaN<L>(L::abs(L::sub(sigmoid<L>(x, c.p[1], c.k[0]), sigmoid<L>(x, c.p[3], c.k[1]))));
}

// Sigmoid product (a1, c1, a2, c2): f1 * f2.
inline MembershipConstants psigmfConstants(const float* p) { return twoSigmoidConstants(p); }

template <class L>
typename L::V psigmfDegree(const MembershipConstants& c, typename L::V x) {
  return singleNaN<L>(L::mul(sigmoid<L>(x, c.p[1], c.k[0]), sigmoid<L>(x, c.p[3], c.k[1])));
}

// The constants of a built-in type from its parameter row (at least the type's count).
inline MembershipConstants membershipConstants(BuiltInMembershipType type, const float* p) {
  switch (type) {
    case BuiltInMembershipType::trimf: return trimfConstants(p);
    case BuiltInMembershipType::trapmf: return trapmfConstants(p);
    case BuiltInMembershipType::gaussmf: return gaussmfConstants(p);
    case BuiltInMembershipType::gbellmf: return gbellmfConstants(p);
    case BuiltInMembershipType::sigmf: return sigmfConstants(p);
    case BuiltInMembershipType::smf: return smfConstants(p);
    case BuiltInMembershipType::zmf: return zmfConstants(p);
    case BuiltInMembershipType::pimf: return pimfConstants(p);
    case BuiltInMembershipType::gauss2mf: return gauss2mfConstants(p);
    case BuiltInMembershipType::dsigmf: return dsigmfConstants(p);
    case BuiltInMembershipType::psigmf: return psigmfConstants(p);
  }
  return MembershipConstants{};
}

// The degree of a built-in type at the lanes' values x.
template <class L>
typename L::V membershipDegree(BuiltInMembershipType type, const MembershipConstants& c, typename L::V x) {
  switch (type) {
    case BuiltInMembershipType::trimf: return trimfDegree<L>(c, x);
    case BuiltInMembershipType::trapmf: return trapmfDegree<L>(c, x);
    case BuiltInMembershipType::gaussmf: return gaussmfDegree<L>(c, x);
    case BuiltInMembershipType::gbellmf: return gbellmfDegree<L>(c, x);
    case BuiltInMembershipType::sigmf: return sigmfDegree<L>(c, x);
    case BuiltInMembershipType::smf: return smfDegree<L>(c, x);
    case BuiltInMembershipType::zmf: return zmfDegree<L>(c, x);
    case BuiltInMembershipType::pimf: return pimfDegree<L>(c, x);
    case BuiltInMembershipType::gauss2mf: return gauss2mfDegree<L>(c, x);
    case BuiltInMembershipType::dsigmf: return dsigmfDegree<L>(c, x);
    case BuiltInMembershipType::psigmf: return psigmfDegree<L>(c, x);
  }
  return L::all(std::numeric_limits<float>::quiet_NaN());
}

// The scalar formulas on raw parameter rows, as the reference forms evaluate them.
#define VONDREL_SCALAR_FORMULA(type)                                   \
  inline float type##Value(float x, const float* p) {                  \
    return type##Degree<ScalarLanes>(type##Constants(p), x);           \
  }
VONDREL_SCALAR_FORMULA(trimf)
VONDREL_SCALAR_FORMULA(trapmf)
VONDREL_SCALAR_FORMULA(gaussmf)
VONDREL_SCALAR_FORMULA(gbellmf)
VONDREL_SCALAR_FORMULA(sigmf)
VONDREL_SCALAR_FORMULA(smf)
VONDREL_SCALAR_FORMULA(zmf)
VONDREL_SCALAR_FORMULA(pimf)
VONDREL_SCALAR_FORMULA(gauss2mf)
VONDREL_SCALAR_FORMULA(dsigmf)
VONDREL_SCALAR_FORMULA(psigmf)
#undef VONDREL_SCALAR_FORMULA

}  // namespace VONDREL_ISA
}  // namespace vondrel
