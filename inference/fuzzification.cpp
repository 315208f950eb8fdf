// Input fuzzification: the per-row cache of every input membership degree and the antecedent
// degrees of every rule looked up in it.
#include <cmath>
#include <limits>

#include "inference/stages.h"
#include "model/combination_steps.h"
#include "boundary/module_context.h"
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
    if (outOfRange<ScalarLanes>(v, input.range[0], input.range[1])) {
      throwOutOfRangeDiagnostic(k + 1.0, v, input.range, options);
    }
    const MembershipFunctionArray* mfs = input.mf;
    const int32_t nMf = mfs->size[1];
    for (int32_t m = 0; m < nMf; ++m) {
      inputMFCache->data[p] = evaluateCommonMembershipFcn(mfs->data[m].type, v, mfs->data[m].params);
      ++p;
    }
  }
}

namespace {

// The codes of antecedentPositions below 0: the neutral degrees, and the complemented positions
// from kComplementedBase down (kComplementedBase - p for position p).
constexpr int32_t kNeutralOne = -1;
constexpr int32_t kNeutralZero = -2;
constexpr int32_t kComplementedBase = -3;

}  // namespace

// Entry 0 (or -0) gives the neutral degree of the rule's combination: 1 when its connection is
// exactly 1, else 0 (NaN included).
void locateAntecedents(const RuleArray* rules, double numInputs, double numRules, const DoubleArray* inputMFOffset,
                       Int32Array* antecedentPositions) {
  const auto nIn = static_cast<int32_t>(numInputs);
  const auto nRules = static_cast<int32_t>(numRules);
  resizeArray(antecedentPositions, nRules, nIn);
  for (int32_t r = 0; r < nRules; ++r) {
    const FuzzyRule& rule = rules->data[r];
    for (int32_t k = 0; k < nIn; ++k) {
      const float a = rule.antecedent->data[k];
      const float m = std::fabs(a);
      int32_t code;
      if (m == 0.0f) {
        code = rule.connection == 1.0f ? kNeutralOne : kNeutralZero;
      } else {
        const int64_t p = membershipPosition(inputMFOffset->data[k], m);
        const int64_t wide = a < 0.0f ? kComplementedBase - p : p;
        if (wide < std::numeric_limits<int32_t>::min()) {
          const char* args[] = {"an antecedent position does not fit the table of antecedent positions"};
          hostRaiseError(moduleContext(), "vondrel:array:tooLarge", 1, args);
        }
        code = static_cast<int32_t>(wide);
      }
      antecedentPositions->data[r + static_cast<int64_t>(k) * nRules] = code;
    }
  }
}

// A complemented degree is 1 - degree, not clamped, so a host degree of 1.25 becomes -0.25.
void fuzzifyInputsNH(const Int32Array* antecedentPositions, const SingleArray* inputMFCache,
                     SingleArray* fuzzifiedInputs) {
  const int64_t n = elementCount(antecedentPositions);
  const int32_t* codes = antecedentPositions->data;
  const float* cache = inputMFCache->data;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t code = codes[i];
    float degree;
    if (code >= 0) {
      degree = cache[code];
    } else if (code <= kComplementedBase) {
      degree = antecedentComplement<ScalarLanes>(cache[kComplementedBase - code]);
    } else {
      degree = code == kNeutralOne ? 1.0f : 0.0f;
    }
    fuzzifiedInputs->data[i] = degree;
  }
}

}  // namespace vondrel
