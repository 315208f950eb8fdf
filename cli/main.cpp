// The vondrel command-line tool: evaluates a system file over a batch of inputs through the
// plug-in module ("eval"), prints a summary of a system ("info"), and lists its problems
// ("check").
#include <charconv>
#include <fstream>
#include <sstream>
#include <cstdlib>
#include <system_error>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vondrel/version.h>

#include "cli/arguments.h"
#include "cli/convert.h"
#include "cli/evaluate.h"
#include "cli/export_c.h"
#include "cli/float_text.h"
#include "cli/matrix_io.h"
#include "cli/parallel_output.h"
#include "cli/prepared_system.h"
#include "cli/system_file.h"
#include "cli/system_lint.h"
#include "cli/tool_error.h"
#include "cli/view_commands.h"

namespace {

using namespace vondrel;
using namespace vondrel::tool;

// Exit statuses.
constexpr int kExitSuccess = 0;
// Also the status when memory runs out or an exception reaches main that nothing else handled.
constexpr int kExitFailure = 1;  // the evaluation failed, or check found problems
// Also the status when no command is given, or when the host reports an error other than running
// out of memory outside an evaluation.
constexpr int kExitUsage = 2;    // a usage or file error

// The sample counts the tool accepts: the module counts samples in 32 bits; above
// kManySamples single-precision sums over the samples lose accuracy.
constexpr long long kMinNumSamples = 2;
// The --num-samples message in parseEvalArguments spells this number out, so the two must change
// together.
constexpr long long kMaxNumSamples = 2147483647;
// The limit itself is still accepted quietly: 1000000 samples give no warning, 1000001 do.
constexpr double kManySamples = 1e6;

// Printed for the general help and also for "info --help" and "check --help", which have no text
// of their own.
constexpr std::string_view kUsage =
    "usage: vondrel <command> [arguments]\n"
    "\n"
    "Evaluates fuzzy inference systems stored as JSON system files.\n"
    "\n"
    "commands:\n"
    "  eval SYSTEM.json [INPUTS] [options]  evaluate the system for every row of INPUTS\n"
    "  info SYSTEM.json                     print the system's variables, functions and rules\n"
    "  check SYSTEM.json                    list every problem that keeps the system from being evaluated,\n"
    "                                       then warnings about likely mistakes\n"
    "  plot SYSTEM.json [view] -o FILE      draw the variables, a surface or the rule view of a row\n"
    "  surface SYSTEM.json A B [options]    the crisp outputs over a grid of inputs A and B\n"
    "  convert IN OUT [options]             convert a system between JSON (.json), FLL (.fll) and FCL (.fcl)\n"
    "  export-c SYSTEM -o DIR [options]     write the system as a standalone C controller, NAME.h and NAME.c\n"
    "\n"
    "  --version                            print the version\n"
    "\n"
    "Run \"vondrel eval --help\", \"vondrel plot --help\", \"vondrel surface --help\", \"vondrel convert --help\"\n"
    "or \"vondrel export-c --help\" for their options.\n"
    "The system file (fields, defaults, rule texts, membership function types, methods) is\n"
    "described in docs/system-file.md.\n"
    "Exit status: 0 on success, 1 when an evaluation fails or check finds problems, 2 for a usage\n"
    "or file error.\n";

// The defaults named here are set elsewhere: in EvalArguments, in EvaluationOptions and, for the
// first three warnings, in kSummaryWarnings. A change there needs one here.
constexpr std::string_view kEvalUsage =
    "usage: vondrel eval SYSTEM.json [INPUTS] [options]\n"
    "\n"
    "Evaluates the system in SYSTEM.json for every row of INPUTS and prints the crisp outputs,\n"
    "one line per row, each number as the shortest text that reads back to the same single.\n"
    "\n"
    "INPUTS   a CSV file: one row per line, one column per input, numbers separated by commas or\n"
    "         blanks (nan, inf, -inf allowed); a first line of names is a header, whose\n"
    "         names are matched with the system's inputs;\n"
    "         a .npy file: a 2-D float32 or float64 array;\n"
    "         - or nothing: CSV from standard input\n"
    "\n"
    "options:\n"
    "  --num-samples N       points at which each Mamdani output range is sampled (default 101)\n"
    "  --out-of-range MODE   inputs outside their range: off, warn (default) or error\n"
    "  --no-rule-fired MODE  rows in which no rule fired: off, warn (default) or error\n"
    "  --empty-output MODE   empty output fuzzy sets: off, warn (default) or error\n"
    "  --results crisp|all   the crisp outputs (default), or also every result of the last row\n"
    "                        (fuzzifiedInputs, ruleOutputs, aggregatedOutputs, ruleFiringStrengths,\n"
    "                        ruleOutputLevels; needs --format json)\n"
    "  --format csv|json     output format (default csv); json adds the warnings\n"
    "  --threads N           threads that read a large CSV input, evaluate blocks of rows and\n"
    "                        format the output at once (default 0: every core; 1: one\n"
    "                        thread); the output is the same bytes for every N\n"
    "  --columns A,B,...     the input columns, in the order of the system's inputs, by header\n"
    "                        name or by number from 1 (default: a header is matched by name;\n"
    "                        without one, exactly one column per input)\n"
    "  -o FILE               write to FILE instead of standard output (- is standard output);\n"
    "                        a name ending in .npy writes the crisp outputs as a float32 .npy\n"
    "                        array. A regular file is replaced only once everything was written\n"
    "                        (keeping its mode and owner); a pipe or device is written through;\n"
    "                        the system file and the input file are never overwritten\n"
    "  --warnings summary|all  warnings on standard error: per identifier the first three and\n"
    "                        a count of the rest (default), or every one\n"
    "  -h, --help            print this help\n"
    "\n"
    "Warnings are printed on standard error as \"warning: row R: MESSAGE (IDENTIFIER)\", R the\n"
    "input row they came from (counted from 1). An error prints \"error: row R: MESSAGE\n"
    "(IDENTIFIER)\" and writes no results.\n";

// The default resolution of 101 repeats the starting value in runConvert.
constexpr std::string_view kConvertUsage =
    "usage: vondrel convert IN OUT [--from FORMAT] [--to FORMAT] [--resolution N]\n"
    "\n"
    "Converts a system between the JSON system file (.json), fuzzylite's FLL (.fll) and the Fuzzy\n"
    "Control Language of IEC 61131-7 (.fcl). The formats come from the extensions unless --from or\n"
    "--to name them; \"-\" reads standard input or writes standard output (name the format then).\n"
    "Anything without an exact counterpart in the target is refused with a message that names it\n"
    "(and its line, when reading FLL or FCL); nothing is dropped. What converts but behaves\n"
    "differently in the other program (a defuzzifier resolution, the value when no rule fires) is\n"
    "reported on standard error as \"note: ...\".\n"
    "\n"
    "options:\n"
    "  --from FORMAT     the format of IN: json, fll or fcl\n"
    "  --to FORMAT       the format of OUT: json, fll or fcl\n"
    "  --resolution N    rectangles of each Mamdani defuzzifier written to FLL (default 101, as\n"
    "                    vondrel eval's default of 101 samples); FCL has no resolution\n"
    "  -h, --help        print this help\n"
    "\n"
    "what converts (vondrel, FLL, FCL):\n"
    "  trimf Triangle, trapmf Trapezoid (and Rectangle), gaussmf Gaussian, gbellmf Bell, sigmf\n"
    "  Sigmoid, smf SShape, zmf ZShape, pimf PiShape, gauss2mf GaussianProduct, dsigmf\n"
    "  SigmoidDifference, psigmf SigmoidProduct, constant Constant (an FCL singleton), linear\n"
    "  Linear; FCL point lists and FLL Discrete terms that are triangles, trapezoids or shoulders\n"
    "  min Minimum MIN, prod AlgebraicProduct PROD, max Maximum MAX, probor AlgebraicSum ASUM,\n"
    "  sum UnboundedSum SUM\n"
    "  centroid Centroid COG, bisector Bisector COA, mom MeanOfMaximum MM, som SmallestOfMaximum LM,\n"
    "  lom LargestOfMaximum RM, wtaver WeightedAverage COGS, wtsum WeightedSum COGSS\n"
    "The file format is described in docs/system-file.md.\n";

// Throws to the handler in run, which prints the message, adds a hint about --help for
// "vondrel:usage:" identifiers and gives status 2. Being noreturn, it lets parseMode end without a
// return.
[[noreturn]] void usageError(const std::string& identifier, const std::string& message) {
  throw ToolError(identifier, message);
}

// How many warnings of one identifier the summary shows before it counts the rest.
constexpr size_t kSummaryWarnings = 3;

// "row 3: ", or "row 3 (line 5): " when the input file numbers its lines otherwise; empty for a
// message from outside the rows.
std::string rowPrefix(int64_t row, const InputTable* table) {
  // A negative row marks a message that belongs to no row. Otherwise rows count from 0 inside the
  // program and from 1 in messages, so row 2 is shown as 3.
  if (row < 0) return "";
  const auto number = static_cast<size_t>(row) + 1;
  return (table != nullptr ? table->rowPlace(number) : "row " + std::to_string(number)) + ": ";
}

// Every warning, or (summary) per identifier the first few and a count of the rest. Written
// as one block: standard error is unbuffered.
void printWarnings(const runtime::WarningList& warnings, const InputTable* table, bool all) {
  std::string text;
  // Appends one warning to the shared text. Both the full list and the summary use it, so their
  // lines look the same.
  auto line = [&](size_t i) {
    text += "warning: ";
    text += rowPrefix(warnings.row(i), table);
    text += warnings.message(i);
    text += " (";
    text += warnings.identifier(i);
    text += ")\n";
  };
  if (all) {
    for (size_t i = 0; i < warnings.size(); ++i) line(i);
  } else {
    for (const runtime::WarningList::Group& group : warnings.groups(kSummaryWarnings)) {
      for (const size_t i : group.first) line(i);
      // Ten warnings of one identifier print three lines and then "7 more like these", with "10 in
      // all". A group of three or fewer gets no such line.
      if (group.count > group.first.size())
        text += "warning: " + std::to_string(group.count - group.first.size()) + " more like these (" +
                group.identifier + ", " + std::to_string(group.count) +
                " in all; --warnings all prints every one)\n";
    }
  }
  std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// The warnings of check's one-row evaluation: that row is not the user's, so it is not named.
void printWarnings(const runtime::WarningList& warnings) {
  for (const runtime::Warning& w : warnings) std::cerr << "warning: " << w.message << " (" << w.identifier << ")\n";
}

// Hands the status back, so that a caller can print the error and return in one statement.
int printError(const std::string& message, const std::string& identifier, int status) {
  std::cerr << "error: " << message << " (" << identifier << ")\n";
  return status;
}

// The match is exact and case-sensitive. The option's name serves only the error message.
DiagnosticMode parseMode(std::string_view option, std::string_view text) {
  if (text == "off") return DiagnosticMode::off;
  if (text == "warn") return DiagnosticMode::warn;
  if (text == "error") return DiagnosticMode::error;
  usageError("vondrel:usage:badValue",
             std::string(option) + ": expected off, warn or error, found \"" + std::string(text) + "\"");
}

// The initial values are what applies when an option is absent. The optional fields keep "not
// given" apart from a given value, which the conflict checks need.
struct EvalArguments {
  std::string system;
  std::string inputs = "-";
  EvaluationOptions options;
  bool allResults = false;
  // Left unset rather than set to "csv", so that an explicit "--format csv" beside a .npy output
  // can be refused while the mere default is not.
  std::optional<std::string> format;  // as given
  std::optional<std::string> outputFile;
  std::vector<std::string> columns;  // --columns, empty when not given
  bool allWarnings = false;          // --warnings all
  int threads = 0;                   // --threads; 0 is every core
  bool help = false;
};

// Collects options and positional arguments in one pass, then checks the combinations. When an
// option is repeated, the last value stays.
EvalArguments parseEvalArguments(const std::vector<std::string_view>& args) {
  EvalArguments parsed;
  std::vector<std::string_view> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      // Returns before the system file is asked for, so "vondrel eval --help" works. An error
      // further left is thrown first.
      parsed.help = true;
      return parsed;
    }
    if (isPositional(arg)) {
      positional.push_back(arg);
      continue;
    }
    // "--name value" or "--name=value".
    const OptionArgument option = splitOption(arg);
    std::string_view name = option.name, value = option.value.value_or(std::string_view());
    // Kept apart from the value itself, because an option given with empty text must not take the
    // next argument as its value.
    bool haveValue = option.value.has_value();
    // The last branch of the chain below treats whatever is left as -o. A name added to this list
    // therefore needs a branch of its own, or its value would become the output file.
    constexpr std::string_view kOptions[] = {"--num-samples", "--out-of-range", "--no-rule-fired", "--empty-output",
                                            "--results",     "--format",       "--columns",
                                            "--warnings",    "--threads",      "-o"};
    bool known = false;
    for (std::string_view o : kOptions) known = known || o == name;
    if (!known) usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(arg) + "\"");
    if (!haveValue) {
      if (i + 1 >= args.size()) usageError("vondrel:usage:missingValue", std::string(name) + " needs a value");
      // Moves the loop past the value, so it is not read again as an option or a positional
      // argument. It is taken as it stands, even when it begins with a dash.
      value = args[++i];
    }
    if (name == "--threads") {
      int v = 0;
      // The whole text must be the number: "4x" stops at the x and is refused. Empty text and a
      // count too large for int come back as error codes.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (error != std::errc() || end != value.data() + value.size() || v < 0)
        usageError("vondrel:usage:badValue",
                   "--threads: expected a count of threads (0 for every core), found \"" + std::string(value) + "\"");
      parsed.threads = v;
    } else if (name == "--num-samples") {
      // A whole number of at least two points (a range needs both ends); the gateway keeps its
      // own rule for what other hosts pass.
      long long v = 0;
      // Parsed in a type wider than the limit, so 3000000000 is read correctly and then refused by
      // the range test.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (error != std::errc() || end != value.data() + value.size() || v < kMinNumSamples || v > kMaxNumSamples)
        usageError("vondrel:usage:badValue", "--num-samples: expected a whole number from 2 to 2147483647, found \"" +
                                                 printable(value) + "\"");
      // Exact, since a double holds every whole number up to the limit.
      parsed.options.numSamples = static_cast<double>(v);
    } else if (name == "--out-of-range") {
      parsed.options.diagnostics.outOfRange = parseMode(name, value);
    } else if (name == "--no-rule-fired") {
      parsed.options.diagnostics.noRuleFired = parseMode(name, value);
    } else if (name == "--empty-output") {
      parsed.options.diagnostics.emptyOutput = parseMode(name, value);
    } else if (name == "--results") {
      if (value != "crisp" && value != "all")
        usageError("vondrel:usage:badValue", "--results: expected crisp or all, found \"" + std::string(value) + "\"");
      parsed.allResults = value == "all";
    } else if (name == "--format") {
      if (value != "csv" && value != "json")
        usageError("vondrel:usage:badValue", "--format: expected csv or json, found \"" + std::string(value) + "\"");
      parsed.format = std::string(value);
    } else if (name == "--warnings") {
      if (value != "summary" && value != "all")
        usageError("vondrel:usage:badValue", "--warnings: expected summary or all, found \"" + std::string(value) + "\"");
      parsed.allWarnings = value == "all";
    } else if (name == "--columns") {
      parsed.columns = parseColumnList(value);
    } else {
      parsed.outputFile = std::string(value);
    }
  }
  if (positional.empty()) usageError("vondrel:usage:missingArgument", "eval needs a system file");
  if (positional.size() > 2)
    usageError("vondrel:usage:extraArgument", "unexpected argument \"" + std::string(positional[2]) + "\"");
  parsed.system = std::string(positional[0]);
  // With a single positional argument the inputs stay "-", which is standard input.
  if (positional.size() == 2) parsed.inputs = std::string(positional[1]);
  // These checks wait for the end of the loop because the options may come in any order: --results
  // all may stand before the --format json it needs.
  const bool npyOutput = parsed.outputFile && isNpyPath(*parsed.outputFile);
  if (npyOutput && parsed.format)
    usageError("vondrel:usage:conflict", "-o " + *parsed.outputFile + " writes .npy; --format does not apply");
  // Tested before the general rule for --results all, so the message speaks of the .npy file the
  // user named.
  if (npyOutput && parsed.allResults)
    usageError("vondrel:usage:conflict", "-o " + *parsed.outputFile + " writes the crisp outputs only; use --format json for --results all");
  // An absent --format counts as csv here, so --results all alone is refused.
  if (parsed.allResults && parsed.format.value_or("csv") != "json")
    usageError("vondrel:usage:conflict", "--results all needs --format json");
  // Without --results all only the first result, the crisp outputs, is asked of the evaluation. It
  // is results[0] in runEval.
  parsed.options.resultCount = parsed.allResults ? kMaxResults : 1;
  return parsed;
}

// The names the inputs' columns are matched against: an unnamed input is "input<k>", as info
// shows it.
std::vector<std::string> inputNames(const SystemDescription& system) {
  std::vector<std::string> names;
  // One name per input and in the system's order. A second input without a name becomes "input2".
  for (size_t k = 0; k < system.input.size(); ++k)
    names.push_back(system.input[k].name.empty() ? "input" + std::to_string(k + 1) : system.input[k].name);
  return names;
}

// Reads the system, then the inputs, evaluates, and only then opens the output. A failure in an
// earlier step therefore leaves an existing output file as it was.
int runEval(const std::vector<std::string_view>& args) {
  const EvalArguments parsed = parseEvalArguments(args);
  if (parsed.help) {
    std::cout << kEvalUsage;
    return kExitSuccess;
  }
  // Only a warning: the evaluation goes on with the count that was asked for.
  if (parsed.options.numSamples > kManySamples)
    std::cerr << "warning: --num-samples " << static_cast<long long>(parsed.options.numSamples)
              << " is above 1000000: single-precision sums over that many samples lose accuracy "
                 "(vondrel:usage:manySamples)\n";
  // Read before the inputs, so a mistake in the system file shows without waiting for standard
  // input.
  const SystemDescription system = loadSystemFile(parsed.system);
  // A name that is neither built in nor registered would fail deep inside the first call.
  if (const std::vector<SystemProblem> unknown = unknownNames(system); !unknown.empty()) {
    // Lists all the unknown names before giving up, so they can be mended in one go. The status
    // printError returns is not needed here.
    for (const SystemProblem& p : unknown) printError(p.location + ": " + p.message, p.identifier, kExitFailure);
    return kExitFailure;
  }
  // The table is kept after the matrix is made from it, because the warnings and errors below need
  // it to name the rows.
  const InputTable table = readInputTable(parsed.inputs, parsed.threads);
  const runtime::ValuePtr inputs = matchInputColumns(table, inputNames(system), parsed.columns);
  tool::Evaluation evaluation;
  try {
    evaluation = evaluatePrepared(system, *inputs, parsed.options, parsed.threads);
  } catch (const EvaluationError& e) {
    // The warnings raised before the failure come first, then the error that stopped the
    // evaluation, both with the place of their row.
    printWarnings(e.warnings(), &table, parsed.allWarnings);
    return printError(rowPrefix(e.row(), &table) + e.message(), e.identifier(), kExitFailure);
  }
  // Printed on standard error for both formats; JSON output carries the same warnings a second
  // time in its own text.
  printWarnings(evaluation.warnings, &table, parsed.allWarnings);
  const bool json = parsed.format.value_or("csv") == "json";
  // Shared by standard output and ordinary files, so both get the same bytes. The .npy branch has
  // its own writer.
  auto write = [&](std::ostream& out) {
    if (json) {
      writeEvaluationJson(out, evaluation);
    } else {
      writeCsvMatrix(out, *evaluation.results[0], parsed.threads);
    }
  };
  if (!parsed.outputFile) {
    write(std::cout);
  } else if (isNpyPath(*parsed.outputFile)) {
    // The paths in braces are the two files this command read. They are passed so that the output
    // cannot replace its own source.
    writeOutputFile(*parsed.outputFile, {parsed.system, parsed.inputs},
                    [&](std::ostream& out) { writeNpyMatrix(out, *evaluation.results[0]); });
  } else {
    writeOutputFile(*parsed.outputFile, {parsed.system, parsed.inputs}, write);
  }
  // Flushed before the test because output may still sit in the buffer. Without this, a full disk
  // could go unnoticed and the command would return success.
  std::cout.flush();
  if (!std::cout) throw ToolError("vondrel:file:write", "cannot write to standard output");
  return kExitSuccess;
}

// Used by info and check, which take one file and no options beyond help.
std::string singleSystemArgument(const std::vector<std::string_view>& args, std::string_view command) {
  if (args.empty()) usageError("vondrel:usage:missingArgument", std::string(command) + " needs a system file");
  if (args.size() > 1)
    usageError("vondrel:usage:extraArgument", "unexpected argument \"" + std::string(args[1]) + "\"");
  // A lone "-" passes as a file name; anything else that starts with a dash is refused as an
  // option. The list is known not to be empty at this point.
  if (args[0].starts_with("-") && args[0] != "-")
    usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(args[0]) + "\"");
  return std::string(args[0]);
}

// Searches the whole list, so help wins wherever it stands, even after an argument that would be
// refused.
bool asksForHelp(const std::vector<std::string_view>& args) {
  for (std::string_view a : args)
    if (a == "-h" || a == "--help") return true;
  return false;
}

int runInfo(const std::vector<std::string_view>& args) {
  if (asksForHelp(args)) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  std::cout << describeSystem(loadSystemFile(singleSystemArgument(args, "info")));
  return kExitSuccess;
}

// Gathers problems from several checks in one list and evaluates a row only if the list is empty.
// The exit status depends on that list alone.
int runCheck(const std::vector<std::string_view>& args) {
  if (asksForHelp(args)) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  const SystemDescription loaded = loadSystemFile(singleSystemArgument(args, "check"));
  // The checks run on the host structure the gateway would be given.
  const runtime::ValuePtr fis = systemValue(loaded);
  std::vector<SystemProblem> problems;
  // Reads the description back from the host structure, adding what it finds wrong to the list.
  // The later checks use this description, not the one loaded from the file.
  const SystemDescription system = describeValue(*fis, problems);
  // Appended in the order the checks run, which is also the order they are printed in.
  for (SystemProblem& p : checkSystem(system)) problems.push_back(std::move(p));
  for (SystemProblem& p : unknownNames(system)) problems.push_back(std::move(p));

  if (problems.empty()) {
    // Confirmed by one row through the gateway: every input at the middle of its range.
    std::vector<float> row;
    // A range from -1 to 3 gives 1. The row has one number per input, in the system's order.
    for (const VariableDescription& v : system.input) row.push_back((v.range[0] + v.range[1]) / 2.0f);
    EvaluationOptions options;
    // The middle of the ranges may be a point where no rule fires. With the modes off, such a row
    // is neither warned about nor counted as a problem.
    options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
    try {
      const tool::Evaluation evaluation =
          evaluateSystem(defaultPlugin(), runtime::Value::singleMatrix(1, static_cast<int32_t>(row.size()), row), fis,
                         options);
      printWarnings(evaluation.warnings);
    } catch (const EvaluationError& e) {
      printWarnings(e.warnings());
      // A failed evaluation joins the list like any other problem, so it is printed, counted and
      // turned into the failure status below.
      problems.push_back({e.identifier(), "evaluation of one row", e.message()});
    }
  }
  // Written to standard output because the list is this command's result. A problem without a
  // location is put down to the system as a whole.
  for (const SystemProblem& p : problems)
    std::cout << (p.location.empty() ? "system" : p.location) << ": " << p.message << " (" << p.identifier << ")\n";
  // Likely mistakes, which do not stop the evaluation, after the problems.
  for (const SystemProblem& w : lintSystem(system))
    std::cout << "warning: " << w.location << ": " << w.message << " (" << w.identifier << ")\n";
  // The warnings above do not count: a system that has only those still ends with "ok" and status
  // 0.
  if (problems.empty()) {
    std::cout << "ok: no problems found, and one row evaluated\n";
    return kExitSuccess;
  }
  std::cout << problems.size() << (problems.size() == 1 ? " problem" : " problems") << " found\n";
  return kExitFailure;
}

// Reads the whole text into memory, from standard input for "-". An empty source gives an empty
// string, which is left for the parser to judge.
std::string readWholeInput(const std::string& path) {
  std::ostringstream content;
  if (path == "-") {
    content << std::cin.rdbuf();
    return content.str();
  }
  // Binary mode keeps the bytes as they are in the file, with no translation of line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("vondrel:file:notFound", path + ": cannot open the system file");
  content << in.rdbuf();
  if (in.bad()) throw ToolError("vondrel:file:notFound", path + ": cannot read the system file");
  return content.str();
}

// Converts in memory and writes at the end, so a conversion that throws leaves an existing OUT
// untouched.
int runConvert(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> positional;
  // Unset means not named on the command line; the file names are asked only after the loop.
  std::optional<SystemFormat> from, to;
  int resolution = 101;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kConvertUsage;
      return kExitSuccess;
    }
    if (isPositional(arg)) {
      positional.push_back(arg);
      continue;
    }
    const OptionArgument option = splitOption(arg);
    std::string_view name = option.name, value = option.value.value_or(std::string_view());
    bool haveValue = option.value.has_value();
    if (name != "--from" && name != "--to" && name != "--resolution")
      usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(arg) + "\"");
    if (!haveValue) {
      if (i + 1 >= args.size()) usageError("vondrel:usage:missingValue", std::string(name) + " needs a value");
      value = args[++i];
    }
    // Finished here with a continue, so the code below can take the value of either remaining
    // option as a format name.
    if (name == "--resolution") {
      int v = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
      // There is no upper limit besides that of int, beyond which from_chars reports an error.
      if (error != std::errc() || end != value.data() + value.size() || v < 1)
        usageError("vondrel:usage:badValue", "--resolution: expected a whole number from 1, found \"" + std::string(value) + "\"");
      resolution = v;
      continue;
    }
    const std::optional<SystemFormat> format = formatFromName(value);
    if (!format)
      usageError("vondrel:usage:badValue", std::string(name) + ": expected json, fll or fcl, found \"" + std::string(value) + "\"");
    (name == "--from" ? from : to) = format;
  }
  if (positional.size() < 2) usageError("vondrel:usage:missingArgument", "convert needs an input and an output file");
  if (positional.size() > 2)
    usageError("vondrel:usage:extraArgument", "unexpected argument \"" + std::string(positional[2]) + "\"");
  const std::string in(positional[0]), out(positional[1]);
  // A format named by an option wins over the extension, so "rules.txt --from fll" is read as FLL.
  if (!from) from = formatFromPath(in);
  if (!to) to = formatFromPath(out);
  if (!from)
    usageError("vondrel:usage:unknownFormat", "cannot tell the format of \"" + in + "\" from its name; give --from json, fll or fcl");
  if (!to)
    usageError("vondrel:usage:unknownFormat", "cannot tell the format of \"" + out + "\" from its name; give --to json, fll or fcl");

  ConversionNotes notes;
  // A readable name to hand to the reader in place of "-".
  const std::string source = in == "-" ? std::string("standard input") : in;
  // Reading and writing are given the same list of notes, which is printed once both have
  // succeeded.
  const SystemDescription system = readSystemText(readWholeInput(in), source, *from, notes);
  const std::string text = writeSystemText(system, *to, resolution, notes);
  for (const std::string& note : notes) std::cerr << "note: " << note << "\n";
  if (out == "-") {
    std::cout << text;
    // As in runEval, the flush makes a failed write show in the test that follows.
    std::cout.flush();
    if (!std::cout) throw ToolError("vondrel:file:write", "cannot write to standard output");
  } else {
    writeFileAtomically(out, [&](std::ostream& o) { o << text; });
  }
  return kExitSuccess;
}

// Picks the command and turns the errors it throws into messages and exit statuses. Exceptions of
// other types pass on to main.
int run(int argc, char** argv) {
  // The views point into argv, which lasts as long as the program, so the commands may keep them
  // without copying.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  // A missing command is a mistake, so the usage text goes to standard error with status 2.
  // Asked-for help goes to standard output with status 0.
  if (args.empty()) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  const std::string_view command = args[0];
  // The commands receive only what follows their name, so their first positional argument is at
  // index 0.
  args.erase(args.begin());
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (command == "--version" || command == "version") {
    std::cout << "vondrel " << VONDREL_VERSION << "\n";
    return kExitSuccess;
  }
  try {
    if (command == "eval") return runEval(args);
    if (command == "info") return runInfo(args);
    if (command == "check") return runCheck(args);
    if (command == "plot") return runPlot(args);
    if (command == "surface") return runSurface(args);
    if (command == "convert") return runConvert(args);
    if (command == "export-c") return runExportC(args);
    // Thrown inside the try block, so an unknown command is reported by the same handler as other
    // usage errors.
    usageError("vondrel:usage:unknownCommand", "unknown command \"" + std::string(command) + "\"");
  } catch (const ToolError& e) {
    printError(e.message(), e.identifier(), kExitUsage);
    // File errors arrive as ToolError too, but they get no hint, since the usage text would not
    // help with them.
    if (e.identifier().starts_with("vondrel:usage:")) {
      // Point at the help of the command that was given, when it has one of its own.
      const bool ownHelp = command == "eval" || command == "plot" || command == "surface" || command == "convert" || command == "export-c";
      // After a mistake in "eval" this names "vondrel eval --help"; after one in "info" or an
      // unknown command it names "vondrel --help".
      std::cerr << "run \"vondrel " << (ownHelp ? std::string(command) + " " : std::string()) << "--help\" for usage\n";
    }
    return kExitUsage;
  } catch (const runtime::HostError& e) {
    // Outside an evaluation the host fails when the plug-in module cannot be loaded (a set-up
    // error), or when it runs out of memory making the system's values after the file was read,
    // which is a failure like any other after reading.
    return printError(e.message(), e.identifier(),
                      e.identifier() == runtime::kOutOfMemory ? kExitFailure : kExitUsage);
  }
}

}  // namespace

// Last stop for exceptions that run does not handle. bad_alloc derives from std::exception, so its
// handler must stand first, or running out of memory would be reported as an unexpected internal
// error.
int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Past the readers (which report a file too large as a file error): the system or its
    // results do not fit in the memory the tool may take.
    return printError("not enough memory to finish the command", "vondrel:host:outOfMemory", kExitFailure);
  } catch (const std::exception& e) {
    return printError(e.what(), "vondrel:internal:unexpected", kExitFailure);
  }
}
