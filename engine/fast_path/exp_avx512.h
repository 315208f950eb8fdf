// The vector form of the correctly rounded exp on AVX-512F registers: sixteen floats as two
// registers of eight doubles, with the approximation of exact_lanes.h, the scale 2^(k/8) picked by
// one permutation per register from a table held in a register, and mask registers for the
// rounding and range tests. A lane the test does not settle, or whose argument lies outside the
// form's range, takes the scalar function, so every lane has its bits. Included, inside an
// unnamed namespace of its instruction set's, only by the file compiled for AVX-512F without
// fused multiply-add (kernel_avx512.cpp), after lanes_avx2.h.
#pragma once

#include <immintrin.h>

#include <bit>
#include <cstdint>

#include "engine/fast_path/exact_lanes.h"
#include "model/lanes.h"
#include "numerics/exact_math.h"

#if !defined(__AVX512F__) || defined(__FMA__)
#error "engine/fast_path/exp_avx512.h is for files compiled with AVX-512F and without fused multiply-add"
#endif

namespace vondrel {
namespace VONDREL_ISA {
namespace {

// Eight doubles in a register, for the approximation of exact_lanes.h.
struct Avx512Doubles {
  using V = __m512d;
  static V all(double c) { return _mm512_set1_pd(c); }
  static V add(V a, V b) { return _mm512_add_pd(a, b); }
  static V sub(V a, V b) { return _mm512_sub_pd(a, b); }
  static V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  static V div(V a, V b) { return _mm512_div_pd(a, b); }
};

// The table 2^(j/8), j = 0 ... 7, as the bits of its doubles less j * 2^49: adding k * 2^49
// (modulo 2^64) to entry j = k mod 8 adds (k - j)/8 to its exponent.
struct WideEighthSteps {
  alignas(64) uint64_t bits[8];
  WideEighthSteps() {
    for (uint64_t j = 0; j < 8; ++j) bits[j] = vondrel_em_double_bits(vondrel_em_exp2_eighth[j]) - (j << 49);
  }
};

const WideEighthSteps kWideEighthSteps;

// e^x as doubles for eight lanes with |x| < 87, and the lanes whose double lies within the error
// bound of a midpoint between two floats.
struct WideApproximation {
  __m512d y;
  __mmask8 near;
};

[[gnu::always_inline]] inline WideApproximation wideExpApproximation(__m256 x, __m512i steps) {
  const Reduced<Avx512Doubles> a = expReduction<Avx512Doubles>(_mm512_cvtps_pd(x));
  const __m512i shifted = _mm512_castpd_si512(a.shifted);
  // vpermpd reads the low three bits of each index, j = k mod 8; shifted by 49, the low bits that
  // hold k (|k| < 2^11) give k * 2^49 modulo 2^64.
  const __m512i scale = _mm512_add_epi64(_mm512_permutexvar_epi64(shifted, steps), _mm512_slli_epi64(shifted, 49));
  const __m512d y = _mm512_mul_pd(_mm512_castsi512_pd(scale), expPolynomial<Avx512Doubles>(a.r));
  // The 29 bits below a float's last place, moved to the top, are a midpoint's when they are 1
  // followed by zeros: within 8 * tolerance of it when, shifted up by that much and taken as
  // signed, they lie within 16 * tolerance of the smallest integer (the test of the AVX2 form,
  // on the upper words of 64-bit lanes whose lower words are 0).
  const __m512i low = _mm512_add_epi64(_mm512_slli_epi64(_mm512_castpd_si512(y), 35),
                                       _mm512_set1_epi64(static_cast<int64_t>(uint64_t{8u * kVectorExpTolerance} << 32)));
  const __m512i bound = _mm512_set1_epi64(static_cast<int64_t>(uint64_t{0x80000001u + 16u * kVectorExpTolerance} << 32));
  return {y, _mm512_cmplt_epi64_mask(low, bound)};
}

// The lanes of `unsettled` take the scalar function, one at a time; the others keep r's values.
[[gnu::noinline]] __m512 settleExp16(__m512 x, __m512 r, uint32_t unsettled) {
  alignas(64) float in[16];
  alignas(64) float out[16];
  _mm512_store_ps(in, x);
  _mm512_store_ps(out, r);
  for (; unsettled != 0u; unsettled &= unsettled - 1u) {
    const int i = std::countr_zero(unsettled);
    out[i] = vondrel_expf(in[i]);
  }
  return _mm512_load_ps(out);
}

// e^x for sixteen lanes: the approximation where |x| < 87 and the test settles it; where
// |x| >= 87, +Inf above the overflow point and +0 below -104; the scalar function for NaN, for the
// arguments between and for a result near a midpoint.
[[gnu::always_inline]] inline __m512 exp16(__m512 x) {
  const __m512i steps = _mm512_load_si512(kWideEighthSteps.bits);
  const WideApproximation lo = wideExpApproximation(_mm512_castps512_ps256(x), steps);
  const WideApproximation hi =
      wideExpApproximation(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(x), 1)), steps);
  __m512 r = _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(lo.y))),
                                                 _mm256_castps_pd(_mm512_cvtpd_ps(hi.y)), 1));
  const __m512i magnitude = _mm512_and_si512(_mm512_castps_si512(x), _mm512_set1_epi32(0x7fffffff));
  const __mmask16 outside = _mm512_cmpgt_epi32_mask(magnitude, _mm512_set1_epi32(VONDREL_EM_EXP_FAST_LIMIT_BITS - 1));
  const __mmask16 near = static_cast<__mmask16>(lo.near | (static_cast<uint32_t>(hi.near) << 8));
  if (_kortestz_mask16_u8(outside, near) != 0) [[likely]] return r;
  const __mmask16 overflow =
      _mm512_cmp_ps_mask(x, _mm512_castsi512_ps(_mm512_set1_epi32(VONDREL_EM_EXP_OVERFLOW_BITS)), _CMP_GE_OQ);
  const __mmask16 underflow = _mm512_cmp_ps_mask(x, _mm512_set1_ps(VONDREL_EM_EXP_UNDERFLOW), _CMP_LT_OQ);
  r = _mm512_mask_blend_ps(overflow, r, _mm512_castsi512_ps(_mm512_set1_epi32(VONDREL_EM_INFINITY_BITS)));
  r = _mm512_mask_blend_ps(underflow, r, _mm512_setzero_ps());
  const uint32_t unsettled = (static_cast<uint32_t>(outside) & ~static_cast<uint32_t>(overflow | underflow)) | near;
  return unsettled == 0u ? r : settleExp16(x, r, unsettled);
}

// exp16 on the sixteen lanes of two 8-float registers (lanes 0-7, 8-15).
[[gnu::always_inline]] inline void exp16(__m256& lo, __m256& hi) {
  const __m512d x = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1);
  const __m512d y = _mm512_castps_pd(exp16(_mm512_castpd_ps(x)));
  lo = _mm256_castpd_ps(_mm512_castpd512_pd256(y));
  hi = _mm256_castpd_ps(_mm512_extractf64x4_pd(y, 1));
}

}  // namespace
}  // namespace VONDREL_ISA
}  // namespace vondrel
