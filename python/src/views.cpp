// Membership degrees, control surfaces, the intermediate results of one row, the points of an
// axis and the names of a system for Python.
#include "views.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "session.h"
#include "values.h"

namespace vondrel::python {

namespace {

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

// True for a refusal of a view's arguments (an unknown name, a bad grid or row), which is raised
// as it is rather than returned as the evaluation's failure.
bool isArgumentError(const Error& e) {
  const std::string& id = e.identifier();
  return id.starts_with("vondrel:name:") || id.starts_with("vondrel:surface:") || id.starts_with("vondrel:explain:");
}

// Runs a view with the callables, giving (value, warnings, error): error is (identifier, message,
// cause, row from 1) when the evaluation failed, and the warnings then are those raised before
// the failure. `run` returns the view's result; `convert` makes its Python value and names its
// warnings.
template <class Run, class Convert>
py::tuple viewOutcome(const py::object& functions, Run&& run, Convert&& convert) {
  const std::vector<NamedCallable> callables = namedCallables(functions);
  std::optional<decltype(run())> value;
  std::optional<Error> error = runEvaluation(callables, nullptr, [&] { value.emplace(run()); });
  if (error) {
    if (isArgumentError(*error)) throw *error;
    return py::make_tuple(py::none(), warningList(error->warningGroups()), errorTuple(*error, 1));
  }
  auto [object, warnings] = convert(*value);
  return py::make_tuple(std::move(object), warningList(groupWarnings(warnings)), py::none());
}

// membership(system, variable, term, points, functions) -> (degrees, warnings, error)
py::tuple membership(const System& system, const std::string& variable, const std::string& term,
                     const FloatArray& points, const py::object& functions) {
  const std::vector<float> at = floats(points);
  return viewOutcome(
      functions, [&] { return system.membership(variable, term, at); },
      [](const Degrees& d) { return std::make_pair(py::object(floatArray(d.values)), d.warnings); });
}

// grid_points(system, variable, count) -> float32 array over the variable's range
py::array_t<float> gridPoints(const System& system, const std::string& variable, size_t count) {
  return floatArray(system.gridPoints(variable, count));
}

// surface(system, input_a, input_b, points_a, points_b, fixed, num_samples, modes..., functions,
// threads) -> ((input_a index, input_b index, fixed values, rows, crisp outputs), warnings, error)
py::tuple surface(const System& system, const std::string& inputA, const std::string& inputB,
                  const FloatArray& pointsA, const FloatArray& pointsB,
                  const std::vector<std::pair<std::string, float>>& fixed, double numSamples,
                  const std::string& outOfRange, const std::string& noRuleFired, const std::string& emptyOutput,
                  const py::object& functions, int threads) {
  SurfaceGrid grid;
  grid.pointsA = floats(pointsA);
  grid.pointsB = floats(pointsB);
  if (grid.pointsA.empty() || grid.pointsB.empty())
    throw Error("vondrel:surface:badGrid", "a grid needs at least one point per axis");
  const EvaluateOptions options = optionsOf(numSamples, outOfRange, noRuleFired, emptyOutput, threads);
  const auto index = [&](const std::string& name) {
    const std::vector<std::string>& names = system.inputNames();
    return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  return viewOutcome(
      functions, [&] { return system.surface(inputA, inputB, grid, fixed, options); },
      [&](Surface& s) {
        py::object value = py::make_tuple(index(s.inputA), index(s.inputB), floatArray(s.fixed),
                                          matrixArray(std::move(s.rows)), matrixArray(std::move(s.crispOutputs)));
        return std::make_pair(std::move(value), s.warnings);
      });
}

// explain(system, row, num_samples, modes..., functions) -> (dict of results, warnings, error)
py::tuple explain(const System& system, const FloatArray& row, double numSamples, const std::string& outOfRange,
                  const std::string& noRuleFired, const std::string& emptyOutput, const py::object& functions) {
  const std::vector<float> values = floats(row);
  const EvaluateOptions options = optionsOf(numSamples, outOfRange, noRuleFired, emptyOutput, 1);
  return viewOutcome(functions, [&] { return system.explain(values, options); }, [](Explanation& e) {
    static constexpr const char* kNames[] = {"crisp_outputs",      "fuzzified_inputs",      "rule_outputs",
                                             "aggregated_outputs", "rule_firing_strengths", "rule_output_levels"};
    py::dict results;
    results["row"] = floatArray(e.row);
    for (size_t k = 0; k < kResultKinds; ++k) results[kNames[k]] = matrixArray(e.results.take(static_cast<ResultKind>(k)));
    results["output_sample_points"] = matrixArray(std::move(e.outputSamplePoints));
    return std::make_pair(py::object(std::move(results)), e.results.warnings());
  });
}

// names(system) -> ([(input name, [term names])], [(output name, [term names])]): the names that
// the views take and that plots show ("input2", "mf3" for unnamed ones).
py::tuple names(const System& system) {
  py::list inputs, outputs;
  for (size_t k = 0; k < system.numInputs(); ++k)
    inputs.append(py::make_tuple(system.inputNames()[k], system.inputTermNames(k)));
  for (size_t k = 0; k < system.numOutputs(); ++k)
    outputs.append(py::make_tuple(system.outputNames()[k], system.outputTermNames(k)));
  return py::make_tuple(inputs, outputs);
}

}  // namespace

void addViews(py::module_& m) {
  m.def("membership", &membership, py::arg("system"), py::arg("variable"), py::arg("term"), py::arg("points"),
        py::arg("functions"));
  m.def("grid_points", &gridPoints, py::arg("system"), py::arg("variable"), py::arg("count"));
  m.def("surface", &surface, py::arg("system"), py::arg("input_a"), py::arg("input_b"), py::arg("points_a"),
        py::arg("points_b"), py::arg("fixed"), py::arg("num_samples"), py::arg("out_of_range"),
        py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("functions"), py::arg("threads"));
  m.def("explain", &explain, py::arg("system"), py::arg("row"), py::arg("num_samples"), py::arg("out_of_range"),
        py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("functions"));
  m.def("names", &names, py::arg("system"));
}

}  // namespace vondrel::python
