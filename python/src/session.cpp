// One evaluation from Python: callables as functions, the GIL, and the outcome's forms.
#include "session.h"

#include <pybind11/numpy.h>

#include <atomic>
#include <span>
#include <utility>

#include "values.h"

namespace vondrel::python {

namespace {

std::atomic<const void*> lastInput{nullptr};
// Set while an evaluation runs without the GIL (read by a test hook from another thread).
std::atomic<bool> withoutGil{false};

// The API's refusal of an evaluation started inside one.
constexpr std::string_view kApiReentrantCall = "vondrel:api:reentrantCall";

// A function that calls a Python callable with the arrays it receives (read-only numpy views,
// texts as str) and returns the array of its result (none for None). A Python exception ends the
// call as "vondrel:host:functionFailed" naming the function and the exception, which it keeps as
// its cause.
Function functionFor(PyObject* callable, std::string name) {
  return [callable, name = std::move(name)](std::span<const Array> inputs, int) {
    py::gil_scoped_acquire gil;
    try {
      py::tuple arguments(inputs.size());
      for (size_t k = 0; k < inputs.size(); ++k) arguments[k] = arrayToPython(inputs[k], false);
      py::object result = py::reinterpret_steal<py::object>(PyObject_CallObject(callable, arguments.ptr()));
      if (!result) throw py::error_already_set();
      std::vector<Array> results;
      if (!result.is_none()) results.push_back(pythonToArray(result, name));
      return results;
    } catch (py::error_already_set& raised) {
      const std::string type = py::str(raised.type().attr("__name__"));
      const std::string text = py::str(raised.value());
      throw Error("vondrel:host:functionFailed",
                  "custom function '" + name + "' raised " + type + (text.empty() ? "" : ": " + text), {}, -1,
                  std::current_exception());
    }
  };
}

// The callables as the evaluation's own functions. The callables stay referenced by the caller's
// list meanwhile; the functions hold plain pointers, so calling them never touches a reference
// count. A name the host defines itself is refused.
std::vector<std::pair<std::string, Function>> scopedFunctions(const std::vector<NamedCallable>& callables) {
  std::vector<std::pair<std::string, Function>> functions;
  for (const NamedCallable& entry : callables) {
    if (isHostFunction(entry.name))
      throw Error(kReservedNameId, "functions: '" + entry.name + "' is a function of the host itself and cannot be replaced");
    functions.emplace_back(entry.name, functionFor(entry.callable.ptr(), entry.name));
  }
  return functions;
}

// Sets a flag for its lifetime.
class ScopedFlag {
 public:
  explicit ScopedFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~ScopedFlag() { flag_ = false; }
  ScopedFlag(const ScopedFlag&) = delete;
  ScopedFlag& operator=(const ScopedFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

std::vector<NamedCallable> namedCallables(const py::object& functions) {
  std::vector<NamedCallable> callables;
  if (functions.is_none()) return callables;
  for (auto item : py::cast<py::dict>(functions))
    callables.push_back({py::cast<std::string>(item.first), py::reinterpret_borrow<py::object>(item.second)});
  return callables;
}

std::optional<Error> runEvaluation(const std::vector<NamedCallable>& callables, const void* inputs,
                                   const std::function<void()>& body) {
  lastInput = inputs;
  try {
    if (callables.empty()) {
      py::gil_scoped_release release;
      const ScopedFlag running(withoutGil);
      body();
    } else {
      const FunctionScope functions(scopedFunctions(callables));
      body();
    }
  } catch (const Error& e) {
    return asPythonError(e);
  }
  return std::nullopt;
}

Error asPythonError(const Error& e) {
  if (e.identifier() == kApiReentrantCall) return Error(kReentrantCallId, e.message());
  return e;
}

py::object causeOf(const std::exception_ptr& cause) {
  if (!cause) return py::none();
  try {
    std::rethrow_exception(cause);
  } catch (py::error_already_set& raised) {
    if (raised.trace()) PyException_SetTraceback(raised.value().ptr(), raised.trace().ptr());
    return raised.value();
  } catch (const Error& inner) {
    return causeOf(inner.cause());
  } catch (const std::exception& inner) {
    return py::module_::import("builtins").attr("RuntimeError")(inner.what());
  } catch (...) {
    return py::none();
  }
}

py::tuple errorTuple(const Error& error, int64_t firstRow) {
  const int64_t row = error.row() < 0 ? -1 : error.row() + firstRow;
  return py::make_tuple(error.identifier(), error.message(), causeOf(error.cause()), row);
}

py::list warningList(const std::vector<WarningGroup>& groups) {
  py::list list;
  for (const WarningGroup& group : groups) {
    py::array_t<int64_t> rows(static_cast<py::ssize_t>(group.rows.size()));
    int64_t* out = rows.mutable_data();
    for (size_t i = 0; i < group.rows.size(); ++i) out[i] = group.rows[i] + 1;
    list.append(py::make_tuple(group.identifier, group.firstMessage, group.firstRow < 0 ? -1 : group.firstRow + 1,
                               group.count, std::move(rows)));
  }
  return list;
}

py::tuple chunkWarnings(const std::vector<Warning>& outside, const std::vector<WarningGroup>& rowGroups) {
  py::list before;
  for (const Warning& w : outside) before.append(py::make_tuple(w.identifier, w.message));
  py::list grouped;
  for (const WarningGroup& g : rowGroups) {
    py::array_t<int64_t> rows(static_cast<py::ssize_t>(g.rows.size()));
    std::copy(g.rows.begin(), g.rows.end(), rows.mutable_data());
    grouped.append(py::make_tuple(g.identifier, g.firstMessage, std::move(rows)));
  }
  return py::make_tuple(std::move(before), std::move(grouped));
}

void noteInputs(const void* inputs) { lastInput = inputs; }

const void* lastInputAddress() { return lastInput; }

bool runningWithoutGil() { return withoutGil; }

}  // namespace vondrel::python
