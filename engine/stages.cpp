// Temporary stand-ins until the inference stages land.
#include "engine/stages.h"

#include "host/not_built_yet.h"

namespace vondrel {

// The stages here read none of their arguments, so parameters stay unnamed and result arrays are
// left untouched.
void createInputMFCacheNH(const float*, const VariableArray*, const DiagnosticOptions*, double, SingleArray*) {
  raiseNotBuilt("input fuzzification");
}
void fuzzifyInputsNH(const RuleArray*, double, double, const DoubleArray*, const SingleArray*, SingleArray*) {
  // Shares its text with the cache stage above, so the text alone does not tell which was called.
  raiseNotBuilt("input fuzzification");
}
float applyOperatorsNH(const SingleArray*, const CharArray*, const CharArray*, const RuleArray*, double, double,
                       SingleArray*, SingleArray*) {
  // No return follows, so this call must not come back: flowing off the end of a float function is
  // undefined behaviour.
  raiseNotBuilt("rule evaluation");
}
void applyImplication(const SingleArray*, const CharArray*, const RuleArray*, const SingleArray*, const DoubleArray*,
                      double, double, double, SingleArray*) {
  raiseNotBuilt("implication");
}
void applyAggregation(const SingleArray*, const CharArray*, double, double, double, SingleArray*) {
  raiseNotBuilt("aggregation");
}

}  // namespace vondrel
