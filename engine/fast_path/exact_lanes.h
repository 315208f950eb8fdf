// The vector forms of the correctly rounded exp and power: the double-precision approximation of
// several lanes at a time, written once over a type D of doubles, which the AVX2 kernel
// instantiates (lanes_avx2.h) and a benchmark's kernel with it. A lane's approximation is the
// float's only when it lies farther from every midpoint between two floats than its error bound
// (vondrel_em_rounds_safely's test); the lanes type hands every other lane, and every lane outside
// the range these forms cover, to vondrel_expf or vondrel_powf, so each lane has the scalar
// function's bits whatever its neighbours hold.
//
// D offers, on V (doubles): all(c), add, sub, mul, div. The scale 2^(k/8) of a reduced argument
// is formed by the lanes type itself, eight lanes at once (lanes_avx2.h), from the low words of
// the shifted sums these forms return.
// Included by one source file per instruction set, in its namespace (model/lanes.h).
#pragma once

#include <cstdint>

#include "model/lanes.h"
#include "numerics/exact_math.h"

namespace vondrel {
namespace VONDREL_ISA {

// The error bound of the vector approximations, in units of the result's last place: e^r to
// degree 5 on |r| <= ln2/16 + 2^-40 leaves a remainder below 2^-36.6 of the result, the reduction
// (k times ln2/8 as one double, |k| < 2^11) 2^-46, the evaluation a few ulps; for power, log2 t
// (within 2^-50) times |y| < 125 adds 2^-43. All below 2^16.5 ulps.
inline constexpr uint32_t kVectorExpTolerance = 1u << 18;

// Adding 1.5 * 2^49 rounds a double to a multiple k/8 of 1/8, whose low bits then hold 2^51 + k
// (so the low word holds k); adding VONDREL_EM_INTEGER_SHIFT to x * 8/ln2 does the same for the
// nearest integer k to it.
inline constexpr double kEighthShift = 0x1.8p49;

// An argument reduced as 2^(k/8) * e^r: the sum whose low word holds k, and r.
template <class D>
struct Reduced {
  typename D::V shifted;
  typename D::V r;
};

// e^r to degree 5 for |r| <= ln2/16 + 2^-40, by Estrin's scheme in r^2.
template <class D>
[[gnu::always_inline]] inline typename D::V expPolynomial(typename D::V r) {
  using V = typename D::V;
  const V r2 = D::mul(r, r);
  const V high = D::add(D::all(VONDREL_EM_EXP_4), D::mul(r, D::all(VONDREL_EM_EXP_5)));
  const V middle = D::add(D::all(0.5), D::mul(r, D::all(VONDREL_EM_EXP_3)));
  return D::add(D::add(D::all(1.0), r), D::mul(r2, D::add(middle, D::mul(r2, high))));
}

// x = k ln2/8 + r for doubles x with |x| < 87 (results among the normal floats), |k| < 2^11.
template <class D>
[[gnu::always_inline]] inline Reduced<D> expReduction(typename D::V x) {
  using V = typename D::V;
  const V shifted = D::add(D::mul(x, D::all(VONDREL_EM_INV_LN2_8)), D::all(VONDREL_EM_INTEGER_SHIFT));
  const V kd = D::sub(shifted, D::all(VONDREL_EM_INTEGER_SHIFT));
  return {shifted, D::sub(x, D::mul(kd, D::all(VONDREL_EM_LN2_8)))};
}

// 2^y = 2^(k/8) * e^r for doubles with |y| < 125: r = (y - k/8) ln2, y - k/8 exact.
template <class D>
[[gnu::always_inline]] inline Reduced<D> exp2Reduction(typename D::V y) {
  using V = typename D::V;
  const V shifted = D::add(y, D::all(kEighthShift));
  const V r = D::sub(y, D::sub(shifted, D::all(kEighthShift)));
  return {shifted, D::mul(r, D::all(VONDREL_EM_LN2_HI))};
}

// log2 t for positive normal floats t = 2^e' z, given e' and z in [sqrt(2)/2, sqrt(2)):
// s = (z - 1)/(z + 1), |s| < 0.1716, and log2 z = s times the series of 2/((2n+1) ln2) s^(2n) to
// degree 8 in s^2 (remainder below 2^-50 of it), so within 2^-50 of log2 t in all; no table.
template <class D>
[[gnu::always_inline]] inline typename D::V log2Approximation(typename D::V exponent, typename D::V z) {
  using V = typename D::V;
  const V s = D::div(D::sub(z, D::all(1.0)), D::add(z, D::all(1.0)));
  const V s2 = D::mul(s, s);
  const V s4 = D::mul(s2, s2);
  const V s8 = D::mul(s4, s4);
  const V p01 = D::add(D::all(VONDREL_EM_ATANH_0), D::mul(s2, D::all(VONDREL_EM_ATANH_1)));
  const V p23 = D::add(D::all(VONDREL_EM_ATANH_2), D::mul(s2, D::all(VONDREL_EM_ATANH_3)));
  const V p45 = D::add(D::all(VONDREL_EM_ATANH_4), D::mul(s2, D::all(VONDREL_EM_ATANH_5)));
  const V p67 = D::add(D::all(VONDREL_EM_ATANH_6), D::mul(s2, D::all(VONDREL_EM_ATANH_7)));
  const V high = D::add(D::add(p45, D::mul(s4, p67)), D::mul(s8, D::all(VONDREL_EM_ATANH_8)));
  const V p = D::add(D::add(p01, D::mul(s4, p23)), D::mul(s8, high));
  return D::add(exponent, D::mul(s, p));
}

}  // namespace VONDREL_ISA
}  // namespace vondrel
