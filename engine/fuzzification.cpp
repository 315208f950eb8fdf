// Input fuzzification: the per-row cache of every input membership degree and the antecedent
// degrees of every rule looked up in it.
#include <cmath>

#include "engine/stages.h"
#include "membership/membership.h"

namespace vondrel {

// Inputs are visited in order; each input's range test comes before its membership functions
// are evaluated. A value equal to a bound, a NaN value or a NaN bound is never out of range, and
// the value is used unclipped either way.
void createInputMFCacheNH(const float* x, const VariableArray* inputs, const DiagnosticOptions* options,
                          double numInputs, SingleArray* inputMFCache) {
  const auto nIn = static_cast<int32_t>(numInputs);
  int64_t p = 0;
  for (int32_t k = 0; k < nIn; ++k) {
    const FuzzyVariable& input = inputs->data[k];
    const float v = x[k];
    if (v < input.range[0] || v > input.range[1]) throwOutOfRangeDiagnostic(k + 1.0, v, input.range, options);
    const MembershipFunctionArray* mfs = input.mf;
    const int32_t nMf = mfs->size[1];
    for (int32_t m = 0; m < nMf; ++m) {
      inputMFCache->data[p] = evaluateCommonMembershipFcn(mfs->data[m].type, v, mfs->data[m].params);
      ++p;
    }
  }
}

// Entry 0 (or -0) gives the neutral degree of the rule's combination: 1 when its connection is
// exactly 1, else 0 (NaN included). A negative entry gives 1 - degree, not clamped, so a host
// degree of 1.25 becomes -0.25.
void fuzzifyInputsNH(const RuleArray* rules, double numInputs, double numRules, const DoubleArray* inputMFOffset,
                     const SingleArray* inputMFCache, SingleArray* fuzzifiedInputs) {
  const auto nIn = static_cast<int32_t>(numInputs);
  const auto nRules = static_cast<int32_t>(numRules);
  for (int32_t r = 0; r < nRules; ++r) {
    const FuzzyRule& rule = rules->data[r];
    for (int32_t k = 0; k < nIn; ++k) {
      const float a = rule.antecedent->data[k];
      const float m = std::fabs(a);
      float degree;
      if (m == 0.0f) {
        degree = rule.connection == 1.0f ? 1.0f : 0.0f;
      } else {
        degree = inputMFCache->data[membershipPosition(inputMFOffset->data[k], m)];
        if (a < 0.0f) degree = 1.0f - degree;
      }
      fuzzifiedInputs->data[r + static_cast<int64_t>(k) * nRules] = degree;
    }
  }
}

}  // namespace vondrel
