// Mamdani implication (each rule's consequent set shaped by its firing strength) and aggregation
// (the implicated sets of all rules merged per output), built in or evaluated by the host; the
// built-in steps are the combination steps of model/combination_steps.h.
#include <cmath>
#include <string>

#include "model/combination_steps.h"
#include "model/host_values.h"
#include "inference/stages.h"
#include "boundary/module_context.h"

namespace vondrel {

namespace {

constexpr char kDriverPath[] = "vondrel\\core\\vondrel";
constexpr CallSite kImplicationSite = {323, 52, "vondrel", kDriverPath};
constexpr CallSite kAggregationSite = {371, 41, "vondrel", kDriverPath};
// The names the host's checks give a host method's result in their messages.
constexpr ArgumentPath kInvokeResultPath = {"invoke", nullptr};
constexpr ArgumentPath kTransposeResultPath = {"transpose", nullptr};

std::string methodText(const CharArray* method) { return std::string(method->data, textLength(method)); }

// Converts a host method's result to single, checks under `path` that it is a real single
// column with a variable number of rows, and copies it into column[0 ..). A result longer than
// the ns samples is refused with "vondrel:evaluate:badMethodResult" naming `place`; a shorter one
// leaves the remaining samples as they were.
void copyHostColumn(HostContext ctx, HostArray* result, const ArgumentPath& path, float* column, int32_t ns,
                    const char* step, const CharArray* method, const std::string& place) {
  HostArray converted = hostCoerceToClass(ctx, *result, HostClass::Single);
  hostDestroyArray(ctx, result);
  const int32_t bounds[] = {-1, 1};
  const bool variable[] = {true, false};
  int32_t dims[2] = {0, 0};
  hostCheckVarSize(ctx, &path, converted, HostClass::Single, 2, bounds, variable, dims);
  const int32_t count = dims[0];
  if (count > ns) {
    hostDestroyArray(ctx, &converted);
    const std::string text = "the " + std::string(step) + " method \"" + methodText(method) + "\" returned " +
                             std::to_string(count) + " values for " + place + "; at most " + std::to_string(ns) +
                             " (one per sample) are expected";
    const char* args[] = {text.c_str()};
    hostRaiseError(ctx, "vondrel:evaluate:badMethodResult", 1, args);
  }
  if (count > 0) hostImportArray(ctx, converted, column, sizeof(float));
  hostDestroyArray(ctx, &converted);
}

// column[s] = shape(mu_s), mu_s the s-th of the ns sampled degrees, or its clamped complement
// when `complement`: one contiguous pass per case, so the loop vectorises.
template <class Shape>
void writeShapedConsequent(const float* __restrict degrees, bool complement, float* __restrict column, int32_t ns,
                           Shape shape) {
  if (complement) {
    for (int32_t s = 0; s < ns; ++s) column[s] = shape(consequentComplement<ScalarLanes>(degrees[s]));
  } else {
    for (int32_t s = 0; s < ns; ++s) column[s] = shape(degrees[s]);
  }
}

// Writes into column the ns consequent degrees (complemented when `complement`) shaped by the
// firing strength w: "min" clips them at w (a NaN operand is ignored), "prod" scales them, a
// host method receives the degrees and a column of w and its result replaces the degrees from
// the first sample on.
void applyMamdaniImplicationMethodNH(ImplicationMethod method, const CharArray* name, float w, const float* degrees,
                                     bool complement, float* column, int32_t ns, int32_t rule, int32_t output) {
  switch (method) {
    case ImplicationMethod::min:
      // w is fixed for the column: a NaN w never replaces mu, so the column is the degrees; any
      // other w is the step with its new value known not to be NaN.
      if (std::isnan(w)) {
        writeShapedConsequent(degrees, complement, column, ns, [](float mu) { return mu; });
      } else {
        writeShapedConsequent(degrees, complement, column, ns, [w](float mu) {
          return implicationStep<ScalarLanes, NaNOperands::notInNew>(ImplicationMethod::min, mu, w);
        });
      }
      return;
    case ImplicationMethod::prod:
      writeShapedConsequent(degrees, complement, column, ns,
                            [w](float mu) { return implicationStep<ScalarLanes>(ImplicationMethod::prod, mu, w); });
      return;
    case ImplicationMethod::host:
      break;
  }
  writeShapedConsequent(degrees, complement, column, ns, [](float mu) { return mu; });
  HostContext ctx = moduleContext();
  HostArray inputs[3];
  inputs[0] = hostCharRow(ctx, name);
  inputs[1] = hostSingleMatrix(ctx, ns, 1, column);
  inputs[2] = hostCreateNumericMatrix(ctx, ns, 1, HostClass::Single);
  float* strengths = static_cast<float*>(hostGetData(ctx, inputs[2]));
  for (int32_t s = 0; s < ns; ++s) strengths[s] = w;
  HostArray result = nullptr;
  hostCall(ctx, 1, &result, 3, inputs, "invoke", &kImplicationSite);
  copyHostColumn(ctx, &result, kInvokeResultPath, column, ns, "implication", name,
                 "rule " + std::to_string(rule + 1) + ", output " + std::to_string(output + 1));
}

// column[s] = step(... step(column[s], t_first[s]) ..., t_last[s]) over the sets of the rules
// first .. numRules - 1 (contiguous columns of ns samples), in rule order. Four rules are folded
// per pass over the column so its running values stay in registers between them; each sample
// still goes through the same steps in the same order.
template <class Step>
void foldRules(const float* __restrict sets, int32_t first, int32_t numRules, int32_t ns, float* __restrict column,
               Step step) {
  int32_t r = first;
  for (; r + 4 <= numRules; r += 4) {
    const float* t0 = sets + static_cast<int64_t>(r) * ns;
    const float* t1 = t0 + ns;
    const float* t2 = t1 + ns;
    const float* t3 = t2 + ns;
    for (int32_t s = 0; s < ns; ++s) column[s] = step(step(step(step(column[s], t0[s]), t1[s]), t2[s]), t3[s]);
  }
  for (; r < numRules; ++r) {
    const float* t = sets + static_cast<int64_t>(r) * ns;
    for (int32_t s = 0; s < ns; ++s) column[s] = step(column[s], t[s]);
  }
}

// column[s] = the aggregation over the numRules implicated sets of one output (sets holds them
// as contiguous columns of ns samples, in rule order; column is not among them). Built-in
// methods fold the rules in order from the first; with no rules the column is all 0. A host
// method receives the sets as a numRules x ns matrix, its result is transposed by the host, and
// the column replaces the column's values from the first sample on.
void applyMamdaniAggregationMethodNH(AggregationMethod method, const CharArray* name, const float* sets,
                                     int32_t numRules, int32_t ns, float* column, int32_t output) {
  if (method != AggregationMethod::host) {
    for (int32_t s = 0; s < ns; ++s) column[s] = numRules < 1 ? 0.0f : sets[s];
    // One instantiation per method, so that each fold's loop is specialised.
    switch (method) {
      case AggregationMethod::max:
        foldRules(sets, 1, numRules, ns, column,
                  [](float y, float t) { return aggregationStep<ScalarLanes>(AggregationMethod::max, y, t); });
        break;
      case AggregationMethod::probor:
        foldRules(sets, 1, numRules, ns, column,
                  [](float y, float t) { return aggregationStep<ScalarLanes>(AggregationMethod::probor, y, t); });
        break;
      case AggregationMethod::sum:
        foldRules(sets, 1, numRules, ns, column,
                  [](float y, float t) { return aggregationStep<ScalarLanes>(AggregationMethod::sum, y, t); });
        break;
      case AggregationMethod::host: break;
    }
    return;
  }
  HostContext ctx = moduleContext();
  HostArray inputs[2];
  inputs[0] = hostCharRow(ctx, name);
  inputs[1] = hostCreateNumericMatrix(ctx, numRules, ns, HostClass::Single);
  float* byRule = static_cast<float*>(hostGetData(ctx, inputs[1]));
  for (int32_t r = 0; r < numRules; ++r) {
    const float* t = sets + static_cast<int64_t>(r) * ns;
    for (int32_t s = 0; s < ns; ++s) byRule[r + static_cast<int64_t>(s) * numRules] = t[s];
  }
  HostArray row = nullptr;
  hostCall(ctx, 1, &row, 2, inputs, "invoke", &kAggregationSite);
  HostArray transposed = nullptr;
  hostCall(ctx, 1, &transposed, 1, &row, "transpose", &kAggregationSite);
  copyHostColumn(ctx, &transposed, kTransposeResultPath, column, ns, "aggregation", name,
                 "output " + std::to_string(output + 1));
}

}  // namespace

// A consequent entry of 0 gives an all-zero column and no host call; a negative entry uses the
// clamped complement of the function's sampled degrees.
void applyImplication(const SingleArray* ruleFiringStrengths, const CharArray* impMethod, const RuleArray* rules,
                      const SingleArray* sampledDegrees, const DoubleArray* outputMFOffset, double numOutputs,
                      double numRules, double numSamples, SingleArray* ruleOutputs) {
  applyImplication(ruleFiringStrengths, resolveImplicationMethod(impMethod), impMethod, rules, sampledDegrees,
                   outputMFOffset, numOutputs, numRules, numSamples, ruleOutputs);
}

void applyImplication(const SingleArray* ruleFiringStrengths, ImplicationMethod method, const CharArray* impMethod,
                      const RuleArray* rules, const SingleArray* sampledDegrees, const DoubleArray* outputMFOffset,
                      double numOutputs, double numRules, double numSamples, SingleArray* ruleOutputs) {
  const auto nOut = static_cast<int32_t>(numOutputs);
  const auto nRules = static_cast<int32_t>(numRules);
  const auto ns = static_cast<int32_t>(numSamples);
  for (int32_t o = 0; o < nOut; ++o) {
    for (int32_t r = 0; r < nRules; ++r) {
      float* column = ruleOutputs->data + (static_cast<int64_t>(o) * nRules + r) * ns;
      const float entry = rules->data[r].consequent->data[o];
      const float c = std::fabs(entry);
      if (c == 0.0f) {
        for (int32_t s = 0; s < ns; ++s) column[s] = 0.0f;
        continue;
      }
      const float* degrees = sampledDegrees->data + membershipPosition(outputMFOffset->data[o], c) * ns;
      applyMamdaniImplicationMethodNH(method, impMethod, ruleFiringStrengths->data[r], degrees, entry < 0.0f, column,
                                      ns, r, o);
    }
  }
}

void applyAggregation(const SingleArray* ruleOutputs, const CharArray* aggMethod, double numOutputs, double numRules,
                      double numSamples, SingleArray* aggregatedOutputs) {
  applyAggregation(ruleOutputs, resolveAggregationMethod(aggMethod), aggMethod, numOutputs, numRules, numSamples,
                   aggregatedOutputs);
}

void applyAggregation(const SingleArray* ruleOutputs, AggregationMethod method, const CharArray* aggMethod,
                      double numOutputs, double numRules, double numSamples, SingleArray* aggregatedOutputs) {
  const auto nOut = static_cast<int32_t>(numOutputs);
  const auto nRules = static_cast<int32_t>(numRules);
  const auto ns = static_cast<int32_t>(numSamples);
  for (int32_t o = 0; o < nOut; ++o) {
    const float* sets = ruleOutputs->data + static_cast<int64_t>(o) * nRules * ns;
    float* column = aggregatedOutputs->data + static_cast<int64_t>(o) * ns;
    applyMamdaniAggregationMethodNH(method, aggMethod, sets, nRules, ns, column, o);
  }
}

}  // namespace vondrel
