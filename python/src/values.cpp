// Conversions between host values and Python objects: numpy views over host buffers, host
// values built from what a Python callable returns, the system structure as a plain dict.
#include "values.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace vondrel::python {

namespace {

// The numpy dtype that holds the elements of a numeric or logical host class.
py::dtype dtypeOf(HostClass cls) {
  switch (cls) {
    case HostClass::Double: return py::dtype::of<double>();
    case HostClass::Single: return py::dtype::of<float>();
    case HostClass::Int32: return py::dtype::of<int32_t>();
    case HostClass::UInt8: return py::dtype::of<uint8_t>();
    case HostClass::Logical: return py::dtype::of<bool>();
    default: break;
  }
  runtime::raiseError(kUnsupportedValueId,
                      "a host value of class " + std::string(runtime::className(cls)) + " has no numpy form");
}

// The host class that keeps a numpy dtype, or Double for the real dtypes the host has no
// class of (float16, int64, uint16, ...). Returns false for dtypes that are not real numbers.
bool hostClassOf(const py::dtype& dtype, HostClass& cls) {
  const char kind = dtype.kind();
  if (kind == 'b') {
    cls = HostClass::Logical;
  } else if (dtype.equal(py::dtype::of<float>())) {
    cls = HostClass::Single;
  } else if (dtype.equal(py::dtype::of<int32_t>())) {
    cls = HostClass::Int32;
  } else if (dtype.equal(py::dtype::of<uint8_t>())) {
    cls = HostClass::UInt8;
  } else if (kind == 'f' || kind == 'i' || kind == 'u') {
    cls = HostClass::Double;
  } else {
    return false;
  }
  return true;
}

// Column-major strides, in bytes, for the given shape.
std::vector<py::ssize_t> fortranStrides(const std::vector<py::ssize_t>& shape, py::ssize_t itemSize) {
  std::vector<py::ssize_t> strides(shape.size());
  py::ssize_t stride = itemSize;
  for (size_t k = 0; k < shape.size(); ++k) {
    strides[k] = stride;
    stride *= shape[k];
  }
  return strides;
}

[[noreturn]] void refuseResult(const std::string& function, const std::string& what) {
  runtime::raiseError(kBadResultId, "custom function '" + function + "' returned " + what +
                                        "; expected a number, a real numeric array or a text");
}

// The extents of a numpy shape as host dimensions: a 0-d array is 1x1, a 1-d array a row.
std::vector<int32_t> hostDims(const py::array& array, const std::string& function) {
  std::vector<int32_t> dims;
  if (array.ndim() == 0) dims.push_back(1);
  if (array.ndim() <= 1) dims.push_back(1);
  for (py::ssize_t k = 0; k < array.ndim(); ++k) {
    if (array.shape(k) > std::numeric_limits<int32_t>::max()) refuseResult(function, "an array too large for the host");
    dims.push_back(static_cast<int32_t>(array.shape(k)));
  }
  return dims;
}

std::string typeName(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

py::list floatList(const std::vector<float>& values) {
  py::list list;
  for (float v : values) list.append(py::float_(static_cast<double>(v)));
  return list;
}

py::list floatList(const float (&values)[2]) { return floatList(std::vector<float>(values, values + 2)); }

py::list variableList(const std::vector<tool::VariableDescription>& variables) {
  py::list list;
  for (const tool::VariableDescription& variable : variables) {
    py::list mf;
    for (const tool::MembershipDescription& function : variable.mf) {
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

}  // namespace

py::object valueToPython(const runtime::ValuePtr& value, bool writable) {
  if (value->cls() == HostClass::Char) return py::str(value->text());
  if (value->isStruct()) runtime::raiseError(kUnsupportedValueId, "a structure cannot be passed to a Python function");

  py::dtype dtype = dtypeOf(value->cls());
  std::vector<py::ssize_t> shape(value->dims().begin(), value->dims().end());
  std::vector<py::ssize_t> strides = fortranStrides(shape, dtype.itemsize());
  if (value->numel() == 0 || value->data() == nullptr) return py::array(dtype, shape, strides);

  // The capsule holds a reference to the value, so the buffer lives as long as the array.
  py::capsule owner(new runtime::ValuePtr(value), [](void* p) { delete static_cast<runtime::ValuePtr*>(p); });
  py::array array(dtype, shape, strides, value->data(), owner);
  if (!writable) array.attr("setflags")(py::arg("write") = false);
  return array;
}

runtime::ValuePtr pythonToValue(const py::handle& object, const std::string& function) {
  if (object.is_none()) return nullptr;
  if (PyBool_Check(object.ptr())) return runtime::Value::scalar(HostClass::Logical, object.ptr() == Py_True ? 1 : 0);
  if (PyLong_Check(object.ptr()) || PyFloat_Check(object.ptr())) {
    const double v = PyFloat_AsDouble(object.ptr());
    if (v == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      refuseResult(function, "an integer too large for a double");
    }
    return runtime::Value::doubleScalar(v);
  }
  if (PyUnicode_Check(object.ptr())) return runtime::Value::charRow(py::cast<std::string>(object));

  py::module_ numpy = py::module_::import("numpy");
  py::array array;
  try {
    array = numpy.attr("asarray")(object);
  } catch (py::error_already_set&) {
    refuseResult(function, "a " + typeName(object) + " that is not an array");
  }
  HostClass cls;
  if (!hostClassOf(array.dtype(), cls)) {
    refuseResult(function, "a " + typeName(object) + " of dtype " + std::string(py::str(array.dtype())));
  }
  std::vector<int32_t> dims = hostDims(array, function);
  runtime::ValuePtr value = runtime::Value::make(cls, dims);
  if (value->numel() == 0) return value;

  const py::dtype target = dtypeOf(cls);
  py::array columnMajor = numpy.attr("asfortranarray")(array, py::arg("dtype") = target);
  std::memcpy(value->data(), columnMajor.data(), value->numel() * runtime::elementBytes(cls));
  return value;
}

runtime::ValuePtr borrowInputMatrix(const py::array& array) {
  const bool fits = array.ndim() == 2 && array.dtype().equal(py::dtype::of<float>()) &&
                    (array.flags() & py::array::f_style) != 0 &&
                    (array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
  if (!fits) throw py::value_error("inputs: expected an aligned, Fortran-ordered 2-D float32 array");
  constexpr py::ssize_t kMaxExtent = std::numeric_limits<int32_t>::max();
  if (array.shape(0) > kMaxExtent || array.shape(1) > kMaxExtent) {
    throw py::value_error("inputs: at most 2147483647 rows and columns");
  }
  // The value may be released while the GIL is not held (at the end of a gateway call that
  // runs without it), so the reference to the array is dropped with the GIL taken.
  auto* keep = new py::object(array);
  std::shared_ptr<void> owner(keep, [](void* p) {
    py::gil_scoped_acquire gil;
    delete static_cast<py::object*>(p);
  });
  return runtime::Value::wrap(HostClass::Single,
                              {static_cast<int32_t>(array.shape(0)), static_cast<int32_t>(array.shape(1))},
                              const_cast<void*>(array.data()), std::move(owner));
}

py::dict systemToDict(const tool::SystemDescription& system) {
  py::list rules;
  for (const tool::RuleDescription& rule : system.rule) {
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
