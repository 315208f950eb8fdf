// The extension module _vondrel: loading systems, their summary and checks, and evaluation
// through the plug-in's gateway, for the pure-Python package vondrel, which gives them their
// public form (exceptions, warnings, defaults).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/evaluate.h"
#include "cli/prepared_system.h"
#include "cli/system_json.h"
#include "cli/matrix_io.h"
#include "cli/system_file.h"
#include "cli/tool_error.h"
#include "gateway_session.h"
#include "runtime/runtime.h"
#include "values.h"
#include "views.h"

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

// The callables of `functions` (a dict of names to callables, or None) in the dict's order.
std::vector<NamedCallable> namedCallables(const py::object& functions) {
  std::vector<NamedCallable> callables;
  if (functions.is_none()) return callables;
  for (auto item : py::cast<py::dict>(functions)) {
    callables.push_back({py::cast<std::string>(item.first), py::reinterpret_borrow<py::object>(item.second)});
  }
  return callables;
}

// The warnings of one chunk of rows, for a caller that joins chunks (vondrel.dask): those
// raised outside the rows as [(identifier, message)] in order, and those of the rows grouped by
// identifier as [(identifier, first message, rows)] in the order of each identifier's first
// one, rows an int64 array of the rows (from 0) in order. No Python object per warning.
py::tuple chunkWarnings(const runtime::WarningList& warnings) {
  py::list outside;
  for (size_t i = 0; i < warnings.size(); ++i)
    if (warnings.row(i) < 0) outside.append(py::make_tuple(warnings.identifier(i), warnings.message(i)));
  py::list grouped;
  for (const runtime::WarningList::Group& g : warnings.groups(1, true)) {
    py::array_t<int64_t> rows(static_cast<py::ssize_t>(g.rows.size()));
    std::copy(g.rows.begin(), g.rows.end(), rows.mutable_data());
    grouped.append(py::make_tuple(g.identifier, warnings.message(g.first.front()), std::move(rows)));
  }
  return py::make_tuple(std::move(outside), std::move(grouped));
}

py::tuple evaluateWith(const tool::SystemDescription& system, const py::array& inputs, double numSamples,
                       const std::string& outOfRange, const std::string& noRuleFired, const std::string& emptyOutput,
                       bool allResults, const py::object& functions, bool grouped) {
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
    const int64_t row = outcome.error->row() < 0 ? -1 : outcome.error->row() + (grouped ? 1 : 0);
    error = py::make_tuple(outcome.error->identifier(), outcome.error->message(), causeOf(*outcome.error), row);
  } else {
    py::list list;
    for (const runtime::ValuePtr& value : outcome.results) list.append(valueToPython(value, true));
    results = std::move(list);
  }
  return py::make_tuple(results, grouped ? py::object(warningList(outcome.warnings)) : py::object(chunkWarnings(outcome.warnings)), error);
}

// evaluate(system, inputs, num_samples, out_of_range, no_rule_fired, empty_output, all_results,
// functions) -> (results or None, warningList, (identifier, message, cause, row from 1 or -1)
// or None)
py::tuple evaluate(const tool::SystemDescription& system, const py::array& inputs, double numSamples,
                   const std::string& outOfRange, const std::string& noRuleFired, const std::string& emptyOutput,
                   bool allResults, const py::object& functions) {
  return evaluateWith(system, inputs, numSamples, outOfRange, noRuleFired, emptyOutput, allResults, functions, true);
}

// evaluate_rows(...): as evaluate, with the warnings as chunkWarnings gives them and the error's
// row from 0, for callers that place rows themselves (chunks of a dataset).
py::tuple evaluateRows(const tool::SystemDescription& system, const py::array& inputs, double numSamples,
                       const std::string& outOfRange, const std::string& noRuleFired, const std::string& emptyOutput,
                       bool allResults, const py::object& functions) {
  return evaluateWith(system, inputs, numSamples, outOfRange, noRuleFired, emptyOutput, allResults, functions, false);
}

// check(system) -> ([(identifier, location, message)], warningList): the problems
// `vondrel check` reports and the warnings raised on the way. The checks run on the host
// structure the gateway would be given; a system without problems is confirmed by one row
// through the gateway (every input at the middle of its range, diagnostics off), whose error,
// if any, is the one problem.
py::tuple check(const tool::SystemDescription& loaded) {
  const runtime::ValuePtr fis = tool::systemValue(loaded);
  std::vector<tool::SystemProblem> found;
  const tool::SystemDescription system = tool::describeValue(*fis, found);
  for (tool::SystemProblem& p : tool::checkSystem(system)) found.push_back(std::move(p));

  runtime::WarningList warnings;
  if (found.empty()) {
    std::vector<float> row;
    for (const tool::VariableDescription& v : system.input) row.push_back((v.range[0] + v.range[1]) / 2.0f);
    tool::EvaluationOptions options;
    options.diagnostics = {tool::DiagnosticMode::off, tool::DiagnosticMode::off, tool::DiagnosticMode::off};
    const runtime::ValuePtr inputs = runtime::Value::singleMatrix(1, static_cast<int32_t>(row.size()), row);
    GatewayOutcome outcome = evaluateThroughGateway(inputs, fis, options, {});
    warnings = std::move(outcome.warnings);
    warnings.forgetRows();  // the one row is not the user's
    if (outcome.error) found.push_back({outcome.error->identifier(), kOneRowLocation, outcome.error->message()});
  }
  py::list problems;
  for (const tool::SystemProblem& p : found) problems.append(py::make_tuple(p.identifier, p.location, p.message));
  return py::make_tuple(problems, warningList(warnings));
}

// A Fortran-ordered float32 array over the values of a result, which it takes over (no copy).
py::array matrixArray(vondrel::Matrix m) {
  auto* held = new vondrel::Matrix(std::move(m));
  py::capsule owner(held, [](void* p) { delete static_cast<vondrel::Matrix*>(p); });
  const std::vector<py::ssize_t> shape = {held->rows, held->cols};
  const std::vector<py::ssize_t> strides = {static_cast<py::ssize_t>(sizeof(float)),
                                            static_cast<py::ssize_t>(sizeof(float)) * held->rows};
  return py::array_t<float>(shape, strides, held->values.data(), owner);
}

// evaluate_prepared(system, inputs, num_samples, out_of_range, no_rule_fired, empty_output,
// all_results, functions, threads, grouped) -> as evaluate (grouped) or evaluate_rows. `inputs` is a 2-D float32 array in C or Fortran
// order, read without a copy. Without functions the GIL is released while the system is
// evaluated; with functions the evaluation goes through the gateway on this thread.
py::tuple evaluatePrepared(const vondrel::System& system, const py::array& inputs, double numSamples,
                           const std::string& outOfRange, const std::string& noRuleFired,
                           const std::string& emptyOutput, bool allResults, const py::object& functions, int threads,
                           bool grouped) {
  vondrel::EvaluateOptions options;
  options.numSamples = numSamples;
  options.diagnostics.outOfRange = diagnosticMode("out_of_range", outOfRange);
  options.diagnostics.noRuleFired = diagnosticMode("no_rule_fired", noRuleFired);
  options.diagnostics.emptyOutput = diagnosticMode("empty_output", emptyOutput);
  if (allResults) options.intermediates = vondrel::ResultSet::all();
  options.threads = threads;

  const std::vector<NamedCallable> callables = namedCallables(functions);
  if (!callables.empty()) {
    return evaluateWith(system.description(),
                        py::array(py::module_::import("numpy").attr("asfortranarray")(inputs)), numSamples,
                        outOfRange, noRuleFired, emptyOutput, allResults, functions, grouped);
  }
  if (insideGatewayCall() || api::evaluatingOnThisThread()) {
    return py::make_tuple(py::none(), py::list(),
                          py::make_tuple(kReentrantCallId,
                                         "an evaluation cannot be started from inside a function that an "
                                         "evaluation is running",
                                         py::none(), -1));
  }
  const bool fortran = (inputs.flags() & py::array::f_style) != 0;
  const bool fits = inputs.ndim() == 2 && inputs.dtype().equal(py::dtype::of<float>()) &&
                    (fortran || (inputs.flags() & py::array::c_style) != 0);
  if (!fits) throw py::value_error("inputs: expected a contiguous 2-D float32 array");
  const auto rows = static_cast<size_t>(inputs.shape(0));
  const auto cols = static_cast<size_t>(inputs.shape(1));
  const std::span<const float> values(static_cast<const float*>(inputs.data()), rows * cols);
  const vondrel::Layout layout = fortran ? vondrel::Layout::columnMajor : vondrel::Layout::rowMajor;

  std::optional<vondrel::Evaluation> evaluation;
  std::optional<vondrel::Error> error;
  noteInputAddress(values.data());
  {
    py::gil_scoped_release release;
    noteRunningWithoutGil(true);
    try {
      evaluation = system.evaluate(values, rows, cols, layout, options);
    } catch (const vondrel::Error& e) {
      error = e;
    }
    noteRunningWithoutGil(false);
  }
  const auto listed = [grouped](const runtime::WarningList& warnings) {
    return grouped ? py::object(warningList(warnings)) : py::object(chunkWarnings(warnings));
  };
  if (error) {
    const int64_t row = error->row() < 0 ? -1 : error->row() + (grouped ? 1 : 0);
    return py::make_tuple(py::none(), listed(detail::ErrorAccess::warnings(*error)),
                          py::make_tuple(error->identifier(), error->message(), py::none(), row));
  }
  py::list results;
  for (size_t k = 0; k < (allResults ? vondrel::kResultKinds : 1); ++k)
    results.append(matrixArray(detail::EvaluationAccess::take(*evaluation, static_cast<vondrel::ResultKind>(k))));
  return py::make_tuple(results, listed(detail::EvaluationAccess::warnings(*evaluation)), py::none());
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

// The warnings grouped by identifier, in the order of each identifier's first warning:
// [(identifier, first message, first row or -1, count, rows)], rows an int64 array of the rows
// (from 1) that raised one, in order.
py::list warningList(const runtime::WarningList& warnings) {
  py::list list;
  for (const runtime::WarningList::Group& group : warnings.groups(1)) {
    py::array_t<int64_t> rows(static_cast<py::ssize_t>(group.rows.size()));
    int64_t* out = rows.mutable_data();
    for (size_t i = 0; i < group.rows.size(); ++i) out[i] = group.rows[i] + 1;
    const size_t first = group.first.front();
    const int64_t firstRow = warnings.row(first);
    list.append(py::make_tuple(group.identifier, warnings.message(first), firstRow < 0 ? -1 : firstRow + 1,
                               group.count, std::move(rows)));
  }
  return list;
}

py::list warningList(const std::vector<runtime::Warning>& warnings) { return warningList(runtime::WarningList(warnings)); }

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
    } catch (const vondrel::Error& e) {
      PyErr_SetObject(hostErrorType, py::make_tuple(e.identifier(), e.message()).ptr());
    }
  });

  py::class_<tool::SystemDescription>(m, "System", "A loaded fuzzy inference system.")
      .def_static("from_file", &tool::loadSystemFile, py::arg("path"), "Reads a system file.")
      .def_static("from_text", &tool::parseSystemText, py::arg("text"), py::arg("source_name"),
                  "Reads a system from JSON text; source_name stands for the file in messages.")
      .def("to_dict", &systemToDict, "The system as a plain dict with the host structure's field names.")
      .def("to_json", &tool::systemJson, "The system as the JSON text of a system file.")
      .def("describe", &tool::describeSystem, "The readable summary of the system.")
      .def("check", &check, "The problems that stop the system from being evaluated, and the "
                            "warnings raised while looking for them.");

  py::class_<vondrel::System>(m, "PreparedSystem", "A system checked once and prepared for evaluation.")
      .def(py::init<const tool::SystemDescription&>(), py::arg("system"))
      .def_property_readonly("description", &vondrel::System::description)
      .def_property_readonly("input_names", &vondrel::System::inputNames)
      .def_property_readonly("output_names", &vondrel::System::outputNames)
      .def("to_json", &vondrel::System::toJson)
      .def(
          "to_c",
          [](const vondrel::System& system, const std::string& name, double numSamples, bool firingStrengths) {
            vondrel::CExportOptions options;
            options.numSamples = numSamples;
            options.firingStrengths = firingStrengths;
            const vondrel::CFiles files = system.toC(name, options);
            return py::make_tuple(files.header, files.source);
          },
          py::arg("name"), py::arg("num_samples"), py::arg("firing_strengths"));
  m.def("evaluate_prepared", &evaluatePrepared, py::arg("system"), py::arg("inputs"), py::arg("num_samples"),
        py::arg("out_of_range"), py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("all_results"),
        py::arg("functions"), py::arg("threads"), py::arg("grouped") = true);

  m.def("match_columns", &matchColumns, py::arg("system"), py::arg("header"), py::arg("column_count"));
  m.def("evaluate", &evaluate, py::arg("system"), py::arg("inputs"), py::arg("num_samples"),
        py::arg("out_of_range"), py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("all_results"),
        py::arg("functions"));
  m.def("evaluate_rows", &evaluateRows, py::arg("system"), py::arg("inputs"), py::arg("num_samples"),
        py::arg("out_of_range"), py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("all_results"),
        py::arg("functions"));
  addViews(m);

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
