// The system's method names resolved to the built-in methods they denote, once per call of the
// core entry and in this one place, for the reference stages and the fast path alike.
#pragma once

#include <cstdint>

#include "model/fis_record.h"

namespace vondrel {

// Each enumeration lists the built-in names in the order they are tried; `host` (`custom`) is
// any other name, evaluated by the host function of that name.
enum class AndMethod : int32_t { min, prod, host };
enum class OrMethod : int32_t { max, probor, sum, host };
enum class ImplicationMethod : int32_t { min, prod, host };
enum class AggregationMethod : int32_t { max, probor, sum, host };
// The evaluation variant of the defuzzification method.
enum class DefuzzVariant : int32_t { centroid, bisector, mom, som, lom, wtaver, wtsum, custom };

// The built-in combinations a rule's degrees are folded with (and-methods, then or-methods).
enum class Combination : int32_t { min, prod, max, probor, sum };

// The methods of one system.
struct MethodChoice {
  AndMethod andMethod;
  OrMethod orMethod;
  ImplicationMethod implication;
  AggregationMethod aggregation;
  DefuzzVariant defuzz;
};

// Names compare by length, then byte by byte: case-sensitive, no trimming.
AndMethod resolveAndMethod(const CharArray* name);          // "min", "prod"
OrMethod resolveOrMethod(const CharArray* name);            // "max", "probor", "sum"
ImplicationMethod resolveImplicationMethod(const CharArray* name);  // "min", "prod"
AggregationMethod resolveAggregationMethod(const CharArray* name);  // "max", "probor", "sum"
// "centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum", in that order.
DefuzzVariant selectDefuzzVariant(const CharArray* defuzzMethod);
// All five of the system's methods.
MethodChoice resolveMethods(const FuzzySystem* fis);

// The combination of a built-in and-method or or-method (not `host`).
inline constexpr Combination combinationOf(AndMethod method) {
  return method == AndMethod::prod ? Combination::prod : Combination::min;
}
inline constexpr Combination combinationOf(OrMethod method) {
  return method == OrMethod::probor ? Combination::probor : method == OrMethod::sum ? Combination::sum : Combination::max;
}

}  // namespace vondrel
