// System.evaluate's path into the core: its options converted once, the crisp outputs written
// straight into an array, the GIL released only where it pays, Ctrl-C heard between blocks.
#pragma once

#include <pybind11/pybind11.h>

namespace vondrel::python {

namespace py = pybind11;

// Adds CallOptions and evaluate_into to the extension module.
void addCalls(py::module_& m);

}  // namespace vondrel::python
