// The core entry `vondrel`: the resolution of the method names, the per-call tables, result sizing and the
// per-row loop that runs fuzzification, rule evaluation and the Mamdani or Sugeno output stages.
#include "engine/vondrel.h"

#include <cstring>
#include <string>

#include "model/blocked_summation.h"
#include "engine/fast_path/fast_path.h"
#include "inference/stages.h"
#include "boundary/module_context.h"
#include "membership/membership.h"
#include "output/output.h"

namespace vondrel {

namespace {

// An extent computed from counts, refused when it does not fit a signed 32-bit value.
int32_t checkedExtent(int64_t n) {
  if (n > kMaxCapacity) {
    std::string text = "an array extent of " + std::to_string(n) + " exceeds the limit of 2147483647";
    const char* args[] = {text.c_str()};
    hostRaiseError(moduleContext(), "vondrel:array:tooLarge", 1, args);
  }
  return static_cast<int32_t>(n);
}

bool isMamdani(const CharArray* type) { return textEquals(type, "mamdani"); }

// Sizes the six results and, for a Mamdani system, samples the output membership functions.
void initVariablesNH(const CharArray* type, const VariableArray* output, const SingleArray* inputs, double numInputs,
                     double numOutputs, double numRules, double numSamples, double totalOutputMFs,
                     SingleArray* crispOutputs, SingleArray* fuzzifiedInputs, SingleArray* ruleOutputs,
                     SingleArray* aggregatedOutputs, SingleArray* ruleFiringStrengths, SingleArray* ruleOutputLevels,
                     SingleArray* outputMFCache, int32_t* numRows, SingleArray* outputSamplePoints) {
  const auto nIn = static_cast<int32_t>(numInputs);
  const auto nOut = static_cast<int32_t>(numOutputs);
  const auto nRules = static_cast<int32_t>(numRules);
  const auto nMFs = static_cast<int32_t>(totalOutputMFs);
  *numRows = inputs->size[0];
  resizeArray(crispOutputs, *numRows, nOut);
  resizeArray(fuzzifiedInputs, nRules, nIn);
  resizeVector(ruleFiringStrengths, nRules);
  if (isMamdani(type)) {
    const auto ns = static_cast<int32_t>(numSamples);
    resizeArray(ruleOutputs, ns, checkedExtent(static_cast<int64_t>(nRules) * nOut));
    resizeArray(aggregatedOutputs, ns, nOut);
    resizeArray(ruleOutputLevels, 1, 1);
    ruleOutputLevels->data[0] = 0.0f;
    createMamdaniOutputMFCacheNH(output, numSamples, totalOutputMFs, outputSamplePoints, outputMFCache);
  } else {
    resizeArray(ruleOutputs, nRules, nOut);
    resizeArray(aggregatedOutputs, 1, nOut);
    resizeArray(ruleOutputLevels, nRules, nOut);
    resizeArray(outputSamplePoints, 1, 1);
    outputSamplePoints->data[0] = 0.0f;
    resizeArray(outputMFCache, nMFs, 1);
    for (int32_t m = 0; m < nMFs; ++m) outputMFCache->data[m] = 0.0f;
  }
}

// The Sugeno aggregation: the blocked column sums of the rule outputs.
void applySugenoAggregationMethod(const SingleArray* ruleOutputs, SingleArray* aggregatedOutputs) {
  blockedSummation(ruleOutputs, aggregatedOutputs);
}

// Counts of each variable's membership functions, their total and the exclusive prefix sums.
double countMembershipFunctions(const VariableArray* variables, DoubleArray* counts, DoubleArray* offsets) {
  const int32_t n = variables->size[1];
  resizeArray(counts, 1, n);
  resizeArray(offsets, 1, n);
  double total = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    counts->data[i] = variables->data[i].mf->size[1];
    total += counts->data[i];
  }
  double running = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    running += counts->data[i];
    offsets->data[i] = running - counts->data[i];
  }
  return total;
}

// to[i * cols + j] = from[i + j * rows]: the transpose of a rows x cols column-major matrix.
void transposeInto(const float* from, int32_t rows, int32_t cols, float* to) {
  for (int32_t i = 0; i < rows; ++i) {
    for (int32_t j = 0; j < cols; ++j) {
      to[static_cast<int64_t>(i) * cols + j] = from[i + static_cast<int64_t>(j) * rows];
    }
  }
}

// The per-row loop of one evaluation variant.
void runFISNH(const MethodChoice& methods, const SingleArray* inputs, const FuzzySystem* fis,
              const DiagnosticOptions* diagnostics, double numSamples, SingleArray* crispOutputs,
              SingleArray* fuzzifiedInputs, SingleArray* ruleOutputs, SingleArray* aggregatedOutputs,
              SingleArray* ruleFiringStrengths, SingleArray* ruleOutputLevels) {
  const int32_t numInputs = fis->input->size[1];
  const int32_t numOutputs = fis->output->size[1];
  const int32_t numRules = fis->rule->size[1];
  const int32_t numColumns = inputs->size[1];

  DoubleArray* outputMFCount = nullptr;
  DoubleArray* outputMFOffset = nullptr;
  DoubleArray* inputMFCount = nullptr;
  DoubleArray* inputMFOffset = nullptr;
  SingleArray* outputSamplePoints = nullptr;
  SingleArray* outputMFCache = nullptr;
  SingleArray* samplePointRows = nullptr;
  SingleArray* sampledDegrees = nullptr;
  SingleArray* inputMFCache = nullptr;
  Int32Array* antecedentPositions = nullptr;
  SingleArray* ruleScratch = nullptr;
  SingleArray* currentRow = nullptr;
  SingleArray* currentOutputs = nullptr;
  SingleArray* levels = nullptr;
  ByteArray* constantLevels = nullptr;
  createScopedArray(&outputMFCount, 2);
  createScopedArray(&outputMFOffset, 2);
  createScopedArray(&inputMFCount, 2);
  createScopedArray(&inputMFOffset, 2);
  createScopedArray(&outputSamplePoints, 2);
  createScopedArray(&outputMFCache, 2);
  createScopedArray(&samplePointRows, 2);
  createScopedArray(&sampledDegrees, 2);
  createScopedArray(&inputMFCache, 2);
  createScopedArray(&antecedentPositions, 2);
  createScopedArray(&ruleScratch, 1);
  createScopedArray(&currentRow, 2);
  createScopedArray(&currentOutputs, 2);
  createScopedArray(&levels, 1);
  createScopedArray(&constantLevels, 1);

  // Preparation.
  const double totalOutputMFs = countMembershipFunctions(fis->output, outputMFCount, outputMFOffset);
  int32_t numRows = 0;
  initVariablesNH(fis->type, fis->output, inputs, numInputs, numOutputs, numRules, numSamples, totalOutputMFs,
                  crispOutputs, fuzzifiedInputs, ruleOutputs, aggregatedOutputs, ruleFiringStrengths,
                  ruleOutputLevels, outputMFCache, &numRows, outputSamplePoints);
  const double totalInputMFs = countMembershipFunctions(fis->input, inputMFCount, inputMFOffset);
  destroyArray(&inputMFCount);
  resizeArray(inputMFCache, 1, static_cast<int32_t>(totalInputMFs));
  locateAntecedents(fis->rule, numInputs, numRules, inputMFOffset, antecedentPositions);
  resizeVector(ruleScratch, numInputs);
  resizeArray(currentRow, 1, numColumns);
  resizeArray(currentOutputs, 1, numOutputs);

  // The defuzzification stage reads each output's sample points as one contiguous row and the
  // implication stage each function's sampled degrees; both tables keep the output (function)
  // index fastest, so they are transposed once per call.
  const bool mamdani = isMamdani(fis->type);
  const int32_t ns = mamdani ? outputSamplePoints->size[1] : 0;
  if (mamdani) {
    resizeArray(samplePointRows, ns, numOutputs);
    transposeInto(outputSamplePoints->data, numOutputs, ns, samplePointRows->data);
    const int32_t numOutputMFs = outputMFCache->size[0];
    resizeArray(sampledDegrees, ns, numOutputMFs);
    transposeInto(outputMFCache->data, numOutputMFs, ns, sampledDegrees->data);
  } else {
    classifySugenoLevels(fis->output, numInputs, constantLevels);
  }

  // One row through the reference stages: its crisp outputs, and results 2-6 of that row.
  auto referenceRow = [&](int32_t r) {
    for (int32_t j = 0; j < numColumns; ++j) {
      currentRow->data[j] = inputs->data[r + static_cast<int64_t>(j) * numRows];
    }
    createInputMFCacheNH(currentRow->data, fis->input, diagnostics, numInputs, inputMFCache);
    fuzzifyInputsNH(antecedentPositions, inputMFCache, fuzzifiedInputs);
    const float S = applyOperatorsNH(fuzzifiedInputs, methods.andMethod, fis->andMethod, methods.orMethod,
                                     fis->orMethod, fis->rule, numInputs, numRules, ruleFiringStrengths, ruleScratch);
    if (mamdani) {
      applyImplication(ruleFiringStrengths, methods.implication, fis->impMethod, fis->rule, sampledDegrees,
                       outputMFOffset, numOutputs, numRules, numSamples, ruleOutputs);
      applyAggregation(ruleOutputs, methods.aggregation, fis->aggMethod, numOutputs, numRules, numSamples,
                       aggregatedOutputs);
      for (int32_t o = 0; o < numOutputs; ++o) {
        const FuzzyVariable& out = fis->output->data[o];
        currentOutputs->data[o] = applyMamdaniDefuzzificationMethodNH(
            methods.defuzz, fis->defuzzMethod, samplePointRows->data + static_cast<int64_t>(o) * ns,
            aggregatedOutputs->data + static_cast<int64_t>(o) * ns, ns, S, out.range[0], out.range[1], o + 1.0,
            diagnostics);
      }
    } else {
      createSugenoOutputMFCacheNH(currentRow->data, numInputs, fis->output, outputMFOffset, constantLevels, levels);
      computeSugenoRuleOutputs(levels, outputMFOffset, ruleFiringStrengths, fis->rule, numRules, numOutputs,
                               ruleOutputs, ruleOutputLevels);
      applySugenoAggregationMethod(ruleOutputs, aggregatedOutputs);
      for (int32_t o = 0; o < numOutputs; ++o) {
        const FuzzyVariable& out = fis->output->data[o];
        currentOutputs->data[o] = applySugenoDefuzzificationMethodNH(
            methods.defuzz, fis->defuzzMethod, aggregatedOutputs->data[o], S, out.range[0], out.range[1], o + 1.0,
            diagnostics);
      }
    }
    for (int32_t o = 0; o < numOutputs; ++o) {
      crispOutputs->data[r + static_cast<int64_t>(o) * numRows] = currentOutputs->data[o];
    }
  };

  // The fast path takes the rows it can (never the last, whose results 2-6 the call returns) and
  // leaves the rest to the reference stages.
  const FastPathCall fastCall{inputs, fis, diagnostics, methods, inputMFOffset, outputMFOffset,
                             outputMFCache, samplePointRows->data, ns};
  for (int32_t r = runFastPath(fastCall, crispOutputs, referenceRowOf(referenceRow)); r < numRows; ++r) {
    referenceRow(r);
  }

  destroyArray(&outputMFCount);
  destroyArray(&outputMFOffset);
  destroyArray(&inputMFOffset);
  destroyArray(&outputSamplePoints);
  destroyArray(&outputMFCache);
  destroyArray(&samplePointRows);
  destroyArray(&sampledDegrees);
  destroyArray(&inputMFCache);
  destroyArray(&antecedentPositions);
  destroyArray(&ruleScratch);
  destroyArray(&currentRow);
  destroyArray(&currentOutputs);
  destroyArray(&levels);
  destroyArray(&constantLevels);
}

}  // namespace

extern "C" void vondrel(const SingleArray* inputs, const FuzzySystem* fis, const DiagnosticOptions* diagnostics,
                        double numSamples, SingleArray* crispOutputs, SingleArray* fuzzifiedInputs,
                        SingleArray* ruleOutputs, SingleArray* aggregatedOutputs, SingleArray* ruleFiringStrengths,
                        SingleArray* ruleOutputLevels) {
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  // Every method name is resolved once per call, here; both paths read what they denote.
  const MethodChoice methods = resolveMethods(fis);
  validateFuzzySystem(inputs, fis, numSamples);
  runFISNH(methods, inputs, fis, diagnostics, numSamples, crispOutputs, fuzzifiedInputs, ruleOutputs,
           aggregatedOutputs, ruleFiringStrengths, ruleOutputLevels);
  hostLeaveScope(ctx);
}

}  // namespace vondrel
