// The kernels' vector forms of the correctly rounded exp and power: the double-precision
// approximation of four lanes at a time, written once over a type D of four doubles, which each
// kernel's lanes type instantiates. A lane's approximation is the float's only when it lies
// farther from every midpoint between two floats than its error bound (vondrel_em_rounds_safely's
// test); the lanes type hands every other lane, and every lane outside the range these forms
// cover, to vondrel_expf or vondrel_powf, so each lane has the scalar function's bits whatever
// its neighbours hold.
//
// D offers, on V (four doubles) and I (four 64-bit integers, a value's bits):
//   all(c), add, sub, mul, bits(V) -> I, value(I) -> V, addBits(I, I), shiftLeft50(I), and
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
// (k times ln2/4 as one double, |k| < 2^10) 2^-46.3, the evaluation a few ulps; for power, the
// log2 of the scalar form (within 2^-47.4) times |y| < 125 adds 2^-40.9. All below 2^16.3 ulps.
inline constexpr uint32_t kVectorExpTolerance = 1u << 18;

// Adding 1.5 * 2^50 rounds a double to a multiple k/4 of 1/4, whose low bits then hold 2^51 + k.
inline constexpr double kQuarterShift = 0x1.8p50;

// 2^(k/4) * e^r, given the bits `shifted` of a sum whose low bits hold 2^51 + k (|k| < 2^10) and
// |r| <= ln2/8 + 2^-40: the table's 2^(j/4), j = k mod 4, with the rest of k/4 added to its
// exponent. The table's entries are stored less j * 2^50, so that adding the low bits shifted up
// by 50 (k * 2^50 modulo 2^64) adds (k - j)/4 to the exponent.
template <class D>
typename D::V expOfReduced(typename D::V r, typename D::I shifted) {
  using V = typename D::V;
  const V r2 = D::mul(r, r);
  V q = D::add(D::add(D::all(VONDREL_EM_EXP_4), D::mul(r, D::all(VONDREL_EM_EXP_5))),
               D::mul(r2, D::all(VONDREL_EM_EXP_6)));
  q = D::add(D::add(D::all(0.5), D::mul(r, D::all(VONDREL_EM_EXP_3))), D::mul(r2, q));
  const V p = D::add(D::add(D::all(1.0), r), D::mul(r2, q));
  const V scale = D::value(D::addBits(D::quarterStep(shifted), D::shiftLeft50(shifted)));
  return D::mul(scale, p);
}

// e^x for four doubles x with |x| < 87 (results among the normal floats).
template <class D>
typename D::V expApproximation(typename D::V x) {
  using V = typename D::V;
  const V shifted = D::add(D::mul(x, D::all(VONDREL_EM_INV_LN2_4)), D::all(VONDREL_EM_INTEGER_SHIFT));
  const V kd = D::sub(shifted, D::all(VONDREL_EM_INTEGER_SHIFT));
  const V r = D::sub(x, D::mul(kd, D::all(VONDREL_EM_LN2_4)));
  return expOfReduced<D>(r, D::bits(shifted));
}

// 2^y for four doubles with |y| < 125: r = y - k/4 (exact), e^(r ln2).
template <class D>
typename D::V exp2Approximation(typename D::V y) {
  using V = typename D::V;
  const V shifted = D::add(y, D::all(kQuarterShift));
  const V r = D::sub(y, D::sub(shifted, D::all(kQuarterShift)));
  return expOfReduced<D>(D::mul(r, D::all(VONDREL_EM_LN2_HI)), D::bits(shifted));
}

// log2 t from the scalar form's reduction of four positive normal floats: the exponent e', z in
// [1, 2), and the table's 1/(1 + i/256) and L_i for each lane.
template <class D>
typename D::V log2Approximation(typename D::V exponent, typename D::V z, typename D::V inverse, typename D::V logHi) {
  using V = typename D::V;
  const V u = D::sub(D::mul(z, inverse), D::all(1.0));
  const V u2 = D::mul(u, u);
  const V q = D::add(D::add(D::all(VONDREL_EM_LOG2_0), D::mul(u, D::all(VONDREL_EM_LOG2_1))),
                     D::mul(u2, D::add(D::add(D::all(VONDREL_EM_LOG2_2), D::mul(u, D::all(VONDREL_EM_LOG2_3))),
                                       D::mul(u2, D::all(VONDREL_EM_LOG2_4)))));
  return D::add(D::add(exponent, logHi), D::mul(u, q));
}

// The quarter table's entries as the scale of expOfReduced adds to them: 2^(j/4) less j * 2^50.
inline uint64_t quarterStepBits(uint64_t j) {
  return vondrel_em_double_bits(vondrel_em_exp2_quarter[j]) - (j << 50);
}

}  // namespace VONDREL_ISA
}  // namespace vondrel
