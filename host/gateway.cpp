// The gateway: qebFunction with its count checks, and gatewayCall, which checks and converts the
// four arguments, calls the core entry and hands the requested results to the host.
#include "host/gateway.h"

#include <string>
#include <type_traits>

#include "engine/vondrel.h"
#include "host/marshalling.h"
#include "boundary/module_context.h"

namespace vondrel {

// The exported entries have the shapes the host calls them by.
static_assert(std::is_same_v<decltype(&qebFunction), GatewayEntry>);
static_assert(std::is_same_v<decltype(&qebfilerequiredapiversion), VersionEntry>);
static_assert(std::is_same_v<decltype(&zelkoQebFcnProperties), PropertiesEntry>);
static_assert(std::is_same_v<decltype(&vondrel), CoreEntry>);
static_assert(std::is_same_v<decltype(&vondrel_initialize), LifecycleEntry>);

namespace {

constexpr int32_t kArgumentCount = 4;
constexpr int32_t kResultCount = 6;
// The text form of kArgumentCount in the WrongNumberOfInputs message.
constexpr const char* kArgumentCountText = "4";
// Result 5, ruleFiringStrengths, is the only one-dimensional result.
constexpr int32_t kOneDimensionalResult = 4;

// The input matrix: any number of rows and columns.
constexpr int32_t kMatrixBounds[2] = {-1, -1};
constexpr bool kMatrixVariable[2] = {true, true};

// Points `inputs` at the element buffer of the host's input matrix after checking it: extents
// [r c], capacity r * c, the buffer borrowed (ownsData false). A matrix of more than 2147483647
// elements is refused, as no array of the module can describe it.
void borrowInputMatrix(HostContext ctx, HostArray argument, SingleArray* inputs) {
  static const ArgumentPath path{"inputs", nullptr};
  HostArray alias = hostAlias(ctx, argument);
  int32_t dims[2] = {0, 0};
  hostCheckVarSize(ctx, &path, alias, HostClass::Single, 2, kMatrixBounds, kMatrixVariable, dims);
  const int64_t count = static_cast<int64_t>(dims[0]) * dims[1];
  if (count > kMaxCapacity) {
    const std::string text = "inputs: a " + std::to_string(dims[0]) + "x" + std::to_string(dims[1]) +
                             " matrix exceeds the limit of 2147483647 elements";
    const char* args[] = {text.c_str()};
    hostRaiseError(ctx, "vondrel:array:tooLarge", 1, args);
  }
  inputs->size[0] = dims[0];
  inputs->size[1] = dims[1];
  inputs->capacity = static_cast<int32_t>(count);
  inputs->data = static_cast<float*>(hostGetData(ctx, alias));
  inputs->ownsData = false;
  hostDestroyArray(ctx, &alias);
}

// Hands result `array` to the host in `slot` and releases the array (not its buffer).
void exportResult(HostContext ctx, SingleArray** array, HostArray* slot) {
  hostAssign(ctx, slot, exportSingleArray(*array));
  destroyArray(array);
}

}  // namespace

void gatewayCall(const HostArray* arguments, int32_t nlhs, HostArray* results) {
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);

  SingleArray* inputs = nullptr;
  createScopedArray(&inputs, 2);
  FuzzySystem fis;
  createFuzzySystem(&fis, true);
  DiagnosticOptions diagnostics{};
  createScopedArray(&diagnostics.Model, 2);
  createScopedArray(&diagnostics.Block, 2);
  SingleArray* result[kResultCount] = {};
  for (int32_t k = 0; k < kResultCount; ++k) createScopedArray(&result[k], k == kOneDimensionalResult ? 1 : 2);

  borrowInputMatrix(ctx, arguments[0], inputs);
  static const ArgumentPath fisPath{"fis", nullptr};
  importFuzzySystem(hostAlias(ctx, arguments[1]), &fisPath, &fis);
  static const ArgumentPath diagnosticsPath{"diagnostics", nullptr};
  importDiagnostics(hostAlias(ctx, arguments[2]), &diagnosticsPath, &diagnostics);
  static const ArgumentPath numSamplesPath{"numSamples", nullptr};
  const double numSamples = importDoubleScalar(hostAlias(ctx, arguments[3]), &numSamplesPath);

  vondrel(inputs, &fis, &diagnostics, numSamples, result[0], result[1], result[2], result[3], result[4], result[5]);

  exportResult(ctx, &result[0], &results[0]);
  destroyArray(&diagnostics.Model);
  destroyArray(&diagnostics.Block);
  destroyFuzzySystem(&fis);
  destroyArray(&inputs);
  for (int32_t k = 1; k < kResultCount; ++k) {
    if (nlhs > k) {
      exportResult(ctx, &result[k], &results[k]);
    } else {
      destroyArray(&result[k]);
    }
  }
  hostLeaveScope(ctx);
}

}  // namespace vondrel

void qebFunction(int32_t nlhs, vondrel::HostArray* plhs, int32_t nrhs, const vondrel::HostArray* prhs) {
  using namespace vondrel;
  hostAtExit(&vondrel_atexit);
  vondrel_initialize();
  HostContext ctx = moduleContext();
  if (nrhs != kArgumentCount) {
    const char* args[] = {kArgumentCountText, kEntryName};
    hostRaiseError(ctx, "ZELKO:runTime:WrongNumberOfInputs", 2, args);
  }
  if (nlhs > kResultCount) {
    const char* args[] = {kEntryName};
    hostRaiseError(ctx, "ZELKO:runTime:TooManyOutputArguments", 1, args);
  }
  HostArray outputs[kResultCount] = {};
  gatewayCall(prhs, nlhs, outputs);
  hostReturnArrays(ctx, nlhs > 1 ? nlhs : 1, plhs, outputs);
  vondrel_terminate();
}
