// The fast path's kernel on sixteen floats as generic vectors, for processors without AVX2 (and to
// check the AVX2 kernel against): the kernel's one body instantiated with a portable lanes type,
// compiled with the module's ordinary flags.
#include <cstring>

#include "engine/fast_path/kernel.h"

namespace vondrel {
namespace VONDREL_ISA {
namespace {

// Sixteen lanes as four of the compiler's generic four-float vectors (GCC and Clang), which it
// lowers to the vector instructions the ordinary flags allow (SSE2 registers on x86-64): each
// operation is the IEEE single-precision operation lane by lane, as on plain arrays, but the
// code does not depend on the vectoriser finding the lanes in sixteen scalar operations, which
// it does or does not do depending on what surrounds a loop. Selections are bitwise on the
// lanes' bits, so they copy values (NaN payloads and signed zeros included) unchanged.
struct PortableLanes {
  using Floats = float __attribute__((vector_size(4 * sizeof(float))));
  using Bits = int32_t __attribute__((vector_size(4 * sizeof(int32_t))));
  static constexpr int32_t kParts = kFastPathLanes / 4;
  struct V {
    Floats q[kParts];
  };
  struct M {
    Bits q[kParts];  // -1 or 0 per lane
  };

  template <class F>
  static V map(const V& a, const V& b, F f) {
    V r;
    for (int32_t j = 0; j < kParts; ++j) r.q[j] = f(a.q[j], b.q[j]);
    return r;
  }
  template <class F>
  static M test(const V& a, const V& b, F f) {
    M r;
    for (int32_t j = 0; j < kParts; ++j) r.q[j] = f(a.q[j], b.q[j]);
    return r;
  }
  template <class F>
  static M combine(const M& a, const M& b, F f) {
    M r;
    for (int32_t j = 0; j < kParts; ++j) r.q[j] = f(a.q[j], b.q[j]);
    return r;
  }
  static Bits bitsOf(Floats x) { return reinterpret_cast<Bits>(x); }
  static Floats floatsOf(Bits x) { return reinterpret_cast<Floats>(x); }
  template <class F>
  static V lanewise(const V& a, F f) {
    alignas(16) float t[kFastPathLanes];
    store(t, a);
    for (float& x : t) x = f(x);
    return load(t);
  }

  static V load(const float* p) {
    V r;
    std::memcpy(r.q, p, sizeof r.q);
    return r;
  }
  static V loadWritten(const float* p) { return load(p); }
  static void store(float* p, const V& a) { std::memcpy(p, a.q, sizeof a.q); }
  static V all(float c) {
    V r;
    for (Floats& x : r.q) x = Floats{c, c, c, c};
    return r;
  }
  static V add(const V& a, const V& b) { return map(a, b, [](Floats x, Floats y) { return x + y; }); }
  static V sub(const V& a, const V& b) { return map(a, b, [](Floats x, Floats y) { return x - y; }); }
  static V mul(const V& a, const V& b) { return map(a, b, [](Floats x, Floats y) { return x * y; }); }
  static V div(const V& a, const V& b) { return map(a, b, [](Floats x, Floats y) { return x / y; }); }
  static V neg(const V& a) { return map(a, a, [](Floats x, Floats) { return -x; }); }
  static V abs(const V& a) {
    return map(a, a, [](Floats x, Floats) { return floatsOf(bitsOf(x) & 0x7fffffff); });
  }
  static V exp(const V& a) { return lanewise(a, [](float x) { return vondrel_expf(x); }); }
  static V pow(const V& a, float b) { return lanewise(a, [b](float x) { return vondrel_powf(x, b); }); }
  // t < y ? t : y, and t > y ? t : y: with a NaN operand, y.
  static V min(const V& t, const V& y) { return select(lt(t, y), t, y); }
  static V max(const V& t, const V& y) { return select(gt(t, y), t, y); }

  static M lt(const V& a, const V& b) { return test(a, b, [](Floats x, Floats y) { return x < y; }); }
  static M le(const V& a, const V& b) { return test(a, b, [](Floats x, Floats y) { return x <= y; }); }
  static M gt(const V& a, const V& b) { return test(a, b, [](Floats x, Floats y) { return x > y; }); }
  static M ge(const V& a, const V& b) { return test(a, b, [](Floats x, Floats y) { return x >= y; }); }
  static M eq(const V& a, const V& b) { return test(a, b, [](Floats x, Floats y) { return x == y; }); }
  static M ne(const V& a, const V& b) { return test(a, b, [](Floats x, Floats y) { return x != y; }); }
  static M notGe(const V& a, const V& b) { return test(a, b, [](Floats x, Floats y) { return ~(x >= y); }); }
  static M notLe(const V& a, const V& b) { return test(a, b, [](Floats x, Floats y) { return ~(x <= y); }); }
  static M isnan(const V& a) { return test(a, a, [](Floats x, Floats) { return x != x; }); }
  // Lanes holding -0: the sign bit alone.
  static M negativeZero(const V& a) {
    return test(a, a, [](Floats x, Floats) { return bitsOf(x) == static_cast<int32_t>(0x80000000u); });
  }

  static M allTrue() {
    M r;
    for (Bits& x : r.q) x = Bits{-1, -1, -1, -1};
    return r;
  }
  static M allFalse() { return M{}; }
  static M both(const M& a, const M& b) { return combine(a, b, [](Bits x, Bits y) { return x & y; }); }
  static M either(const M& a, const M& b) { return combine(a, b, [](Bits x, Bits y) { return x | y; }); }
  static M not_(const M& a) { return combine(a, a, [](Bits x, Bits) { return ~x; }); }
  // m ? a : b, lane by lane, on the bits.
  static V select(const M& m, const V& a, const V& b) {
    V r;
    for (int32_t j = 0; j < kParts; ++j) {
      r.q[j] = floatsOf((bitsOf(a.q[j]) & m.q[j]) | (bitsOf(b.q[j]) & ~m.q[j]));
    }
    return r;
  }
  static uint32_t lanes(const M& m) {
    uint32_t result = 0;
    for (int32_t i = 0; i < kFastPathLanes; ++i) {
      result |= static_cast<uint32_t>(m.q[i / 4][i % 4] & 1) << i;
    }
    return result;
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
