// `vondrel tune`: reads the training rows (and validation rows) of CSV files with a header of
// names, makes or reads the start system, tunes it with the library's tuner (showing a progress
// line on a terminal), writes the tuned system and, when asked, the history, and prints a table
// of the errors before and after.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <iomanip>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/system_file.h"
#include "include/vondrel/tune.h"
#include "include/vondrel/vondrel.h"
#include "io/columns.h"
#include "io/matrix_input.h"
#include "io/output_file.h"
#include "io/text.h"

namespace vondrel::commands {

namespace {

// The defaults quoted here are plain text. The 100 epochs must change together with
// kDefaultEpochs, while the tuner settings that no option changes keep whatever TuneOptions starts
// with.
constexpr std::string_view kTuneUsage =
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
    "errors are RMSE. docs/tuning.md has worked examples.\n"
    "Exit status: 0 on success, 1 when tuning fails or a start system has problems, 2 for a usage\n"
    "or file error, 130 after Ctrl-C.\n";

// Each name needs its own branch in takeOption, whose last else treats whatever is left as
// --algorithm. The 0 marks --tune-weights as a flag without a value. The help options are not
// listed because parseArguments reports them through its help member.
constexpr KnownOption kTuneOptions[] = {
    {"--target"},     {"--start"},  {"--inputs"},          {"--validation"}, {"--epochs"},
    {"--method"},     {"--patience"}, {"--step"},          {"--algorithm"},  {"--tune-weights", 0},
    {"--seed"},       {"--threads"}, {"--num-samples"},    {"--history"},    {"-o"},
};

constexpr int kDefaultEpochs = 100;
// The largest count of epochs or of patience: the tuner counts them in an int.
constexpr size_t kMaxEpochs = std::numeric_limits<int>::max();
// The progress line is redrawn at most this often.
constexpr double kRedrawSeconds = 0.1;

// The parsed command line. During the run, options also carries a validation pointer and a
// progress callback that refer to locals of tuneFromFiles and runTuner, so it must not be reused
// for tuning after those functions return.
struct TuneArguments {
  std::string data;
  std::string target;
  std::string start;
  std::vector<std::string> inputs;  // --inputs, empty when not given
  std::optional<std::string> validation;
  std::optional<std::string> history;
  std::optional<std::string> output;
  TuneOptions options;
};

SearchAlgorithm parseAlgorithm(std::string_view option, std::string_view text) {
  // The names listed must be spelled as algorithmName spells them: the loop below matches on that
  // text, and a name that matched nothing would end up as bobyqa.
  const std::string_view name = parseChoice(option, text, {"bobyqa", "subplex", "neldermead", "cobyla"});
  for (SearchAlgorithm a : {SearchAlgorithm::bobyqa, SearchAlgorithm::subplex, SearchAlgorithm::nelderMead,
                            SearchAlgorithm::cobyla})
    if (algorithmName(a) == name) return a;
  return SearchAlgorithm::bobyqa;
}

TuneMethod parseMethod(std::string_view option, std::string_view text) {
  const std::string_view name = parseChoice(option, text, {"hybrid", "search", "auto"});
  return name == "hybrid" ? TuneMethod::hybrid : name == "search" ? TuneMethod::search : TuneMethod::automatic;
}

// One option's value into the arguments.
void takeOption(const GivenOption& o, TuneArguments& a) {
  // A flag such as --tune-weights has no values, so values[0] may be read only after the empty
  // check.
  const std::string_view value = o.values.empty() ? std::string_view() : o.values[0];
  // The upper bound is the largest int, so the cast cannot change the number. Zero is accepted,
  // which for --patience means never stopping early.
  const auto count = [&] { return static_cast<int>(parseCount(o.name, value, 0, kMaxEpochs)); };
  if (o.name == "--target") a.target = value;
  else if (o.name == "--start") a.start = value;
  else if (o.name == "--inputs") a.inputs = io::parseColumnList(value);
  else if (o.name == "--validation") a.validation = std::string(value);
  else if (o.name == "--history") a.history = std::string(value);
  else if (o.name == "-o") a.output = std::string(value);
  else if (o.name == "--tune-weights") a.options.tuneWeights = true;
  else if (o.name == "--epochs") a.options.epochs = count();
  else if (o.name == "--patience") a.options.patience = count();
  else if (o.name == "--seed") a.options.seed = parseCount(o.name, value, 0, std::numeric_limits<uint64_t>::max());
  else if (o.name == "--threads") a.options.threads = parseThreads(value);
  else if (o.name == "--step") a.options.stepSize = parsePositive(o.name, value);
  else if (o.name == "--num-samples") a.options.numSamples = parseNumSamples(value);
  else if (o.name == "--method") a.options.method = parseMethod(o.name, value);
  else a.options.algorithm = parseAlgorithm(o.name, value);
}

TuneArguments readTuneArguments(const ParsedArguments& parsed) {
  TuneArguments a;
  // Set before the loop so that --epochs can replace it. The loop assigns in the order given, so a
  // later value for a field overwrites an earlier one.
  a.options.epochs = kDefaultEpochs;
  for (const GivenOption& o : parsed.options) takeOption(o, a);
  a.data = std::string(parsed.positional[0]);
  // An empty name counts as missing, so it is refused here instead of being looked up in the
  // header.
  if (a.target.empty()) usageError("vondrel:usage:missingArgument", "--target NAME is required: the column to learn");
  if (a.start.empty())
    usageError("vondrel:usage:missingArgument", "--start is required: grid:K,TYPE, cluster:N, subclust:R or a system file");
  if (!a.output) usageError("vondrel:usage:missingArgument", "-o FILE is required: where the tuned system goes");
  return a;
}

// The column of `name` in the table's header; `what` says which option named it.
size_t columnOf(const io::InputTable& table, const std::string& name, const char* what) {
  // The match is exact, including case, and when the header repeats a name the first such column
  // is taken.
  const auto at = std::find(table.header.begin(), table.header.end(), name);
  if (at != table.header.end()) return static_cast<size_t>(at - table.header.begin());
  std::string have;
  for (const std::string& h : table.header) have += (have.empty() ? "" : ", ") + io::quotedName(h);
  throw Error("vondrel:file:columnNames", table.sourceName + " has no column " + io::quotedName(name) + " (" + what +
                                              "); its columns: " + have);
}

// The rows of a CSV file with a header: the target column and the input columns (`inputs`, or
// every other column).
Dataset readDataset(const std::string& path, const std::string& target, const std::vector<std::string>& inputs) {
  const io::InputTable table = io::readInputTable(path);
  if (!table.hasHeader)
    throw Error("vondrel:file:noHeader", table.sourceName + " has no header: vondrel tune needs a first line of "
                                         "column names (the inputs and the target)");
  const size_t targetColumn = columnOf(table, target, "--target");
  std::vector<size_t> chosen;
  // Without --inputs the columns keep the file's order; with it they take the order in which the
  // option names them.
  if (inputs.empty()) {
    for (size_t c = 0; c < table.header.size(); ++c)
      if (c != targetColumn) chosen.push_back(c);
  } else {
    for (const std::string& name : inputs) chosen.push_back(columnOf(table, name, "--inputs"));
  }
  const auto rows = static_cast<size_t>(table.matrix.rows);
  if (rows == 0) throw Error("vondrel:file:noRows", table.sourceName + " has a header but no rows");
  Dataset d;
  d.targetName = target;
  d.inputs.rows = table.matrix.rows;
  d.inputs.cols = static_cast<int32_t>(chosen.size());
  const std::vector<float>& values = table.matrix.values;
  // The table's values lie column after column, so column c fills positions c * rows up to (c + 1)
  // * rows - 1: with 3 rows, column 2 is values 6 to 8. The start of column c + 1 therefore serves
  // as the end of column c, even for the last one.
  const auto columnStart = [&](size_t c) { return values.begin() + static_cast<std::ptrdiff_t>(c * rows); };
  for (size_t c : chosen) {
    d.inputNames.push_back(table.header[c]);
    // Appending whole columns keeps the same column-by-column layout, and because the name is
    // pushed in the same pass, inputNames[i] names column i of the inputs.
    d.inputs.values.insert(d.inputs.values.end(), columnStart(c), columnStart(c + 1));
  }
  d.target.assign(columnStart(targetColumn), columnStart(targetColumn + 1));
  return d;
}

// Six significant digits for reading on screen, so 0.012345678 shows as 0.0123457; the history
// file uses doubleText, which loses nothing.
std::string number(double v) {
  if (std::isnan(v)) return "-";
  std::ostringstream out;
  out << std::setprecision(6) << v;
  return out.str();
}

// One decimal below 10 seconds, whole seconds below a minute, then minutes and seconds with the
// fraction dropped: 3.14 gives "3.1 s", 42.3 gives "42 s" and 135.8 gives "2 min 15 s".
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
  // to_chars ignores the locale, so the decimal sign cannot turn into a comma and split a CSV
  // field. It writes no terminating null, hence the string is built up to end. The shortest form
  // of a double takes at most 24 characters, so the buffer suffices.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

void writeHistory(std::ostream& out, const std::vector<EpochRecord>& history) {
  out << "epoch,training_rmse,validation_rmse,step_size,evaluations,seconds\n";
  for (const EpochRecord& r : history)
    out << r.epoch << ',' << doubleText(r.trainingError) << ',' << doubleText(r.validationError) << ','
        << doubleText(r.stepSize) << ',' << r.evaluations << ',' << doubleText(r.seconds) << '\n';
}

void printSummary(std::ostream& out, const TuneResult& r, bool validation, bool interrupted) {
  // The first record is that of the start system, before any epoch, so the history must not be
  // empty here.
  const EpochRecord& start = r.history.front();
  const std::string tuned = "tuned (epoch " + std::to_string(r.bestEpoch) + ")";
  // std::left stays in force on the stream, but setw covers only the next item, so each padded
  // cell sets its width again.
  out << std::left << std::setw(18) << "" << std::setw(14) << "start" << tuned << "\n";
  out << std::setw(18) << "training RMSE" << std::setw(14) << number(start.trainingError) << number(r.trainingError) << "\n";
  if (validation)
    out << std::setw(18) << "validation RMSE" << std::setw(14) << number(start.validationError)
        << number(r.validationError) << "\n";
  // The start's record is not an epoch, so 41 records are reported as 40 epochs. The last record's
  // seconds are the time of the whole run.
  out << methodName(r.method) << ", " << r.parameters << " parameters, " << r.history.size() - 1 << " epochs in "
      << duration(r.history.back().seconds) << (interrupted ? " (interrupted)" : " (stopped: " + r.stopReason + ")")
      << "\n";
}

// Ctrl-C during the run: the run ends after the current epoch.
std::atomic<bool> interrupted{false};
// A signal handler may do very little, so this one only stores the flag; the progress callback
// acts on it between epochs.
extern "C" void onInterrupt(int) { interrupted = true; }

// SIGINT handled by onInterrupt while it lives, as it was before afterwards.
class InterruptScope {
 public:
  InterruptScope() {
    // Cleared before the handler is installed: in the opposite order, a Ctrl-C arriving between
    // the two steps would be wiped out.
    interrupted = false;
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptScope() { sigaction(SIGINT, &previous_, nullptr); }
  // A copy would put the old handler back at its own end, while the run still relied on the new
  // one.
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction previous_ {};
};

// The tuning run, with the progress line on a terminal; Ctrl-C ends it after the epoch.
TuneResult runTuner(const SystemDescription& start, const Dataset& training, TuneArguments& a, bool validation) {
  // The progress line goes to standard error, so that is the stream tested; redirecting standard
  // output does not hide the line.
  const bool terminal = isatty(STDERR_FILENO) != 0;
  // Starting one interval in the past lets a record at 0 seconds be drawn at once.
  double lastDrawn = -kRedrawSeconds;
  // The callback holds this function's locals by reference, so it may be called only until
  // runTuner returns.
  a.options.progress = [&](const EpochRecord& r) {
    if (terminal && (r.seconds - lastDrawn >= kRedrawSeconds || r.epoch == a.options.epochs)) {
      lastDrawn = r.seconds;
      // The mean time per epoch so far times the epochs left: 20 of 100 epochs in 5 s give 5 / 20
      // * 80 = 20 s. Epoch 0 has no mean and would divide by zero.
      const double left = r.epoch > 0 ? r.seconds / r.epoch * (a.options.epochs - r.epoch) : 0;
      std::cerr << "\repoch " << r.epoch << "/" << a.options.epochs << "  training " << number(r.trainingError);
      if (validation) std::cerr << "  validation " << number(r.validationError);
      // The escape sequence erases what a longer earlier line left to the right of the new text.
      std::cerr << "  " << duration(left) << " left\033[K" << std::flush;
    }
    // False asks the tuner to stop. This is outside the drawing condition, so Ctrl-C also works
    // when no line is shown.
    return !interrupted.load();
  };
  // Only the handler is undone at the end of this scope; the flag keeps its value for
  // tuneFromFiles to read.
  const InterruptScope scope;
  struct ClearLine {
    bool terminal;
    // Being a destructor, this also runs when tune throws, so an error message does not land on a
    // half-overwritten progress line.
    ~ClearLine() {
      if (terminal) std::cerr << "\r\033[K" << std::flush;
    }
  } clear{terminal};
  return tune(start, training, a.options);
}

// Errors of the run itself (the search failing, an evaluation's error) rather than of the
// arguments, the files or the start.
bool isRunFailure(const Error& e) {
  const std::string& id = e.identifier();
  return id == "vondrel:tune:searchFailed" || id.starts_with("vondrel:host:") || id.starts_with("vondrel:diagnostic:");
}

// Reads the rows and the start, tunes, writes the system (and the history) and prints the table.
int tuneFromFiles(TuneArguments& a) {
  const Dataset training = readDataset(a.data, a.target, a.inputs);
  std::optional<Dataset> validation;
  // Passing the training set's input names gives both sets the same columns in the same order,
  // even if the validation file orders them differently or has extra ones.
  if (a.validation) validation = readDataset(*a.validation, a.target, training.inputNames);
  const bool fromFile = !isStartText(a.start);
  SystemDescription start;
  if (fromFile) {
    start = formats::loadSystemFile(a.start);
    if (!passesCheck(start)) return kExitFailure;
  } else {
    // A generated start is built from the training rows, which is why they are read first.
    start = startSystem(a.start, training);
  }
  // Points into the local optional, which outlives the run.
  a.options.validation = validation ? &*validation : nullptr;
  // The outputs are checked before the run, which may be long.
  std::vector<std::string> readFiles = {a.data};
  if (a.validation) readFiles.push_back(*a.validation);
  if (fromFile) readFiles.push_back(a.start);
  // The system is always entry 0 and the history, if asked for, entry 1; the code after the run
  // fills in their content by these positions.
  std::vector<io::OutputFile> outputs = {{*a.output, {}, "-o " + *a.output}};
  if (a.history) outputs.push_back({*a.history, {}, "--history " + *a.history});
  io::checkOutputFiles(outputs, readFiles);
  const TuneResult result = runTuner(start, training, a, validation.has_value());

  // Converted before any file is written, so an error here leaves no output behind.
  const std::string json = result.system.toJson();
  // The writers capture json and result by reference, so both must stay alive until
  // writeOutputFiles has returned.
  outputs[0].content = [&](std::ostream& out) { out << json; };
  if (a.history) outputs[1].content = [&](std::ostream& out) { writeHistory(out, result.history); };
  // Both files, or neither.
  io::writeOutputFiles(outputs, readFiles);
  // The table goes to standard output, unless the system went there.
  const bool stoppedByUser = interrupted.load();
  printSummary(*a.output == "-" ? std::cerr : std::cout, result, validation.has_value(), stoppedByUser);
  finishStandardOutput();
  // An interrupted run has written its files like any other; only the exit status and the note in
  // the table differ.
  return stoppedByUser ? kExitInterrupted : kExitSuccess;
}

}  // namespace

int runTune(const Arguments& args) {
  const ParsedArguments parsed = parseArguments(args, kTuneOptions, {1, 1, "tune needs the CSV file of training rows"});
  // Answered before readTuneArguments, which would otherwise demand --target, --start and -o.
  if (parsed.help) {
    std::cout << kTuneUsage;
    return kExitSuccess;
  }
  TuneArguments a = readTuneArguments(parsed);
  try {
    return tuneFromFiles(a);
  } catch (const Error& e) {
    // Errors in the arguments, the files or the start go on to the caller; only failures of the
    // run itself are printed and turned into an exit status here.
    if (!isRunFailure(e)) throw;
    return printError(e.message(), e.identifier(), kExitFailure);
  }
}

}  // namespace vondrel::commands
