// The fast path's kernel on plain arrays of sixteen floats, for processors without AVX2 (and to
// check the AVX2 kernel against): the kernel's one body instantiated with a portable lanes type,
// compiled with the module's ordinary flags.
#include <math.h>

#include <cstring>

#include "engine/fast_path/kernel.h"

namespace vondrel {
namespace VONDREL_ISA {
namespace {

// Sixteen lanes on plain arrays: the lanes type of model/lanes.h, one float at a time.
struct PortableLanes {
  // Lane i sits at v[i]. load and store copy the whole array with memcpy, so it must stay exactly
  // kFastPathLanes packed floats.
  struct V {
    float v[kFastPathLanes];
  };
  // The mask operations depend on each lane being exactly 1 or 0: not_ flips with ^ 1, and lanes
  // shifts the value into place, so a 2 would set the next lane's bit.
  struct M {
    int32_t m[kFastPathLanes];  // 1 or 0
  };

  // One-operand operations pass the same value twice and ignore the second argument, so a single
  // loop serves both forms.
  template <class F>
  static V map(const V& a, const V& b, F f) {
    V r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.v[i] = f(a.v[i], b.v[i]);
    return r;
  }
  // The result of f is normalised to 1 or 0 here, because builtins such as __builtin_isnan promise
  // only some nonzero int for true.
  template <class F>
  static M test(const V& a, const V& b, F f) {
    M r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.m[i] = f(a.v[i], b.v[i]) ? 1 : 0;
    return r;
  }

  // memcpy asks for no vector alignment, but all kFastPathLanes floats at p must be readable.
  static V load(const float* p) {
    V r;
    std::memcpy(r.v, p, sizeof r.v);
    return r;
  }
  // A plain load does here; the separate name exists because the AVX2 type reads freshly stored
  // floats in another way.
  static V loadWritten(const float* p) { return load(p); }
  static void store(float* p, const V& a) { std::memcpy(p, a.v, sizeof a.v); }
  static V all(float c) {
    V r;
    for (float& x : r.v) x = c;
    return r;
  }
  static V add(const V& a, const V& b) { return map(a, b, [](float x, float y) { return x + y; }); }
  static V sub(const V& a, const V& b) { return map(a, b, [](float x, float y) { return x - y; }); }
  static V mul(const V& a, const V& b) { return map(a, b, [](float x, float y) { return x * y; }); }
  static V div(const V& a, const V& b) { return map(a, b, [](float x, float y) { return x / y; }); }
  // -x also turns 0 into -0, which 0 - x would not.
  static V neg(const V& a) { return map(a, a, [](float x, float) { return -x; }); }
  static V abs(const V& a) { return map(a, a, [](float x, float) { return __builtin_fabsf(x); }); }
  static V exp(const V& a) { return map(a, a, [](float x, float) { return expf(x); }); }
  static V pow(const V& a, float b) { return map(a, a, [b](float x, float) { return powf(x, b); }); }
  // t < y ? t : y, and t > y ? t : y: with a NaN operand, y.
  static V min(const V& t, const V& y) { return map(t, y, [](float a, float b) { return a < b ? a : b; }); }
  // Equal operands give y as well, which shows with zeros: max(+0, -0) is -0 but max(-0, +0) is
  // +0, so the arguments can't be swapped freely.
  static V max(const V& t, const V& y) { return map(t, y, [](float a, float b) { return a > b ? a : b; }); }

  static M lt(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x < y; }); }
  static M le(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x <= y; }); }
  static M gt(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x > y; }); }
  static M ge(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x >= y; }); }
  static M eq(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x == y; }); }
  static M ne(const V& a, const V& b) { return test(a, b, [](float x, float y) { return x != y; }); }
  // Not the same as lt: with a NaN operand x >= y is false, so notGe is true where lt is false.
  // notLe and gt differ in the same way.
  static M notGe(const V& a, const V& b) { return test(a, b, [](float x, float y) { return !(x >= y); }); }
  static M notLe(const V& a, const V& b) { return test(a, b, [](float x, float y) { return !(x <= y); }); }
  static M isnan(const V& a) { return test(a, a, [](float x, float) { return __builtin_isnan(x); }); }
  // Lanes holding -0.
  static M negativeZero(const V& a) {
    // Both tests are needed: x == 0 alone also takes +0, and the sign bit alone also takes -1.
    return test(a, a, [](float x, float) { return x == 0.0f && __builtin_signbit(x); });
  }

  static M allTrue() {
    M r;
    for (int32_t& x : r.m) x = 1;
    return r;
  }
  static M allFalse() { return M{}; }
  static M both(const M& a, const M& b) {
    M r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.m[i] = a.m[i] & b.m[i];
    return r;
  }
  static M either(const M& a, const M& b) {
    M r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.m[i] = a.m[i] | b.m[i];
    return r;
  }
  static M not_(const M& a) {
    M r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.m[i] = a.m[i] ^ 1;
    return r;
  }
  // m ? a : b, lane by lane.
  static V select(const M& m, const V& a, const V& b) {
    V r;
    for (int32_t i = 0; i < kFastPathLanes; ++i) r.v[i] = m.m[i] != 0 ? a.v[i] : b.v[i];
    return r;
  }
  // Lane i goes to bit i, the order the AVX2 type's movemask gives: lanes 0 and 3 set yield 1 + 8
  // = 9.
  static uint32_t lanes(const M& m) {
    uint32_t bits = 0;
    for (int32_t i = 0; i < kFastPathLanes; ++i) bits |= static_cast<uint32_t>(m.m[i]) << i;
    return bits;
  }
};

}  // namespace
}  // namespace VONDREL_ISA

void runFastGroupsPortable(const FastPathPlan& plan, float* crisp, ReferenceRow reference) {
  runGroups<PortableLanes>(plan, crisp, reference);
}

void fastMembershipValuesPortable(const FastMembership& f, const float* x, int32_t n, float* y) {
  membershipValues<PortableLanes>(f, x, n, y);
}

}  // namespace vondrel
