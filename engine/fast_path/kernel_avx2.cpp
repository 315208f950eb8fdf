// The fast path's kernel on AVX2 registers: the kernel's one body instantiated with an AVX2
// lanes type, in the namespace avx2. This file alone is compiled for AVX2 (without fused
// multiply-add) and with VONDREL_ISA=avx2, so every body it instantiates, and every inline
// function those call, is its own copy. Each value of a group is two 8-lane registers, each
// operation the same IEEE single-precision operation as the reference path's, lane by lane.
#include "engine/fast_path/kernel.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace vondrel {

#if defined(__AVX2__)

namespace VONDREL_ISA {
namespace {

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
  // exp and power lane by lane: the correctly rounded scalar functions. The results are gathered
  // with loadWritten, which reads values just stored one at a time.
  static V exp(V a) {
    alignas(32) float t[16];
    store(t, a);
    for (float& v : t) v = vondrel_expf(v);
    return loadWritten(t);
  }
  static V pow(V a, float b) {
    alignas(32) float t[16];
    store(t, a);
    for (float& v : t) v = vondrel_powf(v, b);
    return loadWritten(t);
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

void runFastGroupsAvx2(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  runGroups<Avx2Lanes>(plan, crisp, reference);
}

void fastMembershipValuesAvx2(const FastMembership& f, const float* x, int32_t n, float* y) {
  membershipValues<Avx2Lanes>(f, x, n, y);
}

#else

// A build for a processor family without AVX2: never chosen, as the processor test fails.
void runFastGroupsAvx2(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  runFastGroupsPortable(plan, crisp, reference);
}

void fastMembershipValuesAvx2(const FastMembership& f, const float* x, int32_t n, float* y) {
  fastMembershipValuesPortable(f, x, n, y);
}

#endif

}  // namespace vondrel
