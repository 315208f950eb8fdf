// Evaluating a system through the plug-in module's gateway.
#include "tests/support/gateway.h"

namespace vondrel::testing {

namespace {

// Turns plain test data into the host values a gateway call takes, runs the call and pairs its
// outcome with the warnings raised during it. evaluateSystem builds the diagnostics and sample
// count from its options, while the caller supplies the inputs and the fis ready made. Results and
// warnings come back together, or travel together in a GatewayError.
runtime::ValuePtr byteScalar(uint8_t v) {
  runtime::ValuePtr value = runtime::Value::make(HostClass::UInt8, {1, 1});
  value->as<uint8_t>()[0] = v;
  return value;
}

}  // namespace

runtime::ValuePtr diagnosticsValue(const DiagnosticModes& modes) {
  runtime::ValuePtr value = runtime::Value::structure(
      {1, 1}, {"DraxelDiagnostic", "Model", "Block", "OutOfRangeInputValue", "NoRuleFired", "EmptyOutputFuzzySet"});
  value->setField(0, "DraxelDiagnostic", byteScalar(0));
  value->setField(0, "Model", runtime::Value::byteRow({}));
  value->setField(0, "Block", runtime::Value::byteRow({}));
  value->setField(0, "OutOfRangeInputValue", byteScalar(static_cast<uint8_t>(modes.outOfRange)));
  value->setField(0, "NoRuleFired", byteScalar(static_cast<uint8_t>(modes.noRuleFired)));
  value->setField(0, "EmptyOutputFuzzySet", byteScalar(static_cast<uint8_t>(modes.emptyOutput)));
  return value;
}

runtime::ValuePtr numSamplesValue(double numSamples) { return runtime::Value::doubleScalar(numSamples); }

runtime::ValuePtr inputsValue(const std::vector<float>& rowMajor, size_t rows, size_t cols) {
  auto inputs = runtime::Value::make(HostClass::Single, {static_cast<int32_t>(rows), static_cast<int32_t>(cols)});
  // The host array is filled by columns and the source is read by rows. With 2 rows and 3 columns,
  // element (1, 0) is read from index 3 and written to index 1.
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < cols; ++j) inputs->as<float>()[i + j * rows] = rowMajor[i * cols + j];
  return inputs;
}

GatewayEvaluation evaluateSystem(const runtime::Plugin& plugin, const runtime::ValuePtr& inputs,
                          const runtime::ValuePtr& fis, const GatewayOptions& options) {
  const runtime::ValuePtr arguments[] = {inputs, fis, diagnosticsValue(options.diagnostics),
                                         numSamplesValue(options.numSamples)};
  // The call's own warnings, collected on this thread.
  runtime::WarningCapture capture;
  GatewayEvaluation evaluation;
  try {
    evaluation.results = plugin.call(options.resultCount, arguments);
  } catch (const runtime::HostError& error) {
    // The capture ends with this function, so its warnings move into the new error here or would
    // be lost to the caller.
    throw GatewayError(error, capture.take());
  }
  evaluation.warnings = capture.take();
  return evaluation;
}

}  // namespace vondrel::testing
