// The fast path's kernel on AVX2 registers: the kernel's one body instantiated with the AVX2
// lanes type (lanes_avx2.h), in the namespace avx2. This file alone of the module is compiled for
// AVX2 (without fused multiply-add) and with VONDREL_ISA=avx2, so every body it instantiates, and
// every inline function those call, is its own copy.
#include "engine/fast_path/kernel.h"

#if defined(__AVX2__)
#include "engine/fast_path/lanes_avx2.h"
#endif

namespace vondrel {

#if defined(__AVX2__)

void runFastGroupsAvx2(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  runGroups<Avx2Lanes>(plan, crisp, reference);
}

void fastMembershipValuesAvx2(const FastMembership& f, const float* x, int32_t n, float* y) {
  membershipValues<Avx2Lanes>(f, x, n, y);
}

void fastExpValuesAvx2(const float* x, int32_t n, float* y) {
  lanewiseValues<Avx2Lanes>(x, n, y, [](Avx2Lanes::V v) { return Avx2Lanes::exp(v); });
}

void fastPowValuesAvx2(const float* t, int32_t n, float b, float* y) {
  lanewiseValues<Avx2Lanes>(t, n, y, [b](Avx2Lanes::V v) { return Avx2Lanes::pow(v, b); });
}

#else

// A build for a processor family without AVX2: never chosen, as the processor test fails.
void runFastGroupsAvx2(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  runFastGroupsPortable(plan, crisp, reference);
}

void fastMembershipValuesAvx2(const FastMembership& f, const float* x, int32_t n, float* y) {
  fastMembershipValuesPortable(f, x, n, y);
}

void fastExpValuesAvx2(const float* x, int32_t n, float* y) { fastExpValuesPortable(x, n, y); }

void fastPowValuesAvx2(const float* t, int32_t n, float b, float* y) { fastPowValuesPortable(t, n, b, y); }

#endif

}  // namespace vondrel
