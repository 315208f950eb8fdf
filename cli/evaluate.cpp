// Evaluating a system through the plug-in module's gateway, and the JSON form of an evaluation.
#include "cli/evaluate.h"

#include <nlohmann/json.hpp>

#include <ostream>
#include <unordered_map>

#include "cli/matrix_io.h"

namespace vondrel::tool {

namespace {

// Makes a one-by-one UInt8 value and writes its single element in place. diagnosticsValue uses it
// for the fields that hold a number.
runtime::ValuePtr byteScalar(uint8_t v) {
  runtime::ValuePtr value = runtime::Value::make(HostClass::UInt8, {1, 1});
  value->as<uint8_t>()[0] = v;
  return value;
}

// A text as a JSON string, with escapes; bytes that are not UTF-8 are replaced.
std::string jsonString(const std::string& text) {
  // The dump is compact (indent -1) and keeps non-ASCII text as it is. With the library's default
  // error handler, bytes that are not UTF-8 would throw here instead.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

runtime::ValuePtr diagnosticsValue(const DiagnosticModes& modes) {
  runtime::ValuePtr value = runtime::Value::structure(
      {1, 1}, {"DraxelDiagnostic", "Model", "Block", "OutOfRangeInputValue", "NoRuleFired", "EmptyOutputFuzzySet"});
  value->setField(0, "DraxelDiagnostic", byteScalar(0));
  value->setField(0, "Model", runtime::Value::byteRow({}));
  value->setField(0, "Block", runtime::Value::byteRow({}));
  // A mode crosses to the plug-in as the number of its enumerator, so renumbering DiagnosticMode
  // would change what the plug-in receives.
  value->setField(0, "OutOfRangeInputValue", byteScalar(static_cast<uint8_t>(modes.outOfRange)));
  value->setField(0, "NoRuleFired", byteScalar(static_cast<uint8_t>(modes.noRuleFired)));
  value->setField(0, "EmptyOutputFuzzySet", byteScalar(static_cast<uint8_t>(modes.emptyOutput)));
  return value;
}

runtime::ValuePtr numSamplesValue(double numSamples) { return runtime::Value::doubleScalar(numSamples); }

const runtime::Plugin& defaultPlugin() {
  // Loaded on the first call and shared by later ones. If the load throws, nothing is kept and the
  // next call tries again.
  static const runtime::Plugin plugin = runtime::Plugin::load(runtime::defaultPluginPath());
  return plugin;
}

Evaluation evaluateSystem(const runtime::Plugin& plugin, const runtime::ValuePtr& inputs,
                          const runtime::ValuePtr& fis, const EvaluationOptions& options) {
  // The plug-in takes its arguments by position: inputs, system, diagnostics, sample count.
  const runtime::ValuePtr arguments[] = {inputs, fis, diagnosticsValue(options.diagnostics),
                                         numSamplesValue(options.numSamples)};
  // The call's own warnings, collected on this thread.
  runtime::WarningCapture capture;
  Evaluation evaluation;
  try {
    evaluation.results = plugin.call(options.resultCount, arguments);
  } catch (const runtime::HostError& error) {
    // The capture is declared outside the try block, so the warnings raised before the failure are
    // still there to travel with the error.
    throw EvaluationError(error, capture.take());
  }
  evaluation.warnings = capture.take();
  return evaluation;
}

void writeEvaluationJson(std::ostream& out, const Evaluation& evaluation) {
  out << "{\n";
  // Stops at the shorter of results and names, so an evaluation asked for one result writes one
  // matrix.
  for (size_t k = 0; k < evaluation.results.size() && k < kResultNames.size(); ++k) {
    out << "  \"" << kResultNames[k] << "\": ";
    writeJsonMatrix(out, *evaluation.results[k], k == kRuleFiringStrengthsResult);
    // The comma can follow every matrix because the warnings member is written after them in any
    // case.
    out << ",\n";
  }
  out << "  \"warnings\": [";
  const runtime::WarningList& warnings = evaluation.warnings;
  // Each identifier's JSON text once.
  std::vector<std::string> identifiers;
  std::unordered_map<std::string_view, size_t> identifierAt;
  for (size_t i = 0; i < warnings.size(); ++i) {
    // A new identifier gets the index its text is about to take. Identifiers A, B, A give 0, 1, 0
    // and two stored texts.
    auto [at, added] = identifierAt.try_emplace(warnings.identifier(i), identifiers.size());
    if (added) identifiers.push_back(jsonString(std::string(warnings.identifier(i))));
    const int64_t row = warnings.row(i);
    out << (i ? ",\n    " : "\n    ") << "{\"identifier\": " << identifiers[at->second]
        << ", \"message\": " << jsonString(warnings.message(i)) << ", \"row\": ";
    if (row >= 0) out << row + 1;
    else out << "null";
    out << "}";
  }
  out << (evaluation.warnings.empty() ? "]\n" : "\n  ]\n") << "}\n";
}

}  // namespace vondrel::tool
