// Sugeno output levels: the constant or linear level of every output membership function for
// an input row (the body of defuzzifiers.h), and each rule's level and weighted level for every
// output.
#include <string>

#include "boundary/module_context.h"
#include "output/defuzzifiers.h"
#include "output/output.h"
#include "soundness/system_rules.h"

namespace vondrel {

namespace {

// The parameters a level reads: p0 for a constant, one coefficient per input and the constant
// term otherwise.
int64_t levelParameterCount(bool constant, int32_t numInputs) {
  return soundness::sugenoLevelParameterCount(constant, numInputs);
}

// Refuses a parameter row shorter than the level of `type` (a constant one when `constant`) reads.
void requireLevelParameters(const CharArray* type, bool constant, const SingleArray* params, int32_t numInputs) {
  const int64_t needed = levelParameterCount(constant, numInputs);
  const int64_t held = elementCount(params);
  if (held < needed) {
    const std::string text = "a Sugeno output membership function of type \"" +
                             std::string(type->data, static_cast<size_t>(textLength(type))) + "\" reads " +
                             std::to_string(needed) + " parameters, but its row holds " + std::to_string(held);
    const char* args[] = {text.c_str()};
    hostRaiseError(moduleContext(), "vondrel:system:tooFewParameters", 1, args);
  }
}

// The level from parameters p that hold at least levelParameterCount(constant, numInputs) values.
float sugenoLevel(bool constant, const float* p, const float* x, int32_t numInputs) {
  if (constant) return p[0];
  float level;
  linearSugenoLevels<ScalarLanes, 1>(numInputs, [x](int32_t l) { return x[l]; }, &p, &level);
  return level;
}

}  // namespace

bool isConstantLevel(const CharArray* type) { return textEquals(type, "constant"); }

int64_t sugenoParameterCount(const CharArray* type, int32_t numInputs) {
  return levelParameterCount(isConstantLevel(type), numInputs);
}

float evaluateSugenoOutputMembershipFcn(const CharArray* type, const SingleArray* params, const float* x,
                                        int32_t numInputs) {
  const bool constant = isConstantLevel(type);
  requireLevelParameters(type, constant, params, numInputs);
  return sugenoLevel(constant, params->data, x, numInputs);
}

void classifySugenoLevels(const VariableArray* outputs, int32_t numInputs, ByteArray* constantLevels) {
  const int32_t numOutputs = outputs->size[1];
  int64_t total = 0;
  for (int32_t o = 0; o < numOutputs; ++o) total += outputs->data[o].mf->size[1];
  resizeVector(constantLevels, static_cast<int32_t>(total));
  int64_t p = 0;
  for (int32_t o = 0; o < numOutputs; ++o) {
    const MembershipFunctionArray* mf = outputs->data[o].mf;
    for (int32_t j = 0; j < mf->size[1]; ++j) {
      const bool constant = isConstantLevel(mf->data[j].type);
      requireLevelParameters(mf->data[j].type, constant, mf->data[j].params, numInputs);
      constantLevels->data[p++] = constant ? 1 : 0;
    }
  }
}

void createSugenoOutputMFCacheNH(const float* x, int32_t numInputs, const VariableArray* outputs,
                                 const DoubleArray* outputMFOffset, const ByteArray* constantLevels,
                                 SingleArray* levels) {
  resizeVector(levels, static_cast<int32_t>(elementCount(constantLevels)));
  const int32_t numOutputs = outputs->size[1];
  int64_t p = 0;
  for (int32_t o = 0; o < numOutputs; ++o) {
    const MembershipFunctionArray* mf = outputs->data[o].mf;
    const auto offset = static_cast<int64_t>(outputMFOffset->data[o]);
    for (int32_t j = 0; j < mf->size[1]; ++j) {
      levels->data[offset + j] = sugenoLevel(constantLevels->data[p++] != 0, mf->data[j].params->data, x, numInputs);
    }
  }
}

// Consequents are those the validation step accepts: 0, or a number from 1 to the output's
// count of membership functions (a fraction selects the function of its integer part).
void computeSugenoRuleOutputs(const SingleArray* levels, const DoubleArray* outputMFOffset,
                              const SingleArray* ruleFiringStrengths, const RuleArray* rules, int32_t numRules,
                              int32_t numOutputs, SingleArray* ruleOutputs, SingleArray* ruleOutputLevels) {
  for (int32_t r = 0; r < numRules; ++r) {
    const float* consequent = rules->data[r].consequent->data;
    const float w = ruleFiringStrengths->data[r];
    for (int32_t o = 0; o < numOutputs; ++o) {
      const float c = consequent[o];
      if (c == 0.0f) continue;
      const float level = levels->data[membershipPosition(outputMFOffset->data[o], c)];
      const int64_t element = r + static_cast<int64_t>(o) * numRules;
      ruleOutputLevels->data[element] = level;
      ruleOutputs->data[element] = sugenoRuleOutput<ScalarLanes>(level, w);
    }
  }
}

}  // namespace vondrel
