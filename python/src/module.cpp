// The extension module _vondrel: loading systems, their summary and checks, and evaluation
// through the public API, for the pure-Python package vondrel, which gives them their public
// form (exceptions, warnings, defaults).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "builder.h"
#include "formats/convert.h"
#include "formats/system_file.h"
#include "formats/system_info.h"
#include "include/vondrel/vondrel.h"
#include "calls.h"
#include "io/columns.h"
#include "session.h"
#include "soundness/built_in_names.h"
#include "tuning.h"
#include "values.h"
#include "views.h"

namespace vondrel::python {

namespace {

// _vondrel.HostError(identifier, message): every error of the library, for the package to turn
// into its public exceptions.
PyObject* hostErrorType = nullptr;

// check(system) -> ([(identifier, location, message)], warningList): the problems
// `vondrel check` reports and the warnings of the one row that confirms a sound system.
py::tuple check(const SystemDescription& system) {
  const CheckReport report = vondrel::check(system);
  py::list problems;
  for (const Problem& p : report.problems) problems.append(py::make_tuple(p.identifier, p.location, p.message));
  return py::make_tuple(problems, warningList(groupWarnings(report.warnings)));
}

// evaluate(system, inputs, num_samples, out_of_range, no_rule_fired, empty_output, all_results,
// functions, threads, grouped, cancelled) -> (results or None, warnings, (identifier, message,
// cause, row) or None). `cancelled`, when not None, is called between blocks of rows and stops
// the evaluation when it returns true. `inputs` is a 2-D float32 array in C or Fortran order, read without a copy. Without
// functions the GIL is released while the system is evaluated; with functions they run on this
// thread. `grouped`: the warnings as warningList gives them and the error's row from 1; otherwise
// as chunkWarnings gives them and the row from 0, for callers that place rows themselves
// (chunks of a dataset).
py::tuple evaluate(const System& system, const py::array& inputs, double numSamples, const std::string& outOfRange,
                   const std::string& noRuleFired, const std::string& emptyOutput, bool allResults,
                   const py::object& functions, int threads, bool grouped, const py::object& cancelled) {
  EvaluateOptions options = optionsOf(numSamples, outOfRange, noRuleFired, emptyOutput, threads);
  if (allResults) options.intermediates = ResultSet::all();
  // Asked between blocks of rows, with the GIL taken back for it: a task its scheduler cancelled
  // stops ("vondrel:api:interrupted").
  if (!cancelled.is_none()) {
    options.interrupted = [&cancelled] {
      const py::gil_scoped_acquire gil;
      return cancelled().cast<bool>();
    };
  }
  const InputView in = inputView(inputs);
  std::optional<Evaluation> evaluation;
  const std::optional<Error> error = runEvaluation(namedCallables(functions), in.values.data(), [&] {
    evaluation = system.evaluate(in.values, in.rows, in.cols, in.layout, options);
  });
  const auto listed = [grouped](const auto& source) {
    return grouped ? py::object(warningList(source.warningGroups()))
                   : py::object(chunkWarnings(source.warningsOutsideRows(), source.warningGroups(1, true)));
  };
  if (error) return py::make_tuple(py::none(), listed(*error), errorTuple(*error, grouped ? 1 : 0));
  py::list results;
  for (size_t k = 0; k < (allResults ? kResultKinds : 1); ++k)
    results.append(matrixArray(evaluation->take(static_cast<ResultKind>(k))));
  return py::make_tuple(results, listed(*evaluation), py::none());
}

// match_columns(system, header or None, column_count) -> [column of each input]: the tool's
// column matching, for arrays (no header) and DataFrames (their column names).
py::list matchColumns(const System& system, const py::object& header, size_t columnCount) {
  std::vector<std::string> names;
  if (!header.is_none())
    for (const py::handle item : header) names.push_back(py::cast<std::string>(item));
  py::list order;
  for (const size_t column :
       io::matchColumns(header.is_none() ? nullptr : &names, columnCount, system.inputNames(), {}, "inputs", "",
                        header.is_none() ? "give one column per input, in the inputs' order"
                                         : "name a DataFrame's columns after the inputs"))
    order.append(column);
  return order;
}

template <size_t N>
py::list nameList(const std::string_view (&names)[N]) {
  py::list list;
  for (std::string_view n : names) list.append(py::str(n.data(), n.size()));
  return list;
}

// built_in_names() -> {kind: [names]}: the membership function types, Sugeno output types and
// methods that the core evaluates itself, each in the order the core tries them.
py::dict builtInNames() {
  py::list types;
  for (const soundness::MembershipTypeCount& t : soundness::kBuiltInMembershipTypes)
    types.append(py::str(t.name.data(), t.name.size()));
  py::dict names;
  names["membership_types"] = types;
  names["sugeno_output_types"] = py::make_tuple(std::string(soundness::kConstantLevelType),
                                                std::string(soundness::kLinearLevelType));
  names["and_methods"] = nameList(soundness::kAndMethods);
  names["or_methods"] = nameList(soundness::kOrMethods);
  names["implication_methods"] = nameList(soundness::kImplicationMethods);
  names["aggregation_methods"] = nameList(soundness::kAggregationMethods);
  names["defuzzification_methods"] = nameList(soundness::kDefuzzificationMethods);
  return names;
}

// read_file(path, format) -> (System, notes): a system file in any of the three formats, the
// one named ("json", "fll", "fcl") or else the one its extension shows; an FLL or FCL file is
// converted, with the conversion's notes.
py::tuple readFile(const std::string& path, const std::optional<std::string>& format) {
  // The name is one of the three: the package checks it first.
  const std::optional<formats::SystemFormat> given = format ? formats::formatFromName(*format) : std::nullopt;
  formats::ConversionNotes notes;
  SystemDescription system = formats::loadSystem(path, given, notes);
  return py::make_tuple(std::move(system), notes);
}

void addSystems(py::module_& m) {
  py::class_<SystemDescription>(m, "System", "A loaded fuzzy inference system.")
      .def_static("from_file", &formats::loadSystemFile, py::arg("path"), "Reads a system file.")
      .def_static("read_file", &readFile, py::arg("path"), py::arg("format"),
                  "Reads a system file in any format: (system, the notes of its conversion).")
      .def_static("from_text", &formats::parseSystemText, py::arg("text"), py::arg("source_name"),
                  "Reads a system from JSON text; source_name stands for the file in messages.")
      .def("to_dict", &systemToDict, "The system as a plain dict with the host structure's field names.")
      .def("describe", &formats::describeSystem, "The readable summary of the system.")
      .def("check", &check, "The problems that stop the system from being evaluated, and the "
                            "warnings raised while looking for them.");

  py::class_<System>(m, "PreparedSystem", "A system checked once and prepared for evaluation.")
      .def(py::init<const SystemDescription&>(), py::arg("system"))
      .def_property_readonly("input_names", &System::inputNames)
      .def_property_readonly("output_names", &System::outputNames)
      .def_property_readonly(
          "warnings",
          [](const System& s) {
            std::vector<std::pair<std::string, std::string>> out;
            for (const Warning& w : s.warnings()) out.emplace_back(w.identifier, w.message);
            return out;
          },
          "The warnings found when the system was prepared, as (identifier, message).")
      .def("to_json", &System::toJson)
      .def(
          "to_c",
          [](const System& system, const std::string& name, double numSamples, bool firingStrengths) {
            CExportOptions options;
            options.numSamples = numSamples;
            options.firingStrengths = firingStrengths;
            const CFiles files = system.toC(name, options);
            return py::make_tuple(files.header, files.source);
          },
          py::arg("name"), py::arg("num_samples"), py::arg("firing_strengths"),
          "The system as a standalone C controller: the texts of NAME.h and NAME.c.");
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
    } catch (const Error& e) {
      PyErr_SetObject(hostErrorType, py::make_tuple(e.identifier(), e.message()).ptr());
    }
  });

  addSystems(m);
  m.def("evaluate", &evaluate, py::arg("system"), py::arg("inputs"), py::arg("num_samples"), py::arg("out_of_range"),
        py::arg("no_rule_fired"), py::arg("empty_output"), py::arg("all_results"), py::arg("functions"),
        py::arg("threads"), py::arg("grouped") = true, py::arg("cancelled") = py::none());
  addCalls(m);
  m.def("match_columns", &matchColumns, py::arg("system"), py::arg("header"), py::arg("column_count"));
  m.def("built_in_names", &builtInNames);
  addViews(m);
  addBuilder(m);
  addTuning(m);

  // Test hooks.
  m.def("_live_allocations", [] { return hostCounts().moduleAllocations; },
        "Module allocations not yet freed or handed to a host value.");
  m.def("_live_handles", [] { return hostCounts().arrayHandles; }, "Host array handles alive in any context.");
  m.def("_last_input_address", [] { return reinterpret_cast<uintptr_t>(lastInputAddress()); },
        "Address of the input buffer the last evaluation was given.");
  m.def("_gateway_running_without_gil", &runningWithoutGil, "True while an evaluation runs with the GIL released.");
}
