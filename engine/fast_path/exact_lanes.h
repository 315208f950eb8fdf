// The vector forms of the correctly rounded exp and power: the double-precision approximation of
// several lanes at a time, written once over a type D of doubles, which the AVX2 kernel
// instantiates (lanes_avx2.h) and a benchmark's kernel with it. A lane's approximation is the
// float's only when it lies farther from every midpoint between two floats than its error bound
// (vondrel_em_rounds_safely's test); the lanes type hands every other lane, and every lane outside
// the range these forms cover, to vondrel_expf or vondrel_powf, so each lane has the scalar
// function's bits whatever its neighbours hold.
//
// D offers, on V (doubles) and I (64-bit integers, a value's bits, one per double):
//   all(c), add, sub, mul, div, bits(V) -> I, value(I) -> V, addBits(I, I), shiftLeft50(I), and
//   quarterStep(I) -> I: the bits of 2^(j/4) for j = the integer's low two bits.
// Included by one source file per instruction set, in its namespace (model/lanes.h).
#pragma once

#include <cstdint>

#include "model/lanes.h"
#include "numerics/exact_math.h"

namespace vondrel {
namespace VONDREL_ISA {

// The error bound of the vector approximations, in units of the result's last place: e^r to
// degree 6 on |r| <= ln2/8 + 2^-40 leaves a remainder below 2^-36.9 of the result, the reduction
// (k times ln2/4 as one double, |k| < 2^10) 2^-46.3, the evaluation a few ulps; for power, log2 t
// (within 2^-50) times |y| < 125 adds 2^-43. All below 2^16.2 ulps.
inline constexpr uint32_t kVectorExpTolerance = 1u << 18;

// Adding 1.5 * 2^50 rounds a double to a multiple k/4 of 1/4, whose low bits then hold 2^51 + k.
inline constexpr double kQuarterShift = 0x1.8p50;

// 2^(k/4) * e^r, given the bits `shifted` of a sum whose low bits hold 2^51 + k (|k| < 2^10) and
// |r| <= ln2/8 + 2^-40: the table's 2^(j/4), j = k mod 4, with the rest of k/4 added to its
// exponent. The table's entries are stored less j * 2^50, so that adding the low bits shifted up
// by 50 (k * 2^50 modulo 2^64) adds (k - j)/4 to the exponent.
template <class D>
[[gnu::always_inline]] inline typename D::V expOfReduced(typename D::V r, typename D::I shifted) {
  using V = typename D::V;
  const V r2 = D::mul(r, r);
  V q = D::add(D::add(D::all(VONDREL_EM_EXP_4), D::mul(r, D::all(VONDREL_EM_EXP_5))),
               D::mul(r2, D::all(VONDREL_EM_EXP_6)));
  q = D::add(D::add(D::all(0.5), D::mul(r, D::all(VONDREL_EM_EXP_3))), D::mul(r2, q));
  const V p = D::add(D::add(D::all(1.0), r), D::mul(r2, q));
  const V scale = D::value(D::addBits(D::quarterStep(shifted), D::shiftLeft50(shifted)));
  return D::mul(scale, p);
}

// e^x for doubles x with |x| < 87 (results among the normal floats).
template <class D>
[[gnu::always_inline]] inline typename D::V expApproximation(typename D::V x) {
  using V = typename D::V;
  const V shifted = D::add(D::mul(x, D::all(VONDREL_EM_INV_LN2_4)), D::all(VONDREL_EM_INTEGER_SHIFT));
  const V kd = D::sub(shifted, D::all(VONDREL_EM_INTEGER_SHIFT));
  const V r = D::sub(x, D::mul(kd, D::all(VONDREL_EM_LN2_4)));
  return expOfReduced<D>(r, D::bits(shifted));
}

// 2^y for doubles with |y| < 125: r = y - k/4 (exact), e^(r ln2).
template <class D>
[[gnu::always_inline]] inline typename D::V exp2Approximation(typename D::V y) {
  using V = typename D::V;
  const V shifted = D::add(y, D::all(kQuarterShift));
  const V r = D::sub(y, D::sub(shifted, D::all(kQuarterShift)));
  return expOfReduced<D>(D::mul(r, D::all(VONDREL_EM_LN2_HI)), D::bits(shifted));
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

// The quarter table's entries as the scale of expOfReduced adds to them: 2^(j/4) less j * 2^50.
inline uint64_t quarterStepBits(uint64_t j) {
  return vondrel_em_double_bits(vondrel_em_exp2_quarter[j]) - (j << 50);
}

}  // namespace VONDREL_ISA
}  // namespace vondrel
