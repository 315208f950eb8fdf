// Fuzzes a system from its file to its results: arbitrary bytes are loaded as a system file
// and, when they load into a system of modest size, checked as "vondrel check" does and
// evaluated through the plug-in module's gateway on a fixed batch of rows (each input across
// its range, beyond it on either side, at NaN) with all diagnostics off. Every call ends in
// results or a clean host error; beyond that:
//  - the tool's checks and the module's own validation agree: a system the checks pass is not
//    refused for its structure, and one they fault is refused, with one of the identifiers
//    they listed;
//  - the results have the shapes of the gateway's six results;
//  - the batch gives the same bits on the fast path with its default kernel, with the portable
//    kernel and on the reference path;
//  - a row evaluated alone gives the bits it gave in the batch, and the last row alone gives
//    the batch's intermediate results;
//  - no module allocation or host handle outlives a call.
// Host functions named "fz_..." are registered so that host-evaluated methods and membership
// types can answer with good and bad values.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "tests/support/gateway.h"
#include "api/prepared.h"
#include "tests/support/host_structure.h"
#include "formats/description.h"
#include "formats/system_check.h"
#include "formats/system_file.h"
#include "engine/fast_path/fast_path.h"
#include "fuzz/fuzz_support.h"
#include "runtime/runtime.h"

namespace {

using namespace vondrel;
using namespace vondrel::formats;
using namespace vondrel::testing;
using runtime::Value;
using runtime::ValuePtr;

// Systems beyond these sizes are skipped, so that one input stays fast.
constexpr size_t kMaxVariables = 6;
constexpr size_t kMaxFunctions = 12;
constexpr size_t kMaxParams = 16;
constexpr size_t kMaxRules = 40;
constexpr size_t kMaxRuleEntries = 16;

// The batch: sixteen points across each input's range, then values beyond it and NaN. It is
// longer than one group of the fast path's lanes, and each input takes its points in another
// order, so that rows differ in every input.
constexpr int32_t kRangePoints = 16;
constexpr int32_t kRows = kRangePoints + 4;
// The rows also evaluated alone: the first, one inside the first lane group, and the last.
constexpr int32_t kRowsAlone[] = {0, 7, kRows - 1};
// Sample counts, picked by the input: 0 and a fraction are refused or truncated by the module.
constexpr double kSampleCounts[] = {0.0, 1.0, 2.5, 11.0, 57.0};

// The refusals a system earns by its structure alone, which the tool's checks also find.
constexpr std::string_view kStructuralRefusals[] = {
    "vondrel:system:noInputs",         "vondrel:system:noRules",       "vondrel:system:shortAntecedent",
    "vondrel:system:shortConsequent",  "vondrel:system:badAntecedent", "vondrel:system:badConsequent",
    "vondrel:system:tooFewParameters", "vondrel:system:badField"};
constexpr std::string_view kHostFunctionError = "fuzz:host:failed";

bool withinCaps(const SystemDescription& s) {
  if (s.input.size() > kMaxVariables || s.output.size() > kMaxVariables || s.rule.size() > kMaxRules) return false;
  for (const auto* variables : {&s.input, &s.output}) {
    for (const VariableDescription& v : *variables) {
      if (v.mf.size() > kMaxFunctions) return false;
      for (const MembershipDescription& mf : v.mf)
        if (mf.params.size() > kMaxParams) return false;
    }
  }
  for (const RuleDescription& r : s.rule)
    if (r.antecedent.size() > kMaxRuleEntries || r.consequent.size() > kMaxRuleEntries) return false;
  return true;
}

// The value of input `j` (variable `v`) in row `row` of the batch.
float rowValue(const VariableDescription& v, int32_t j, int32_t row) {
  const float lo = v.range[0], hi = v.range[1];
  const float width = hi - lo;
  if (row < kRangePoints) {
    const int32_t point = (row + 7 * j) % kRangePoints;
    return lo + width * (static_cast<float>(point) / static_cast<float>(kRangePoints - 1));
  }
  switch ((row + j) % 4) {
    case 0: return hi + width + 1.0f;
    case 1: return lo - width - 1.0f;
    case 2: return std::numeric_limits<float>::quiet_NaN();
    default: return (lo + hi) / 2.0f;
  }
}

// Rows first ... first + count - 1 of the batch.
ValuePtr inputRows(const SystemDescription& s, int32_t first, int32_t count) {
  const auto columns = static_cast<int32_t>(s.input.size());
  std::vector<float> columnMajor(static_cast<size_t>(count) * columns);
  for (int32_t j = 0; j < columns; ++j)
    for (int32_t r = 0; r < count; ++r) columnMajor[r + j * count] = rowValue(s.input[j], j, first + r);
  return Value::singleMatrix(count, columns, columnMajor);
}

// The ways the module evaluates a batch, chosen by its environment at each call.
enum class EvaluationPath { fastDefault, fastPortable, reference };
constexpr EvaluationPath kOtherPaths[] = {EvaluationPath::fastPortable, EvaluationPath::reference};
constexpr const char* kPathNames[] = {"the fast path's default kernel", "the fast path's portable kernel",
                                      "the reference path"};

void selectPath(EvaluationPath path) {
  unsetenv(kReferencePathVariable);
  unsetenv(kFastKernelVariable);
  if (path == EvaluationPath::fastPortable) setenv(kFastKernelVariable, "portable", 1);
  if (path == EvaluationPath::reference) setenv(kReferencePathVariable, "1", 1);
}

// ---- host functions the system may name ----------------------------------------------------

ValuePtr filledSingle(std::vector<int32_t> dims, float v) {
  ValuePtr out = Value::make(HostClass::Single, std::move(dims));
  for (size_t i = 0; i < out->numel(); ++i) out->as<float>()[i] = v;
  return out;
}

std::vector<int32_t> firstDims(std::span<const ValuePtr> in) {
  return in.empty() ? std::vector<int32_t>{1, 1} : in[0]->dims().vector();
}

void registerHostFunctions() {
  runtime::Host& host = runtime::Host::instance();
  using Results = std::vector<ValuePtr>;
  using In = std::span<const ValuePtr>;
  // Well-formed answers: one value per element of the first input, and a scalar.
  host.registerFunction("fz_same", [](int, In in) -> Results { return {filledSingle(firstDims(in), 0.5f)}; });
  host.registerFunction("fz_sum", [](int, In in) -> Results {
    double sum = 0.0;
    if (!in.empty() && !in[0]->isStruct())
      for (size_t i = 0; i < in[0]->numel(); ++i) sum += in[0]->number(i);
    return {Value::doubleScalar(sum)};
  });
  // Answers of the wrong size, shape or class.
  host.registerFunction("fz_wide", [](int, In in) -> Results {
    const size_t n = in.empty() || in[0]->isStruct() ? 0 : in[0]->numel();
    return {filledSingle({1, static_cast<int32_t>(n + 3)}, 0.25f)};
  });
  host.registerFunction("fz_short", [](int, In) -> Results { return {filledSingle({1, 1}, 0.75f)}; });
  host.registerFunction("fz_column", [](int, In in) -> Results {
    const size_t n = in.empty() || in[0]->isStruct() ? 1 : in[0]->numel();
    return {filledSingle({static_cast<int32_t>(n), 1}, 0.5f)};
  });
  host.registerFunction("fz_matrix", [](int, In) -> Results { return {filledSingle({2, 2}, 1.0f)}; });
  host.registerFunction("fz_empty", [](int, In) -> Results { return {Value::make(HostClass::Double, {0, 0})}; });
  host.registerFunction("fz_text", [](int, In) -> Results { return {Value::charRow("abc")}; });
  host.registerFunction("fz_struct", [](int, In) -> Results { return {Value::structure({1, 1}, {"a"})}; });
  host.registerFunction("fz_logical", [](int, In) -> Results { return {Value::scalar(HostClass::Logical, 1)}; });
  host.registerFunction("fz_int", [](int, In) -> Results { return {Value::scalar(HostClass::Int32, 7)}; });
  host.registerFunction("fz_nan", [](int, In) -> Results {
    return {Value::doubleScalar(std::numeric_limits<double>::quiet_NaN())};
  });
  host.registerFunction("fz_complex", [](int, In) -> Results {
    ValuePtr v = filledSingle({1, 1}, 0.5f);
    v->setComplex(true);
    return {v};
  });
  host.registerFunction("fz_fail", [](int, In) -> Results {
    runtime::raiseError(std::string(kHostFunctionError), "fz_fail always fails");
  });
  host.registerFunction("fz_none", [](int, In) -> Results { return {}; });
}

// ---- checks --------------------------------------------------------------------------------

void requireShape(const Value& v, std::vector<int32_t> dims, const char* name) {
  if (v.cls() != HostClass::Single || v.isComplex() || v.dims() != dims) {
    std::string want, got;
    for (int32_t d : dims) want.append(" ").append(std::to_string(d));
    for (int32_t d : v.dims()) got.append(" ").append(std::to_string(d));
    fuzz::fail(std::string(name) + ": expected a real single array of extents" + want + ", found" + got +
               " of class " + std::string(runtime::className(v.cls())));
  }
}

void requireResultShapes(const SystemDescription& s, const std::vector<ValuePtr>& results, int32_t rows,
                         double numSamples) {
  if (results.size() != static_cast<size_t>(kMaxResults)) fuzz::fail("not every requested result came back");
  const auto inputs = static_cast<int32_t>(s.input.size());
  const auto outputs = static_cast<int32_t>(s.output.size());
  const auto rules = static_cast<int32_t>(s.rule.size());
  const auto ns = static_cast<int32_t>(numSamples);
  requireShape(*results[0], {rows, outputs}, "crispOutputs");
  requireShape(*results[1], {rules, inputs}, "fuzzifiedInputs");
  requireShape(*results[4], {rules, 1}, "ruleFiringStrengths");
  if (s.type == kMamdaniType) {
    requireShape(*results[2], {ns, rules * outputs}, "ruleOutputs");
    requireShape(*results[3], {ns, outputs}, "aggregatedOutputs");
    requireShape(*results[5], {1, 1}, "ruleOutputLevels");
  } else {
    requireShape(*results[2], {rules, outputs}, "ruleOutputs");
    requireShape(*results[3], {1, outputs}, "aggregatedOutputs");
    requireShape(*results[5], {rules, outputs}, "ruleOutputLevels");
  }
}

bool sameBits(const Value& a, const Value& b) {
  return a.dims() == b.dims() && a.cls() == b.cls() &&
         std::memcmp(a.data(), b.data(), a.numel() * runtime::elementBytes(a.cls())) == 0;
}

// Evaluates; returns the results, or none and the error in `error`.
std::vector<ValuePtr> evaluate(const ValuePtr& fis, const ValuePtr& inputs, double numSamples,
                               runtime::HostError* error) {
  GatewayOptions options;
  options.numSamples = numSamples;
  options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  options.resultCount = kMaxResults;
  std::vector<ValuePtr> results;
  try {
    results = evaluateSystem(api::defaultPlugin(), inputs, fis, options).results;
  } catch (const runtime::HostError& e) {
    if (e.identifier() != kHostFunctionError)
      fuzz::requireCleanError("evaluation", e.identifier(), e.message(), "vondrel:");
    *error = e;
  }
  fuzz::requireNothingLeft("evaluation");
  return results;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  registerHostFunctions();
  (void)api::defaultPlugin();  // loaded once, before the first input
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SystemDescription loaded;
  try {
    loaded = parseSystemText(fuzz::asText(data, size), "fuzz.json");
  } catch (const Error&) {
    return 0;  // the loader's own harness looks at its refusals
  }
  if (!withinCaps(loaded)) return 0;
  unsigned byteSum = 0;
  for (size_t i = 0; i < size; ++i) byteSum += data[i];
  const double numSamples = kSampleCounts[byteSum % std::size(kSampleCounts)];

  // As "vondrel check" does: the checks run on the host structure the gateway is given.
  const ValuePtr fis = systemValue(loaded);
  std::vector<Problem> problems;
  const SystemDescription system = describeValue(*fis, problems);
  for (Problem& p : checkSystem(system)) problems.push_back(std::move(p));

  runtime::HostError error("", "");
  selectPath(EvaluationPath::fastDefault);
  const std::vector<ValuePtr> batch = evaluate(fis, inputRows(system, 0, kRows), numSamples, &error);
  bool refusedAsSystem = false;
  for (std::string_view id : kStructuralRefusals) refusedAsSystem = refusedAsSystem || error.identifier() == id;
  if (problems.empty() && refusedAsSystem)
    fuzz::fail("the checks pass a system the module refuses: " + error.message() + " (" + error.identifier() + ")");
  if (!problems.empty()) {
    if (!batch.empty())
      fuzz::fail("the module evaluates a system the checks fault: " + problems[0].message + " (" +
                 problems[0].identifier + ")");
    // The module's refusal is one the checks list, and, but for the gateway's shape checks, in
    // the same words.
    const bool sameWords = error.identifier() != "vondrel:system:badField";
    bool listed = !refusedAsSystem;
    for (const Problem& p : problems) {
      const std::string text = p.location.empty() ? p.message : p.location + ": " + p.message;
      listed = listed || (p.identifier == error.identifier() && (!sameWords || text == error.message()));
    }
    if (!listed)
      fuzz::fail("the module refuses a system with \"" + error.message() + "\" (" + error.identifier() +
                 "), which the checks did not list in those words");
    return 0;
  }
  if (batch.empty()) return 0;  // a clean error: a host function, or the sample count
  requireResultShapes(system, batch, kRows, numSamples);

  for (EvaluationPath path : kOtherPaths) {
    selectPath(path);
    runtime::HostError pathError("", "");
    const std::vector<ValuePtr> other = evaluate(fis, inputRows(system, 0, kRows), numSamples, &pathError);
    const char* name = kPathNames[static_cast<int>(path)];
    if (other.empty())
      fuzz::fail(std::string("the batch fails on ") + name + " (" + pathError.identifier() + ": " +
                 pathError.message() + ")");
    for (size_t k = 0; k < batch.size(); ++k) {
      if (!sameBits(*batch[k], *other[k]))
        fuzz::fail(std::string(kResultNames[k]) + ": " + name + " and " + kPathNames[0] + " give different bits");
    }
  }
  selectPath(EvaluationPath::fastDefault);

  const auto outputs = static_cast<int32_t>(system.output.size());
  for (int32_t r : kRowsAlone) {
    runtime::HostError rowError("", "");
    const std::vector<ValuePtr> alone = evaluate(fis, inputRows(system, r, 1), numSamples, &rowError);
    if (alone.empty())
      fuzz::fail("row " + std::to_string(r + 1) + " alone fails (" + rowError.identifier() + ": " +
                 rowError.message() + ") but evaluated in the batch");
    requireResultShapes(system, alone, 1, numSamples);
    const float* batchCrisp = batch[0]->as<float>();
    const float* aloneCrisp = alone[0]->as<float>();
    for (int32_t o = 0; o < outputs; ++o) {
      if (!fuzz::sameBits(batchCrisp[r + o * kRows], aloneCrisp[o]))
        fuzz::fail("row " + std::to_string(r + 1) + ", output " + std::to_string(o + 1) +
                   ": the batch and the row alone give different bits");
    }
    if (r == kRows - 1) {
      for (size_t k = 1; k < batch.size(); ++k) {
        if (!sameBits(*batch[k], *alone[k]))
          fuzz::fail(std::string(kResultNames[k]) + ": the last row of the batch and the row alone differ");
      }
    }
  }
  return 0;
}
