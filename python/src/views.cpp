// Membership degrees, control surfaces and the intermediate results of one row for Python: the
// tool library's evaluations, run through the gateway session with the caller's functions.
#include "views.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/evaluate.h"
#include "cli/prepared_system.h"
#include "cli/system_file.h"
#include "cli/system_views.h"
#include "gateway_session.h"
#include "values.h"

namespace vondrel::python {

namespace {

tool::DiagnosticMode modeOf(const std::string& option, const std::string& mode) {
  if (mode == "off") return tool::DiagnosticMode::off;
  if (mode == "warn") return tool::DiagnosticMode::warn;
  if (mode == "error") return tool::DiagnosticMode::error;
  throw py::value_error(option + ": expected 'off', 'warn' or 'error', found '" + mode + "'");
}

tool::EvaluationOptions optionsOf(double numSamples, const std::string& outOfRange, const std::string& noRuleFired,
                                  const std::string& emptyOutput) {
  tool::EvaluationOptions options;
  options.numSamples = numSamples;
  options.diagnostics.outOfRange = modeOf("out_of_range", outOfRange);
  options.diagnostics.noRuleFired = modeOf("no_rule_fired", noRuleFired);
  options.diagnostics.emptyOutput = modeOf("empty_output", emptyOutput);
  return options;
}

std::vector<NamedCallable> callablesOf(const py::object& functions) {
  std::vector<NamedCallable> callables;
  if (functions.is_none()) return callables;
  for (auto item : py::cast<py::dict>(functions))
    callables.push_back({py::cast<std::string>(item.first), py::reinterpret_borrow<py::object>(item.second)});
  return callables;
}

// Every evaluation of `system` (or of a membership probe) through the gateway session, its
// failure thrown as the tool's EvaluationError so that the views can add their context to it.
// The host structure of the last probe is kept for the next chunk of the same probe.
tool::Evaluator sessionEvaluator(const tool::SystemDescription& system, const std::vector<NamedCallable>& callables) {
  struct LastProbe {
    tool::SystemDescription probe;
    runtime::ValuePtr fis;
  };
  auto last = std::make_shared<LastProbe>();
  return [&callables, systemFis = tool::systemValue(system), last](
             const runtime::ValuePtr& inputs, const tool::SystemDescription* probe,
             const tool::EvaluationOptions& options) {
    if (probe != nullptr && (!last->fis || !tool::sameProbe(last->probe, *probe)))
      *last = {*probe, tool::systemValue(*probe)};
    GatewayOutcome outcome = evaluateThroughGateway(inputs, probe ? last->fis : systemFis, options, callables);
    if (outcome.error) throw tool::EvaluationError(*outcome.error, std::move(outcome.warnings));
    return tool::Evaluation{std::move(outcome.results), std::move(outcome.warnings)};
  };
}

std::vector<float> floats(const py::array_t<float, py::array::c_style | py::array::forcecast>& array) {
  if (array.ndim() != 1) throw py::value_error("expected a 1-D array of numbers");
  return {array.data(), array.data() + array.size()};
}

py::array_t<float> floatArray(const std::vector<float>& values) {
  py::array_t<float> array(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), array.mutable_data());
  return array;
}

// Runs a view, giving (value, warnings, error): error is (identifier, message, cause) when the
// evaluation failed, and the warnings then are those raised before the failure.
template <class Run>
py::tuple outcomeOf(Run&& run) {
  try {
    auto [value, warnings] = run();
    return py::make_tuple(std::move(value), warningList(warnings), py::none());
  } catch (const tool::EvaluationError& error) {
    return py::make_tuple(py::none(), warningList(error.warnings()),
                          py::make_tuple(error.identifier(), error.message(), causeOf(error)));
  }
}

// membership(system, variable, term, points, functions) -> (degrees, warnings, error)
py::tuple membership(const tool::SystemDescription& system, const std::string& variable, const std::string& term,
                     const py::array_t<float, py::array::c_style | py::array::forcecast>& points,
                     const py::object& functions) {
  const tool::VariableRef v = tool::findVariable(system, variable);
  const size_t m = tool::findTerm(system, v, term);
  const std::vector<float> at = floats(points);
  const std::vector<NamedCallable> callables = callablesOf(functions);
  return outcomeOf([&] {
    tool::MembershipDegrees degrees = tool::membershipDegrees(system, v, m, at, sessionEvaluator(system, callables));
    return std::make_pair(py::object(floatArray(degrees.degrees)), std::move(degrees.warnings));
  });
}

// grid_points(system, variable, count) -> float32 array over the variable's range
py::array_t<float> gridPoints(const tool::SystemDescription& system, const std::string& variable, size_t count) {
  return floatArray(tool::gridPoints(tool::variableOf(system, tool::findVariable(system, variable)), count));
}

// surface(system, input_a, input_b, points_a, points_b, fixed, num_samples, modes..., functions)
//   -> ((input_a index, input_b index, fixed values, rows, crisp outputs), warnings, error)
py::tuple surface(const tool::SystemDescription& system, const std::string& inputA, const std::string& inputB,
                  const py::array_t<float, py::array::c_style | py::array::forcecast>& pointsA,
                  const py::array_t<float, py::array::c_style | py::array::forcecast>& pointsB,
                  const std::vector<std::pair<std::string, float>>& fixed, double numSamples,
                  const std::string& outOfRange, const std::string& noRuleFired, const std::string& emptyOutput,
                  const py::object& functions) {
  const size_t a = tool::findInput(system, inputA), b = tool::findInput(system, inputB);
  tool::EvaluationOptions options = optionsOf(numSamples, outOfRange, noRuleFired, emptyOutput);
  std::vector<float> held = tool::fixedInputs(system, fixed);
  std::vector<float> alongA = floats(pointsA), alongB = floats(pointsB);
  const std::vector<NamedCallable> callables = callablesOf(functions);
  return outcomeOf([&] {
    tool::Surface s = tool::evaluateSurface(system, a, b, std::move(alongA), std::move(alongB), std::move(held),
                                            options, sessionEvaluator(system, callables));
    py::object value = py::make_tuple(a, b, floatArray(s.fixed), valueToPython(s.rows, true),
                                      valueToPython(s.crispOutputs, true));
    return std::make_pair(std::move(value), std::move(s.warnings));
  });
}

// explain(system, row, num_samples, modes..., functions) -> (dict of results, warnings, error)
py::tuple explain(const tool::SystemDescription& system,
                  const py::array_t<float, py::array::c_style | py::array::forcecast>& row, double numSamples,
                  const std::string& outOfRange, const std::string& noRuleFired, const std::string& emptyOutput,
                  const py::object& functions) {
  tool::EvaluationOptions options = optionsOf(numSamples, outOfRange, noRuleFired, emptyOutput);
  const std::vector<float> values = floats(row);
  const std::vector<NamedCallable> callables = callablesOf(functions);
  return outcomeOf([&] {
    tool::Explanation e = tool::explainRow(system, values, options, sessionEvaluator(system, callables));
    py::dict results;
    results["row"] = floatArray(e.row);
    results["crisp_outputs"] = valueToPython(e.crispOutputs, true);
    results["fuzzified_inputs"] = valueToPython(e.fuzzifiedInputs, true);
    results["rule_outputs"] = valueToPython(e.ruleOutputs, true);
    results["aggregated_outputs"] = valueToPython(e.aggregatedOutputs, true);
    results["rule_firing_strengths"] = valueToPython(e.ruleFiringStrengths, true);
    results["rule_output_levels"] = valueToPython(e.ruleOutputLevels, true);
    results["output_sample_points"] = valueToPython(e.outputSamplePoints, true);
    return std::make_pair(py::object(std::move(results)), std::move(e.warnings));
  });
}

// names(system) -> ([(input name, [term names])], [(output name, [term names])]): the names that
// the views take and that plots show ("input2", "mf3" for unnamed ones).
py::tuple names(const tool::SystemDescription& system) {
  py::list sides[2];
  for (bool outputs : {false, true}) {
    const size_t n = outputs ? system.output.size() : system.input.size();
    for (size_t k = 0; k < n; ++k) {
      const tool::VariableRef v{outputs, k};
      py::list terms;
      for (size_t m = 0; m < tool::variableOf(system, v).mf.size(); ++m)
        terms.append(tool::shownTermName(tool::variableOf(system, v), m));
      sides[outputs].append(py::make_tuple(tool::shownVariableName(system, v), terms));
    }
  }
  return py::make_tuple(sides[0], sides[1]);
}

// ---- The same views of a prepared system (vondrel::System), the GIL released while they run ----

vondrel::EvaluateOptions apiOptions(double numSamples, const std::string& outOfRange, const std::string& noRuleFired,
                                    const std::string& emptyOutput, int threads) {
  vondrel::EvaluateOptions options;
  options.numSamples = numSamples;
  options.diagnostics.outOfRange = modeOf("out_of_range", outOfRange);
  options.diagnostics.noRuleFired = modeOf("no_rule_fired", noRuleFired);
  options.diagnostics.emptyOutput = modeOf("empty_output", emptyOutput);
  options.threads = threads;
  return options;
}

std::vector<runtime::Warning> hostWarnings(const std::vector<vondrel::Warning>& warnings) {
  std::vector<runtime::Warning> out;
  for (const vondrel::Warning& w : warnings) out.push_back({w.identifier, w.message, w.row});
  return out;
}

py::array_t<float> matrixArray(const vondrel::Matrix& m) {
  py::array_t<float> array({static_cast<py::ssize_t>(m.rows), static_cast<py::ssize_t>(m.cols)},
                           {static_cast<py::ssize_t>(sizeof(float)), static_cast<py::ssize_t>(sizeof(float)) * m.rows});
  std::copy(m.values.begin(), m.values.end(), array.mutable_data());
  return array;
}

// Runs a view of a prepared system without the GIL, giving (value, warnings, error) as
// outcomeOf does; `convert` makes the Python value with the GIL held again. Refused from inside
// a function that an evaluation is running, as every evaluation is.
template <class Run, class Convert>
py::tuple preparedOutcome(Run&& run, Convert&& convert) {
  if (insideGatewayCall() || api::evaluatingOnThisThread())
    return py::make_tuple(py::none(), py::list(),
                          py::make_tuple(kReentrantCallId,
                                         "an evaluation cannot be started from inside a function that an "
                                         "evaluation is running",
                                         py::none()));
  std::optional<decltype(run())> value;
  std::optional<vondrel::Error> error;
  {
    py::gil_scoped_release release;
    try {
      value.emplace(run());
    } catch (const vondrel::Error& e) {
      error = e;
    }
  }
  if (error) {
    // A refusal of the arguments (an unknown name, a bad grid) is raised as it is.
    if (error->identifier().starts_with("vondrel:name:") || error->identifier().starts_with("vondrel:surface:") ||
        error->identifier().starts_with("vondrel:explain:"))
      throw *error;
    return py::make_tuple(py::none(), warningList(vondrel::detail::ErrorAccess::warnings(*error)),
                          py::make_tuple(error->identifier(), error->message(), py::none(), error->row() < 0 ? -1 : error->row() + 1));
  }
  auto [object, warnings] = convert(*value);
  return py::make_tuple(std::move(object), warningList(hostWarnings(warnings)), py::none());
}

// membership_prepared(system, variable, term, points) -> (degrees, warnings, error)
py::tuple membershipPrepared(const vondrel::System& system, const std::string& variable, const std::string& term,
                             const py::array_t<float, py::array::c_style | py::array::forcecast>& points) {
  const std::vector<float> at = floats(points);
  return preparedOutcome([&] { return system.membership(variable, term, at); },
                         [](const vondrel::Degrees& d) { return std::make_pair(py::object(floatArray(d.values)), d.warnings); });
}

// surface_prepared(system, input_a, input_b, points_a, points_b, fixed, num_samples, modes...,
// threads) -> ((input_a index, input_b index, fixed values, rows, crisp outputs), warnings, error)
py::tuple surfacePrepared(const vondrel::System& system, const std::string& inputA, const std::string& inputB,
                          const py::array_t<float, py::array::c_style | py::array::forcecast>& pointsA,
                          const py::array_t<float, py::array::c_style | py::array::forcecast>& pointsB,
                          const std::vector<std::pair<std::string, float>>& fixed, double numSamples,
                          const std::string& outOfRange, const std::string& noRuleFired, const std::string& emptyOutput,
                          int threads) {
  vondrel::SurfaceGrid grid;
  grid.pointsA = floats(pointsA);
  grid.pointsB = floats(pointsB);
  if (grid.pointsA.empty() || grid.pointsB.empty())
    throw tool::ToolError(tool::kBadGridId, "a grid needs at least one point per axis");
  const vondrel::EvaluateOptions options = apiOptions(numSamples, outOfRange, noRuleFired, emptyOutput, threads);
  const auto index = [&](const std::string& name) {
    const std::vector<std::string>& names = system.inputNames();
    return static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
  };
  return preparedOutcome([&] { return system.surface(inputA, inputB, grid, fixed, options); },
                         [&](const vondrel::Surface& s) {
                           py::object value = py::make_tuple(index(s.inputA), index(s.inputB), floatArray(s.fixed),
                                                             matrixArray(s.rows), matrixArray(s.crispOutputs));
                           return std::make_pair(std::move(value), s.warnings);
                         });
}

// explain_prepared(system, row, num_samples, modes...) -> (dict of results, warnings, error)
py::tuple explainPrepared(const vondrel::System& system,
                          const py::array_t<float, py::array::c_style | py::array::forcecast>& row, double numSamples,
                          const std::string& outOfRange, const std::string& noRuleFired,
                          const std::string& emptyOutput) {
  const std::vector<float> values = floats(row);
  const vondrel::EvaluateOptions options = apiOptions(numSamples, outOfRange, noRuleFired, emptyOutput, 1);
  return preparedOutcome([&] { return system.explain(values, options); }, [](const vondrel::Explanation& e) {
    static constexpr const char* kNames[] = {"crisp_outputs",      "fuzzified_inputs",      "rule_outputs",
                                             "aggregated_outputs", "rule_firing_strengths", "rule_output_levels"};
    py::dict results;
    results["row"] = floatArray(e.row);
    for (size_t k = 0; k < vondrel::kResultKinds; ++k)
      results[kNames[k]] = matrixArray(e.results.result(static_cast<vondrel::ResultKind>(k)));
    results["output_sample_points"] = matrixArray(e.outputSamplePoints);
    return std::make_pair(py::object(std::move(results)), e.results.warnings());
  });
}

}  // namespace

void addViews(py::module_& m) {
  m.def("membership_prepared", &membershipPrepared, py::arg("system"), py::arg("variable"), py::arg("term"),
        py::arg("points"));
  m.def("surface_prepared", &surfacePrepared, py::arg("system"), py::arg("input_a"), py::arg("input_b"),
        py::arg("points_a"), py::arg("points_b"), py::arg("fixed"), py::arg("num_samples"), py::arg("out_of_range"),
        py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("threads"));
  m.def("explain_prepared", &explainPrepared, py::arg("system"), py::arg("row"), py::arg("num_samples"),
        py::arg("out_of_range"), py::arg("no_rule_fired"), py::arg("empty_output"));
  m.def("membership", &membership, py::arg("system"), py::arg("variable"), py::arg("term"), py::arg("points"),
        py::arg("functions"));
  m.def("grid_points", &gridPoints, py::arg("system"), py::arg("variable"), py::arg("count"));
  m.def("surface", &surface, py::arg("system"), py::arg("input_a"), py::arg("input_b"), py::arg("points_a"),
        py::arg("points_b"), py::arg("fixed"), py::arg("num_samples"), py::arg("out_of_range"),
        py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("functions"));
  m.def("explain", &explain, py::arg("system"), py::arg("row"), py::arg("num_samples"), py::arg("out_of_range"),
        py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("functions"));
  m.def("names", &names, py::arg("system"));
}

}  // namespace vondrel::python
