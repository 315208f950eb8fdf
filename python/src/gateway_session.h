// One evaluation from Python through the plug-in module's gateway: Python callables as the
// evaluation's own named host functions, its own warnings, the GIL released while the core runs
// without callables, and the outcome (results, warnings, error).
#pragma once

#include <pybind11/pybind11.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/evaluate.h"
#include "runtime/runtime.h"

namespace vondrel::python {

namespace py = pybind11;

// Identifier of an evaluation started from inside a Python function that an evaluation is
// running, on the same thread: the module's context for this thread is in use until the call
// returns. (One started on another thread runs.)
inline constexpr const char* kReentrantCallId = "vondrel:python:reentrantCall";
// Identifier of a name in `functions` that the host already defines ("invoke", "sprintf", ...).
inline constexpr const char* kReservedNameId = "vondrel:python:reservedName";

// A Python callable to be called under a host function name.
struct NamedCallable {
  std::string name;
  py::object callable;
};

struct GatewayOutcome {
  std::vector<runtime::ValuePtr> results;  // empty when the call failed
  runtime::WarningList warnings;           // in the order raised, also those before an error
  std::optional<runtime::HostError> error;
};

// Evaluates `fis` on `inputs` through the default plug-in, on this thread. The callables are
// the evaluation's own functions (a runtime::FunctionScope), seen by no other evaluation, and
// its warnings are its own (a runtime::WarningCapture), so evaluations on several threads run
// at once and wait for nothing. Without callables the GIL is released while the gateway runs;
// with callables it is held throughout, since they run on this thread. Expects the GIL held;
// returns with it held. A call made from inside one of the callables on this thread is refused
// (kReentrantCallId), and so is a name the host already has (kReservedNameId); both come back
// as `error`.
GatewayOutcome evaluateThroughGateway(const runtime::ValuePtr& inputs, const runtime::ValuePtr& fis,
                                      const tool::EvaluationOptions& options,
                                      const std::vector<NamedCallable>& callables);

// The address of the input buffer that the last gateway call was given: a test hook that shows
// whether an input matrix was borrowed without a copy.
const void* lastInputAddress();
// True while this thread runs an evaluation through the gateway (inside a Python callable).
bool insideGatewayCall();

// Records the input buffer an evaluation was given, and whether an evaluation runs without the
// GIL, for the two test hooks above and below.
void noteInputAddress(const void* address);
void noteRunningWithoutGil(bool running);
// True while a gateway call runs with the GIL released: a test hook that another thread can
// only read if the GIL really was released.
bool gatewayRunningWithoutGil();

}  // namespace vondrel::python
