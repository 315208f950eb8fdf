// Membership functions: the eleven built-in formulas (one body each, in formulas.h) in scalar and
// vector form, the parameter-count validators, dispatch by type name (built in or
// host-evaluated), and the sampling of Mamdani output membership functions.
#pragma once

#include <cstdint>

#include "model/fis_record.h"

namespace vondrel {

// Scalar forms: the degree of x, from the first values of params (3 for trimf; later values are
// never read). A shorter row is refused with "vondrel:system:tooFewParameters".
float trimf(float x, const SingleArray* params);
float trapmf(float x, const SingleArray* params);
float gaussmf(float x, const SingleArray* params);
float gbellmf(float x, const SingleArray* params);
float sigmf(float x, const SingleArray* params);
float smf(float x, const SingleArray* params);
float zmf(float x, const SingleArray* params);
float pimf(float x, const SingleArray* params);
float gauss2mf(float x, const SingleArray* params);
float dsigmf(float x, const SingleArray* params);
float psigmf(float x, const SingleArray* params);

// Vector forms: result is resized to 1 x n and element k is, bit for bit, the scalar form at
// points[k]. A short parameter row is refused as in the scalar forms.
void trimf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void trapmf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void gaussmf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void gbellmf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void sigmf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void smf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void zmf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void pimf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void gauss2mf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void dsigmf(const SingleArray* points, const SingleArray* params, SingleArray* result);
void psigmf(const SingleArray* points, const SingleArray* params, SingleArray* result);

// Parameter-count validators: warn through the host ("message", then "warning") when the row
// holds more values than the type reads.
void validateGaussMFParameterValues(const SingleArray* params);
void validateSigMFParameterValues(const SingleArray* params);
void validateGauss2MFParameterValues(const SingleArray* params);
void validateDSigMFParameterValues(const SingleArray* params);
void validatePSigMFParameterValues(const SingleArray* params);
void validatePiMFParameterValues(const SingleArray* params);

// The number of parameters a built-in type reads (3 for "trimf"), or -1 for a name that is not
// built in. Names compare by length, then byte by byte.
int32_t builtInMembershipParameterCount(const CharArray* type);

// Evaluates a membership function by type name: a built-in formula (after its validator; a
// parameter row shorter than the type reads is refused with "vondrel:system:tooFewParameters"),
// or the host function of that name through "invoke", whose result is converted to single and
// must be one value (scalar form) or a row of any length (vector form).
float evaluateCommonMembershipFcn(const CharArray* type, float x, const SingleArray* params);
void evaluateCommonMembershipFcn(const CharArray* type, const SingleArray* points, const SingleArray* params,
                                 SingleArray* result);

// Samples every output at n = trunc(numSamples) points and every output membership function at
// its output's points: outputSamplePoints is numOutputs x n, outputMFCache totalOutputMFs x n.
// A host-evaluated function that returns other than n values is refused with
// "vondrel:system:badMembershipResult"; a numSamples that is NaN, infinite, at most -1 or not
// below 2147483648 with "vondrel:evaluate:badNumSamples".
void createMamdaniOutputMFCacheNH(const VariableArray* outputs, double numSamples, double totalOutputMFs,
                                  SingleArray* outputSamplePoints, SingleArray* outputMFCache);

}  // namespace vondrel
