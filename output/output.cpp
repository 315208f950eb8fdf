// Temporary stand-ins until the output computation lands.
#include "output/output.h"

#include "host/not_built_yet.h"

namespace vondrel {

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

float applyMamdaniDefuzzificationMethodNH(DefuzzVariant, const CharArray*, const float*, const float*, int32_t, float,
                                          float, float, double, const DiagnosticOptions*) {
  raiseNotBuilt("Mamdani defuzzification");
}
void createSugenoOutputMFCacheNH(const float*, int32_t, const VariableArray*, const DoubleArray*, SingleArray*) {
  raiseNotBuilt("Sugeno outputs");
}
void computeSugenoRuleOutputs(const SingleArray*, const DoubleArray*, const SingleArray*, const RuleArray*, int32_t,
                              int32_t, SingleArray*, SingleArray*) {
  raiseNotBuilt("Sugeno outputs");
}
float applySugenoDefuzzificationMethodNH(DefuzzVariant, const CharArray*, float, float, float, float, double,
                                         const DiagnosticOptions*) {
  raiseNotBuilt("Sugeno outputs");
}

}  // namespace vondrel
