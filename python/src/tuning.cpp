// The tuner for Python: tables of examples from numpy arrays (or a CSV file read as the tool
// reads it), starts made from them, and tuning runs with the GIL released, their progress reported
// to a Python callable between epochs, where Ctrl-C ends the run.
#include "tuning.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "include/vondrel/tune.h"
#include "include/vondrel/vondrel.h"
#include "io/matrix_input.h"
#include "values.h"

namespace vondrel::python {

namespace {

using FortranFloats = py::array_t<float, py::array::f_style | py::array::forcecast>;
using Floats = py::array_t<float, py::array::c_style | py::array::forcecast>;

// A table of examples from a 2-D array of inputs (one column per name) and a 1-D array of
// targets.
Dataset datasetOf(const FortranFloats& inputs, const std::vector<std::string>& names, const Floats& target,
                  const std::string& targetName) {
  // The array types convert element type and memory order but not the number of dimensions, so it
  // is checked before shape(1) is read. A wrong one reaches Python as a ValueError.
  if (inputs.ndim() != 2) throw py::value_error("inputs: expected a 2-D array, one column per input");
  if (target.ndim() != 1) throw py::value_error("target: expected a 1-D array, one value per row");
  Dataset d;
  d.inputNames = names;
  d.targetName = targetName;
  d.inputs.rows = static_cast<int32_t>(inputs.shape(0));
  d.inputs.cols = static_cast<int32_t>(inputs.shape(1));
  // The f_style flag guarantees contiguous column-major data, so a flat copy puts the columns one
  // after another: a 3x2 array gives six floats, the first three being column 0. The table owns
  // its copy, so a run without the GIL never reads numpy's memory.
  d.inputs.values.assign(inputs.data(), inputs.data() + inputs.size());
  d.target.assign(target.data(), target.data() + target.size());
  return d;
}

// One field of the history as its own numpy array, converted to T per epoch. It allocates Python
// memory and so needs the GIL. An empty history gives an array of length 0.
template <class T, class F>
py::array_t<T> column(const std::vector<EpochRecord>& history, F field) {
  py::array_t<T> a(static_cast<py::ssize_t>(history.size()));
  for (size_t i = 0; i < history.size(); ++i) a.mutable_data()[i] = static_cast<T>(field(history[i]));
  return a;
}

// The keys are the ones resultDict gives the history's columns, so a progress callable and a
// reader of the finished history use the same names; change both together. It builds Python
// objects, so the caller must hold the GIL.
py::dict recordDict(const EpochRecord& r) {
  py::dict d;
  d["epoch"] = r.epoch;
  d["training_error"] = r.trainingError;
  d["validation_error"] = r.validationError;
  d["step_size"] = r.stepSize;
  d["evaluations"] = r.evaluations;
  d["seconds"] = r.seconds;
  return d;
}

// Matches the exact lower-case spelling; any other text is a ValueError, raised before the run
// starts.
TuneMethod methodOf(const std::string& name) {
  if (name == "auto") return TuneMethod::automatic;
  if (name == "hybrid") return TuneMethod::hybrid;
  if (name == "search") return TuneMethod::search;
  throw py::value_error("method: expected 'auto', 'hybrid' or 'search', found '" + name + "'");
}

// The spellings compared are those of algorithmName, while the message lists them by hand. A new
// algorithm has to be added to the loop and to the message, or it is refused here or missing from
// the text.
SearchAlgorithm algorithmOf(const std::string& name) {
  for (SearchAlgorithm a : {SearchAlgorithm::bobyqa, SearchAlgorithm::subplex, SearchAlgorithm::nelderMead,
                            SearchAlgorithm::cobyla})
    if (algorithmName(a) == name) return a;
  throw py::value_error("algorithm: expected 'bobyqa', 'subplex', 'neldermead' or 'cobyla', found '" + name + "'");
}

// Shared by grid_system and cluster_system, so both accept the same two words.
ConsequentKind consequentOf(const std::string& name) {
  if (name == "linear") return ConsequentKind::linear;
  if (name == "constant") return ConsequentKind::constant;
  throw py::value_error("consequent: expected 'linear' or 'constant', found '" + name + "'");
}

// The options of a run as the package passes them, in a dict of vondrel.fit's keywords.
TuneOptions tuneOptionsOf(const py::dict& o) {
  // Each key read here has to be in the dict: a missing one raises KeyError instead of falling
  // back to a default of TuneOptions. The validation table and the progress callback are left out
  // because they refer to locals of tuneSystem, which sets them itself.
  TuneOptions options;
  options.method = methodOf(py::cast<std::string>(o["method"]));
  options.epochs = py::cast<int>(o["epochs"]);
  options.patience = py::cast<int>(o["patience"]);
  options.goal = py::cast<double>(o["goal"]);
  options.seed = py::cast<uint64_t>(o["seed"]);
  options.threads = py::cast<int>(o["threads"]);
  options.stepSize = py::cast<double>(o["step_size"]);
  options.algorithm = algorithmOf(py::cast<std::string>(o["algorithm"]));
  options.evaluationsPerEpoch = py::cast<int>(o["evaluations_per_epoch"]);
  options.searchStep = py::cast<double>(o["search_step"]);
  options.tuneInputs = py::cast<bool>(o["tune_inputs"]);
  options.tuneOutputs = py::cast<bool>(o["tune_outputs"]);
  options.tuneWeights = py::cast<bool>(o["tune_weights"]);
  options.numSamples = py::cast<double>(o["num_samples"]);
  return options;
}

// What a run gives the package: the tuned system's JSON text, the history as columns, and how
// the run went.
py::dict resultDict(const TuneResult& result) {
  // Runs after the tuning, with the GIL held again, since each step below creates Python objects.
  // Counts become int64 columns, and errors, step sizes and times become double columns.
  const std::vector<EpochRecord>& h = result.history;
  py::dict history;
  history["epoch"] = column<int64_t>(h, [](const EpochRecord& r) { return r.epoch; });
  history["training_error"] = column<double>(h, [](const EpochRecord& r) { return r.trainingError; });
  history["validation_error"] = column<double>(h, [](const EpochRecord& r) { return r.validationError; });
  history["step_size"] = column<double>(h, [](const EpochRecord& r) { return r.stepSize; });
  history["evaluations"] = column<int64_t>(h, [](const EpochRecord& r) { return r.evaluations; });
  history["seconds"] = column<double>(h, [](const EpochRecord& r) { return r.seconds; });
  py::dict out;
  out["system"] = result.system.toJson();
  out["history"] = history;
  out["best_epoch"] = result.bestEpoch;
  out["method"] = methodName(result.method);
  out["parameters"] = result.parameters;
  out["stop_reason"] = result.stopReason;
  out["training_error"] = result.trainingError;
  out["validation_error"] = result.validationError;
  // The predictions are copied into numpy arrays, so they stay valid after the TuneResult is gone.
  out["training_predictions"] = floatArray(result.trainingPredictions);
  out["validation_predictions"] = floatArray(result.validationPredictions);
  return out;
}

// A tuning run: the examples, then the options as the package passes them.
py::dict tuneSystem(const System& start, const FortranFloats& inputs, const std::vector<std::string>& names,
                    const Floats& target, const std::string& targetName, const py::object& validation,
                    const py::dict& o, const py::object& progress) {
  // Both tables are copied out of numpy here, while the GIL is still held.
  const Dataset training = datasetOf(inputs, names, target, targetName);
  // Declared at function level because options.validation points into it: it has to outlive the
  // call of tune. It stays empty when no validation data is given, and the pointer is then null.
  std::optional<Dataset> check;
  if (!validation.is_none()) {
    const auto v = py::cast<py::tuple>(validation);
    // The tuple holds inputs, names and target in that order. The target's name is taken from the
    // training table.
    check = datasetOf(py::cast<FortranFloats>(v[0]), py::cast<std::vector<std::string>>(v[1]),
                      py::cast<Floats>(v[2]), targetName);
  }
  TuneOptions options = tuneOptionsOf(o);
  options.validation = check ? &*check : nullptr;

  // Between epochs: the GIL taken back for the callable and for Ctrl-C; a Python exception
  // ends the run and is raised once it returned.
  std::optional<py::error_already_set> raised;
  options.progress = [&](const EpochRecord& r) {
    const py::gil_scoped_acquire gil;
    // While native code runs, Ctrl-C is only noted as pending; this call runs the signal handler.
    // A nonzero result means the handler raised, and the default constructor of error_already_set
    // takes that exception out of the interpreter's error state.
    if (PyErr_CheckSignals() != 0) {
      raised.emplace();
      return false;
    }
    if (progress.is_none()) return true;
    try {
      // A callable that returns nothing lets the run go on. One that returns False ends it without
      // an exception: raised stays empty, and the caller still gets the result tune returned.
      const py::object answer = progress(recordDict(r));
      return answer.is_none() || py::cast<bool>(answer);
    } catch (py::error_already_set& e) {
      // The exception is kept in the outer variable and turned into a plain false, so it does not
      // travel through the tuner's own frames.
      raised.emplace(std::move(e));
      return false;
    }
  };
  std::optional<TuneResult> result;
  {
    // The inner block ends the release before anything below touches Python. If tune throws,
    // unwinding takes the GIL back as well. The result is an optional outside the block so that it
    // can be filled here and read afterwards.
    const py::gil_scoped_release released;
    result = tune(start.description(), training, options);
  }
  // Checked before the result is converted: after an exception from the callable or a signal, what
  // tune returned is dropped and Python sees the original exception.
  if (raised) throw std::move(*raised);
  return resultDict(*result);
}

// The header (None without one) and the values, rows x columns, of a CSV or .npy file as the
// tool reads it.
py::tuple readTable(const std::string& path) {
  const io::InputTable table = io::readInputTable(path);
  const Matrix& m = table.matrix;
  // Allocated column-major because Matrix stores its values column by column; the flat copy then
  // needs no reordering.
  FortranFloats values({static_cast<py::ssize_t>(m.rows), static_cast<py::ssize_t>(m.cols)});
  std::copy(m.values.begin(), m.values.end(), values.mutable_data());
  py::object header = py::none();
  if (table.hasHeader) header = py::cast(table.header);
  return py::make_tuple(header, values);
}

}  // namespace

// The functions that make a system pass their description through System and return its JSON text,
// not a bound object. They hold the GIL while they work; of the functions here, tune alone
// releases it.
void addTuning(py::module_& m) {
  m.def("read_table", &readTable, py::arg("path"));
  m.def("start_system",
        [](const std::string& start, const FortranFloats& inputs, const std::vector<std::string>& names,
           const Floats& target, const std::string& targetName) {
          return System(startSystem(start, datasetOf(inputs, names, target, targetName))).toJson();
        },
        py::arg("start"), py::arg("inputs"), py::arg("names"), py::arg("target"), py::arg("target_name"));
  m.def("grid_system",
        [](const FortranFloats& inputs, const std::vector<std::string>& names, const Floats& target,
           const std::string& targetName, const std::vector<int>& terms, const std::string& type,
           const std::string& consequent, const std::vector<std::vector<int>>& rules) {
          GridOptions g;
          g.terms = terms;
          g.type = type;
          g.consequent = consequentOf(consequent);
          g.rules = rules;
          return System(gridSystem(datasetOf(inputs, names, target, targetName), g)).toJson();
        },
        py::arg("inputs"), py::arg("names"), py::arg("target"), py::arg("target_name"), py::arg("terms"),
        py::arg("type"), py::arg("consequent"), py::arg("rules"));
  m.def("cluster_system",
        [](const FortranFloats& inputs, const std::vector<std::string>& names, const Floats& target,
           const std::string& targetName, const std::string& method, int clusters, double radius, double exponent,
           int iterations, uint64_t seed, const std::string& consequent) {
          ClusterOptions c;
          // The method's name is settled before datasetOf runs in the last statement, so an
          // unknown one is refused without copying the examples.
          if (method == "fcm") c.method = ClusterMethod::fuzzyCMeans;
          else if (method == "subtractive") c.method = ClusterMethod::subtractive;
          else throw py::value_error("method: expected 'fcm' or 'subtractive', found '" + method + "'");
          c.clusters = clusters;
          c.radius = radius;
          c.exponent = exponent;
          c.iterations = iterations;
          c.seed = seed;
          c.consequent = consequentOf(consequent);
          return System(clusterSystem(datasetOf(inputs, names, target, targetName), c)).toJson();
        },
        py::arg("inputs"), py::arg("names"), py::arg("target"), py::arg("target_name"), py::arg("method"),
        py::arg("clusters"), py::arg("radius"), py::arg("exponent"), py::arg("iterations"), py::arg("seed"),
        py::arg("consequent"));
  m.def("perturb",
        [](const System& system, double fraction, uint64_t seed) {
          // Works from the system's description and returns new JSON text; the System passed in is
          // a const reference and stays as it is.
          return System(perturb(system.description(), fraction, seed)).toJson();
        },
        py::arg("system"), py::arg("fraction"), py::arg("seed"));
  m.def("tune", &tuneSystem, py::arg("start"), py::arg("inputs"), py::arg("names"), py::arg("target"),
        py::arg("target_name"), py::arg("validation"), py::arg("options"), py::arg("progress"));
}

}  // namespace vondrel::python
