// The records the core entry `vondrel` takes, laid out as the plug-in exports it, and the shape
// of the entry: what a host needs to call the core entry on records of its own (the standalone
// host prepares a system's records once and calls the entry for every evaluation). The module's
// own code builds the same records (model/fis_record.h).
#pragma once

#include <cstdint>

namespace vondrel {

// A variable-size, column-major array that owns (or borrows) a growable buffer.
// Element (i, j) of a 2-D array is data[i + j * size[0]].
template <class T>
struct VarArray {
  T* data;
  int32_t* size;     // dimCount extents
  int32_t capacity;  // elements the buffer can hold
  int32_t dimCount;  // 2, or 1 for one-dimensional vectors
  bool ownsData;     // false: data is borrowed and never freed by the array
};

using CharArray = VarArray<char>;
using SingleArray = VarArray<float>;
using DoubleArray = VarArray<double>;
using ByteArray = VarArray<uint8_t>;
using UInt32Array = VarArray<uint32_t>;
using Int32Array = VarArray<int32_t>;

struct MembershipFunction {
  CharArray* name;
  CharArray* type;
  SingleArray* params;
};

struct FuzzyVariable {
  CharArray* name;
  float range[2];  // [lower upper]
  VarArray<MembershipFunction>* mf;
};

struct FuzzyRule {
  SingleArray* antecedent;
  SingleArray* consequent;
  float weight;
  float connection;
};

using VariableArray = VarArray<FuzzyVariable>;
using MembershipFunctionArray = VarArray<MembershipFunction>;
using RuleArray = VarArray<FuzzyRule>;

struct FuzzySystem {
  CharArray* name;
  CharArray* type;
  CharArray* andMethod;
  CharArray* orMethod;
  CharArray* defuzzMethod;
  CharArray* impMethod;
  CharArray* aggMethod;
  VariableArray* input;
  VariableArray* output;
  RuleArray* rule;
};

// The diagnostics options record: DraxelDiagnostic, Model and Block are copied into every
// report; the three modes are 2 (warning), 3 (error) or anything else (nothing).
struct DiagnosticOptions {
  uint8_t DraxelDiagnostic;
  ByteArray* Model;
  ByteArray* Block;
  uint8_t OutOfRangeInputValue;
  uint8_t NoRuleFired;
  uint8_t EmptyOutputFuzzySet;
};

// The core entry, exported with C linkage as "vondrel": inputs (numRows x c single, c at least
// the number of inputs), the system and the options are only read; the six results are given
// empty (data null, extents 0, capacity 0, owning; result 5 one-dimensional) and are sized and
// filled with buffers from the host allocator. It runs in the context that vondrel_initialize
// opened on the calling thread, and raises host errors, never returning one.
using CoreEntry = void (*)(const SingleArray* inputs, const FuzzySystem* fis, const DiagnosticOptions* diagnostics,
                           double numSamples, SingleArray* crispOutputs, SingleArray* fuzzifiedInputs,
                           SingleArray* ruleOutputs, SingleArray* aggregatedOutputs, SingleArray* ruleFiringStrengths,
                           SingleArray* ruleOutputLevels);
// vondrel_initialize, vondrel_terminate and vondrel_atexit.
using LifecycleEntry = void (*)();

// ---- A prepared call ---------------------------------------------------------------------------
// What the core entry builds before its first row depends on the system, the options and the
// sample count alone. A host that evaluates one system many times has it built once
// (vondrel_prepare) and runs it on block after block of rows (vondrel_run_prepared): each run
// gives the crisp outputs, results 2-6, warnings and errors that a call of the core entry on the
// block's rows gives, and makes no allocation of its own. Every entry runs in a context that
// vondrel_initialize opened on the calling thread; a prepared call is used by one thread at a
// time, any thread, and released once (vondrel_release_prepared).

// The six results, in the core entry's order; the fifth is the only one-dimensional one.
inline constexpr int32_t kCoreResults = 6;
inline constexpr int32_t kFiringStrengthsResult = 4;

// The rows of one run and where their crisp outputs go: input j of row r at
// inputs[r * inputRowStride + j * inputColumnStride] (the prepared column count of them), crisp
// output o of row r at crisp[r * crispRowStride + o * crispColumnStride]. The rows are only read.
struct CoreBlock {
  const float* inputs;
  int64_t inputRowStride;
  int64_t inputColumnStride;
  int32_t rows;
  float* crisp;
  int64_t crispRowStride;
  int64_t crispColumnStride;
};

// A prepared call as its host sees it: after a run, results[1] to results[5] hold results 2-6
// of the run's last row (zero after a run without rows), in the shapes the core entry gives them;
// results[0] is unused (a run writes its crisp outputs to its block).
struct CorePreparedCall {
  SingleArray* results[kCoreResults];
};

// vondrel_prepare: the system, the options (copied; the arrays they name, like the system's,
// must outlive the prepared call), the sample count and the column count of the rows to come.
// Raises the host error the core entry raises before its first row for them, and returns null
// when the preparation would call the host (a Mamdani output function the host evaluates), which
// every call of the core entry must then do afresh.
using PrepareEntry = CorePreparedCall* (*)(const FuzzySystem* fis, const DiagnosticOptions* diagnostics,
                                           double numSamples, int32_t numColumns);
using RunPreparedEntry = void (*)(CorePreparedCall* call, const CoreBlock* block);
using ReleasePreparedEntry = void (*)(CorePreparedCall* call);

}  // namespace vondrel
