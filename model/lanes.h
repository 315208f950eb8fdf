// The lanes types that every formula body is written over, and the namespace of the instruction
// set a source file is compiled for; the scalar lanes type (one float) is the reference path's.
//
// A formula body is a template over a lanes type L, which offers, on values L::V and masks L::M:
//   all(c), add, sub, mul, div, neg, abs, exp, pow(v, b), min(t, y) = t < y ? t : y,
//   max(t, y) = t > y ? t : y, lt, le, gt, ge, eq, ne, notGe(a, b) = !(a >= b), notLe, isnan,
//   allTrue, allFalse, both, either, not_, select(m, a, b) = m ? a : b, and lanes(m), the bits of the lanes where m holds.
// Each operation is one IEEE single-precision operation per lane; exp and pow are the correctly
// rounded vondrel_expf and vondrel_powf of numerics/exact_math.h, whose results are the same bits
// on every platform, lane by lane (the kernels' vector forms give each lane the scalar function's
// bits). Comparisons are ordered (false for a NaN operand) except ne, notGe and notLe, which hold
// for a NaN operand.
//
// Bodies live in the namespace VONDREL_ISA names: "baseline" unless the source file is compiled
// for a wider instruction set and says so (the AVX2 kernel is compiled with VONDREL_ISA=avx2).
// Every source file includes a body header once, in its own instruction set's namespace, so an
// inline function compiled with AVX2 instructions is never shared with a caller built without
// them. For the same reason the bodies call no inline function of the standard library (exp,
// fabs, isnan) but the lanes type's operations, which are themselves in that namespace. The
// functions of numerics/exact_math.h are static, so every source file has its own copy of them,
// compiled with its own flags.
#pragma once

#include <cstdint>

#include "numerics/exact_math.h"

#ifndef VONDREL_ISA
#define VONDREL_ISA baseline
#endif

namespace vondrel {
namespace VONDREL_ISA {

// One float per lane: the reference path's instantiation of every body. select is `m ? a : b`.
struct ScalarLanes {
  using V = float;
  using M = bool;

  static V all(float c) { return c; }
  static V add(V a, V b) { return a + b; }
  static V sub(V a, V b) { return a - b; }
  static V mul(V a, V b) { return a * b; }
  static V div(V a, V b) { return a / b; }
  static V neg(V a) { return -a; }
  static V abs(V a) { return __builtin_fabsf(a); }
  static V exp(V a) { return vondrel_expf(a); }
  static V pow(V a, float b) { return vondrel_powf(a, b); }
  static V min(V t, V y) { return t < y ? t : y; }
  static V max(V t, V y) { return t > y ? t : y; }

  static M lt(V a, V b) { return a < b; }
  static M le(V a, V b) { return a <= b; }
  static M gt(V a, V b) { return a > b; }
  static M ge(V a, V b) { return a >= b; }
  static M eq(V a, V b) { return a == b; }
  static M ne(V a, V b) { return a != b; }
  static M notGe(V a, V b) { return !(a >= b); }
  static M notLe(V a, V b) { return !(a <= b); }
  static M isnan(V a) { return __builtin_isnan(a); }

  static M allTrue() { return true; }
  static M allFalse() { return false; }
  static M both(M a, M b) { return a && b; }
  static M either(M a, M b) { return a || b; }
  static M not_(M a) { return !a; }
  static V select(M m, V a, V b) { return m ? a : b; }
  static uint32_t lanes(M m) { return m ? 1u : 0u; }
};

}  // namespace VONDREL_ISA

// The reference stages name the bodies of their own instruction set unqualified.
using namespace VONDREL_ISA;

}  // namespace vondrel
