// What the fast path's AVX2 kernel would cost without correct rounding: the kernel's one body
// instantiated with the AVX2 lanes type whose exp and power are the vector approximations as they
// are, rounded to float without the rounding test and without the scalar functions for the lanes
// it does not settle (outside the approximations' range a lane's value is meaningless). Its
// results are deterministic but not the reference path's bits. Compiled for AVX2 without fused
// multiply-add, in a namespace of its own (VONDREL_ISA=avx2ceiling).
#include "bench/ceiling.h"

#include "engine/fast_path/kernel.h"
#include "engine/fast_path/lanes_avx2.h"

namespace vondrel {
namespace VONDREL_ISA {
namespace {

__m256 unroundedExp8(__m256 x) {
  const Quarters y = expApproximation8(x);
  return narrow(y.lo, y.hi);
}

__m256 unroundedPow8(__m256 t, float b) {
  const PowApproximation a = powApproximation8(t, b);
  return narrow(a.p.lo, a.p.hi);
}

struct UnroundedLanes : Avx2Lanes {
  static V exp(V a) { return {{unroundedExp8(a.h[0]), unroundedExp8(a.h[1])}}; }
  static V pow(V a, float b) { return {{unroundedPow8(a.h[0], b), unroundedPow8(a.h[1], b)}}; }
};

}  // namespace
}  // namespace VONDREL_ISA

namespace bench {

void runUnroundedGroups(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  VONDREL_ISA::runGroups<VONDREL_ISA::UnroundedLanes>(plan, crisp, reference);
}

}  // namespace bench
}  // namespace vondrel
