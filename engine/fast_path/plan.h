// The fast path's per-call plan: the degree table, the rule programs, the sampled rows and the
// merged groups the kernels read, built once per call from the system and the driver's tables.
#pragma once

#include <cstdint>

#include "engine/fast_path/fast_path.h"
#include "membership/formulas.h"
#include "model/methods.h"

namespace vondrel {

// Rows evaluated together: two 8-lane AVX2 registers per value.
inline constexpr int32_t kFastPathLanes = 16;

// One input membership function that some rule reads: its type, the input it reads, and the
// constants its formula forms from its parameters, formed once per call.
struct FastMembership {
  BuiltInMembershipType type;
  int32_t input;
  MembershipConstants constants;
};

// Everything the kernel reads: built once from the system and the options (buildFastPathPlan),
// the rows of one call or block set apart (setFastPathRows). Rows are read straight from the
// borrowed input matrix and the crisp values written straight to their places; the degree table
// of a group holds, per lane, the degree of every membership function some rule reads, then the
// complements some rule reads, then the neutral 1 and 0.
struct FastPathPlan {
  const float* inputs;  // input k of row r at inputs[r * inputRowStride + k * inputColumnStride]
  int64_t inputRowStride;
  int64_t inputColumnStride;
  int64_t crispRowStride;     // output o of row r at crisp[r * crispRowStride + o * crispColumnStride]
  int64_t crispColumnStride;
  int32_t numRows;
  int32_t rowCount;  // rows the fast path takes: all but the last
  int32_t numInputs;
  int32_t numOutputs;
  int32_t numRules;
  bool mamdani;
  MethodChoice methods;  // resolved once per call by the driver; none is a host method
  const CharArray* defuzzMethod;
  const DiagnosticOptions* diagnostics;

  bool testRanges;              // out-of-range inputs are reported
  bool reportNoRuleFired;       // rows with S == 0 are reported
  bool reportEmptySet;          // empty sets are reported (centroid or bisector only)
  const float* inputRanges;     // lo, hi of each input
  const float* outputRanges;    // lo, hi of each output
  const float* outputMidpoints; // (lo + hi)/2 of each output: the value of a row in which no rule fired

  int32_t membershipCount;
  const FastMembership* memberships;
  int32_t complementCount;
  const int32_t* complementOf;  // table entry complemented by entry membershipCount + i
  int32_t oneEntry;
  int32_t zeroEntry;
  int32_t tableSize;

  const int32_t* ruleEntries;  // rule r, input k: table entry at r * numInputs + k
  const float* ruleWeights;
  int32_t andRuleCount;
  const int32_t* andRules;  // the rules combined with the and-method, in rule order
  const int32_t* orRules;   // the others (numRules - andRuleCount), in rule order

  // Mamdani.
  int32_t ns;
  const float* sampledRows;   // ns degrees per row: the output functions and complements rules read
  const float* samplePoints;  // ns points per output
  // Merged min-max aggregation: output o's rule groups are g in [groupStart[o], groupStart[o+1]);
  // group g reads sampled row groupRow[g] and holds rules groupRules[groupRuleStart[g] ...
  // groupRuleStart[g+1]); zeroColumn[o] is 1 when some rule does not act on output o.
  bool merged;
  int32_t maxGroups;  // the most groups of one output
  const int32_t* groupStart;
  const int32_t* groupRow;
  const int32_t* groupRuleStart;
  const int32_t* groupRules;
  const int32_t* zeroColumn;
  // Rule by rule: ruleRow[o * numRules + r] is the sampled row of rule r for output o, or -1.
  const int32_t* ruleRow;

  // Sugeno: the levels the rules read, the constants (levels 0 ... constantLevelCount - 1) before
  // the linear ones, with their numInputs + 1 parameters at levelParams + j * (numInputs + 1);
  // ruleLevel[o * numRules + r] is the level rule r reads for output o, or -1.
  int32_t levelCount;
  int32_t constantLevelCount;
  const float* levelParams;
  const int32_t* ruleLevel;

  float* scratch;  // scratchVectors(plan) vectors of kFastPathLanes floats, then ns floats
};

// Buffers of one plan, allocated through the host and registered with the current scope.
struct PlanBuffers {
  static constexpr int32_t kCapacity = 32;
  void* slots[kCapacity] = {};
  int32_t used = 0;

  // count zero-filled elements of size bytes (at least one, so that the pointer is never null).
  void* take(int64_t count, size_t size);
  template <class T>
  T* take(int64_t count) {
    return static_cast<T*>(take(count, sizeof(T)));
  }
  void releaseAll();
};

// Fills plan for the system and options of the call (its rows and plan.scratch excepted), its
// tables in buffers.
void buildFastPathPlan(const FastPathCall& call, PlanBuffers& buffers, FastPathPlan& plan);

// Points the plan at the rows of one call or block: all but the last are the fast path's.
void setFastPathRows(FastPathPlan& plan, const CoreBlock& block);

// The vectors of kFastPathLanes floats one group's scratch holds; ns single floats follow them.
int64_t fastPathScratchVectors(const FastPathPlan& plan);

// The membership function of built-in type `type` with parameter row `params` as the kernels
// read it.
FastMembership fastMembership(BuiltInMembershipType type, int32_t input, const float* params);

// Makes the reports of one row that the fast path evaluated, in the reference stages' order,
// from the group's values: the out-of-range inputs in input order, then output by output the
// no-rule-fired report (a row whose total firing strength is 0) or the empty-set report. `x`,
// `y` and `empty` are the group's input, crisp-value and empty-set vectors, `total` its total
// firing strengths; the row's values are at `lane` of each. Compiled once, with the plan.
void reportFastRow(const FastPathPlan& plan, const float* x, const float* total, const float* y, const float* empty,
                   int32_t lane, int32_t row);

// The kernel entries of each instruction set (kernel_portable.cpp, kernel_avx2.cpp, and
// kernel_avx512.cpp, the AVX2 kernel with the AVX-512 form of exp): the plan's rows into crisp,
// and the membership function f at n points x into y.
void runFastGroupsPortable(const FastPathPlan& plan, float* crisp, ReferenceRow reference);
void runFastGroupsAvx2(const FastPathPlan& plan, float* crisp, ReferenceRow reference);
void runFastGroupsAvx512(const FastPathPlan& plan, float* crisp, ReferenceRow reference);
void fastMembershipValuesPortable(const FastMembership& f, const float* x, int32_t n, float* y);
void fastMembershipValuesAvx2(const FastMembership& f, const float* x, int32_t n, float* y);
void fastMembershipValuesAvx512(const FastMembership& f, const float* x, int32_t n, float* y);
// The kernels' exp and power at n values into y.
void fastExpValuesPortable(const float* x, int32_t n, float* y);
void fastExpValuesAvx2(const float* x, int32_t n, float* y);
void fastExpValuesAvx512(const float* x, int32_t n, float* y);
void fastPowValuesPortable(const float* t, int32_t n, float b, float* y);
void fastPowValuesAvx2(const float* t, int32_t n, float b, float* y);
// Whether the processor has AVX2, and AVX-512F with the operating system saving its registers.
bool processorHasAvx2();
bool processorHasAvx512();

}  // namespace vondrel
