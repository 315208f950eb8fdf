// The core entry `vondrel`: the resolution of the method names, the per-call tables, result sizing and the
// per-row loop that runs fuzzification, rule evaluation and the Mamdani or Sugeno output stages.
#include "engine/vondrel.h"

#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "model/blocked_summation.h"
#include "engine/fast_path/fast_path.h"
#include "inference/stages.h"
#include "boundary/module_context.h"
#include "membership/builtin_types.h"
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

// The per-call tables, built before the first row and read (the row buffers also written) by
// every row; the cleanup scope releases them when a host error ends the call.
struct CallTables {
  DoubleArray* outputMFCount = nullptr;
  DoubleArray* outputMFOffset = nullptr;
  DoubleArray* inputMFCount = nullptr;
  DoubleArray* inputMFOffset = nullptr;
  SingleArray* outputSamplePoints = nullptr;
  SingleArray* outputMFCache = nullptr;
  SingleArray* samplePointRows = nullptr;  // Mamdani: the ns points of each output, output after output
  SingleArray* sampledDegrees = nullptr;   // Mamdani: the ns degrees of each output function, one after another
  SingleArray* inputMFCache = nullptr;
  Int32Array* antecedentPositions = nullptr;
  SingleArray* ruleScratch = nullptr;
  SingleArray* currentRow = nullptr;
  SingleArray* currentOutputs = nullptr;
  SingleArray* levels = nullptr;
  ByteArray* constantLevels = nullptr;
  CoreBlock block{};       // the rows being evaluated and where their crisp outputs go
  int32_t numColumns = 0;  // of the input rows
  int32_t numRows = 0;
  int32_t ns = 0;  // Mamdani: sample points per output
  bool mamdani = false;
};

// The six results of the core entry.
struct Results {
  SingleArray* crispOutputs;
  SingleArray* fuzzifiedInputs;
  SingleArray* ruleOutputs;
  SingleArray* aggregatedOutputs;
  SingleArray* ruleFiringStrengths;
  SingleArray* ruleOutputLevels;
};

// One call of the core entry: what every row reads and writes.
struct Call {
  HostContext ctx;
  const SingleArray* inputs;
  const FuzzySystem* fis;
  const DiagnosticOptions* diagnostics;
  MethodChoice methods;  // the system's method names, resolved once per call
  double numSamples;
  Results results;
  CallTables tables;
};

// The tables only one kind of system reads are created for that kind alone: the transposed
// sample points and degrees for Mamdani, the rule levels and their classification for Sugeno.
void createCallTables(CallTables& t, bool mamdani) {
  createScopedArray(&t.outputMFCount, 2);
  createScopedArray(&t.outputMFOffset, 2);
  createScopedArray(&t.inputMFCount, 2);
  createScopedArray(&t.inputMFOffset, 2);
  createScopedArray(&t.outputSamplePoints, 2);
  createScopedArray(&t.outputMFCache, 2);
  if (mamdani) {
    createScopedArray(&t.samplePointRows, 2);
    createScopedArray(&t.sampledDegrees, 2);
  }
  createScopedArray(&t.inputMFCache, 2);
  createScopedArray(&t.antecedentPositions, 2);
  createScopedArray(&t.ruleScratch, 1);
  createScopedArray(&t.currentRow, 2);
  createScopedArray(&t.currentOutputs, 2);
  if (!mamdani) {
    createScopedArray(&t.levels, 1);
    createScopedArray(&t.constantLevels, 1);
  }
}

void destroyCallTables(CallTables& t) {
  destroyArray(&t.outputMFCount);
  destroyArray(&t.outputMFOffset);
  destroyArray(&t.inputMFOffset);
  destroyArray(&t.outputSamplePoints);
  destroyArray(&t.outputMFCache);
  destroyArray(&t.samplePointRows);
  destroyArray(&t.sampledDegrees);
  destroyArray(&t.inputMFCache);
  destroyArray(&t.antecedentPositions);
  destroyArray(&t.ruleScratch);
  destroyArray(&t.currentRow);
  destroyArray(&t.currentOutputs);
  destroyArray(&t.levels);
  destroyArray(&t.constantLevels);
}

// The preparation: membership function counts and offsets, the results sized (and for a
// Mamdani system the output functions sampled), the antecedent positions and the row buffers.
void prepareCallTables(Call& call) {
  const FuzzySystem* fis = call.fis;
  const Results& res = call.results;
  CallTables& t = call.tables;
  const int32_t numInputs = fis->input->size[1];
  const int32_t numOutputs = fis->output->size[1];
  const int32_t numRules = fis->rule->size[1];

  const double totalOutputMFs = countMembershipFunctions(fis->output, t.outputMFCount, t.outputMFOffset);
  initVariablesNH(fis->type, fis->output, call.inputs, numInputs, numOutputs, numRules, call.numSamples,
                  totalOutputMFs, res.crispOutputs, res.fuzzifiedInputs, res.ruleOutputs, res.aggregatedOutputs,
                  res.ruleFiringStrengths, res.ruleOutputLevels, t.outputMFCache, &t.numRows, t.outputSamplePoints);
  const double totalInputMFs = countMembershipFunctions(fis->input, t.inputMFCount, t.inputMFOffset);
  destroyArray(&t.inputMFCount);
  resizeArray(t.inputMFCache, 1, static_cast<int32_t>(totalInputMFs));
  locateAntecedents(fis->rule, numInputs, numRules, t.inputMFOffset, t.antecedentPositions);
  resizeVector(t.ruleScratch, numInputs);
  resizeArray(t.currentRow, 1, call.inputs->size[1]);
  resizeArray(t.currentOutputs, 1, numOutputs);

  // The defuzzification stage reads each output's sample points as one contiguous row and the
  // implication stage each function's sampled degrees; both tables keep the output (function)
  // index fastest, so they are transposed once per call.
  t.ns = t.mamdani ? t.outputSamplePoints->size[1] : 0;
  if (t.mamdani) {
    resizeArray(t.samplePointRows, t.ns, numOutputs);
    transposeInto(t.outputSamplePoints->data, numOutputs, t.ns, t.samplePointRows->data);
    const int32_t numOutputMFs = t.outputMFCache->size[0];
    resizeArray(t.sampledDegrees, t.ns, numOutputMFs);
    transposeInto(t.outputMFCache->data, numOutputMFs, t.ns, t.sampledDegrees->data);
  } else {
    classifySugenoLevels(fis->output, numInputs, t.constantLevels);
  }
}

// Row r through the reference stages: its crisp outputs into row r of crispOutputs, and
// results 2-6 of that row. The host is told the row before it is evaluated, so that a report
// names its row.
void evaluateReferenceRow(Call& call, int32_t r) {
  const FuzzySystem* fis = call.fis;
  const DiagnosticOptions* diagnostics = call.diagnostics;
  const Results& res = call.results;
  CallTables& t = call.tables;
  const int32_t numInputs = fis->input->size[1];
  const int32_t numOutputs = fis->output->size[1];
  const int32_t numRules = fis->rule->size[1];
  const CoreBlock& block = t.block;

  hostSetRow(call.ctx, r);
  const float* row = block.inputs + r * block.inputRowStride;
  for (int32_t j = 0; j < t.numColumns; ++j) t.currentRow->data[j] = row[j * block.inputColumnStride];
  createInputMFCacheNH(t.currentRow->data, fis->input, diagnostics, numInputs, t.inputMFCache);
  fuzzifyInputsNH(t.antecedentPositions, t.inputMFCache, res.fuzzifiedInputs);
  const MethodChoice& methods = call.methods;
  const float S = applyOperatorsNH(res.fuzzifiedInputs, methods.andMethod, fis->andMethod, methods.orMethod,
                                   fis->orMethod, fis->rule, numInputs, numRules, res.ruleFiringStrengths,
                                   t.ruleScratch);
  if (t.mamdani) {
    const int32_t ns = t.ns;
    applyImplication(res.ruleFiringStrengths, methods.implication, fis->impMethod, fis->rule, t.sampledDegrees,
                     t.outputMFOffset, numOutputs, numRules, call.numSamples, res.ruleOutputs);
    applyAggregation(res.ruleOutputs, methods.aggregation, fis->aggMethod, numOutputs, numRules, call.numSamples,
                     res.aggregatedOutputs);
    for (int32_t o = 0; o < numOutputs; ++o) {
      const FuzzyVariable& out = fis->output->data[o];
      t.currentOutputs->data[o] = applyMamdaniDefuzzificationMethodNH(
          methods.defuzz, fis->defuzzMethod, t.samplePointRows->data + static_cast<int64_t>(o) * ns,
          res.aggregatedOutputs->data + static_cast<int64_t>(o) * ns, ns, S, out.range[0], out.range[1], o + 1.0,
          diagnostics);
    }
  } else {
    createSugenoOutputMFCacheNH(t.currentRow->data, numInputs, fis->output, t.outputMFOffset, t.constantLevels,
                                t.levels);
    computeSugenoRuleOutputs(t.levels, t.outputMFOffset, res.ruleFiringStrengths, fis->rule, numRules, numOutputs,
                             res.ruleOutputs, res.ruleOutputLevels);
    applySugenoAggregationMethod(res.ruleOutputs, res.aggregatedOutputs);
    for (int32_t o = 0; o < numOutputs; ++o) {
      const FuzzyVariable& out = fis->output->data[o];
      t.currentOutputs->data[o] = applySugenoDefuzzificationMethodNH(
          methods.defuzz, fis->defuzzMethod, res.aggregatedOutputs->data[o], S, out.range[0], out.range[1], o + 1.0,
          diagnostics);
    }
  }
  float* crisp = block.crisp + r * block.crispRowStride;
  for (int32_t o = 0; o < numOutputs; ++o) crisp[o * block.crispColumnStride] = t.currentOutputs->data[o];
}

// What the fast path reads of the call.
FastPathCall fastPathCall(const Call& call) {
  const CallTables& t = call.tables;
  return {call.inputs,       call.fis,        call.diagnostics, call.methods, t.inputMFOffset, t.outputMFOffset,
          t.outputMFCache, t.mamdani ? t.samplePointRows->data : nullptr, t.ns};
}

// The rows of the block from `first` on through the reference stages, then the row is no
// longer announced.
void evaluateReferenceRows(Call& call, int32_t first) {
  for (int32_t r = first; r < call.tables.numRows; ++r) evaluateReferenceRow(call, r);
  hostSetRow(call.ctx, -1);
}

// The whole matrix as the block of one call: crisp outputs column-major into crispOutputs.
CoreBlock wholeMatrix(const SingleArray* inputs, SingleArray* crispOutputs) {
  const int32_t rows = inputs->size[0];
  return {inputs->data, 1, rows, rows, crispOutputs->data, 1, rows};
}

// The per-row loop of one evaluation variant: the preparation, then every row, through the
// fast path where it can take them and through the reference stages otherwise.
void runFISNH(Call& call) {
  call.tables.mamdani = isMamdani(call.fis->type);
  createCallTables(call.tables, call.tables.mamdani);
  prepareCallTables(call);
  CallTables& t = call.tables;
  t.block = wholeMatrix(call.inputs, call.results.crispOutputs);
  t.numColumns = call.inputs->size[1];

  // The fast path takes the rows it can (never the last, whose results 2-6 the call returns) and
  // leaves the rest to the reference stages.
  auto referenceRow = [&call](int32_t r) { evaluateReferenceRow(call, r); };
  evaluateReferenceRows(call, runFastPath(fastPathCall(call), t.block, referenceRowOf(referenceRow)));

  destroyCallTables(call.tables);
}

// Every NaN of a result as the one quiet NaN, 0x7fc00000. Which NaN an operation returns when both
// operands are NaN depends on the operand order a compiler picks for it, and the NaN of an invalid
// operation (0 * Inf, Inf - Inf) on the processor (negative on x86-64, positive on ARM and in
// WebAssembly); without this a NaN result would differ in its bits between builds and platforms.
// Only NaN lanes change; the test is branch-free so that it costs one pass.
void canonicalNaNs(SingleArray* result) {
  float* data = result->data;
  const int64_t n = elementCount(result);
  const float quiet = std::numeric_limits<float>::quiet_NaN();
  for (int64_t k = 0; k < n; ++k) data[k] = data[k] != data[k] ? quiet : data[k];
}

// The same for the crisp outputs a block's rows wrote, at their strides.
void canonicalBlockNaNs(const CoreBlock& block, int32_t numOutputs) {
  const float quiet = std::numeric_limits<float>::quiet_NaN();
  for (int32_t o = 0; o < numOutputs; ++o) {
    float* column = block.crisp + static_cast<int64_t>(o) * block.crispColumnStride;
    for (int32_t r = 0; r < block.rows; ++r) {
      float& y = column[static_cast<int64_t>(r) * block.crispRowStride];
      y = y != y ? quiet : y;
    }
  }
}

}  // namespace

extern "C" void vondrel(const SingleArray* inputs, const FuzzySystem* fis, const DiagnosticOptions* diagnostics,
                        double numSamples, SingleArray* crispOutputs, SingleArray* fuzzifiedInputs,
                        SingleArray* ruleOutputs, SingleArray* aggregatedOutputs, SingleArray* ruleFiringStrengths,
                        SingleArray* ruleOutputLevels) {
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  // Every method name is resolved once per call, here; both paths read what the names denote.
  const MethodChoice methods = resolveMethods(fis);
  validateFuzzySystem(inputs, fis, numSamples);
  Call call{ctx, inputs, fis, diagnostics, methods, numSamples,
            {crispOutputs, fuzzifiedInputs, ruleOutputs, aggregatedOutputs, ruleFiringStrengths, ruleOutputLevels},
            {}};
  runFISNH(call);
  for (SingleArray* result : {crispOutputs, fuzzifiedInputs, ruleOutputs, aggregatedOutputs, ruleFiringStrengths,
                              ruleOutputLevels}) {
    canonicalNaNs(result);
  }
  hostLeaveScope(ctx);
}

// ---- The prepared call -------------------------------------------------------------------------

namespace {

// A call of the core entry prepared once and run on many blocks of rows: the preparation's
// records (the resolved methods, the per-call tables with the sampled output functions, the
// fast path's plan, results 2-6) as the core entry builds them before its first row, and the
// options record they read.
struct PreparedCall {
  CorePreparedCall head;  // what the host reads: the results
  DiagnosticOptions diagnostics;
  int32_t noRowsExtents[2];
  SingleArray noRows;  // the rows the preparation sizes the results for: none, of the run's columns
  SingleArray* results[kCoreResults];
  Call call;
  KeptFastPath* fastPath;
  PreparedCall* self;  // the slot of its cleanup while it is being prepared
};
static_assert(std::is_standard_layout_v<PreparedCall>, "the host's part of a prepared call comes first");

PreparedCall* preparedOf(CorePreparedCall* head) { return reinterpret_cast<PreparedCall*>(head); }

// Frees a prepared call's own record (its arrays go by their own cleanups, run before it).
void releasePreparedSlot(void* slot) {
  auto** place = static_cast<PreparedCall**>(slot);
  PreparedCall* prepared = *place;
  if (prepared == nullptr) return;
  *place = nullptr;  // the slot lies in the record itself: emptied before it goes
  hostFree(moduleContext(), prepared);
}

// Whether preparing the system calls the host: a Mamdani output function the host evaluates is
// sampled by every call, so such a call cannot be kept.
bool preparationCallsHost(const FuzzySystem* fis) {
  if (!isMamdani(fis->type)) return false;
  for (int32_t o = 0; o < fis->output->size[1]; ++o) {
    const MembershipFunctionArray* mf = fis->output->data[o].mf;
    for (int32_t j = 0; j < mf->size[1]; ++j)
      if (builtInMembershipParameterCount(mf->data[j].type) < 0) return true;
  }
  return false;
}

// Results 2-6 of a run without rows: zero, as a call without rows leaves them.
void zeroRowResults(PreparedCall& p) {
  for (int32_t k = 1; k < kCoreResults; ++k) {
    SingleArray* result = p.results[k];
    const int64_t n = elementCount(result);
    if (n > 0) std::memset(result->data, 0, static_cast<size_t>(n) * sizeof(float));
  }
}

[[noreturn]] void refuseBlock(const char* why) {
  const char* args[] = {why};
  hostRaiseError(moduleContext(), "vondrel:internal:badBlock", 1, args);
}

}  // namespace

extern "C" CorePreparedCall* vondrel_prepare(const FuzzySystem* fis, const DiagnosticOptions* diagnostics,
                                             double numSamples, int32_t numColumns) {
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  // The same steps, in the same order, as the core entry takes before its first row.
  const MethodChoice methods = resolveMethods(fis);
  auto* p = new (hostAllocZeroed(ctx, 1, sizeof(PreparedCall))) PreparedCall{};
  p->self = p;
  hostPushCleanup(ctx, &p->self, &releasePreparedSlot);
  p->diagnostics = *diagnostics;
  p->noRowsExtents[1] = numColumns;
  p->noRows = SingleArray{nullptr, p->noRowsExtents, 0, 2, false};
  validateFuzzySystem(&p->noRows, fis, numSamples);
  if (preparationCallsHost(fis)) {
    releasePreparedSlot(&p->self);
    hostLeaveScope(ctx);
    return nullptr;
  }
  for (int32_t k = 0; k < kCoreResults; ++k) createScopedArray(&p->results[k], k == kFiringStrengthsResult ? 1 : 2);
  for (int32_t k = 0; k < kCoreResults; ++k) p->head.results[k] = p->results[k];
  p->call = Call{ctx, &p->noRows, fis, &p->diagnostics, methods, numSamples,
                 {p->results[0], p->results[1], p->results[2], p->results[3], p->results[4], p->results[5]}, {}};
  p->call.tables.mamdani = isMamdani(fis->type);
  createCallTables(p->call.tables, p->call.tables.mamdani);
  prepareCallTables(p->call);
  p->call.tables.numColumns = numColumns;
  p->fastPath = keepFastPath(fastPathCall(p->call));
  p->call.inputs = nullptr;
  // Everything made belongs to the prepared call from now on.
  hostLeaveScope(ctx);
  return &p->head;
}

extern "C" void vondrel_run_prepared(CorePreparedCall* prepared, const CoreBlock* block) {
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  if (prepared == nullptr || block == nullptr) refuseBlock("a prepared call was run without its call or its block");
  if (block->rows < 0 || (block->rows > 0 && (block->inputs == nullptr || block->crisp == nullptr)))
    refuseBlock("a prepared call was given a block without rows or without room for its outputs");
  PreparedCall& p = *preparedOf(prepared);
  Call& call = p.call;
  call.ctx = ctx;
  call.tables.block = *block;
  call.tables.numRows = block->rows;
  if (block->rows == 0) zeroRowResults(p);
  auto referenceRow = [&call](int32_t r) { evaluateReferenceRow(call, r); };
  evaluateReferenceRows(call, runKeptFastPath(p.fastPath, call.tables.block, referenceRowOf(referenceRow)));
  // NaNs as the core entry returns them.
  canonicalBlockNaNs(call.tables.block, call.fis->output->size[1]);
  for (int32_t k = 1; k < kCoreResults; ++k) canonicalNaNs(p.results[k]);
  hostLeaveScope(ctx);
}

extern "C" void vondrel_release_prepared(CorePreparedCall* prepared) {
  if (prepared == nullptr) return;
  PreparedCall* p = preparedOf(prepared);
  releaseKeptFastPath(p->fastPath);
  destroyCallTables(p->call.tables);
  for (SingleArray*& result : p->results) destroyArray(&result);
  hostFree(moduleContext(), p);
}

}  // namespace vondrel
