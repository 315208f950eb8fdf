// One evaluation from Python through the plug-in module's gateway: Python callables as the
// evaluation's own named host functions, its own warnings, the GIL released while the core runs
// without callables, and the outcome (results, warnings, error).
#include "gateway_session.h"

#include <atomic>
#include <span>
#include <utility>

#include "values.h"

namespace vondrel::python {

namespace {

// Set while this thread runs a gateway call. The module keeps one context per thread, so a
// callable that starts another evaluation on the same thread is refused; one started on
// another thread runs beside it.
thread_local bool insideGateway = false;
std::atomic<const void*> lastInput{nullptr};
// Set while a gateway call runs without the GIL (read by a test hook from another thread).
std::atomic<bool> runningWithoutGil{false};

// Sets a flag for its lifetime.
template <class Flag>
class ScopedFlag {
 public:
  explicit ScopedFlag(Flag& flag) : flag_(flag) { flag_ = true; }
  ~ScopedFlag() { flag_ = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  Flag& flag_;
};

// A host function that calls a Python callable with the host values it receives (read-only
// numpy views, texts as str) and returns the host value of its result. A Python exception ends
// the call as the host error kFunctionFailed naming the function and the exception, which it
// keeps as its cause.
runtime::HostFunction hostFunctionFor(PyObject* callable, std::string name) {
  return [callable, name = std::move(name)](int, std::span<const runtime::ValuePtr> inputs) {
    py::gil_scoped_acquire gil;
    try {
      py::tuple arguments(inputs.size());
      for (size_t k = 0; k < inputs.size(); ++k) arguments[k] = valueToPython(inputs[k], false);
      py::object result = py::reinterpret_steal<py::object>(PyObject_CallObject(callable, arguments.ptr()));
      if (!result) throw py::error_already_set();
      std::vector<runtime::ValuePtr> results;
      if (runtime::ValuePtr value = pythonToValue(result, name)) results.push_back(std::move(value));
      return results;
    } catch (py::error_already_set& raised) {
      const std::string type = py::str(raised.type().attr("__name__"));
      const std::string text = py::str(raised.value());
      throw runtime::HostError(runtime::kFunctionFailed,
                               "custom function '" + name + "' raised " + type + (text.empty() ? "" : ": " + text),
                               std::current_exception());
    }
  };
}

// The callables as the evaluation's own host functions. The callables stay referenced by the
// caller's list meanwhile; the functions hold plain pointers, so calling them never touches a
// reference count. A name the host defines itself is refused.
std::vector<std::pair<std::string, runtime::HostFunction>> scopedFunctions(const std::vector<NamedCallable>& callables) {
  const runtime::Host& host = runtime::Host::instance();
  std::vector<std::pair<std::string, runtime::HostFunction>> functions;
  for (const NamedCallable& entry : callables) {
    if (host.hasFunction(entry.name)) {
      runtime::raiseError(kReservedNameId, "functions: '" + entry.name +
                                               "' is a function of the host itself and cannot be replaced");
    }
    functions.emplace_back(entry.name, hostFunctionFor(entry.callable.ptr(), entry.name));
  }
  return functions;
}

// Appends the warnings that `from` holds to `to`, keeping the order.
void appendWarnings(runtime::WarningList& to, runtime::WarningList from) {
  if (to.empty()) {
    to = std::move(from);
    return;
  }
  to.append(std::move(from));
}

}  // namespace

GatewayOutcome evaluateThroughGateway(const runtime::ValuePtr& inputs, const runtime::ValuePtr& fis,
                                      const tool::EvaluationOptions& options,
                                      const std::vector<NamedCallable>& callables) {
  GatewayOutcome outcome;
  if (insideGateway) {
    outcome.error = runtime::HostError(kReentrantCallId,
                                       "an evaluation cannot be started from inside a function that an "
                                       "evaluation is running");
    return outcome;
  }
  ScopedFlag<bool> inside(insideGateway);
  lastInput = inputs->data();
  // This evaluation's warnings, apart from those of evaluations on other threads.
  runtime::WarningCapture capture;
  try {
    const runtime::Plugin& plugin = tool::defaultPlugin();
    const runtime::FunctionScope functions(scopedFunctions(callables));
    tool::Evaluation evaluation;
    if (callables.empty()) {
      py::gil_scoped_release release;
      ScopedFlag<std::atomic<bool>> running(runningWithoutGil);
      evaluation = tool::evaluateSystem(plugin, inputs, fis, options);
    } else {
      evaluation = tool::evaluateSystem(plugin, inputs, fis, options);
    }
    outcome.results = std::move(evaluation.results);
    outcome.warnings = std::move(evaluation.warnings);
  } catch (const tool::EvaluationError& error) {
    outcome.error = static_cast<const runtime::HostError&>(error);
    outcome.warnings = error.warnings();
  } catch (const runtime::HostError& error) {
    outcome.error = error;
  }
  appendWarnings(outcome.warnings, capture.take());
  return outcome;
}

const void* lastInputAddress() { return lastInput; }

bool insideGatewayCall() { return insideGateway; }

void noteInputAddress(const void* address) { lastInput = address; }

void noteRunningWithoutGil(bool running) { runningWithoutGil = running; }

bool gatewayRunningWithoutGil() { return runningWithoutGil; }

}  // namespace vondrel::python
