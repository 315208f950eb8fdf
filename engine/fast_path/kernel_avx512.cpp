// The fast path's kernel with the AVX-512 form of exp: the AVX2 kernel's body and lanes type
// (lanes_avx2.h), whose exp takes its sixteen lanes through exp_avx512.h in two registers of eight
// doubles, in the namespace avx512. This file alone of the module is compiled for AVX-512F
// (without fused multiply-add) and with VONDREL_ISA=avx512, so every body it instantiates, and
// every inline function those call, is its own copy; the fast path picks it where the processor
// and the operating system support AVX-512 (dispatch.cpp).

// GCC 12's AVX-512 header initialises its undefined vectors from themselves, which its own
// uninitialised-value warnings report wherever an intrinsic using one is inlined.
#if defined(__GNUC__) && !defined(__clang__) && defined(__AVX512F__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "engine/fast_path/kernel.h"

#if defined(__AVX512F__)
#include "engine/fast_path/lanes_avx2.h"
#include "engine/fast_path/exp_avx512.h"
#endif

namespace vondrel {

#if defined(__AVX512F__)

namespace VONDREL_ISA {
namespace {

// The AVX2 lanes with exp sixteen lanes at a time on AVX-512 registers.
struct Avx512ExpLanes : Avx2Lanes {
  static V exp(V a) {
    exp16(a.h[0], a.h[1]);
    return a;
  }
};

}  // namespace
}  // namespace VONDREL_ISA

void runFastGroupsAvx512(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  runGroups<Avx512ExpLanes>(plan, crisp, reference);
}

void fastMembershipValuesAvx512(const FastMembership& f, const float* x, int32_t n, float* y) {
  membershipValues<Avx512ExpLanes>(f, x, n, y);
}

void fastExpValuesAvx512(const float* x, int32_t n, float* y) {
  lanewiseValues<Avx512ExpLanes>(x, n, y, [](Avx512ExpLanes::V v) { return Avx512ExpLanes::exp(v); });
}

#else

// A build without AVX-512F (another processor family, or a compiler that has AVX-512F only with
// fused multiply-add): the AVX2 kernel.
void runFastGroupsAvx512(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  runFastGroupsAvx2(plan, crisp, reference);
}

void fastMembershipValuesAvx512(const FastMembership& f, const float* x, int32_t n, float* y) {
  fastMembershipValuesAvx2(f, x, n, y);
}

void fastExpValuesAvx512(const float* x, int32_t n, float* y) { fastExpValuesAvx2(x, n, y); }

#endif

}  // namespace vondrel
