// The extension module _vondrel: loading systems, their summary and checks, and evaluation
// through the plug-in's gateway, for the pure-Python package vondrel, which gives them their
// public form (exceptions, warnings, defaults).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "cli/evaluate.h"
#include "cli/matrix_io.h"
#include "cli/system_file.h"
#include "cli/tool_error.h"
#include "gateway_session.h"
#include "runtime/runtime.h"
#include "values.h"

namespace vondrel::python {

namespace {

// The location of a problem found by evaluating one row, as `vondrel check` names it.
constexpr const char* kOneRowLocation = "evaluation of one row";

// _vondrel.HostError(identifier, message): every host or tool error, for the package to turn
// into its public exceptions.
PyObject* hostErrorType = nullptr;

tool::DiagnosticMode diagnosticMode(const std::string& option, const std::string& mode) {
  if (mode == "off") return tool::DiagnosticMode::off;
  if (mode == "warn") return tool::DiagnosticMode::warn;
  if (mode == "error") return tool::DiagnosticMode::error;
  throw py::value_error(option + ": expected 'off', 'warn' or 'error', found '" + mode + "'");
}

// The Python exception a host error carries as its cause (a callable's exception, with its
// traceback), or None.
py::object causeOf(const runtime::HostError& error) {
  if (!error.cause()) return py::none();
  try {
    std::rethrow_exception(error.cause());
  } catch (py::error_already_set& cause) {
    if (cause.trace()) PyException_SetTraceback(cause.value().ptr(), cause.trace().ptr());
    return cause.value();
  } catch (const runtime::HostError& cause) {
    return causeOf(cause);
  } catch (const std::exception& cause) {
    return py::module_::import("builtins").attr("RuntimeError")(cause.what());
  } catch (...) {
    return py::none();
  }
}

py::list warningList(const std::vector<runtime::Warning>& warnings) {
  py::list list;
  for (const runtime::Warning& w : warnings) list.append(py::make_tuple(w.identifier, w.message));
  return list;
}

// The callables of `functions` (a dict of names to callables, or None) in the dict's order.
std::vector<NamedCallable> namedCallables(const py::object& functions) {
  std::vector<NamedCallable> callables;
  if (functions.is_none()) return callables;
  for (auto item : py::cast<py::dict>(functions)) {
    callables.push_back({py::cast<std::string>(item.first), py::reinterpret_borrow<py::object>(item.second)});
  }
  return callables;
}

// evaluate(system, inputs, num_samples, out_of_range, no_rule_fired, empty_output, all_results,
// functions) -> (results or None, [(identifier, message)], (identifier, message, cause) or None)
py::tuple evaluate(const tool::SystemDescription& system, const py::array& inputs, double numSamples,
                   const std::string& outOfRange, const std::string& noRuleFired, const std::string& emptyOutput,
                   bool allResults, const py::object& functions) {
  tool::EvaluationOptions options;
  options.numSamples = numSamples;
  options.diagnostics.outOfRange = diagnosticMode("out_of_range", outOfRange);
  options.diagnostics.noRuleFired = diagnosticMode("no_rule_fired", noRuleFired);
  options.diagnostics.emptyOutput = diagnosticMode("empty_output", emptyOutput);
  options.resultCount = allResults ? tool::kMaxResults : 1;

  const std::vector<NamedCallable> callables = namedCallables(functions);
  runtime::ValuePtr matrix = borrowInputMatrix(inputs);
  runtime::ValuePtr fis = tool::systemValue(system);
  GatewayOutcome outcome = evaluateThroughGateway(matrix, fis, options, callables);

  py::object error = py::none();
  py::object results = py::none();
  if (outcome.error) {
    error = py::make_tuple(outcome.error->identifier(), outcome.error->message(), causeOf(*outcome.error));
  } else {
    py::list list;
    for (const runtime::ValuePtr& value : outcome.results) list.append(valueToPython(value, true));
    results = std::move(list);
  }
  return py::make_tuple(results, warningList(outcome.warnings), error);
}

// check(system) -> ([(identifier, location, message)], [(identifier, message)]): the problems
// `vondrel check` reports and the warnings raised on the way. The checks run on the host
// structure the gateway would be given; a system without problems is confirmed by one row
// through the gateway (every input at the middle of its range, diagnostics off), whose error,
// if any, is the one problem.
py::tuple check(const tool::SystemDescription& loaded) {
  const runtime::ValuePtr fis = tool::systemValue(loaded);
  std::vector<tool::SystemProblem> found;
  const tool::SystemDescription system = tool::describeValue(*fis, found);
  for (tool::SystemProblem& p : tool::checkSystem(system)) found.push_back(std::move(p));

  std::vector<runtime::Warning> warnings;
  if (found.empty()) {
    std::vector<float> row;
    for (const tool::VariableDescription& v : system.input) row.push_back((v.range[0] + v.range[1]) / 2.0f);
    tool::EvaluationOptions options;
    options.diagnostics = {tool::DiagnosticMode::off, tool::DiagnosticMode::off, tool::DiagnosticMode::off};
    const runtime::ValuePtr inputs = runtime::Value::singleMatrix(1, static_cast<int32_t>(row.size()), row);
    GatewayOutcome outcome = evaluateThroughGateway(inputs, fis, options, {});
    warnings = std::move(outcome.warnings);
    if (outcome.error) found.push_back({outcome.error->identifier(), kOneRowLocation, outcome.error->message()});
  }
  py::list problems;
  for (const tool::SystemProblem& p : found) problems.append(py::make_tuple(p.identifier, p.location, p.message));
  return py::make_tuple(problems, warningList(warnings));
}

// The names the inputs' columns are matched against (an unnamed input is "input<k>").
std::vector<std::string> inputNames(const tool::SystemDescription& system) {
  std::vector<std::string> names;
  for (size_t k = 0; k < system.input.size(); ++k)
    names.push_back(system.input[k].name.empty() ? "input" + std::to_string(k + 1) : system.input[k].name);
  return names;
}

// match_columns(system, header or None, column_count) -> [column of each input]: the tool's
// column matching, for arrays (no header) and DataFrames (their column names).
py::list matchColumns(const tool::SystemDescription& system, const py::object& header, size_t columnCount) {
  std::vector<std::string> names;
  if (!header.is_none())
    for (const py::handle item : header) names.push_back(py::cast<std::string>(item));
  py::list order;
  for (const size_t column : tool::matchColumns(header.is_none() ? nullptr : &names, columnCount, inputNames(system), {}, "inputs", "",
                            header.is_none() ? "give one column per input, in the inputs' order"
                                             : "name a DataFrame's columns after the inputs"))
    order.append(column);
  return order;
}

}  // namespace

}  // namespace vondrel::python

PYBIND11_MODULE(_vondrel, m) {
  using namespace vondrel;
  using namespace vondrel::python;
  m.doc() = "The compiled part of vondrel; use the package vondrel instead.";

  hostErrorType = PyErr_NewException("vondrel._vondrel.HostError", PyExc_Exception, nullptr);
  m.attr("HostError") = py::handle(hostErrorType);
  py::register_exception_translator([](std::exception_ptr pending) {
    try {
      if (pending) std::rethrow_exception(pending);
    } catch (const tool::ToolError& e) {
      PyErr_SetObject(hostErrorType, py::make_tuple(e.identifier(), e.message()).ptr());
    } catch (const runtime::HostError& e) {
      PyErr_SetObject(hostErrorType, py::make_tuple(e.identifier(), e.message()).ptr());
    }
  });

  py::class_<tool::SystemDescription>(m, "System", "A loaded fuzzy inference system.")
      .def_static("from_file", &tool::loadSystemFile, py::arg("path"), "Reads a system file.")
      .def_static("from_text", &tool::parseSystemText, py::arg("text"), py::arg("source_name"),
                  "Reads a system from JSON text; source_name stands for the file in messages.")
      .def("to_dict", &systemToDict, "The system as a plain dict with the host structure's field names.")
      .def("describe", &tool::describeSystem, "The readable summary of the system.")
      .def("check", &check, "The problems that stop the system from being evaluated, and the "
                            "warnings raised while looking for them.");

  m.def("match_columns", &matchColumns, py::arg("system"), py::arg("header"), py::arg("column_count"));
  m.def("evaluate", &evaluate, py::arg("system"), py::arg("inputs"), py::arg("num_samples"),
        py::arg("out_of_range"), py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("all_results"),
        py::arg("functions"));

  // Test hooks.
  m.def("_live_allocations", [] { return runtime::Host::instance().liveAllocations(); },
        "Module allocations not yet freed or handed to a host value.");
  m.def("_live_handles", [] { return runtime::Host::instance().liveHandles(); },
        "Host array handles alive in any context.");
  m.def("_last_input_address", [] { return reinterpret_cast<uintptr_t>(lastInputAddress()); },
        "Address of the input buffer the last gateway call was given.");
  m.def("_gateway_running_without_gil", &gatewayRunningWithoutGil,
        "True while a gateway call runs with the GIL released.");
}
