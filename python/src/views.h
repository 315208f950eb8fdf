// The evaluations behind looking at a system, for the package: a term's membership degrees, a
// control surface and the intermediate results of one row, each through the plug-in's gateway
// with the caller's Python functions registered, as evaluate() runs.
#pragma once

#include <pybind11/pybind11.h>

#include <vector>

#include "runtime/runtime.h"

namespace vondrel::python {

namespace py = pybind11;

// Adds membership, grid_points, surface, explain and names to the extension module.
void addViews(py::module_& m);

// The Python exception a host error carries as its cause (a callable's exception, with its
// traceback), or None.
py::object causeOf(const runtime::HostError& error);

// The warnings grouped by identifier, in the order of each identifier's first warning:
// [(identifier, first message, first row from 1 or -1, count, rows)], rows an int64 numpy array
// of the rows (from 1) that raised one, in order.
py::list warningList(const std::vector<runtime::Warning>& warnings);
py::list warningList(const runtime::WarningList& warnings);

}  // namespace vondrel::python
