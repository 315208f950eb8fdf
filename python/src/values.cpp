// Conversions between the public API's values and Python objects.
#include "values.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace vondrel::python {

namespace {

// The numpy dtype that holds the elements of a numeric or logical array.
py::dtype dtypeOf(ArrayClass cls) {
  // Without a default label, a compiler can warn when a new class is not handled. Text and
  // structure leave the switch and reach the throw. The item size of each dtype has to agree with
  // elementBytes, which numericArray uses to copy data of these dtypes.
  switch (cls) {
    case ArrayClass::float64: return py::dtype::of<double>();
    case ArrayClass::float32: return py::dtype::of<float>();
    case ArrayClass::int32: return py::dtype::of<int32_t>();
    case ArrayClass::uint8: return py::dtype::of<uint8_t>();
    case ArrayClass::logical: return py::dtype::of<bool>();
    case ArrayClass::text: break;
    case ArrayClass::structure: break;
  }
  throw Error(kUnsupportedValueId, "an array of texts or structures has no numpy form");
}

// The array class that keeps a numpy dtype, or float64 for the real dtypes the host has no
// class of (float16, int64, uint16, ...). Returns false for dtypes that are not real numbers.
bool arrayClassOf(const py::dtype& dtype, ArrayClass& cls) {
  // The exact matches come before the test by kind, which would otherwise widen float32, int32 and
  // uint8 to float64. An int16 array ends up as float64 without loss, while int64 values beyond
  // 2^53 may be rounded. Arrays in foreign byte order do not equal the native dtype and also go to
  // float64.
  const char kind = dtype.kind();
  if (kind == 'b') {
    cls = ArrayClass::logical;
  } else if (dtype.equal(py::dtype::of<float>())) {
    cls = ArrayClass::float32;
  } else if (dtype.equal(py::dtype::of<int32_t>())) {
    cls = ArrayClass::int32;
  } else if (dtype.equal(py::dtype::of<uint8_t>())) {
    cls = ArrayClass::uint8;
  } else if (kind == 'f' || kind == 'i' || kind == 'u') {
    cls = ArrayClass::float64;
  } else {
    // The class is left unset here, so callers must not read it after false.
    return false;
  }
  return true;
}

// Column-major strides, in bytes, for the given shape.
std::vector<py::ssize_t> fortranStrides(const std::vector<py::ssize_t>& shape, py::ssize_t itemSize) {
  // Each stride is the item size times the extents before it: shape 3x4x2 with 8-byte items gives
  // 8, 24 and 96.
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t stride = itemSize;
  for (size_t k = 0; k < shape.size(); ++k) {
    strides[k] = stride;
    stride *= shape[k];
  }
  return strides;
}

// Marked noreturn so that callers can use it as the last step of a branch. The second argument has
// to read on after "returned", as in "an array too large for the host".
[[noreturn]] void refuseResult(const std::string& function, const std::string& what) {
  throw Error(kBadResultId, "custom function '" + function + "' returned " + what +
                                "; expected a number, a real numeric array or a text");
}

// The extents of a numpy shape as host dimensions: a 0-d array is 1x1, a 1-d array a row.
std::vector<int32_t> hostDims(const py::array& array, const std::string& function) {
  // At least two extents come out: a 0-d array takes both pushes and gives 1x1, a 1-d array of 5
  // takes one and gives 1x5, and a 3x4 array takes none and stays 3x4.
  std::vector<int32_t> dims;
  if (array.ndim() == 0) dims.push_back(1);
  if (array.ndim() <= 1) dims.push_back(1);
  for (py::ssize_t k = 0; k < array.ndim(); ++k) {
    // Checked before the cast, which would otherwise turn an extent above 2147483647 into a wrong
    // one.
    if (array.shape(k) > std::numeric_limits<int32_t>::max()) refuseResult(function, "an array too large for the host");
    dims.push_back(static_cast<int32_t>(array.shape(k)));
  }
  return dims;
}

// The bytes of one element of a numeric or logical class.
size_t elementBytes(ArrayClass cls) {
  // The default covers uint8 and logical. Text and structure would land there too, but
  // numericArray passes only classes that arrayClassOf chose.
  switch (cls) {
    case ArrayClass::float64: return sizeof(double);
    case ArrayClass::float32:
    case ArrayClass::int32: return 4;
    default: return 1;
  }
}

std::string typeName(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

// Widening to double is exact, so a float set from 0.1 shows in Python as 0.10000000149011612.
py::list floatList(const std::vector<float>& values) {
  py::list list;
  for (float v : values) list.append(py::float_(static_cast<double>(v)));
  return list;
}

py::list floatList(const float (&values)[2]) { return floatList(std::vector<float>(values, values + 2)); }

// Inputs and outputs share this form. The dicts and the mf list are created anew in each round
// because append stores a reference: a reused one would make all entries the same object.
py::list variableList(const std::vector<VariableDescription>& variables) {
  py::list list;
  for (const VariableDescription& variable : variables) {
    py::list mf;
    for (const MembershipDescription& function : variable.mf) {
      py::dict entry;
      entry["name"] = function.name;
      entry["type"] = function.type;
      entry["params"] = floatList(function.params);
      mf.append(entry);
    }
    py::dict entry;
    entry["name"] = variable.name;
    entry["range"] = floatList(variable.range);
    entry["mf"] = mf;
    list.append(entry);
  }
  return list;
}

// A numpy array of any real dtype as an array of the class that keeps it.
Array numericArray(const py::handle& object, const std::string& function) {
  py::module_ numpy = py::module_::import("numpy");
  py::array array;
  try {
    // Lists, nested sequences and numpy scalars become arrays here, and an existing array is taken
    // without a copy. If numpy raises, its exception is replaced by the refusal that names the
    // function.
    array = numpy.attr("asarray")(object);
  } catch (py::error_already_set&) {
    refuseResult(function, "a " + typeName(object) + " that is not an array");
  }
  ArrayClass cls;
  // Numpy also makes arrays of things that are not numbers: a list of strings gets a string dtype
  // and is refused here, as are complex and object arrays.
  if (!arrayClassOf(array.dtype(), cls))
    refuseResult(function, "a " + typeName(object) + " of dtype " + std::string(py::str(array.dtype())));
  const std::vector<int32_t> dims = hostDims(array, function);
  Array value = Array::make(cls, dims);
  if (value.size() == 0) return value;
  // One call converts both element type and memory order, so the result is contiguous with the
  // layout of the new Array, and the single memcpy below is valid whatever strides the original
  // had.
  py::array columnMajor = numpy.attr("asfortranarray")(array, py::arg("dtype") = dtypeOf(cls));
  std::memcpy(value.mutableData(), columnMajor.data(), value.size() * elementBytes(cls));
  return value;
}

}  // namespace

// Texts become str and numeric arrays become numpy views of the same elements without a copy.
// Callers need the GIL.
py::object arrayToPython(const Array& array, bool writable) {
  if (array.elementClass() == ArrayClass::text) return py::str(array.text());
  if (array.elementClass() == ArrayClass::structure)
    throw Error(kUnsupportedValueId, "a structure cannot be passed to a Python function");
  py::dtype dtype = dtypeOf(array.elementClass());
  std::vector<py::ssize_t> shape(array.dims().begin(), array.dims().end());
  std::vector<py::ssize_t> strides = fortranStrides(shape, dtype.itemsize());
  // An empty array has no elements to keep alive, so numpy makes its own storage and no capsule is
  // needed.
  if (array.size() == 0 || array.data() == nullptr) return py::array(dtype, shape, strides);
  // The capsule holds a copy of the array (a reference to its elements), so the elements live as
  // long as the numpy array.
  py::capsule owner(new Array(array), [](void* p) { delete static_cast<Array*>(p); });
  // With the capsule as its base, the numpy array borrows the data; without a base, pybind11 would
  // copy it.
  py::array out(dtype, shape, strides, array.data(), owner);
  // The view shares its elements with the Array, so a write from Python would change them for
  // their other holders too.
  if (!writable) out.attr("setflags")(py::arg("write") = false);
  return out;
}

// The order of the tests matters: Python's bool is a subclass of int, so True would become a
// double if the number test came first. Numpy scalars such as float32 match none of the tests and
// reach numericArray, which gives a 1x1 array of their class.
Array pythonToArray(const py::handle& object, const std::string& function) {
  if (PyBool_Check(object.ptr())) {
    Array value = Array::make(ArrayClass::logical, std::vector<int32_t>{1, 1});
    value.mutableAs<uint8_t>()[0] = object.ptr() == Py_True ? 1 : 0;
    return value;
  }
  if (PyLong_Check(object.ptr()) || PyFloat_Check(object.ptr())) {
    const double v = PyFloat_AsDouble(object.ptr());
    // -1.0 is also a valid value, so only a pending Python error marks a failure, as for 10**400.
    // It is cleared before the refusal is thrown so that it does not linger in the interpreter.
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      refuseResult(function, "an integer too large for a double");
    }
    return Array::scalar(v);
  }
  if (PyUnicode_Check(object.ptr())) return Array::text(py::cast<std::string>(object));
  return numericArray(object, function);
}

// The matrix moves to the heap and the capsule frees it with the last numpy reference, so its
// values are not copied here. The strides describe column-major data: 3 rows and 2 columns of
// floats give 4 and 12 bytes.
py::array matrixArray(Matrix m) {
  auto* held = new Matrix(std::move(m));
  py::capsule owner(held, [](void* p) { delete static_cast<Matrix*>(p); });
  const std::vector<py::ssize_t> shape = {held->rows, held->cols};
  const std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(sizeof(float)),
                                            static_cast<py::ssize_t>(sizeof(float)) * held->rows};
  return py::array_t<float>(shape, strides, held->values.data(), owner);
}

// Unlike matrixArray this copies, so the vector may be destroyed afterwards.
py::array_t<float> floatArray(const std::vector<float>& values) {
  py::array_t<float> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// Other number types and strided arrays have already been converted to contiguous float32 by the
// parameter's type, so the flat range is valid; only the number of dimensions is left to check.
std::vector<float> floats(const py::array_t<float, py::array::c_style | py::array::forcecast>& array) {
  if (array.ndim() != 1) throw py::value_error("expected a 1-D array of numbers");
  return {array.data(), array.data() + array.size()};
}

namespace {

// The option's name serves only the message, so that the ValueError tells which of the three
// settings was wrong.
DiagnosticMode modeOf(const std::string& option, const std::string& mode) {
  if (mode == "off") return DiagnosticMode::off;
  if (mode == "warn") return DiagnosticMode::warn;
  if (mode == "error") return DiagnosticMode::error;
  throw py::value_error(option + ": expected 'off', 'warn' or 'error', found '" + mode + "'");
}

}  // namespace

EvaluateOptions optionsOf(double numSamples, const std::string& outOfRange, const std::string& noRuleFired,
                          const std::string& emptyOutput, int threads) {
  EvaluateOptions options;
  options.numSamples = numSamples;
  options.diagnostics.outOfRange = modeOf("out_of_range", outOfRange);
  options.diagnostics.noRuleFired = modeOf("no_rule_fired", noRuleFired);
  options.diagnostics.emptyOutput = modeOf("empty_output", emptyOutput);
  options.threads = threads;
  return options;
}

// The view borrows numpy's memory: the array has to stay alive and unchanged in shape while the
// view is used. Nothing is converted, so a float64 array or a slice with gaps is refused instead
// of being copied unnoticed.
InputView inputView(const py::array& inputs) {
  const bool fortran = (inputs.flags() & py::array::f_style) != 0;
  const bool fits = inputs.ndim() == 2 && inputs.dtype().equal(py::dtype::of<float>()) &&
                    (fortran || (inputs.flags() & py::array::c_style) != 0);
  if (!fits) throw py::value_error("inputs: expected a contiguous 2-D float32 array");
  InputView view;
  view.rows = static_cast<size_t>(inputs.shape(0));
  view.cols = static_cast<size_t>(inputs.shape(1));
  view.values = {static_cast<const float*>(inputs.data()), view.rows * view.cols};
  // An array with a single row or column is contiguous in both orders and counts as column-major;
  // both layouts then address the same elements.
  view.layout = fortran ? Layout::columnMajor : Layout::rowMajor;
  return view;
}

// Builds the whole description from fresh Python objects, so changing the dict in Python does not
// affect the system.
py::dict systemToDict(const SystemDescription& system) {
  py::list rules;
  for (const RuleDescription& rule : system.rule) {
    py::dict entry;
    entry["antecedent"] = floatList(rule.antecedent);
    entry["consequent"] = floatList(rule.consequent);
    entry["weight"] = static_cast<double>(rule.weight);
    entry["connection"] = static_cast<double>(rule.connection);
    rules.append(entry);
  }
  py::dict fis;
  fis["name"] = system.name;
  fis["type"] = system.type;
  fis["andMethod"] = system.andMethod;
  fis["orMethod"] = system.orMethod;
  fis["defuzzMethod"] = system.defuzzMethod;
  fis["impMethod"] = system.impMethod;
  fis["aggMethod"] = system.aggMethod;
  fis["input"] = variableList(system.input);
  fis["output"] = variableList(system.output);
  fis["rule"] = rules;
  return fis;
}

}  // namespace vondrel::python
