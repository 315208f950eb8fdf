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

}  // namespace vondrel
