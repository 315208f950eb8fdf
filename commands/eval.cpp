// `vondrel eval`: evaluates a system file for every row of a CSV or .npy input and writes the
// crisp outputs (or every result) as CSV, JSON or .npy.
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/description.h"
#include "formats/system_file.h"
#include "formats/system_lint.h"
#include "include/vondrel/vondrel.h"
#include "io/columns.h"
#include "io/evaluation_output.h"
#include "io/matrix_input.h"
#include "io/matrix_output.h"
#include "io/output_file.h"
#include "io/text.h"

namespace vondrel::commands {

namespace {

// Turns the command line into one EvalArguments, then reads the system, the input rows and their
// column order, evaluates them all in one call and writes the results as CSV, JSON or .npy.
// Options are collected first and checked against each other afterwards, so their order on the
// command line does not decide which combinations are refused. The input table lives until the end
// of runEval, because warnings, errors and kept columns refer back to it. Warnings go to standard
// error before any result is written, and an evaluation that throws returns before the writing
// step.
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
    "                        ruleOutputLevels), which are written as JSON\n"
    "  --format csv|json     output format (default csv; json with --results all); json adds\n"
    "                        the warnings\n"
    "  --header              a first line of names: the kept columns', then the outputs' (CSV)\n"
    "  --keep-columns A,...  columns of a CSV input written as they are before the outputs (an id\n"
    "                        column), by header name or number from 1; they need not be numbers,\n"
    "                        and they take no part in matching the inputs unless named after one\n"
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
    "  --from FORMAT         the system file's format: json, fll or fcl (default: from its\n"
    "                        extension, .fll and .fcl converted on the way in; else json)\n"
    "  -h, --help            print this help\n"
    "\n"
    "Warnings are printed on standard error as \"warning: row R: MESSAGE (IDENTIFIER)\", R the\n"
    "input row they came from (counted from 1). An error prints \"error: row R: MESSAGE\n"
    "(IDENTIFIER)\" and writes no results.\n";

// Above this many samples, single-precision sums over the samples lose accuracy.
constexpr double kManySamples = 1e6;

// Everything the command line decides, filled by takeOption and then settled by settleFormat. The
// optional members keep "not given" apart from a given value, which the conflict checks depend on.
struct EvalArguments {
  std::string system;
  // Standard input, unless a second positional argument replaces it.
  std::string inputs = "-";
  // Passed whole to System::evaluate; its threads member also sets the threads for reading the
  // input table and writing CSV.
  EvaluateOptions options;
  bool allResults = false;
  // Empty means CSV in the end, except with --results all, where settleFormat fills in JSON.
  std::optional<std::string> format;  // as given
  // Empty sends the results straight to std::cout; any other value, "-" included, goes through the
  // io output functions.
  std::optional<std::string> outputFile;
  std::vector<std::string> columns;  // --columns, empty when not given
  std::vector<std::string> keep;     // --keep-columns, empty when not given
  bool header = false;               // --header
  bool allWarnings = false;          // --warnings all
  std::optional<formats::SystemFormat> from;  // --from
};

// One option's value into the arguments.
void takeOption(const GivenOption& o, EvalArguments& parsed) {
  // This flag takes no value, so it has to return before values[0] is read.
  if (o.name == "--header") {
    parsed.header = true;
    return;
  }
  // Every option that gets this far was declared with a value. The chain below ends in a plain
  // else that stands for -o, so an option added to the list without a branch here would be stored
  // as the output file.
  const std::string_view value = o.values[0];
  if (o.name == "--threads") parsed.options.threads = parseThreads(value);
  else if (o.name == "--num-samples") parsed.options.numSamples = parseNumSamples(value);
  else if (o.name == "--out-of-range") parsed.options.diagnostics.outOfRange = parseMode(o.name, value);
  else if (o.name == "--no-rule-fired") parsed.options.diagnostics.noRuleFired = parseMode(o.name, value);
  else if (o.name == "--empty-output") parsed.options.diagnostics.emptyOutput = parseMode(o.name, value);
  else if (o.name == "--results") parsed.allResults = parseChoice(o.name, value, {"crisp", "all"}) == "all";
  else if (o.name == "--format") parsed.format = std::string(parseChoice(o.name, value, {"csv", "json"}));
  else if (o.name == "--warnings") parsed.allWarnings = parseChoice(o.name, value, {"summary", "all"}) == "all";
  else if (o.name == "--columns") parsed.columns = io::parseColumnList(value);
  else if (o.name == "--from") parsed.from = parseSystemFormat(o.name, value);
  else if (o.name == "--keep-columns") parsed.keep = io::parseColumnList(value, o.name);
  else parsed.outputFile = std::string(value);
}

// Refuses options that exclude each other; --results all without --format chooses JSON, with a
// note.
void settleFormat(EvalArguments& parsed) {
  // The .npy format is chosen by the file name alone, with no --format value for it.
  const bool npyOutput = parsed.outputFile && io::isNpyPath(*parsed.outputFile);
  if (npyOutput && parsed.format)
    usageError("vondrel:usage:conflict", "-o " + *parsed.outputFile + " writes .npy; --format does not apply");
  if (npyOutput && parsed.allResults)
    usageError("vondrel:usage:conflict", "-o " + *parsed.outputFile + " writes the crisp outputs only; use --format json for --results all");
  // A missing format counts as JSON here, so only an explicit csv is refused: "--results all"
  // passes, "--results all --format csv" does not.
  if (parsed.allResults && parsed.format.value_or("json") != "json")
    usageError("vondrel:usage:conflict", "--results all is written as JSON; --format csv writes the crisp outputs only");
  // Filling in the format here, before written is worked out, matters: with "--results all
  // --header" the format becomes json, written becomes "the output is JSON", and --header is
  // refused below.
  if (parsed.allResults && !parsed.format) {
    parsed.format = "json";
    std::cerr << "note: --results all writes JSON (as --format json does); CSV holds the crisp outputs only\n";
  }
  // Doubles as a test and as the end of the two messages below: empty means CSV, the one format
  // that --header and --keep-columns apply to.
  std::string written;  // what the output is, when it is not CSV
  if (npyOutput) written = "-o " + *parsed.outputFile + " writes .npy";
  else if (parsed.format.value_or("csv") == "json") written = "the output is JSON";
  if (parsed.header && !written.empty())
    usageError("vondrel:usage:conflict", "--header names the columns of CSV output; " + written);
  if (!parsed.keep.empty() && !written.empty())
    usageError("vondrel:usage:conflict", "--keep-columns writes columns beside CSV output; " + written);
}

// Gives nullopt for a help request and for nothing else; wrong usage leaves by exception.
std::optional<EvalArguments> parseEvalArguments(const Arguments& args) {
  const ParsedArguments given =
      parseArguments(args,
                     {{"--num-samples"}, {"--out-of-range"}, {"--no-rule-fired"}, {"--empty-output"}, {"--results"},
                      {"--format"}, {"--columns"}, {"--keep-columns"}, {"--header", 0}, {"--warnings"}, {"--threads"},
                      {"-o"}, {"--from"}},
                     {1, 2, "eval needs a system file"});
  // Returns before the positional arguments are read, since a help request need not name a system
  // file.
  if (given.help) return std::nullopt;
  EvalArguments parsed;
  for (const GivenOption& o : given.options) takeOption(o, parsed);
  parsed.system = std::string(given.positional[0]);
  if (given.positional.size() == 2) parsed.inputs = std::string(given.positional[1]);
  // Runs after the whole option loop, because it compares options that may come in any order.
  settleFormat(parsed);
  // Asks for the intermediate results only when they will be written; otherwise the default in
  // options stands.
  if (parsed.allResults) parsed.options.intermediates = ResultSet::all();
  return parsed;
}

// The crisp outputs as CSV: after the kept columns, under a line of names when asked for.
void writeCsv(std::ostream& out, const EvalArguments& parsed, const Evaluation& evaluation, const io::InputTable& table,
              const std::vector<std::string>& outputNames) {
  // Holds pointers into table.textColumns, not copies, so the table must stay alive and unchanged
  // until the matrix is written.
  std::vector<const std::vector<std::string>*> leading;
  std::string names;
  for (const io::TextColumn& kept : table.textColumns) {
    leading.push_back(&kept.values);
    // Without a header the name is built from the column's number counted from 1: index 2 becomes
    // "column3". The name goes through csvField so that it forms one field of the line.
    names += io::csvField(table.hasHeader ? table.header[kept.index] : "column" + std::to_string(kept.index + 1)) + ",";
  }
  if (parsed.header) {
    for (const std::string& name : outputNames) names += io::csvField(name) + ",";
    // Each name was added with a comma after it, and the last comma becomes the line end:
    // "id,speed," turns into "id,speed" and a newline. The test for empty is needed because back()
    // on an empty string is undefined.
    if (!names.empty()) names.back() = '\n';
    out << names;
  }
  // The kept columns go first in each row, in the same order as their names above.
  io::writeCsvMatrix(out, evaluation.crispOutputs(), parsed.options.threads, leading);
}

// Writes the results where -o sends them.
void writeResults(const EvalArguments& parsed, const Evaluation& evaluation, const io::InputTable& table,
                  const std::vector<std::string>& outputNames) {
  // By now settleFormat has set the format for --results all, so an empty one means CSV here. The
  // .npy branch below does not use this value.
  const bool json = parsed.format.value_or("csv") == "json";
  // One writer serves both standard output and a named file, so the two get the same content. It
  // captures by reference and must not outlive this call.
  auto write = [&](std::ostream& out) {
    if (json) io::writeEvaluationJson(out, evaluation);
    else writeCsv(out, parsed, evaluation, table, outputNames);
  };
  if (!parsed.outputFile) {
    write(std::cout);
  } else if (io::isNpyPath(*parsed.outputFile)) {
    // The system and input paths are passed along as the files that the output must not replace.
    io::writeOutputFile(*parsed.outputFile, {parsed.system, parsed.inputs},
                        [&](std::ostream& out) { io::writeNpyMatrix(out, evaluation.crispOutputs()); });
  } else {
    io::writeOutputFile(*parsed.outputFile, {parsed.system, parsed.inputs}, write);
  }
  // Stands after all three branches because -o may itself name standard output.
  finishStandardOutput();
}

// Says what standard input is waited for when it is a terminal, where nothing else would.
void noteTerminal(const std::string& inputs, const std::vector<std::string>& inputNames) {
  // Silent for a named input file and for a pipe or redirected file; only a terminal gets the
  // note.
  if (inputs != "-" || isatty(STDIN_FILENO) == 0) return;
  std::string names;
  for (const std::string& name : inputNames) {
    // The separator goes before each name but the first, so inputs speed and load show as "speed
    // load".
    if (!names.empty()) names += ' ';
    names += io::printable(name);
  }
  // Written to standard error, so that it does not mix with results on standard output.
  std::cerr << "note: reading input rows from the terminal: type one row per line (" << names
            << "), then Ctrl-D; or give an input file\n";
}

}  // namespace

int runEval(const Arguments& args) {
  const std::optional<EvalArguments> parsed = parseEvalArguments(args);
  if (!parsed) {
    std::cout << kEvalUsage;
    return kExitSuccess;
  }
  // The limit itself passes quietly: 1000000 gives no warning, 1000001 does. The run goes on
  // either way, and --warnings has no effect on this message.
  if (parsed->options.numSamples > kManySamples)
    std::cerr << "warning: --num-samples " << static_cast<long long>(parsed->options.numSamples)
              << " is above 1000000: single-precision sums over that many samples lose accuracy "
                 "(vondrel:usage:manySamples)\n";
  // Loaded before any input rows are read, so a bad system file is reported without waiting for
  // standard input.
  const SystemDescription description = loadSystemArgument(parsed->system, parsed->from);
  // A name that is neither built in nor registered would fail deep inside the first call.
  if (const std::vector<Problem> unknown = formats::unknownNames(description); !unknown.empty())
    return printProblems(unknown);
  // The flag selects the inputs here; the call with true at the end gives the names of the
  // outputs.
  const std::vector<std::string> inputNames = formats::shownVariableNames(description, false);
  // Has to come before the table is read, as that read waits for the user to type.
  noteTerminal(parsed->inputs, inputNames);
  // The columns to keep are named already at reading, since their values are held as text and need
  // not be numbers.
  io::InputTable table = io::readInputTable(parsed->inputs, parsed->options.threads, parsed->keep);
  // Puts the columns in the order of the system's inputs. Errors thrown here or while reading are
  // not caught in this function and go to the caller.
  const Matrix inputs = io::matchInputColumns(table, inputNames, parsed->columns);
  // Declared outside the try block because the results are used after it, and optional because
  // there is no Evaluation to hold until evaluate returns.
  std::optional<Evaluation> evaluation;
  try {
    // An unsound system is refused by its first problem, as the core entry would refuse it.
    const System system(description);
    printWarnings(system.warnings());
    // The matrix is passed as its flat values with both sizes. The layout must match how Matrix
    // stores them, column after column; another value here would mix up rows and inputs.
    evaluation = system.evaluate(inputs.values, static_cast<size_t>(inputs.rows), static_cast<size_t>(inputs.cols),
                                 Layout::columnMajor, parsed->options);
  } catch (const SystemError& e) {
    // Prints one problem even when the system has several; the check command lists them all.
    return printProblems({e.problems().front()});
  } catch (const Error& e) {
    // The exception carries the warnings gathered before the failure, and they are printed ahead
    // of the error. The table is passed so that row numbers can refer to the input.
    printWarnings(e, table, parsed->allWarnings);
    return printError(rowPrefix(e.row(), &table) + e.message(), e.identifier(), kExitFailure);
  }
  // Comes before the results, so the warnings are out even if writing the output then fails.
  printWarnings(*evaluation, table, parsed->allWarnings);
  writeResults(*parsed, *evaluation, table, formats::shownVariableNames(description, true));
  return kExitSuccess;
}

}  // namespace vondrel::commands
