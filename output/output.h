// Output computation: Mamdani defuzzification of sampled sets, the Sugeno output levels, rule
// outputs and crisp values, and the one-row least-squares division of the weighted average.
#pragma once

#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "engine/fis_record.h"

namespace vondrel {

// The evaluation variant, chosen once per call from the defuzzification method name.
enum class DefuzzVariant : int32_t { centroid, bisector, mom, som, lom, wtaver, wtsum, custom };

// Compares the name with "centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum" in that
// order; anything else is custom.
DefuzzVariant selectDefuzzVariant(const CharArray* defuzzMethod);

// Built-in methods on n >= 1 sample points x and degrees mu.
float centroid(const float* x, const float* mu, int32_t n);
float bisector(const float* x, const float* mu, int32_t n);
float mom(const float* x, const float* mu, int32_t n);
float som(const float* x, const float* mu, int32_t n);
float lom(const float* x, const float* mu, int32_t n);
float wtaver(const float* x, const float* mu, int32_t n);
float wtsum(const float* x, const float* mu, int32_t n);

// One crisp Mamdani output: the midpoint with the no-rule-fired report when W is exactly 0,
// otherwise the method's value followed by the empty-set report. outputNumber counts from 1.
float applyMamdaniDefuzzificationMethodNH(DefuzzVariant variant, const CharArray* method, const float* x,
                                          const float* mu, int32_t n, float W, float lo, float hi,
                                          double outputNumber, const DiagnosticOptions* options);

// The level of one Sugeno output membership function for input row x (numInputs values):
// p0 for "constant", otherwise sum of x_l * p_l plus p_numInputs.
float evaluateSugenoOutputMembershipFcn(const CharArray* type, const SingleArray* params, const float* x,
                                        int32_t numInputs);
// levels (totalOutputMFs values, resized here) of every output membership function.
void createSugenoOutputMFCacheNH(const float* x, int32_t numInputs, const VariableArray* outputs,
                                 const DoubleArray* outputMFOffset, SingleArray* levels);
// ruleOutputs(r, o) = w_r * level, ruleOutputLevels(r, o) = level, for non-zero consequents.
void computeSugenoRuleOutputs(const SingleArray* levels, const DoubleArray* outputMFOffset,
                              const SingleArray* ruleFiringStrengths, const RuleArray* rules, int32_t numRules,
                              int32_t numOutputs, SingleArray* ruleOutputs, SingleArray* ruleOutputLevels);
// One crisp Sugeno output from S_o and W. outputNumber counts from 1.
float applySugenoDefuzzificationMethodNH(DefuzzVariant variant, const CharArray* method, float S, float W,
                                         float lo, float hi, double outputNumber, const DiagnosticOptions* options);

// The right division 1 / mu for n >= 2 degrees through a pivoted QR factorisation; y gets n values.
void qrsolve(const SingleArray* mu, SingleArray* y);
// Same on raw data, for callers that hold a column of a matrix.
void qrsolve(const float* mu, int32_t n, SingleArray* y);

}  // namespace vondrel
