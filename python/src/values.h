// Conversions between host values and Python objects: numpy views over host buffers, host
// values built from what a Python callable returns, the system structure as a plain dict.
// Every function here expects the GIL to be held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "cli/system_file.h"
#include "runtime/runtime.h"

namespace vondrel::python {

namespace py = pybind11;

// Identifier of a callable's result that has no host value (a dict, a complex number, ...).
inline constexpr const char* kBadResultId = "vondrel:python:badResult";
// Identifier of a host value that has no Python form here (a structure passed to a callable).
inline constexpr const char* kUnsupportedValueId = "vondrel:python:unsupportedValue";

// A numpy array over the numeric, char or logical buffer of `value`, in its dimensions and
// column-major order, without a copy; the array keeps the value alive. An empty value gives an
// empty array of the same shape. A char value gives a str instead. A structure raises a host
// error (kUnsupportedValueId).
py::object valueToPython(const runtime::ValuePtr& value, bool writable);

// The host value of what a Python callable returned, converted as a host would: a bool becomes
// a logical scalar, an int or a float a double scalar, a str a char row; numpy arrays (and
// anything numpy.asarray accepts) keep their class (float32 single, float64 double, int32,
// uint8, bool logical; other real dtypes become double). A 0-d array is 1x1 and a 1-d array of
// n elements a 1 x n row. None gives a null value (no result). Anything else (dicts, complex
// numbers, strings inside arrays, objects) raises a host error kBadResultId naming `function`.
runtime::ValuePtr pythonToValue(const py::handle& object, const std::string& function);

// A single-precision input matrix borrowed from `array` without a copy: `array` must be a 2-D,
// aligned, Fortran-ordered float32 numpy array (the Python side prepares it), and it stays
// referenced as long as the value lives (released with the GIL taken).
runtime::ValuePtr borrowInputMatrix(const py::array& array);

// A loaded system as a plain dict with the host structure's field names: texts as str,
// "input", "output", "mf" and "rule" as lists of dicts, "range", "params", "antecedent" and
// "consequent" as lists of floats, "weight" and "connection" as floats (every single widened
// exactly, so the dict reads back to the same bits).
py::dict systemToDict(const tool::SystemDescription& system);

}  // namespace vondrel::python
