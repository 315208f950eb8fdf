// "vondrel plot": checks its arguments against the system, then runs the Python package's plot
// command, which draws the figure on matplotlib. "vondrel surface": evaluates a control surface
// through the plug-in and writes its grid rows with their outputs as CSV or .npy.
#include "cli/view_commands.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "cli/arguments.h"
#include "cli/evaluate.h"
#include "cli/float_text.h"
#include "cli/matrix_io.h"
#include "cli/system_file.h"
#include "cli/system_views.h"
#include "cli/tool_error.h"
#include "include/vondrel/vondrel.h"

// Parses the arguments of two commands, checks them against the loaded system and carries them
// out. runPlot rebuilds a list of checked arguments, which runPython hands to a child interpreter
// whose exit status becomes the command's own. runSurface evaluates in this process through
// vondrel::System and arranges the result as one column-major table for CSV or .npy. Mistakes
// found while checking are thrown as ToolError, whereas runSurface prints API errors itself and
// returns a status. POSIX leaves the declaration of environ to the program; runPython reads it to
// build the child's environment.
extern char** environ;

namespace vondrel::tool {

const std::string_view kPlotUsage =
    "usage: vondrel plot SYSTEM.json [--variable NAME | --surface A B [--output NAME] |\n"
    "                    --explain ROW INPUTS | --fit DATA.csv --target NAME [--history H.csv]]\n"
    "                    [options] -o FILE.svg|.png|.pdf\n"
    "\n"
    "Draws a figure of the system in SYSTEM.json: every variable with its terms (the default),\n"
    "the terms of one variable, the control surface of an output over inputs A and B (the other\n"
    "inputs at the middle of their ranges), or the rule view of row ROW (counted from 1) of\n"
    "INPUTS, or the system's predictions against the targets of DATA.csv (beside the errors of\n"
    "the tuning run whose history vondrel tune --history wrote). The degrees drawn are those the\n"
    "core entry evaluates.\n"
    "\n"
    "options:\n"
    "  --variable NAME       the terms of one input or output\n"
    "  --surface A B         the control surface over inputs A and B\n"
    "  --output NAME         the output of the surface (default: the first)\n"
    "  --kind heatmap|3d     how the surface is drawn (default heatmap)\n"
    "  --grid N              points per axis of the surface (default 51)\n"
    "  --explain ROW INPUTS  the rule view of one row of INPUTS (CSV or .npy, as eval reads it)\n"
    "  --fit DATA.csv        predictions against targets for the rows of DATA.csv, whose header\n"
    "                        names the inputs and the target\n"
    "  --target NAME         the target's column of --fit\n"
    "  --history H.csv       the errors of a tuning run, epoch by epoch (vondrel tune --history)\n"
    "  --num-samples N       points at which each Mamdani output range is sampled (default 101)\n"
    "  -o FILE               the figure's file; its format from the name: .svg, .png or .pdf\n"
    "  -h, --help            print this help\n"
    "\n"
    "Drawing runs the Python package vondrel with matplotlib (Debian: python3-matplotlib and\n"
    "python3-numpy) in /usr/bin/python3, or in the interpreter that VONDREL_PYTHON names.\n";

// Only --fixed accumulates when repeated; for the other options that take a value, runSurface lets
// the last one given win.
const std::string_view kSurfaceUsage =
    "usage: vondrel surface SYSTEM.json A B [--grid N] [--fixed NAME=VALUE]... [options] [-o FILE]\n"
    "\n"
    "Evaluates the crisp outputs of the system over a grid of inputs A and B, from the lower\n"
    "bound of each range to exactly the upper one, as one batch; the other inputs are held at\n"
    "the middle of their ranges or at the values of --fixed. Writes one line per grid point: the\n"
    "values of A and B, then every output (B varies slowest), under a header of names.\n"
    "\n"
    "options:\n"
    "  --grid N              points per axis (default 51)\n"
    "  --fixed NAME=VALUE    hold input NAME at VALUE (repeatable)\n"
    "  --threads N           threads that evaluate the grid (default 0: every core)\n"
    "  --num-samples N       points at which each Mamdani output range is sampled (default 101)\n"
    "  -o FILE               write to FILE instead of standard output; a name ending in .npy\n"
    "                        writes the same columns as a float32 .npy array, without names\n"
    "  -h, --help            print this help\n";

namespace {

// Exit statuses, as every command of the tool uses them.
constexpr int kExitSuccess = 0;
// Returned when an evaluation fails for a reason other than its arguments, and when the drawing
// process is ended by a signal.
constexpr int kExitFailure = 1;
// The bootstrap script below exits with the same number when an import fails, so the two must be
// changed together.
constexpr int kExitUsage = 2;

// The largest grid per axis: a surface of 10000 x 10000 points is 10^8 rows.
constexpr size_t kMaxGrid = 10000;
// This is 2^31 - 1. The message in parseNumSamples spells the limit out as text, so it has to
// follow any change made here.
constexpr double kMaxNumSamples = 2147483647.0;
// More threads than any machine has cores; 0 means every core.
constexpr size_t kMaxThreads = 4096;

// The interpreter that draws, unless VONDREL_PYTHON names another: Debian's, for which the
// binding and Debian's numpy and matplotlib are built.
constexpr const char* kDefaultPython = "/usr/bin/python3";

// Run by the interpreter with the plot command's arguments: imports the package's plot command
// and says what to install when the package or numpy cannot be imported (the command itself
// says so for matplotlib).
constexpr const char* kBootstrap = R"(import sys
try:
    from vondrel import _plot_command
except ImportError as e:
    missing = getattr(e, "name", None) or ""
    if missing.split(".")[0] == "numpy":
        sys.stderr.write("error: vondrel plot needs numpy, which this Python cannot import; install it "
                         "(Debian: apt-get install python3-numpy) (vondrel:plot:noNumpy)\n")
    else:
        sys.stderr.write("error: vondrel plot needs the Python package vondrel, which this Python cannot "
                         "import (%s); build it with the release preset, or install it with pip "
                         "(vondrel:plot:noPackage)\n" % e)
    sys.exit(2)
sys.exit(_plot_command.main(sys.argv[1:]))
)";

// Callers rely on this not returning: runPlot, for example, dereferences `file` right after the
// check that reports it missing.
[[noreturn]] void usageError(const std::string& identifier, const std::string& message) {
  throw ToolError(identifier, message);
}

std::vector<runtime::Warning> hostWarnings(const std::vector<vondrel::Warning>& warnings) {
  std::vector<runtime::Warning> out;
  for (const vondrel::Warning& w : warnings) out.push_back({w.identifier, w.message, w.row});
  return out;
}

// Warnings go to standard error, so that a table written to standard output holds nothing but its
// own lines.
void printWarnings(const std::vector<runtime::Warning>& warnings) {
  for (const runtime::Warning& w : warnings) std::cerr << "warning: " << w.message << " (" << w.identifier << ")\n";
}

// Looks at every argument before any parsing, so help is printed even when other arguments are
// wrong. An option's value counts too: "--output -h" prints the help.
bool asksForHelp(const std::vector<std::string_view>& args) {
  for (std::string_view a : args)
    if (a == "-h" || a == "--help") return true;
  return false;
}

// Both bounds are inclusive. Reading into an unsigned type makes from_chars refuse "-1" instead of
// wrapping it; empty text, a leading space or "+", and a number too large for size_t are refused
// as well.
size_t parseCount(std::string_view option, std::string_view text, size_t lowest, size_t highest) {
  size_t v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops quietly at the first character it cannot use: "51x" yields 51 with `end` at
  // the "x". Comparing `end` with the end of the text is what refuses such input.
  if (error != std::errc() || end != text.data() + text.size() || v < lowest || v > highest)
    usageError("vondrel:usage:badValue", std::string(option) + ": expected a whole number from " +
                                             std::to_string(lowest) + " to " + std::to_string(highest) +
                                             ", found \"" + std::string(text) + "\"");
  return v;
}

// A whole number of at least two points, as eval takes it.
// A whole number of at least two points (a range needs both ends), as eval takes it.
double parseNumSamples(std::string_view text) {
  long long v = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size() || v < 2 || v > kMaxNumSamples)
    usageError("vondrel:usage:badValue",
               "--num-samples: expected a whole number from 2 to 2147483647, found \"" + std::string(text) + "\"");
  // Every accepted value is a whole number below 2^53, so the conversion to double is exact.
  return static_cast<double>(v);
}

// Splits arguments into positional ones and options with their values ("--name value",
// "--name=value"); `arity` gives the number of values each known option takes.
struct ParsedArguments {
  // The views here and in `options` point into the caller's argument text, which must outlive this
  // structure.
  std::vector<std::string_view> positional;
  // Kept in the order given, with repeated options as separate entries; what a repetition means is
  // left to each command.
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> options;
};

// Needs no knowledge of the command beyond `arity`, and throws a usage error for an unknown option
// or a wrong number of values. Positional arguments and options may be mixed in any order.
ParsedArguments splitArguments(const std::vector<std::string_view>& args,
                               const std::vector<std::pair<std::string_view, size_t>>& arity) {
  ParsedArguments parsed;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (isPositional(arg)) {
      parsed.positional.push_back(arg);
      continue;
    }
    const OptionArgument option = splitOption(arg);
    const std::string_view name = option.name;
    std::vector<std::string_view> values;
    // A value attached with "=" counts as the first one, so "--surface=A B" takes A from the
    // option itself and B from the next argument.
    if (option.value) values.push_back(*option.value);
    size_t count = 0;
    bool known = false;
    // The loop variable hides the outer `option`, which is why the comparison uses `name`, taken
    // beforehand.
    for (const auto& [option, n] : arity) {
      if (option == name) {
        known = true;
        count = n;
      }
    }
    if (!known) usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(arg) + "\"");
    // At this point there is at most one value, so this applies only to an option of arity 0
    // written as "--name=value".
    if (values.size() > count) usageError("vondrel:usage:badValue", std::string(name) + " takes " + std::to_string(count) + " values");
    // Following arguments are taken as values whatever they look like, so a value may begin with
    // "-". Advancing i keeps the outer loop from seeing them again: "--surface A B" at index 1
    // consumes 2 and 3, and parsing resumes at 4.
    while (values.size() < count) {
      if (i + 1 >= args.size())
        usageError("vondrel:usage:missingValue", std::string(name) + " needs " +
                                                      (count == 1 ? std::string("a value") : std::to_string(count) + " values"));
      values.push_back(args[++i]);
    }
    parsed.options.emplace_back(name, std::move(values));
  }
  return parsed;
}

// Quotes a field only when it contains a comma, a quote or a line break, and doubles the quotes
// inside it: a"b becomes "a""b". Without this, a variable name with a comma would shift the header
// against its columns.
std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The result includes the dot: "Fig.SVG" gives ".svg". Only ASCII letters are lowered, so the
// locale has no influence.
std::string lowerExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: "out.d/figure" has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

// stat follows symbolic links, so a link to a regular file counts. A folder, a missing path and a
// path that cannot be examined all give false.
bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder that holds the Python package built or installed beside the plug-in module
// ("<prefix>/python" beside "<prefix>/lib"), or nothing when there is none.
std::optional<std::string> packageFolder() {
  std::string plugin;
  try {
    plugin = runtime::defaultPluginPath();
  } catch (const runtime::HostError&) {
    // Without a plug-in path there is no folder to derive, but plotting can still go on if the
    // interpreter finds the package by itself.
    return std::nullopt;
  }
  const size_t slash = plugin.rfind('/');
  // A plug-in at "/opt/v/lib/p.so" gives "/opt/v/lib/../python". A bare file name has no folder
  // part, so the search starts from the current directory.
  const std::string folder = (slash == std::string::npos ? std::string(".") : plugin.substr(0, slash)) + "/../python";
  if (isFile(folder + "/vondrel/__init__.py")) return folder;
  return std::nullopt;
}

// Runs the interpreter on the bootstrap with `arguments` and returns its exit status.
int runPython(const std::vector<std::string>& arguments) {
  const char* chosen = std::getenv("VONDREL_PYTHON");
  // An empty VONDREL_PYTHON counts as unset. The last choice, plain "python3", has no slash, so
  // posix_spawnp looks it up on PATH.
  const std::string python = chosen != nullptr && *chosen != '\0' ? chosen
                             : access(kDefaultPython, X_OK) == 0   ? kDefaultPython
                                                                   : "python3";
  // With "-c", Python sets sys.argv[0] to "-c" and puts what follows the script after it, so the
  // bootstrap's sys.argv[1:] is exactly `arguments`.
  std::vector<std::string> argv = {python, "-c", kBootstrap};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> cargv;
  // These pointers refer to the strings inside argv, so argv must be complete by now and stay
  // unchanged until the process has been spawned.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  // The environment, with the package's folder first on PYTHONPATH when there is one.
  std::vector<std::string> env;
  const std::optional<std::string> folder = packageFolder();
  std::string pythonPath = folder.value_or("");
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
    // An inherited PYTHONPATH is merged rather than copied, so the child sees a single entry:
    // folder "/p/python" and inherited "/a" become "/p/python:/a". An empty inherited value adds
    // no separator, because an empty path element would be a search location of its own.
    if (entry.starts_with("PYTHONPATH=")) {
      const std::string_view rest = entry.substr(std::strlen("PYTHONPATH="));
      if (!rest.empty()) {
        if (!pythonPath.empty()) pythonPath += ':';
        pythonPath.append(rest);
      }
    } else {
      env.emplace_back(entry);
    }
  }
  if (!pythonPath.empty()) env.push_back("PYTHONPATH=" + pythonPath);
  std::vector<char*> cenv;
  // Taken only after the last push_back, since a reallocation of env could move the strings and
  // leave these pointers dangling.
  for (std::string& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  // The child writes to the same standard output, so text still buffered here has to go out first
  // to keep the order.
  std::cout.flush();
  pid_t child = 0;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned) in the
  // message below.
  const int spawned = posix_spawnp(&child, python.c_str(), nullptr, nullptr, cargv.data(), cenv.data());
  if (spawned != 0)
    throw ToolError("vondrel:plot:noPython",
                    "vondrel plot draws with the Python package vondrel and matplotlib, but \"" + python +
                        "\" cannot be run (" + std::strerror(spawned) +
                        "); install python3, python3-numpy and python3-matplotlib (Debian), or set VONDREL_PYTHON "
                        "to an interpreter that has them");
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // EINTR means only that a signal interrupted the wait; the child is still running, so the wait
    // is repeated. Any other error ends the command.
    if (errno != EINTR) throw ToolError("vondrel:plot:noPython", std::string("waiting for Python: ") + std::strerror(errno));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A process ended by a signal has no exit status to pass on, so the failure is reported and
  // given a status here.
  std::cerr << "error: the Python drawing the figure ended by signal " << WTERMSIG(status) << " (vondrel:plot:failed)\n";
  return kExitFailure;
}

// One row (counted from 1) of an input file, its columns matched to the inputs as eval matches
// them; refused when the file does not have that row.
std::vector<float> inputRow(const std::string& path, std::string_view rowText, const SystemDescription& system) {
  // The lower bound of 1 guarantees that `row - 1` below cannot wrap around.
  const size_t row = parseCount("--explain", rowText, 1, SIZE_MAX);
  const InputTable table = readInputTable(path);
  std::vector<std::string> names;
  // The false in the reference selects an input; runSurface passes true for outputs.
  for (size_t k = 0; k < system.input.size(); ++k) names.push_back(shownVariableName(system, {false, k}));
  const runtime::ValuePtr inputs = matchInputColumns(table, names, {});
  const auto rows = static_cast<size_t>(inputs->rows());
  if (row > rows)
    throw ToolError("vondrel:usage:badValue", "--explain " + std::string(rowText) + ": " + table.sourceName + " has " +
                                                  std::to_string(rows) + (rows == 1 ? " row" : " rows"));
  std::vector<float> values;
  // The matrix is column-major, so input k starts at k * rows. With 3 rows, row 2 of the input at
  // index 1 is element 1 * 3 + 2 - 1 = 4.
  for (size_t k = 0; k < names.size(); ++k) values.push_back(inputs->as<float>()[k * rows + row - 1]);
  return values;
}

}  // namespace

int runPlot(const std::vector<std::string_view>& args) {
  if (asksForHelp(args)) {
    std::cout << kPlotUsage;
    return kExitSuccess;
  }
  const ParsedArguments parsed = splitArguments(
      args, {{"--variable", 1}, {"--surface", 2}, {"--output", 1}, {"--kind", 1}, {"--grid", 1}, {"--explain", 2},
             {"--num-samples", 1}, {"--fit", 1}, {"--target", 1}, {"--history", 1}, {"-o", 1}});
  if (parsed.positional.empty()) usageError("vondrel:usage:missingArgument", "plot needs a system file");
  if (parsed.positional.size() > 1)
    usageError("vondrel:usage:extraArgument", "unexpected argument \"" + std::string(parsed.positional[1]) + "\"");
  const std::string systemPath(parsed.positional[0]);

  std::optional<std::string> file;
  std::vector<std::string> forwarded = {systemPath};
  int views = 0;
  bool surface = false;
  bool fitting = false, fitData = false, target = false;
  std::vector<std::pair<std::string_view, std::vector<std::string_view>>> checks;
  for (const auto& [name, values] : parsed.options) {
    if (name == "-o") {
      file = std::string(values[0]);
    } else if (name == "--num-samples") {
      parseNumSamples(values[0]);
      forwarded.insert(forwarded.end(), {"--num-samples", std::string(values[0])});
    } else if (name == "--grid") {
      parseCount(name, values[0], 1, kMaxGrid);
      forwarded.insert(forwarded.end(), {"--grid", std::string(values[0])});
    } else if (name == "--kind") {
      if (values[0] != "heatmap" && values[0] != "3d")
        usageError("vondrel:usage:badValue", "--kind: expected heatmap or 3d, found \"" + std::string(values[0]) + "\"");
      forwarded.insert(forwarded.end(), {"--kind", std::string(values[0])});
    } else if (name == "--fit" || name == "--target" || name == "--history") {
      // The tuning views: the files are read by the drawing side.
      fitting = fitting || name != "--target";
      target = target || name == "--target";
      forwarded.insert(forwarded.end(), {std::string(name), std::string(values[0])});
      if (name == "--fit") fitData = true;
    } else {
      views += name != "--output";
      surface = surface || name == "--surface";
      checks.emplace_back(name, values);
    }
  }
  views += fitting ? 1 : 0;
  if (views > 1) usageError("vondrel:usage:conflict", "give one of --variable, --surface, --explain and --fit or --history");
  if (fitData != target) usageError("vondrel:usage:conflict", fitData ? "--fit needs --target NAME, the target's column"
                                                                      : "--target applies to --fit only");
  for (const auto& [name, values] : parsed.options)
    if ((name == "--output" || name == "--kind" || name == "--grid") && !surface)
      usageError("vondrel:usage:conflict", std::string(name) + " applies to --surface only");
  if (!file) usageError("vondrel:usage:missingArgument", "plot needs -o FILE (.svg, .png or .pdf)");
  const std::string ext = lowerExtension(*file);
  if (ext != ".svg" && ext != ".png" && ext != ".pdf")
    usageError("vondrel:usage:badValue", "-o " + *file + ": expected a file name ending in .svg, .png or .pdf");

  // Names and rows are checked here, so that a mistake is reported before Python starts.
  const SystemDescription system = loadSystemFile(systemPath);
  for (const auto& [name, values] : checks) {
    if (name == "--variable") {
      findVariable(system, values[0]);
      forwarded.insert(forwarded.end(), {"--variable", std::string(values[0])});
    } else if (name == "--surface") {
      const size_t a = findInput(system, values[0]), b = findInput(system, values[1]);
      if (a == b)
        throw ToolError(kSameInputId, "a surface needs two different inputs; both axes are \"" +
                                          std::string(values[0]) + "\"");
      forwarded.insert(forwarded.end(), {"--surface", std::string(values[0]), std::string(values[1])});
    } else if (name == "--output") {
      findOutput(system, values[0]);
      forwarded.insert(forwarded.end(), {"--output", std::string(values[0])});
    } else if (name == "--explain") {
      std::string row;
      for (float v : inputRow(std::string(values[1]), values[0], system)) {
        if (!row.empty()) row += ',';
        row += floatText(v);
      }
      forwarded.insert(forwarded.end(), {"--explain-row", row});
    }
  }
  forwarded.insert(forwarded.end(), {"-o", *file});
  return runPython(forwarded);
}

int runSurface(const std::vector<std::string_view>& args) {
  if (asksForHelp(args)) {
    std::cout << kSurfaceUsage;
    return kExitSuccess;
  }
  const ParsedArguments parsed =
      splitArguments(args, {{"--grid", 1}, {"--fixed", 1}, {"--num-samples", 1}, {"--threads", 1}, {"-o", 1}});
  if (parsed.positional.size() < 3)
    usageError("vondrel:usage:missingArgument", "surface needs a system file and two inputs");
  if (parsed.positional.size() > 3)
    usageError("vondrel:usage:extraArgument", "unexpected argument \"" + std::string(parsed.positional[3]) + "\"");
  vondrel::SurfaceGrid grid;
  vondrel::EvaluateOptions options;
  std::optional<std::string> file;
  std::vector<std::pair<std::string, std::string>> fixedTexts;
  for (const auto& [name, values] : parsed.options) {
    if (name == "--grid") {
      grid.countA = grid.countB = parseCount(name, values[0], 1, kMaxGrid);
    } else if (name == "--num-samples") {
      options.numSamples = parseNumSamples(values[0]);
    } else if (name == "--threads") {
      options.threads = static_cast<int>(parseCount(name, values[0], 0, kMaxThreads));
    } else if (name == "--fixed") {
      const size_t eq = values[0].find('=');
      if (eq == std::string_view::npos)
        usageError("vondrel:usage:badValue", "--fixed: expected NAME=VALUE, found \"" + std::string(values[0]) + "\"");
      fixedTexts.emplace_back(std::string(values[0].substr(0, eq)), std::string(values[0].substr(eq + 1)));
    } else {
      file = std::string(values[0]);
    }
  }
  const std::string systemPath(parsed.positional[0]);
  const SystemDescription description = loadSystemFile(systemPath);
  // Names are checked before the system is prepared, so that a mistake in them comes first.
  const size_t a = findInput(description, parsed.positional[1]), b = findInput(description, parsed.positional[2]);
  std::vector<std::pair<std::string, float>> fixedValues;
  for (const auto& [name, text] : fixedTexts) {
    findInput(description, name);
    const ParsedFloat v = parseFloat(text);
    if (v.status != FloatTextStatus::ok)
      usageError("vondrel:usage:badValue", "--fixed " + printable(name) + ": expected a number, found " + quotedName(text));
    fixedValues.emplace_back(name, v.value);
  }
  std::optional<vondrel::Surface> surface;
  try {
    const vondrel::System system(description);
    surface = system.surface(parsed.positional[1], parsed.positional[2], grid, fixedValues, options);
  } catch (const vondrel::Error& e) {
    printWarnings(hostWarnings(e.warnings()));
    const bool usage = e.identifier().starts_with("vondrel:surface:") || e.identifier().starts_with("vondrel:name:");
    std::cerr << "error: " << e.message() << " (" << e.identifier() << ")\n";
    return usage ? kExitUsage : kExitFailure;
  }
  printWarnings(hostWarnings(surface->warnings));

  // The table: A, B, then every output; one row per grid point, in the order evaluated.
  const auto n = static_cast<size_t>(surface->rows.rows);
  const size_t numOutputs = description.output.size();
  runtime::ValuePtr table =
      runtime::Value::make(HostClass::Single, {static_cast<int32_t>(n), static_cast<int32_t>(2 + numOutputs)});
  float* t = table->as<float>();
  const float* rows = surface->rows.values.data();
  std::copy(rows + a * n, rows + (a + 1) * n, t);
  std::copy(rows + b * n, rows + (b + 1) * n, t + n);
  std::copy(surface->crispOutputs.values.begin(), surface->crispOutputs.values.end(), t + 2 * n);
  auto writeCsv = [&](std::ostream& out) {
    out << csvField(surface->inputA) << "," << csvField(surface->inputB);
    for (size_t o = 0; o < numOutputs; ++o) out << "," << csvField(shownVariableName(description, {true, o}));
    out << "\n";
    writeCsvMatrix(out, *table);
  };
  if (!file) {
    writeCsv(std::cout);
  } else if (isNpyPath(*file)) {
    writeOutputFile(*file, {systemPath}, [&](std::ostream& out) { writeNpyMatrix(out, *table); });
  } else {
    writeOutputFile(*file, {systemPath}, writeCsv);
  }
  std::cout.flush();
  if (!std::cout) throw ToolError("vondrel:file:write", "cannot write to standard output");
  return kExitSuccess;
}

}  // namespace vondrel::tool
