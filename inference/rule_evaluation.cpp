// Rule antecedent evaluation: the and/or combinations of each rule's degrees (built in or
// evaluated by the host), weighted into firing strengths and summed; the built-in combinations
// are the fold of model/combination_steps.h.
#include "model/blocked_summation.h"
#include "model/combination_steps.h"
#include "model/host_values.h"
#include "model/methods.h"
#include "inference/stages.h"
#include "boundary/module_context.h"

namespace vondrel {

namespace {

constexpr CallSite kCustomAndSite = {39, 20, "evaluateAndMethod", "vondrel\\core\\evaluateAndMethod"};
constexpr CallSite kCustomOrSite = {41, 20, "evaluateOrMethod", "vondrel\\core\\evaluateOrMethod"};

int32_t degreeCount(const SingleArray* degrees) { return static_cast<int32_t>(elementCount(degrees)); }

// The built-in combination of the n degrees d[0 ..) (neutral for no degrees).
float combineBuiltIn(Combination combination, const float* d, int32_t n) {
  float y;
  combineDegrees<ScalarLanes, 1, NaNOperands::possible>(combination, n, [d](int32_t, int32_t k) { return d[k]; }, &y);
  return y;
}

// The host function `method` applied to the degrees as a numInputs x 1 single column; its result
// must convert to one real single value, else the host's check under "invoke" ends the call.
float evaluateHostCombination(const CharArray* method, const SingleArray* degrees, const CallSite& site) {
  HostContext ctx = moduleContext();
  HostArray inputs[2];
  inputs[0] = hostCharRow(ctx, method);
  inputs[1] = hostSingleMatrix(ctx, degreeCount(degrees), 1, degrees->data);
  return hostInvokeSingleScalar(ctx, 2, inputs, site);
}

}  // namespace

float evaluateCustomAndMethod(const CharArray* method, const SingleArray* degrees) {
  return evaluateHostCombination(method, degrees, kCustomAndSite);
}

float evaluateCustomOrMethod(const CharArray* method, const SingleArray* degrees) {
  return evaluateHostCombination(method, degrees, kCustomOrSite);
}

namespace {

// The and-combination of the n degrees by the method `method` names (`name` for a host method).
float combineAnd(AndMethod method, const CharArray* name, const SingleArray* degrees, int32_t n) {
  if (method == AndMethod::host) return evaluateCustomAndMethod(name, degrees);
  return combineBuiltIn(combinationOf(method), degrees->data, n);
}

// The or-combination of the n degrees by the method `method` names (`name` for a host method).
float combineOr(OrMethod method, const CharArray* name, const SingleArray* degrees, int32_t n) {
  if (method == OrMethod::host) return evaluateCustomOrMethod(name, degrees);
  return combineBuiltIn(combinationOf(method), degrees->data, n);
}

}  // namespace

// No degrees (a system without inputs) give the neutral value 1, as a rule's unused inputs do.
float evaluateAndMethod(const CharArray* method, const SingleArray* degrees) {
  return combineAnd(resolveAndMethod(method), method, degrees, degreeCount(degrees));
}

// No degrees (a system without inputs) give the neutral value 0, as a rule's unused inputs do.
float evaluateOrMethod(const CharArray* method, const SingleArray* degrees) {
  return combineOr(resolveOrMethod(method), method, degrees, degreeCount(degrees));
}

// A rule whose connection is exactly 1 uses the and-method, any other (NaN included) the
// or-method. No rules: returns 0 and writes nothing. ruleScratch holds numInputs degrees.
float applyOperatorsNH(const SingleArray* fuzzifiedInputs, const CharArray* andMethod, const CharArray* orMethod,
                       const RuleArray* rules, double numInputs, double numRules, SingleArray* ruleFiringStrengths,
                       SingleArray* ruleScratch) {
  return applyOperatorsNH(fuzzifiedInputs, resolveAndMethod(andMethod), andMethod, resolveOrMethod(orMethod), orMethod,
                          rules, numInputs, numRules, ruleFiringStrengths, ruleScratch);
}

float applyOperatorsNH(const SingleArray* fuzzifiedInputs, AndMethod andKind, const CharArray* andMethod,
                       OrMethod orKind, const CharArray* orMethod, const RuleArray* rules, double numInputs,
                       double numRules, SingleArray* ruleFiringStrengths, SingleArray* ruleScratch) {
  const auto nIn = static_cast<int32_t>(numInputs);
  const auto nRules = static_cast<int32_t>(numRules);
  if (nRules < 1) return 0.0f;
  const int32_t n = degreeCount(ruleScratch);
  for (int32_t r = 0; r < nRules; ++r) {
    for (int32_t k = 0; k < nIn; ++k) {
      ruleScratch->data[k] = fuzzifiedInputs->data[r + static_cast<int64_t>(k) * nRules];
    }
    const FuzzyRule& rule = rules->data[r];
    const float v = rule.connection == 1.0f ? combineAnd(andKind, andMethod, ruleScratch, n)
                                            : combineOr(orKind, orMethod, ruleScratch, n);
    ruleFiringStrengths->data[r] = firingStrength<ScalarLanes>(rule.weight, v);
  }
  return totalFiringStrength<ScalarLanes>(nRules, [ruleFiringStrengths](int32_t r) { return ruleFiringStrengths->data[r]; });
}

}  // namespace vondrel
