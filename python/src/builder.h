// A system built in code, for the package's SystemBuilder: vondrel::SystemBuilder with its checks
// as each variable, term and rule is added.
#pragma once

#include <pybind11/pybind11.h>

namespace vondrel::python {

namespace py = pybind11;

// Adds the class SystemBuilder to the extension module.
void addBuilder(py::module_& m);

}  // namespace vondrel::python
