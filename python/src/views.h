// The views of a prepared system for the package: a term's membership degrees, a control surface,
// the intermediate results of one row, the points of an axis and the names of the variables and
// terms, each an evaluation through the public API with the caller's Python functions.
#pragma once

#include <pybind11/pybind11.h>

namespace vondrel::python {

namespace py = pybind11;

// Adds membership, grid_points, surface, explain and names to the extension module.
void addViews(py::module_& m);

}  // namespace vondrel::python
