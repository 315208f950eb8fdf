// One evaluation from Python through the public API: Python callables as the evaluation's own
// functions, the GIL released while the core runs without callables, and the outcome in the
// forms the package reads (warnings grouped by identifier, the error as a tuple with its cause).
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::python {

namespace py = pybind11;

// Identifier of an evaluation started from inside a Python function that an evaluation is
// running, on the same thread. (One started on another thread runs.)
inline constexpr const char* kReentrantCallId = "vondrel:python:reentrantCall";
// Identifier of a name in `functions` that the host already defines ("invoke", "sprintf", ...).
inline constexpr const char* kReservedNameId = "vondrel:python:reservedName";

// A Python callable to be called under a function name.
struct NamedCallable {
  std::string name;
  py::object callable;
};

// The callables of `functions` (a dict of names to callables, or None) in the dict's order.
std::vector<NamedCallable> namedCallables(const py::object& functions);

// Runs `body`, an evaluation through the public API, with the callables as its own functions
// (a FunctionScope, seen by no other evaluation, so evaluations on several threads run at once
// and wait for nothing). Without callables the GIL is released while it runs; with callables
// it is held throughout, since they run on this thread. Expects the GIL held; returns with it
// held. The Error that ended the evaluation is returned: also a name the host already has
// (kReservedNameId) and an evaluation started from inside one of the callables on this thread
// (kReentrantCallId). `inputs` is the input buffer, for the test hook below.
std::optional<Error> runEvaluation(const std::vector<NamedCallable>& callables, const void* inputs,
                                   const std::function<void()>& body);

// An error of the API as the package reports it: an evaluation started inside another one's
// callable is kReentrantCallId.
Error asPythonError(const Error& e);

// The Python exception a function raised that ended an evaluation (with its traceback), or None.
py::object causeOf(const std::exception_ptr& cause);
// An error as the package reads it: (identifier, message, cause, row), the row counted from
// `firstRow` (1, or 0 for callers that place rows themselves), -1 outside the rows.
py::tuple errorTuple(const Error& error, int64_t firstRow);

// The warnings grouped by identifier, in the order of each identifier's first warning:
// [(identifier, first message, first row from 1 or -1, count, rows)], rows an int64 numpy array
// of the rows (from 1) that raised one, in order.
py::list warningList(const std::vector<WarningGroup>& groups);
// The warnings of one chunk of rows, for a caller that joins chunks (vondrel.dask): those raised
// outside the rows as [(identifier, message)] in order, and those of the rows grouped by
// identifier as [(identifier, first message, rows)] in the order of each identifier's first one,
// rows an int64 array of the rows (from 0) in order. No Python object per warning.
py::tuple chunkWarnings(const std::vector<Warning>& outside, const std::vector<WarningGroup>& rowGroups);

// Test hooks: the address of the input buffer the last evaluation was given (whether an input
// matrix was borrowed without a copy; runEvaluation notes it, an evaluation without it calls
// noteInputs), and whether an evaluation runs with the GIL released (which another thread can
// only read if the GIL really was released).
void noteInputs(const void* inputs);
const void* lastInputAddress();
bool runningWithoutGil();

}  // namespace vondrel::python
