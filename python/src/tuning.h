// The tuner for the package's vondrel.fit and System.tune.
#pragma once

#include <pybind11/pybind11.h>

namespace vondrel::python {

// Adds read_table, start_system, grid_system, cluster_system, perturb and tune to the extension.
void addTuning(pybind11::module_& m);

}  // namespace vondrel::python
