// "vondrel tune": reads the training rows (and validation rows) of CSV files with a header of
// names, makes or reads the start system, tunes it with the library's tuner (showing a progress
// line on a terminal), writes the tuned system and, when asked, the history, and prints a table
// of the errors before and after.
#include "cli/tune_command.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include "cli/arguments.h"
#include "cli/matrix_io.h"
#include "cli/tool_error.h"
#include "include/vondrel/tune.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::tool {

const std::string_view kTuneUsage =
    "usage: vondrel tune DATA.csv --target NAME --start START [options] -o TUNED.json\n"
    "\n"
    "Learns a fuzzy inference system from the rows of DATA.csv, a CSV file whose first line names\n"
    "the columns: the inputs and the target. Every error shown is that of the system evaluated by\n"
    "the engine, so the tuned system gives exactly the errors reported.\n"
    "\n"
    "START    grid:K,TYPE[,constant]  a Sugeno system with K terms of TYPE per input (K1xK2x...\n"
    "                                 for a count per input; 0 leaves an input out of the rules)\n"
    "                                 and one rule for every combination of terms; TYPE is\n"
    "                                 gbellmf, gaussmf, trimf, trapmf, gauss2mf, pimf, psigmf or\n"
    "                                 dsigmf; rule outputs linear in the inputs, or constant\n"
    "         cluster:N               one rule per cluster of fuzzy c-means with N clusters\n"
    "         subclust:R              one rule per cluster of subtractive clustering, R the\n"
    "                                 radius as a fraction of each range (0.5 is typical)\n"
    "         SYSTEM.json             a system file; its input names must be in the header\n"
    "\n"
    "options:\n"
    "  --target NAME          the column the system learns to give (required)\n"
    "  --inputs A,B,...       the input columns of a grid or cluster start (default: every\n"
    "                         column but the target)\n"
    "  --validation FILE.csv  rows to check each epoch's system on; the system kept is the\n"
    "                         epoch's with the lowest validation error (else training error)\n"
    "  --epochs N             epochs to run (default 100)\n"
    "  --method M             hybrid (Sugeno: least squares and gradient steps), search\n"
    "                         (any system: derivative-free) or auto (default: hybrid where it\n"
    "                         applies)\n"
    "  --patience N           stop after N epochs without a lower validation error (default 0:\n"
    "                         never)\n"
    "  --step X               hybrid: the first gradient step, a fraction of each range\n"
    "                         (default 0.01)\n"
    "  --algorithm A          search: bobyqa (default), subplex, neldermead or cobyla\n"
    "  --tune-weights         search: tune the rule weights too (each kept in [0, 1])\n"
    "  --seed N               seed of everything random (default 0)\n"
    "  --threads N            threads that evaluate the rows (default 0: every core); the\n"
    "                         result is the same for every count\n"
    "  --num-samples N        points at which each Mamdani output range is sampled (default 101)\n"
    "  --history FILE.csv     write every epoch's errors as CSV\n"
    "  -o FILE                the tuned system's file (JSON; - for standard output)\n"
    "  -h, --help             print this help\n"
    "\n"
    "On a terminal a progress line shows the epoch, the errors and the time left; Ctrl-C ends\n"
    "the run after the current epoch and writes the best system so far (exit status 130). The\n"
    "errors are RMSE.\n"
    "Exit status: 0 on success, 1 when tuning fails, 2 for a usage or file error.\n";

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // 128 + SIGINT, as a shell reports a command Ctrl-C ended
constexpr int kDefaultEpochs = 100;
// The progress line is redrawn at most this often.
constexpr double kRedrawSeconds = 0.1;

[[noreturn]] void usageError(const std::string& identifier, const std::string& message) {
  throw ToolError(identifier, message);
}

template <class T>
T parseNumber(std::string_view option, std::string_view text, T lowest, const char* expected) {
  T v{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size() || !(v >= lowest) ||
      (std::is_floating_point_v<T> && !std::isfinite(static_cast<double>(v))))
    usageError("vondrel:usage:badValue",
               std::string(option) + ": expected " + expected + ", found \"" + std::string(text) + "\"");
  return v;
}

struct TuneArguments {
  std::string data;
  std::string target;
  std::string start;
  std::optional<std::string> inputs;
  std::optional<std::string> validation;
  std::optional<std::string> history;
  std::string output;
  TuneOptions options;
};

TuneArguments parseArguments(const std::vector<std::string_view>& args) {
  TuneArguments a;
  a.options.epochs = kDefaultEpochs;
  std::vector<std::string_view> positional;
  bool haveOutput = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (isPositional(args[i])) {
      positional.push_back(args[i]);
      continue;
    }
    const OptionArgument option = splitOption(args[i]);
    const std::string_view name = option.name;
    if (name == "--tune-weights") {
      if (option.value) usageError("vondrel:usage:badValue", "--tune-weights takes no value");
      a.options.tuneWeights = true;
      continue;
    }
    static constexpr std::string_view kValued[] = {"--target",  "--start", "--inputs",     "--validation",
                                                   "--epochs",  "--method", "--patience",  "--step",
                                                   "--algorithm", "--seed", "--threads",   "--num-samples",
                                                   "--history", "-o"};
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued))
      usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(args[i]) + "\"");
    std::string_view value;
    if (option.value) {
      value = *option.value;
    } else {
      if (i + 1 >= args.size()) usageError("vondrel:usage:missingValue", std::string(name) + " needs a value");
      value = args[++i];
    }
    const std::string text(value);
    if (name == "--target") a.target = text;
    else if (name == "--start") a.start = text;
    else if (name == "--inputs") a.inputs = text;
    else if (name == "--validation") a.validation = text;
    else if (name == "--history") a.history = text;
    else if (name == "-o") { a.output = text; haveOutput = true; }
    else if (name == "--epochs") a.options.epochs = parseNumber<int>(name, value, 0, "a whole number of at least 0");
    else if (name == "--patience") a.options.patience = parseNumber<int>(name, value, 0, "a whole number of at least 0");
    else if (name == "--seed") a.options.seed = parseNumber<uint64_t>(name, value, 0, "a whole number of at least 0");
    else if (name == "--threads") a.options.threads = parseNumber<int>(name, value, 0, "0 (every core) or a count of threads");
    else if (name == "--step") {
      a.options.stepSize = parseNumber<double>(name, value, 0, "a positive number");
      if (!(a.options.stepSize > 0)) usageError("vondrel:usage:badValue", "--step: expected a positive number, found \"0\"");
    } else if (name == "--num-samples") {
      a.options.numSamples = static_cast<double>(parseNumber<long long>(name, value, 2, "a whole number from 2 to 2147483647"));
      if (a.options.numSamples > 2147483647.0)
        usageError("vondrel:usage:badValue", "--num-samples: expected a whole number from 2 to 2147483647, found \"" + text + "\"");
    } else if (name == "--method") {
      if (value == "hybrid") a.options.method = TuneMethod::hybrid;
      else if (value == "search") a.options.method = TuneMethod::search;
      else if (value == "auto") a.options.method = TuneMethod::automatic;
      else usageError("vondrel:usage:badValue", "--method: expected hybrid, search or auto, found \"" + text + "\"");
    } else if (name == "--algorithm") {
      bool known = false;
      for (SearchAlgorithm alg : {SearchAlgorithm::bobyqa, SearchAlgorithm::subplex, SearchAlgorithm::nelderMead,
                                  SearchAlgorithm::cobyla})
        if (algorithmName(alg) == value) {
          a.options.algorithm = alg;
          known = true;
        }
      if (!known)
        usageError("vondrel:usage:badValue", "--algorithm: expected bobyqa, subplex, neldermead or cobyla, found \"" + text + "\"");
    }
  }
  if (positional.size() != 1)
    usageError(positional.empty() ? "vondrel:usage:missingArgument" : "vondrel:usage:tooManyArguments",
               positional.empty() ? "vondrel tune needs the CSV file of training rows"
                                  : "vondrel tune takes one file of training rows (the validation rows go with --validation)");
  a.data = std::string(positional[0]);
  if (a.target.empty()) usageError("vondrel:usage:missingValue", "--target NAME is required: the column to learn");
  if (a.start.empty())
    usageError("vondrel:usage:missingValue", "--start is required: grid:K,TYPE, cluster:N, subclust:R or a system file");
  if (!haveOutput) usageError("vondrel:usage:missingValue", "-o FILE is required: where the tuned system goes");
  return a;
}

// A column's name as messages show it, in double quotes (appended piece by piece: GCC 12 warns
// falsely about "\"" + string at this optimisation level).
std::string quotedColumn(std::string_view name) {
  std::string q = "\"";
  q += printable(name);
  q += '"';
  return q;
}

// The rows of a CSV file with a header: the target column and the input columns (`inputs`, or
// every other column).
Dataset readDataset(const std::string& path, const std::string& target, const std::vector<std::string>& inputs) {
  const InputTable table = readInputTable(path);
  if (!table.hasHeader)
    throw ToolError("vondrel:file:noHeader", table.sourceName + " has no header: vondrel tune needs a first line of "
                                             "column names (the inputs and the target)");
  const auto column = [&](const std::string& name, const char* what) {
    const auto at = std::find(table.header.begin(), table.header.end(), name);
    if (at == table.header.end()) {
      std::string have;
      for (const std::string& h : table.header) have += (have.empty() ? "" : ", ") + quotedColumn(h);
      throw ToolError("vondrel:file:columnNames", table.sourceName + " has no column " + quotedColumn(name) + " (" + what +
                                                      "); its columns: " + have);
    }
    return static_cast<size_t>(at - table.header.begin());
  };
  const size_t targetColumn = column(target, "--target");
  std::vector<size_t> chosen;
  if (inputs.empty()) {
    for (size_t c = 0; c < table.header.size(); ++c)
      if (c != targetColumn) chosen.push_back(c);
  } else {
    for (const std::string& name : inputs) chosen.push_back(column(name, "--inputs"));
  }
  const runtime::Value& m = *table.matrix;
  const auto rows = static_cast<size_t>(m.rows());
  if (rows == 0) throw ToolError("vondrel:file:noRows", table.sourceName + " has a header but no rows");
  Dataset d;
  d.targetName = target;
  d.inputs.rows = static_cast<int32_t>(rows);
  d.inputs.cols = static_cast<int32_t>(chosen.size());
  const float* values = m.as<float>();
  for (size_t c : chosen) {
    d.inputNames.push_back(table.header[c]);
    d.inputs.values.insert(d.inputs.values.end(), values + c * rows, values + (c + 1) * rows);
  }
  d.target.assign(values + targetColumn * rows, values + (targetColumn + 1) * rows);
  return d;
}

// Ctrl-C during the run: the run ends after the current epoch.
std::atomic<bool> interrupted{false};
extern "C" void onInterrupt(int) { interrupted = true; }

std::string number(double v) {
  if (std::isnan(v)) return "-";
  std::ostringstream out;
  out << std::setprecision(6) << v;
  return out.str();
}

std::string duration(double seconds) {
  std::ostringstream out;
  if (seconds < 60) out << std::fixed << std::setprecision(seconds < 10 ? 1 : 0) << seconds << " s";
  else out << static_cast<long>(seconds / 60) << " min " << static_cast<long>(std::fmod(seconds, 60)) << " s";
  return out.str();
}

// The shortest text that reads back to the same double; empty for NaN.
std::string doubleText(double v) {
  if (std::isnan(v)) return {};
  char buffer[32];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

void writeHistory(std::ostream& out, const std::vector<EpochRecord>& history) {
  out << "epoch,training_rmse,validation_rmse,step_size,evaluations,seconds\n";
  for (const EpochRecord& r : history) {
    const auto field = doubleText;
    out << r.epoch << ',' << field(r.trainingError) << ',' << field(r.validationError) << ',' << field(r.stepSize)
        << ',' << r.evaluations << ',' << field(r.seconds) << '\n';
  }
}

void printSummary(std::ostream& out, const TuneResult& r, bool validation, bool interrupted) {
  const EpochRecord& start = r.history.front();
  const std::string tuned = "tuned (epoch " + std::to_string(r.bestEpoch) + ")";
  out << std::left << std::setw(18) << "" << std::setw(14) << "start" << tuned << "\n";
  out << std::setw(18) << "training RMSE" << std::setw(14) << number(start.trainingError) << number(r.trainingError) << "\n";
  if (validation)
    out << std::setw(18) << "validation RMSE" << std::setw(14) << number(start.validationError)
        << number(r.validationError) << "\n";
  out << methodName(r.method) << ", " << r.parameters << " parameters, " << r.history.size() - 1 << " epochs in "
      << duration(r.history.back().seconds) << (interrupted ? " (interrupted)" : " (stopped: " + r.stopReason + ")")
      << "\n";
}

}  // namespace

int runTune(const std::vector<std::string_view>& args) {
  for (std::string_view a : args)
    if (a == "-h" || a == "--help") {
      std::cout << kTuneUsage;
      return kExitSuccess;
    }
  TuneArguments a = parseArguments(args);
  const std::vector<std::string> inputs = a.inputs ? parseColumnList(*a.inputs) : std::vector<std::string>{};
  try {
    const Dataset training = readDataset(a.data, a.target, inputs);
    std::optional<Dataset> validation;
    if (a.validation) validation = readDataset(*a.validation, a.target, training.inputNames);
    const bool fromFile = !isStartText(a.start);
    const SystemDescription start =
        fromFile ? System::fromFile(a.start).description() : startSystem(a.start, training);
    a.options.validation = validation ? &*validation : nullptr;

    // The progress line, on a terminal only.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    double lastDrawn = -kRedrawSeconds;
    a.options.progress = [&](const EpochRecord& r) {
      if (terminal && (r.seconds - lastDrawn >= kRedrawSeconds || r.epoch == a.options.epochs)) {
        lastDrawn = r.seconds;
        const double left = r.epoch > 0 ? r.seconds / r.epoch * (a.options.epochs - r.epoch) : 0;
        std::cerr << "\repoch " << r.epoch << "/" << a.options.epochs << "  training " << number(r.trainingError);
        if (validation) std::cerr << "  validation " << number(r.validationError);
        std::cerr << "  " << duration(left) << " left\033[K" << std::flush;
      }
      return !interrupted.load();
    };
    interrupted = false;
    struct sigaction action{}, previous{};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    std::optional<TuneResult> result;
    try {
      result = tune(start, training, a.options);
    } catch (...) {
      sigaction(SIGINT, &previous, nullptr);
      if (terminal) std::cerr << "\r\033[K";
      throw;
    }
    sigaction(SIGINT, &previous, nullptr);
    if (terminal) std::cerr << "\r\033[K" << std::flush;

    std::vector<std::string> readFiles = {a.data};
    if (a.validation) readFiles.push_back(*a.validation);
    if (fromFile) readFiles.push_back(a.start);
    const std::string json = result->system.toJson();
    writeOutputFile(a.output, readFiles, [&](std::ostream& out) { out << json; });
    if (a.history) {
      readFiles.push_back(a.output);
      writeOutputFile(*a.history, readFiles, [&](std::ostream& out) { writeHistory(out, result->history); });
    }
    // The table goes to standard output, unless the system went there.
    const bool stoppedByUser = interrupted.load();
    printSummary(a.output == "-" ? std::cerr : std::cout, *result, validation.has_value(), stoppedByUser);
    return stoppedByUser ? kExitInterrupted : kExitSuccess;
  } catch (const Error& e) {
    const std::string& id = e.identifier();
    const bool failure = id == "vondrel:tune:searchFailed" || id.starts_with("vondrel:host:") ||
                         id.starts_with("vondrel:diagnostic:");
    std::cerr << "error: " << e.message() << " (" << id << ")\n";
    return failure ? kExitFailure : kExitUsage;
  }
}

}  // namespace vondrel::tool
