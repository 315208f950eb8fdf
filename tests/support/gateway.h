// Evaluating a system through the plug-in module's gateway itself, for the tests, benchmarks and
// fuzzers that compare the library with it or measure it: the four gateway arguments (inputs,
// fis, diagnostics, numSamples), the call, the results and the warnings raised on the way.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel::testing {

// How a diagnostic condition is reported (the values are the gateway's option values), and the
// three diagnostic options: the public API's types.
using vondrel::DiagnosticMode;
using vondrel::DiagnosticModes;

// The number of points at which each Mamdani output range is sampled, unless told otherwise.
using vondrel::kDefaultNumSamples;

// The gateway's results, in order; "ruleFiringStrengths" is a numRules x 1 column.
inline constexpr int kMaxResults = 6;
using vondrel::kResultNames;
// The index of the one-dimensional result.
inline constexpr int kRuleFiringStrengthsResult = 4;

struct GatewayOptions {
  double numSamples = kDefaultNumSamples;
  DiagnosticModes diagnostics;
  int resultCount = 1;  // 1 (crisp outputs only) to kMaxResults
};

struct GatewayEvaluation {
  std::vector<runtime::ValuePtr> results;  // resultCount values, in the order of kResultNames
  runtime::WarningList warnings;           // in the order they were raised
};

// The host error that ended an evaluation, with the warnings raised before it.
class GatewayError : public runtime::HostError {
 public:
  GatewayError(const runtime::HostError& error, runtime::WarningList warnings)
      : runtime::HostError(error), warnings_(std::move(warnings)) {}
  const runtime::WarningList& warnings() const { return warnings_; }

 private:
  runtime::WarningList warnings_;
};

// The diagnostics structure: "DraxelDiagnostic" (uint8 0), "Model" and "Block" (1 x 0 uint8),
// then "OutOfRangeInputValue", "NoRuleFired", "EmptyOutputFuzzySet" (uint8 modes).
runtime::ValuePtr diagnosticsValue(const DiagnosticModes& modes);
// numSamples as the double scalar the gateway takes.
runtime::ValuePtr numSamplesValue(double numSamples);

// Row-major input rows as the single matrix (rows x cols) the gateway takes.
runtime::ValuePtr inputsValue(const std::vector<float>& rowMajor, size_t rows, size_t cols);

// Evaluates `fis` (a host structure, as systemValue builds it) on `inputs` (a single matrix, one
// row per input vector) through the plug-in's gateway. The values are passed as they are: the
// gateway checks them. Throws GatewayError when the call ends in a host error (an argument
// refused, a diagnostic in error mode, a failing host function); no result is returned then.
GatewayEvaluation evaluateSystem(const runtime::Plugin& plugin, const runtime::ValuePtr& inputs,
                          const runtime::ValuePtr& fis, const GatewayOptions& options);

}  // namespace vondrel::testing
