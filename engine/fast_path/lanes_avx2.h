// The AVX2 lanes type of the fast path's kernel: each value two 8-lane registers, each operation
// the same IEEE single-precision operation as the reference path's, lane by lane; and the vector
// forms of exp and power on eight lanes, with the scalar functions for the lanes they do not
// settle. Included, inside an unnamed namespace of its instruction set's, only by files compiled
// for AVX2 without fused multiply-add: the kernel (kernel_avx2.cpp) and a benchmark's kernel.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "engine/fast_path/exact_lanes.h"
#include "engine/fast_path/plan.h"
#include "model/lanes.h"

#if !defined(__AVX2__) || defined(__FMA__)
#error "engine/fast_path/lanes_avx2.h is for files compiled with AVX2 and without fused multiply-add"
#endif

namespace vondrel {
namespace VONDREL_ISA {
namespace {

// Four doubles in a register, for the vector forms of exp and power (exact_lanes.h).
struct Avx2Doubles {
  using V = __m256d;
  static V all(double c) { return _mm256_set1_pd(c); }
  static V add(V a, V b) { return _mm256_add_pd(a, b); }
  static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V div(V a, V b) { return _mm256_div_pd(a, b); }
};

// The same integer in eight words, broadcast from memory: for _mm256_set1_epi32 the compiler
// builds each such constant in a general register and broadcasts it where it is used, three
// instructions in place of one load.
[[gnu::always_inline]] inline __m256i words(uint32_t u) { return _mm256_castps_si256(_mm256_set1_ps(std::bit_cast<float>(u))); }

// The approximations of eight lanes, as two quarters of doubles (lanes 0-3, 4-7).
struct Quarters {
  __m256d lo;
  __m256d hi;
};

// The table 2^(j/8), j = 0 ... 7, as the low words of its doubles and as their high words less
// j * 2^17: adding k * 2^17 (modulo 2^32) to the high word of entry j = k mod 8 adds (k - j)/8
// to its exponent.
struct EighthSteps {
  alignas(32) uint32_t low[8];
  alignas(32) uint32_t high[8];
  EighthSteps() {
    for (uint32_t j = 0; j < 8; ++j) {
      const uint64_t bits = vondrel_em_double_bits(vondrel_em_exp2_eighth[j]);
      low[j] = static_cast<uint32_t>(bits);
      high[j] = static_cast<uint32_t>(bits >> 32) - (j << 17);
    }
  }
};

const EighthSteps kEighthSteps;

// 2^(k/8) * p for eight lanes, given the two quarters' shifted sums, whose low words hold k
// (|k| < 2^11), and their polynomials p. The low words of both quarters come out of one shuffle in
// the lane order 0 1 4 5 2 3 6 7; the permutation takes each lane's table words by k's low three
// bits, and interleaving the low and high words puts the doubles back in lane order.
[[gnu::always_inline]] inline Quarters scaleBySteps(__m256d shifted0, __m256d shifted1, __m256d p0, __m256d p1) {
  const __m256i k = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(shifted0), _mm256_castpd_ps(shifted1), 0x88));
  const __m256i low = _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(kEighthSteps.low)), k);
  const __m256i high = _mm256_add_epi32(
      _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(kEighthSteps.high)), k),
      _mm256_slli_epi32(k, 17));
  return {_mm256_mul_pd(_mm256_castsi256_pd(_mm256_unpacklo_epi32(low, high)), p0),
          _mm256_mul_pd(_mm256_castsi256_pd(_mm256_unpackhi_epi32(low, high)), p1)};
}

// 2^(k/8) * e^r for the two quarters' reductions.
[[gnu::always_inline]] inline Quarters expOfReduced(Reduced<Avx2Doubles> a, Reduced<Avx2Doubles> b) {
  return scaleBySteps(a.shifted, b.shifted, expPolynomial<Avx2Doubles>(a.r), expPolynomial<Avx2Doubles>(b.r));
}

// The eight float lanes whose doubles y0 (lanes 0-3) and y1 (lanes 4-7) lie within the vector
// forms' error bound of a midpoint between two floats, as a mask of all-ones words. The low words
// of the doubles, their 29 bits below a float's last moved to the top, are a midpoint's when they
// are 1 followed by zeros; they come out of the shuffle in the lane order 0 1 4 5 2 3 6 7.
[[gnu::always_inline]] inline __m256i nearMidpoint(__m256d y0, __m256d y1) {
  const __m256i low = _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castpd_ps(y0), _mm256_castpd_ps(y1), 0x88));
  // Within 8 * tolerance of 2^31 (the midpoint) when, shifted up by that much and taken as signed,
  // they lie within 16 * tolerance of the smallest integer: one signed comparison.
  const __m256i distance = _mm256_add_epi32(_mm256_slli_epi32(low, 3), words(8u * kVectorExpTolerance));
  return _mm256_cmpgt_epi32(words(0x80000001u + 16u * kVectorExpTolerance), distance);
}

// The lane bits of nearMidpoint's mask, in lane order.
uint32_t midpointLanes(__m256i near) {
  const auto m = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(near)));
  return (m & 0x3u) | ((m >> 2 & 0x3u) << 4) | ((m >> 4 & 0x3u) << 2) | (m & 0xc0u);
}

// The eight lanes of x whose |x| is at least `limitBits` (as bits), NaN included, as a mask.
[[gnu::always_inline]] inline __m256i beyond(__m256 x, uint32_t limitBits) {
  const __m256i magnitude = _mm256_and_si256(_mm256_castps_si256(x), words(0x7fffffffu));
  return _mm256_cmpgt_epi32(magnitude, words(limitBits - 1u));
}

// The doubles of four lanes as floats, the first four and the last four of eight.
[[gnu::always_inline]] inline __m256 narrow(__m256d y0, __m256d y1) { return _mm256_set_m128(_mm256_cvtpd_ps(y1), _mm256_cvtpd_ps(y0)); }

// The lanes of `unsettled` (bits) take `scalar`, one at a time; the others keep r's values.
template <class F>
__m256 settle(__m256 x, __m256 r, uint32_t unsettled, F scalar) {
  alignas(32) float in[8];
  alignas(32) float out[8];
  _mm256_store_ps(in, x);
  _mm256_store_ps(out, r);
  for (int32_t i = 0; i < 8; ++i) {
    if ((unsettled >> i & 1u) != 0u) out[i] = scalar(in[i]);
  }
  return _mm256_load_ps(out);
}

// The approximations of e^x for eight lanes with |x| < 87.
[[gnu::always_inline]] inline Quarters expApproximation8(__m256 x) {
  return expOfReduced(expReduction<Avx2Doubles>(_mm256_cvtps_pd(_mm256_castps256_ps128(x))),
                      expReduction<Avx2Doubles>(_mm256_cvtps_pd(_mm256_extractf128_ps(x, 1))));
}

// r with the lanes of `overflow` +Inf and those of `underflow` +0, and the lanes of `outside`
// that neither holds as lane bits: what is left for the scalar function.
__m256 extremes(__m256 r, __m256 overflow, __m256 underflow, __m256i outside, uint32_t& left) {
  const __m256 settled = _mm256_or_ps(overflow, underflow);
  left = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_andnot_ps(settled, _mm256_castsi256_ps(outside))));
  const __m256 infinity = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int32_t>(VONDREL_EM_INFINITY_BITS)));
  return _mm256_blendv_ps(_mm256_andnot_ps(underflow, r), infinity, overflow);
}

// e^x for the lanes of r (approximations) that the rounding test or the range left unsure: where
// |x| >= 87, +Inf above the overflow point, +0 below -104, and the scalar function between, for
// NaN and for a result near a midpoint. Out of line: the common case needs none of it.
[[gnu::noinline]] __m256 settleExp8(__m256 x, __m256 r, __m256i near, __m256i outside) {
  uint32_t left = 0;
  r = extremes(r, _mm256_cmp_ps(x, _mm256_castsi256_ps(_mm256_set1_epi32(VONDREL_EM_EXP_OVERFLOW_BITS)), _CMP_GE_OQ),
               _mm256_cmp_ps(x, _mm256_set1_ps(VONDREL_EM_EXP_UNDERFLOW), _CMP_LT_OQ), outside, left);
  const uint32_t unsettled = midpointLanes(near) | left;
  if (unsettled == 0u) return r;
  return settle(x, r, unsettled, [](float v) { return vondrel_expf(v); });
}

// Eight lanes of the vector forms: the approximations r as floats, the lanes whose approximation
// lies near a midpoint, and those outside the forms' range (for power: or not a positive normal
// float).
struct Lanes8 {
  __m256 r;
  __m256i near;
  __m256i outside;
};

// e^x for eight lanes by the vector form of exact_lanes.h; the lanes it leaves take settleExp8.
[[gnu::always_inline]] inline Lanes8 exp8(__m256 x) {
  const Quarters y = expApproximation8(x);
  return {narrow(y.lo, y.hi), nearMidpoint(y.lo, y.hi), beyond(x, VONDREL_EM_EXP_FAST_LIMIT_BITS)};
}

// The approximations of t^b for eight lanes and a b that is finite and not 0: 2^y with
// y = b log2 t, t = 2^e' z and z in [sqrt(2)/2, sqrt(2)) (the fraction with the exponent of 1, or
// of 1/2 and e' one higher above the square root of 2). Meaningful where t is a positive normal
// float and |y| < 125.
struct PowApproximation {
  Quarters y;
  Quarters p;
};

[[gnu::always_inline]] inline PowApproximation powApproximation8(__m256 t, float b) {
  const __m256i ix = _mm256_castps_si256(t);
  const __m256i frac = _mm256_and_si256(ix, words(0x7fffffu));
  const __m256i high = _mm256_cmpgt_epi32(frac, words(0x3504f3u));
  const __m256 z = _mm256_castsi256_ps(
      _mm256_or_si256(frac, _mm256_sub_epi32(words(0x3f800000u), _mm256_and_si256(high, words(0x00800000u)))));
  const __m256i exponent = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_srli_epi32(ix, 23), words(127u)), high);
  const __m256d bd = _mm256_set1_pd(static_cast<double>(b));
  const __m256d y0 = _mm256_mul_pd(bd, log2Approximation<Avx2Doubles>(_mm256_cvtepi32_pd(_mm256_castsi256_si128(exponent)),
                                                                     _mm256_cvtps_pd(_mm256_castps256_ps128(z))));
  const __m256d y1 = _mm256_mul_pd(bd, log2Approximation<Avx2Doubles>(_mm256_cvtepi32_pd(_mm256_extracti128_si256(exponent, 1)),
                                                                     _mm256_cvtps_pd(_mm256_extractf128_ps(z, 1))));
  return {{y0, y1}, expOfReduced(exp2Reduction<Avx2Doubles>(y0), exp2Reduction<Avx2Doubles>(y1))};
}

// t^b for the lanes of r (approximations) that the rounding test or the range left unsure: where t
// is a positive normal float and |y| reaches 125, +Inf from 129 up and +0 from -151 down; the
// scalar function for the lanes between, for a t that is not a positive normal float and for a
// result near a midpoint. Out of line: the common case needs none of it.
[[gnu::noinline]] __m256 settlePow8(__m256 t, float b, __m256 r, __m256 y, __m256i near, __m256i abnormal,
                                    __m256i outside) {
  const __m256 normal = _mm256_castsi256_ps(_mm256_xor_si256(abnormal, _mm256_set1_epi32(-1)));
  uint32_t left = 0;
  r = extremes(r, _mm256_and_ps(normal, _mm256_cmp_ps(y, _mm256_set1_ps(129.0f), _CMP_GE_OQ)),
               _mm256_and_ps(normal, _mm256_cmp_ps(y, _mm256_set1_ps(-151.0f), _CMP_LE_OQ)), outside, left);
  const uint32_t unsettled = midpointLanes(near) | left;
  if (unsettled == 0u) return r;
  return settle(t, r, unsettled, [b](float v) { return vondrel_powf(v, b); });
}

// t^b for eight lanes and a b that is finite and not 0 by the vector form of exact_lanes.h; the
// lanes it leaves take settlePow8, given y as floats.
struct PowLanes8 {
  Lanes8 lanes;
  __m256 y;
  __m256i abnormal;
};

[[gnu::always_inline]] inline PowLanes8 pow8(__m256 t, float b) {
  const PowApproximation a = powApproximation8(t, b);
  const __m256 r = narrow(a.p.lo, a.p.hi);
  const __m256i near = nearMidpoint(a.p.lo, a.p.hi);
  // Not a positive normal float: its bits less 2^23 outside [0, 0x7f000000).
  const __m256i shifted = _mm256_sub_epi32(_mm256_castps_si256(t), words(0x00800000u));
  const __m256i abnormal = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), shifted),
                                           _mm256_cmpgt_epi32(shifted, words(0x7effffffu)));
  // |y| >= 125 or NaN, as floats: beyond the approximation's range and the rounding test's.
  const __m256 y = narrow(a.y.lo, a.y.hi);
  return {{r, near, _mm256_or_si256(abnormal, beyond(y, 0x42fa0000u))}, y, abnormal};
}

// Whether any lane of two groups of eight needs more than its approximation: one test for the
// sixteen lanes of a value.
[[gnu::always_inline]] inline bool allSettled(const Lanes8& a, const Lanes8& b) {
  const __m256i unsure = _mm256_or_si256(_mm256_or_si256(a.near, a.outside), _mm256_or_si256(b.near, b.outside));
  return _mm256_testz_si256(unsure, unsure) != 0;
}

struct Avx2Lanes {
  struct V {
    __m256 h[2];
  };
  struct M {
    __m256 h[2];
  };

  template <class F>
  static V map(V a, V b, F f) {
    return {{f(a.h[0], b.h[0]), f(a.h[1], b.h[1])}};
  }
  template <int Predicate>
  static M test(V a, V b) {
    return {{_mm256_cmp_ps(a.h[0], b.h[0], Predicate), _mm256_cmp_ps(a.h[1], b.h[1], Predicate)}};
  }

  static V load(const float* p) { return {{_mm256_loadu_ps(p), _mm256_loadu_ps(p + 8)}}; }
  static V set(const float* p) {
    return {{_mm256_set_ps(p[7], p[6], p[5], p[4], p[3], p[2], p[1], p[0]),
             _mm256_set_ps(p[15], p[14], p[13], p[12], p[11], p[10], p[9], p[8])}};
  }
  // Values just stored one float at a time, read one at a time: a wide load of them would wait
  // for the stores to complete instead of taking their values as they go.
  static V loadWritten(const float* p) { return set(p); }
  static void store(float* p, V a) {
    _mm256_storeu_ps(p, a.h[0]);
    _mm256_storeu_ps(p + 8, a.h[1]);
  }
  static V all(float c) { return {{_mm256_set1_ps(c), _mm256_set1_ps(c)}}; }
  static V add(V a, V b) { return map(a, b, [](__m256 x, __m256 y) { return _mm256_add_ps(x, y); }); }
  static V sub(V a, V b) { return map(a, b, [](__m256 x, __m256 y) { return _mm256_sub_ps(x, y); }); }
  static V mul(V a, V b) { return map(a, b, [](__m256 x, __m256 y) { return _mm256_mul_ps(x, y); }); }
  static V div(V a, V b) { return map(a, b, [](__m256 x, __m256 y) { return _mm256_div_ps(x, y); }); }
  // Negation and absolute value flip or clear the sign bit, as the scalar operations do.
  static V neg(V a) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    return map(a, a, [sign](__m256 x, __m256) { return _mm256_xor_ps(x, sign); });
  }
  static V abs(V a) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    return map(a, a, [sign](__m256 x, __m256) { return _mm256_andnot_ps(sign, x); });
  }
  // exp and power eight lanes at a time (exp8, pow8); power with a b that is 0, infinite or NaN
  // takes the scalar function in every lane.
  static V exp(V a) {
    const Lanes8 e0 = exp8(a.h[0]);
    const Lanes8 e1 = exp8(a.h[1]);
    if (allSettled(e0, e1)) [[likely]] return {{e0.r, e1.r}};
    return {{settleExp8(a.h[0], e0.r, e0.near, e0.outside), settleExp8(a.h[1], e1.r, e1.near, e1.outside)}};
  }
  static V pow(V a, float b) {
    if ((vondrel_em_float_bits(b) & 0x7fffffffu) - 1u >= 0x7f7fffffu) {
      const auto scalar = [b](float t) { return vondrel_powf(t, b); };
      return {{settle(a.h[0], a.h[0], 0xffu, scalar), settle(a.h[1], a.h[1], 0xffu, scalar)}};
    }
    const PowLanes8 p0 = pow8(a.h[0], b);
    const PowLanes8 p1 = pow8(a.h[1], b);
    if (allSettled(p0.lanes, p1.lanes)) [[likely]] return {{p0.lanes.r, p1.lanes.r}};
    return {{settlePow8(a.h[0], b, p0.lanes.r, p0.y, p0.lanes.near, p0.abnormal, p0.lanes.outside),
             settlePow8(a.h[1], b, p1.lanes.r, p1.y, p1.lanes.near, p1.abnormal, p1.lanes.outside)}};
  }
  // vminps and vmaxps return their second operand unless the first is strictly smaller
  // (larger): t < y ? t : y and t > y ? t : y, y when either is NaN.
  static V min(V t, V y) { return map(t, y, [](__m256 a, __m256 b) { return _mm256_min_ps(a, b); }); }
  static V max(V t, V y) { return map(t, y, [](__m256 a, __m256 b) { return _mm256_max_ps(a, b); }); }

  static M lt(V a, V b) { return test<_CMP_LT_OQ>(a, b); }
  static M le(V a, V b) { return test<_CMP_LE_OQ>(a, b); }
  static M gt(V a, V b) { return test<_CMP_GT_OQ>(a, b); }
  static M ge(V a, V b) { return test<_CMP_GE_OQ>(a, b); }
  static M eq(V a, V b) { return test<_CMP_EQ_OQ>(a, b); }
  static M ne(V a, V b) { return test<_CMP_NEQ_UQ>(a, b); }
  static M notGe(V a, V b) { return test<_CMP_NGE_UQ>(a, b); }
  static M notLe(V a, V b) { return test<_CMP_NLE_UQ>(a, b); }
  static M isnan(V a) { return test<_CMP_UNORD_Q>(a, a); }
  // Lanes holding -0: equal to 0 with the sign bit set.
  static M negativeZero(V a) {
    const M zero = eq(a, all(0.0f));
    return {{_mm256_and_ps(zero.h[0], a.h[0]), _mm256_and_ps(zero.h[1], a.h[1])}};
  }

  static M allTrue() {
    const __m256 ones = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    return {{ones, ones}};
  }
  static M allFalse() { return {{_mm256_setzero_ps(), _mm256_setzero_ps()}}; }
  static M both(M a, M b) { return {{_mm256_and_ps(a.h[0], b.h[0]), _mm256_and_ps(a.h[1], b.h[1])}}; }
  static M either(M a, M b) { return {{_mm256_or_ps(a.h[0], b.h[0]), _mm256_or_ps(a.h[1], b.h[1])}}; }
  static M not_(M a) {
    const M t = allTrue();
    return {{_mm256_xor_ps(a.h[0], t.h[0]), _mm256_xor_ps(a.h[1], t.h[1])}};
  }
  // m ? a : b, lane by lane (a mask lane is all ones or all zeros; negativeZero's only has its
  // sign bit, which is what the blend reads).
  static V select(M m, V a, V b) {
    return {{_mm256_blendv_ps(b.h[0], a.h[0], m.h[0]), _mm256_blendv_ps(b.h[1], a.h[1], m.h[1])}};
  }
  static uint32_t lanes(M m) {
    return static_cast<uint32_t>(_mm256_movemask_ps(m.h[0])) | (static_cast<uint32_t>(_mm256_movemask_ps(m.h[1])) << 8);
  }
};

}  // namespace
}  // namespace VONDREL_ISA
}  // namespace vondrel
