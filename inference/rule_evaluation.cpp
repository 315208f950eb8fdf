// Rule antecedent evaluation: the and/or combinations of each rule's degrees (built in or
// evaluated by the host), weighted into firing strengths and summed.
#include "model/blocked_summation.h"
#include "model/combination_steps.h"
#include "model/host_values.h"
#include "inference/stages.h"
#include "boundary/module_context.h"

namespace vondrel {

namespace {

constexpr CallSite kCustomAndSite = {39, 20, "evaluateAndMethod", "vondrel\\core\\evaluateAndMethod"};
constexpr CallSite kCustomOrSite = {41, 20, "evaluateOrMethod", "vondrel\\core\\evaluateOrMethod"};

int32_t degreeCount(const SingleArray* degrees) { return static_cast<int32_t>(elementCount(degrees)); }

// d[0] combined with d[1], d[2], ... in order by `step`.
template <class Step>
float fold(const float* d, int32_t n, Step step) {
  float y = d[0];
  for (int32_t i = 1; i < n; ++i) y = step(y, d[i]);
  return y;
}

// d[0] * d[1] * ... in order; 1 for no degrees.
float product(const float* d, int32_t n) {
  return n == 0 ? 1.0f : fold(d, n, [](float y, float t) { return y * t; });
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

enum class AndMethod { min, prod, host };
enum class OrMethod { max, probor, sum, host };

AndMethod selectAndMethod(const CharArray* method) {
  if (textEquals(method, "min")) return AndMethod::min;
  if (textEquals(method, "prod")) return AndMethod::prod;
  return AndMethod::host;
}

OrMethod selectOrMethod(const CharArray* method) {
  if (textEquals(method, "max")) return OrMethod::max;
  if (textEquals(method, "probor")) return OrMethod::probor;
  if (textEquals(method, "sum")) return OrMethod::sum;
  return OrMethod::host;
}

// The and-combination of the n degrees by the method `method` names (`name` for a host method).
float combineAnd(AndMethod method, const CharArray* name, const SingleArray* degrees, int32_t n) {
  switch (method) {
    case AndMethod::min: return n == 0 ? 1.0f : fold(degrees->data, n, minStep);
    case AndMethod::prod: return product(degrees->data, n);
    case AndMethod::host: break;
  }
  return evaluateCustomAndMethod(name, degrees);
}

// The or-combination of the n degrees by the method `method` names (`name` for a host method).
float combineOr(OrMethod method, const CharArray* name, const SingleArray* degrees, int32_t n) {
  switch (method) {
    case OrMethod::max: return n == 0 ? 0.0f : fold(degrees->data, n, maxStep);
    case OrMethod::probor: return n == 0 ? 0.0f : fold(degrees->data, n, proborStep);
    case OrMethod::sum: return blockedSummation(degrees->data, n);
    case OrMethod::host: break;
  }
  return evaluateCustomOrMethod(name, degrees);
}

}  // namespace

// No degrees (a system without inputs) give the neutral value 1, as a rule's unused inputs do.
float evaluateAndMethod(const CharArray* method, const SingleArray* degrees) {
  return combineAnd(selectAndMethod(method), method, degrees, degreeCount(degrees));
}

// No degrees (a system without inputs) give the neutral value 0, as a rule's unused inputs do.
float evaluateOrMethod(const CharArray* method, const SingleArray* degrees) {
  return combineOr(selectOrMethod(method), method, degrees, degreeCount(degrees));
}

// A rule whose connection is exactly 1 uses the and-method, any other (NaN included) the
// or-method. No rules: returns 0 and writes nothing. ruleScratch holds numInputs degrees.
float applyOperatorsNH(const SingleArray* fuzzifiedInputs, const CharArray* andMethod, const CharArray* orMethod,
                       const RuleArray* rules, double numInputs, double numRules, SingleArray* ruleFiringStrengths,
                       SingleArray* ruleScratch) {
  const auto nIn = static_cast<int32_t>(numInputs);
  const auto nRules = static_cast<int32_t>(numRules);
  if (nRules < 1) return 0.0f;
  // The method names do not change during the row, so each is looked up once.
  const AndMethod andKind = selectAndMethod(andMethod);
  const OrMethod orKind = selectOrMethod(orMethod);
  const int32_t n = degreeCount(ruleScratch);
  float S = 0.0f;
  for (int32_t r = 0; r < nRules; ++r) {
    for (int32_t k = 0; k < nIn; ++k) {
      ruleScratch->data[k] = fuzzifiedInputs->data[r + static_cast<int64_t>(k) * nRules];
    }
    const FuzzyRule& rule = rules->data[r];
    const float v = rule.connection == 1.0f ? combineAnd(andKind, andMethod, ruleScratch, n)
                                            : combineOr(orKind, orMethod, ruleScratch, n);
    ruleFiringStrengths->data[r] = rule.weight * v;
    S = S + ruleFiringStrengths->data[r];
  }
  return S;
}

}  // namespace vondrel
