// The resolution of the system's method names to the built-in methods they denote.
#include "model/methods.h"

namespace vondrel {

// Turns a system's method names into enumeration values, so that later code can branch on a value
// instead of comparing text. Each resolver returns at the first exact match and otherwise falls
// through to host or custom, so an empty name or "Min" is not an error here. resolveMethods
// gathers the five results for one system.
AndMethod resolveAndMethod(const CharArray* name) {
  if (textEquals(name, "min")) return AndMethod::min;
  if (textEquals(name, "prod")) return AndMethod::prod;
  return AndMethod::host;
}

OrMethod resolveOrMethod(const CharArray* name) {
  if (textEquals(name, "max")) return OrMethod::max;
  if (textEquals(name, "probor")) return OrMethod::probor;
  if (textEquals(name, "sum")) return OrMethod::sum;
  return OrMethod::host;
}

ImplicationMethod resolveImplicationMethod(const CharArray* name) {
  if (textEquals(name, "min")) return ImplicationMethod::min;
  if (textEquals(name, "prod")) return ImplicationMethod::prod;
  return ImplicationMethod::host;
}

// Accepts the same names as resolveOrMethod but yields a distinct type, so the two choices cannot
// be interchanged.
AggregationMethod resolveAggregationMethod(const CharArray* name) {
  if (textEquals(name, "max")) return AggregationMethod::max;
  if (textEquals(name, "probor")) return AggregationMethod::probor;
  if (textEquals(name, "sum")) return AggregationMethod::sum;
  return AggregationMethod::host;
}

// The custom result does not carry the name, so a caller must keep defuzzMethod to reach the host
// function.
DefuzzVariant selectDefuzzVariant(const CharArray* defuzzMethod) {
  if (textEquals(defuzzMethod, "centroid")) return DefuzzVariant::centroid;
  if (textEquals(defuzzMethod, "bisector")) return DefuzzVariant::bisector;
  if (textEquals(defuzzMethod, "mom")) return DefuzzVariant::mom;
  if (textEquals(defuzzMethod, "som")) return DefuzzVariant::som;
  if (textEquals(defuzzMethod, "lom")) return DefuzzVariant::lom;
  if (textEquals(defuzzMethod, "wtaver")) return DefuzzVariant::wtaver;
  if (textEquals(defuzzMethod, "wtsum")) return DefuzzVariant::wtsum;
  return DefuzzVariant::custom;
}

// The initialiser is positional and must follow the field order of MethodChoice.
MethodChoice resolveMethods(const FuzzySystem* fis) {
  return {resolveAndMethod(fis->andMethod), resolveOrMethod(fis->orMethod), resolveImplicationMethod(fis->impMethod),
          resolveAggregationMethod(fis->aggMethod), selectDefuzzVariant(fis->defuzzMethod)};
}

}  // namespace vondrel
