// The inference stages of one input row: fuzzification, rule evaluation, Mamdani implication and
// aggregation.
#pragma once

#include <cstdint>

#include "diagnostics/diagnostics.h"
#include "model/fis_record.h"
#include "model/methods.h"

namespace vondrel {

// Checks every input value of row x against its range (reporting through the diagnostics) and
// writes the degree of every input membership function into inputMFCache.
void createInputMFCacheNH(const float* x, const VariableArray* inputs, const DiagnosticOptions* options,
                          double numInputs, SingleArray* inputMFCache);
// antecedentPositions (numRules x numInputs) = where rule r's antecedent degree for input k comes
// from: a position in the per-row membership cache, its complement, or a neutral degree. The
// rules do not change during a call, so this is found once per call.
void locateAntecedents(const RuleArray* rules, double numInputs, double numRules, const DoubleArray* inputMFOffset,
                       Int32Array* antecedentPositions);
// fuzzifiedInputs(r, k) = rule r's antecedent degree for input k, read from inputMFCache at the
// places locateAntecedents found; fuzzifiedInputs has the extents of antecedentPositions.
void fuzzifyInputsNH(const Int32Array* antecedentPositions, const SingleArray* inputMFCache,
                     SingleArray* fuzzifiedInputs);

// Combines each rule's degrees, weights them into ruleFiringStrengths and returns their sum S.
// The first form resolves the method names itself; the driver, which resolves them once per call,
// passes what they denote with the names (which a host method is called by).
float applyOperatorsNH(const SingleArray* fuzzifiedInputs, const CharArray* andMethod, const CharArray* orMethod,
                       const RuleArray* rules, double numInputs, double numRules, SingleArray* ruleFiringStrengths,
                       SingleArray* ruleScratch);
float applyOperatorsNH(const SingleArray* fuzzifiedInputs, AndMethod andKind, const CharArray* andMethod,
                       OrMethod orKind, const CharArray* orMethod, const RuleArray* rules, double numInputs,
                       double numRules, SingleArray* ruleFiringStrengths, SingleArray* ruleScratch);
// The and-combination ("min", "prod" or a host function) of the degrees (a one-dimensional
// array or a row); the or-combination ("max", "probor", "sum" or a host function).
float evaluateAndMethod(const CharArray* method, const SingleArray* degrees);
float evaluateOrMethod(const CharArray* method, const SingleArray* degrees);
// The host function `method` called through "invoke" with the degrees as a column; its result
// must convert to one real single value.
float evaluateCustomAndMethod(const CharArray* method, const SingleArray* degrees);
float evaluateCustomOrMethod(const CharArray* method, const SingleArray* degrees);

// ruleOutputs column o * numRules + r = rule r's implicated set for output o. sampledDegrees holds
// the ns sampled degrees of every output membership function contiguously: column m (an ns x M
// matrix) is function m, M counting all outputs' functions in order. As applyOperatorsNH, with
// the method name alone or with what it denotes.
void applyImplication(const SingleArray* ruleFiringStrengths, const CharArray* impMethod, const RuleArray* rules,
                      const SingleArray* sampledDegrees, const DoubleArray* outputMFOffset, double numOutputs,
                      double numRules, double numSamples, SingleArray* ruleOutputs);
void applyImplication(const SingleArray* ruleFiringStrengths, ImplicationMethod method, const CharArray* impMethod,
                      const RuleArray* rules, const SingleArray* sampledDegrees, const DoubleArray* outputMFOffset,
                      double numOutputs, double numRules, double numSamples, SingleArray* ruleOutputs);
// aggregatedOutputs column o = the aggregated set of output o.
void applyAggregation(const SingleArray* ruleOutputs, const CharArray* aggMethod, double numOutputs, double numRules,
                      double numSamples, SingleArray* aggregatedOutputs);
void applyAggregation(const SingleArray* ruleOutputs, AggregationMethod method, const CharArray* aggMethod,
                      double numOutputs, double numRules, double numSamples, SingleArray* aggregatedOutputs);

}  // namespace vondrel
