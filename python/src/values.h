// Conversions between the public API's values and Python objects: numpy arrays over a host
// function's arrays and over results, arrays built from what a Python callable returns, the
// system as a plain dict. Every function here expects the GIL to be held.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <span>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::python {

namespace py = pybind11;

// Identifier of a callable's result that has no array form (a dict, a complex number, ...).
inline constexpr const char* kBadResultId = "vondrel:python:badResult";
// Identifier of an array that has no Python form here (a structure passed to a callable).
inline constexpr const char* kUnsupportedValueId = "vondrel:python:unsupportedValue";

// A numpy array over the elements of `array`, in its dimensions and column-major order, without
// a copy; the numpy array keeps it alive. An empty array gives an empty numpy array of the same
// shape, a text a str. A structure is refused (Error kUnsupportedValueId).
py::object arrayToPython(const Array& array, bool writable);

// The array of what a Python callable returned, converted as a host would: a bool becomes a
// logical scalar, an int or a float a float64 scalar, a str a text; numpy arrays (and anything
// numpy.asarray accepts) keep their class (float32, float64, int32, uint8, bool logical; other
// real dtypes become float64). A 0-d array is 1x1 and a 1-d array of n elements a 1 x n row.
// Anything else (dicts, complex numbers, strings inside arrays, objects) is refused with Error
// kBadResultId naming `function`.
Array pythonToArray(const py::handle& object, const std::string& function);

// A Fortran-ordered float32 numpy array over a result matrix, which it takes over (no copy).
py::array matrixArray(Matrix m);
// A 1-D float32 numpy array of the values, and the values of a 1-D array of numbers.
py::array_t<float> floatArray(const std::vector<float>& values);
std::vector<float> floats(const py::array_t<float, py::array::c_style | py::array::forcecast>& array);

// The evaluation options of the keywords every evaluating function takes: the three modes
// "off", "warn" or "error" (another text is a ValueError naming the keyword).
EvaluateOptions optionsOf(double numSamples, const std::string& outOfRange, const std::string& noRuleFired,
                          const std::string& emptyOutput, int threads);

// The inputs of an evaluation: a 2-D float32 array in C or Fortran order, read without a copy
// (anything else is a ValueError; the package converts it first).
struct InputView {
  std::span<const float> values;
  size_t rows = 0, cols = 0;
  Layout layout = Layout::columnMajor;
};
InputView inputView(const py::array& inputs);

// A system as a plain dict with the host structure's field names: texts as str, "input",
// "output", "mf" and "rule" as lists of dicts, "range", "params", "antecedent" and "consequent"
// as lists of floats, "weight" and "connection" as floats (every single widened exactly, so the
// dict reads back to the same bits).
py::dict systemToDict(const SystemDescription& system);

}  // namespace vondrel::python
