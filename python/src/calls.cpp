// The evaluation as System.evaluate calls it: options checked and converted once (CallOptions,
// which the package keeps per set of keywords), the crisp outputs written straight into an array
// (a new one, or the caller's `out`), the GIL released only for calls long enough to gain by it,
// and a pending signal (Ctrl-C) looked for between blocks of rows.
#include "calls.h"

#include <pybind11/numpy.h>

#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "session.h"
#include "values.h"

namespace vondrel::python {

namespace {

// Calls of fewer rows keep the GIL: letting it go and taking it back costs about what a row does.
constexpr size_t kRowsWorthReleasing = 64;

// What the package converted once for a set of keywords.
struct CallOptions {
  EvaluateOptions options;
  bool allResults = false;
};

CallOptions callOptions(double numSamples, const std::string& outOfRange, const std::string& noRuleFired,
                        const std::string& emptyOutput, bool allResults, int threads) {
  CallOptions c;
  c.options = optionsOf(numSamples, outOfRange, noRuleFired, emptyOutput, threads);
  if (allResults) c.options.intermediates = ResultSet::all();
  c.allResults = allResults;
  return c;
}

// The array the crisp outputs go to: a new Fortran-ordered one, or `out` when it is a writable
// float32 array of rows x outputs in C or Fortran order.
py::array outputsFor(const py::object& out, size_t rows, size_t outputs) {
  const auto r = static_cast<py::ssize_t>(rows), o = static_cast<py::ssize_t>(outputs);
  if (out.is_none()) return py::array_t<float, py::array::f_style>({r, o});
  const std::string expected = "out: expected a writable float32 array of " + std::to_string(rows) + " x " +
                               std::to_string(outputs) + " (rows x outputs) in C or Fortran order";
  if (!py::isinstance<py::array>(out)) throw py::type_error(expected + ", found " + std::string(py::str(out.get_type().attr("__name__"))));
  py::array a = py::reinterpret_borrow<py::array>(out);
  const bool contiguous = (a.flags() & (py::array::c_style | py::array::f_style)) != 0;
  if (a.ndim() != 2 || a.shape(0) != r || a.shape(1) != o || !a.dtype().equal(py::dtype::of<float>()) || !contiguous ||
      !a.writeable())
    throw py::value_error(expected + ", found " + std::string(py::str(a.attr("dtype"))) + " " +
                          std::string(py::str(a.attr("shape"))) + (a.writeable() ? "" : ", read-only"));
  return a;
}

// Asks for a pending signal with the GIL taken back: its exception (KeyboardInterrupt) is kept,
// to be raised once the evaluation has stopped.
struct SignalWatch {
  std::optional<py::error_already_set> raised;
  bool pending() {
    const py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    raised.emplace();
    return true;
  }
};

// evaluate_into(system, inputs, out, options, functions) -> the crisp outputs alone when nothing
// warned or failed, else (results or None, warnings, error or None) as evaluate gives them.
py::object evaluateInto(const System& system, const py::array& inputs, const py::object& out,
                        const CallOptions& call, const py::object& functions) {
  const InputView in = inputView(inputs);
  py::array crisp = outputsFor(out, in.rows, system.numOutputs());
  const bool fortran = (crisp.flags() & py::array::f_style) != 0;
  const std::span<float> outputs(static_cast<float*>(crisp.mutable_data()), in.rows * system.numOutputs());
  const Layout outputLayout = fortran || in.rows <= 1 ? Layout::columnMajor : Layout::rowMajor;
  std::optional<Evaluation> evaluation;
  std::optional<Error> error;
  SignalWatch watch;
  const auto body = [&](const EvaluateOptions& options) {
    evaluation = system.evaluateInto(in.values, in.rows, in.cols, in.layout, outputs, outputLayout, options);
  };
  if (!functions.is_none()) {
    error = runEvaluation(namedCallables(functions), in.values.data(), [&] { body(call.options); });
  } else if (in.rows < kRowsWorthReleasing) {
    noteInputs(in.values.data());
    try {
      body(call.options);
    } catch (const Error& e) {
      error = asPythonError(e);
    }
  } else {
    EvaluateOptions options = call.options;
    options.interrupted = [&watch] { return watch.pending(); };
    error = runEvaluation({}, in.values.data(), [&] { body(options); });
  }
  if (watch.raised) throw std::move(*watch.raised);
  if (!error && evaluation->warningCount() == 0 && !call.allResults) return crisp;
  if (error) return py::make_tuple(py::none(), warningList(error->warningGroups()), errorTuple(*error, 1));
  py::list results;
  results.append(crisp);
  if (call.allResults)
    for (size_t k = 1; k < kResultKinds; ++k) results.append(matrixArray(evaluation->take(static_cast<ResultKind>(k))));
  return py::make_tuple(results, warningList(evaluation->warningGroups()), py::none());
}

}  // namespace

void addCalls(py::module_& m) {
  py::class_<CallOptions>(m, "CallOptions", "The options of an evaluation, checked and converted once.")
      .def(py::init(&callOptions), py::arg("num_samples"), py::arg("out_of_range"), py::arg("no_rule_fired"),
           py::arg("empty_output"), py::arg("all_results"), py::arg("threads"));
  m.def("evaluate_into", &evaluateInto, py::arg("system"), py::arg("inputs"), py::arg("out"), py::arg("options"),
        py::arg("functions"));
}

}  // namespace vondrel::python
