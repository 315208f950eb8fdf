// Output computation: Mamdani defuzzification of sampled sets, the Sugeno output levels, rule
// outputs and crisp values, and the one-row least-squares division of the weighted average.
#pragma once

#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "model/fis_record.h"
#include "model/methods.h"

namespace vondrel {

// The evaluation variant (DefuzzVariant) is chosen once per call from the defuzzification method
// name, with the other methods (model/methods.h).

// Built-in methods on n >= 1 sample points x and degrees mu; each returns NaN for n < 1 and then
// reads nothing.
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

// Whether a Sugeno output membership function of this type name is a constant level: the name is
// exactly "constant"; every other name is a linear level.
bool isConstantLevel(const CharArray* type);
// The number of parameters a Sugeno output membership function reads: 1 for "constant", and
// numInputs coefficients plus the constant term for every other type name.
int64_t sugenoParameterCount(const CharArray* type, int32_t numInputs);
// The level of one Sugeno output membership function for input row x (numInputs values; later
// columns of the row never act as coefficients): p0 for "constant", otherwise the running sum of
// x_l * p_l plus p_numInputs. A row shorter than sugenoParameterCount is refused with
// "vondrel:system:tooFewParameters".
float evaluateSugenoOutputMembershipFcn(const CharArray* type, const SingleArray* params, const float* x,
                                        int32_t numInputs);
// constantLevels (one-dimensional, one entry per output membership function, all outputs in
// order) = 1 where the function's level is a constant, else 0: the per-call table that
// createSugenoOutputMFCacheNH reads. A parameter row shorter than its type reads is refused with
// "vondrel:system:tooFewParameters", so the table's functions can be evaluated unchecked.
void classifySugenoLevels(const VariableArray* outputs, int32_t numInputs, ByteArray* constantLevels);
// levels (one-dimensional, resized to the number of output membership functions) gets the
// level of function j of output o at outputMFOffset(o) + j; constantLevels is the table that
// classifySugenoLevels made for these outputs and numInputs.
void createSugenoOutputMFCacheNH(const float* x, int32_t numInputs, const VariableArray* outputs,
                                 const DoubleArray* outputMFOffset, const ByteArray* constantLevels,
                                 SingleArray* levels);
// For each rule r and output o whose consequent c is not 0 (consequents being 0 or 1 ... n_o,
// as the validation step leaves them): ruleOutputLevels(r, o) = the level of function trunc(c) of
// output o and ruleOutputs(r, o) = that level * w_r. Other entries keep their values.
void computeSugenoRuleOutputs(const SingleArray* levels, const DoubleArray* outputMFOffset,
                              const SingleArray* ruleFiringStrengths, const RuleArray* rules, int32_t numRules,
                              int32_t numOutputs, SingleArray* ruleOutputs, SingleArray* ruleOutputLevels);
// One crisp Sugeno output from S_o and W. outputNumber counts from 1.
float applySugenoDefuzzificationMethodNH(DefuzzVariant variant, const CharArray* method, float S, float W,
                                         float lo, float hi, double outputNumber, const DiagnosticOptions* options);

// The right division 1 / mu for n >= 2 degrees through a pivoted QR factorisation. y (2-D) is
// resized to a 1 x n row holding 1 / mu_p at the first position p of largest magnitude when that
// degree is non-zero and finite, and 0 elsewhere; a factorisation that fails (NaN degrees) makes
// y(1) NaN and the rest 0. n < 1 gives an empty row.
void qrsolve(const SingleArray* mu, SingleArray* y);
// Same on raw data, for callers that hold a column of a matrix.
void qrsolve(const float* mu, int32_t n, SingleArray* y);
// The rank of the one-row triangular factor R11 of n columns: 1 when the tolerance
// min(sqrt(eps), n * 10 eps) * |R11| is below |R11| or either is NaN, 0 otherwise (R11 zero or
// infinite).
int32_t rankFromQR(float r11, int32_t n);
// The least-squares solution from the factorisation: y (2-D, resized to 1 x n) is zero except
// at the 1-based pivot p1, which gets (1 - tau, or 1 when tau is exactly 0) / R11 when rank is 1.
void LSQFromQR(float r11, float tau, int32_t p1, int32_t rank, int32_t n, SingleArray* y);

}  // namespace vondrel
