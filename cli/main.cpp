// The vondrel command-line tool: evaluates a system file over a batch of inputs through the
// plug-in module ("eval"), prints a summary of a system ("info"), and lists its problems
// ("check").
#include <charconv>
#include <cstdlib>
#include <system_error>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <vondrel/version.h>

#include "cli/evaluate.h"
#include "cli/float_text.h"
#include "cli/matrix_io.h"
#include "cli/system_file.h"
#include "cli/tool_error.h"

namespace {

using namespace vondrel;
using namespace vondrel::tool;

// Exit statuses.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // the evaluation failed, or check found problems
constexpr int kExitUsage = 2;    // a usage or file error

// The largest sample count: the module counts samples in 32 bits.
constexpr double kMaxNumSamples = 2147483647.0;

constexpr std::string_view kUsage =
    "usage: vondrel <command> [arguments]\n"
    "\n"
    "Evaluates fuzzy inference systems stored as JSON system files.\n"
    "\n"
    "commands:\n"
    "  eval SYSTEM.json [INPUTS] [options]  evaluate the system for every row of INPUTS\n"
    "  info SYSTEM.json                     print the system's variables, functions and rules\n"
    "  check SYSTEM.json                    list every problem that keeps the system from being evaluated\n"
    "\n"
    "  --version                            print the version\n"
    "\n"
    "Run \"vondrel eval --help\" for the options of eval.\n"
    "The system file (fields, defaults, rule texts, membership function types, methods) is\n"
    "described in docs/system-file.md.\n"
    "Exit status: 0 on success, 1 when an evaluation fails or check finds problems, 2 for a usage\n"
    "or file error.\n";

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
    "  --columns A,B,...     the input columns, in the order of the system's inputs, by header\n"
    "                        name or by number from 1 (default: a header is matched by name;\n"
    "                        without one, exactly one column per input)\n"
    "  -o FILE               write to FILE instead of standard output; a name ending in .npy\n"
    "                        writes the crisp outputs as a float32 .npy array\n"
    "  -h, --help            print this help\n"
    "\n"
    "Warnings are printed on standard error as \"warning: MESSAGE (IDENTIFIER)\". An error prints\n"
    "\"error: MESSAGE (IDENTIFIER)\" and writes no results.\n";

[[noreturn]] void usageError(const std::string& identifier, const std::string& message) {
  throw ToolError(identifier, message);
}

void printWarnings(const std::vector<runtime::Warning>& warnings) {
  for (const runtime::Warning& w : warnings) std::cerr << "warning: " << w.message << " (" << w.identifier << ")\n";
}

int printError(const std::string& message, const std::string& identifier, int status) {
  std::cerr << "error: " << message << " (" << identifier << ")\n";
  return status;
}

DiagnosticMode parseMode(std::string_view option, std::string_view text) {
  if (text == "off") return DiagnosticMode::off;
  if (text == "warn") return DiagnosticMode::warn;
  if (text == "error") return DiagnosticMode::error;
  usageError("vondrel:usage:badValue",
             std::string(option) + ": expected off, warn or error, found \"" + std::string(text) + "\"");
}

struct EvalArguments {
  std::string system;
  std::string inputs = "-";
  EvaluationOptions options;
  bool allResults = false;
  std::optional<std::string> format;  // as given
  std::optional<std::string> outputFile;
  std::vector<std::string> columns;  // --columns, empty when not given
  bool help = false;
};

EvalArguments parseEvalArguments(const std::vector<std::string_view>& args) {
  EvalArguments parsed;
  std::vector<std::string_view> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      return parsed;
    }
    if (arg == "-" || arg.empty() || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    // "--name value" or "--name=value".
    std::string_view name = arg, value;
    bool haveValue = false;
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      haveValue = true;
    }
    constexpr std::string_view kOptions[] = {"--num-samples", "--out-of-range", "--no-rule-fired", "--empty-output",
                                            "--results",     "--format",       "--columns",
                                            "-o"};
    bool known = false;
    for (std::string_view o : kOptions) known = known || o == name;
    if (!known) usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(arg) + "\"");
    if (!haveValue) {
      if (i + 1 >= args.size()) usageError("vondrel:usage:missingValue", std::string(name) + " needs a value");
      value = args[++i];
    }
    if (name == "--num-samples") {
      // A fractional count reaches the module as it is; counts below one point are refused.
      double v = 0.0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (error != std::errc() || end != value.data() + value.size() || !(v >= 1.0) || v > kMaxNumSamples)
        usageError("vondrel:usage:badValue",
                   "--num-samples: expected a number from 1 to 2147483647, found \"" + std::string(value) + "\"");
      parsed.options.numSamples = v;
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
  if (positional.size() == 2) parsed.inputs = std::string(positional[1]);
  const bool npyOutput = parsed.outputFile && isNpyPath(*parsed.outputFile);
  if (npyOutput && parsed.format)
    usageError("vondrel:usage:conflict", "-o " + *parsed.outputFile + " writes .npy; --format does not apply");
  if (npyOutput && parsed.allResults)
    usageError("vondrel:usage:conflict", "-o " + *parsed.outputFile + " writes the crisp outputs only; use --format json for --results all");
  if (parsed.allResults && parsed.format.value_or("csv") != "json")
    usageError("vondrel:usage:conflict", "--results all needs --format json");
  parsed.options.resultCount = parsed.allResults ? kMaxResults : 1;
  return parsed;
}

// The names the inputs' columns are matched against: an unnamed input is "input<k>", as info
// shows it.
std::vector<std::string> inputNames(const SystemDescription& system) {
  std::vector<std::string> names;
  for (size_t k = 0; k < system.input.size(); ++k)
    names.push_back(system.input[k].name.empty() ? "input" + std::to_string(k + 1) : system.input[k].name);
  return names;
}

int runEval(const std::vector<std::string_view>& args) {
  const EvalArguments parsed = parseEvalArguments(args);
  if (parsed.help) {
    std::cout << kEvalUsage;
    return kExitSuccess;
  }
  const SystemDescription system = loadSystemFile(parsed.system);
  const runtime::ValuePtr fis = systemValue(system);
  const InputTable table = readInputTable(parsed.inputs);
  const runtime::ValuePtr inputs = matchInputColumns(table, inputNames(system), parsed.columns);
  Evaluation evaluation;
  try {
    evaluation = evaluateSystem(defaultPlugin(), inputs, fis, parsed.options);
  } catch (const EvaluationError& e) {
    printWarnings(e.warnings());
    return printError(e.message(), e.identifier(), kExitFailure);
  }
  printWarnings(evaluation.warnings);
  const bool json = parsed.format.value_or("csv") == "json";
  auto write = [&](std::ostream& out) {
    if (json) {
      writeEvaluationJson(out, evaluation);
    } else {
      writeCsvMatrix(out, *evaluation.results[0]);
    }
  };
  if (!parsed.outputFile) {
    write(std::cout);
  } else if (isNpyPath(*parsed.outputFile)) {
    writeFileAtomically(*parsed.outputFile, [&](std::ostream& out) { writeNpyMatrix(out, *evaluation.results[0]); });
  } else {
    writeFileAtomically(*parsed.outputFile, write);
  }
  std::cout.flush();
  if (!std::cout) throw ToolError("vondrel:file:write", "cannot write to standard output");
  return kExitSuccess;
}

std::string singleSystemArgument(const std::vector<std::string_view>& args, std::string_view command) {
  if (args.empty()) usageError("vondrel:usage:missingArgument", std::string(command) + " needs a system file");
  if (args.size() > 1)
    usageError("vondrel:usage:extraArgument", "unexpected argument \"" + std::string(args[1]) + "\"");
  if (args[0].starts_with("-") && args[0] != "-")
    usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(args[0]) + "\"");
  return std::string(args[0]);
}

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

int runCheck(const std::vector<std::string_view>& args) {
  if (asksForHelp(args)) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  const SystemDescription loaded = loadSystemFile(singleSystemArgument(args, "check"));
  // The checks run on the host structure the gateway would be given.
  const runtime::ValuePtr fis = systemValue(loaded);
  std::vector<SystemProblem> problems;
  const SystemDescription system = describeValue(*fis, problems);
  for (SystemProblem& p : checkSystem(system)) problems.push_back(std::move(p));

  if (problems.empty()) {
    // Confirmed by one row through the gateway: every input at the middle of its range.
    std::vector<float> row;
    for (const VariableDescription& v : system.input) row.push_back((v.range[0] + v.range[1]) / 2.0f);
    EvaluationOptions options;
    options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
    try {
      const Evaluation evaluation =
          evaluateSystem(defaultPlugin(), runtime::Value::singleMatrix(1, static_cast<int32_t>(row.size()), row), fis,
                         options);
      printWarnings(evaluation.warnings);
    } catch (const EvaluationError& e) {
      printWarnings(e.warnings());
      problems.push_back({e.identifier(), "evaluation of one row", e.message()});
    }
  }
  for (const SystemProblem& p : problems)
    std::cout << (p.location.empty() ? "system" : p.location) << ": " << p.message << " (" << p.identifier << ")\n";
  if (problems.empty()) {
    std::cout << "ok: no problems found, and one row evaluated\n";
    return kExitSuccess;
  }
  std::cout << problems.size() << (problems.size() == 1 ? " problem" : " problems") << " found\n";
  return kExitFailure;
}

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << kUsage;
    return kExitUsage;
  }
  const std::string_view command = args[0];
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
    usageError("vondrel:usage:unknownCommand", "unknown command \"" + std::string(command) + "\"");
  } catch (const ToolError& e) {
    printError(e.message(), e.identifier(), kExitUsage);
    if (e.identifier().starts_with("vondrel:usage:"))
      std::cerr << "run \"vondrel --help\" or \"vondrel eval --help\" for usage\n";
    return kExitUsage;
  } catch (const runtime::HostError& e) {
    // Outside an evaluation the host fails only when the plug-in module cannot be loaded.
    return printError(e.message(), e.identifier(), kExitUsage);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return printError(e.what(), "vondrel:internal:unexpected", kExitFailure);
  }
}
