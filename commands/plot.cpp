// `vondrel plot`: checks its arguments against the system, then runs the Python package's plot
// command, which draws the figure on matplotlib.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/description.h"
#include "formats/system_file.h"
#include "io/columns.h"
#include "io/float_text.h"
#include "io/matrix_input.h"
#include "io/output_file.h"

extern char** environ;

namespace vondrel::commands {

namespace {

constexpr std::string_view kPlotUsage =
    "usage: vondrel plot SYSTEM.json [--variable NAME | --surface A B [--output NAME] [--fixed NAME=VALUE] |\n"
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
    "  --fixed NAME=VALUE    hold input NAME of the surface at VALUE (repeatable; default: the\n"
    "                        middle of its range)\n"
    "  --explain ROW INPUTS  the rule view of one row of INPUTS (CSV or .npy, as eval reads it)\n"
    "  --fit DATA.csv        predictions against targets for the rows of DATA.csv, whose header\n"
    "                        names the inputs and the target\n"
    "  --target NAME         the target's column of --fit\n"
    "  --history H.csv       the errors of a tuning run, epoch by epoch (vondrel tune --history)\n"
    "  --num-samples N       points at which each Mamdani output range is sampled (default 101)\n"
    "  -o FILE               the figure's file; its format from the name: .svg, .png or .pdf.\n"
    "                        It is written once the figure is whole, as eval writes -o FILE;\n"
    "                        the system file and INPUTS are never overwritten\n"
    "  --from FORMAT         the system file's format: json, fll or fcl (default: from its\n"
    "                        extension, .fll and .fcl converted on the way in; else json)\n"
    "  -h, --help            print this help\n"
    "\n"
    "Drawing runs the Python package vondrel with matplotlib (Debian: python3-matplotlib and\n"
    "python3-numpy) in /usr/bin/python3, or in the interpreter that VONDREL_PYTHON names.\n";

// The largest grid per axis: a surface of 10000 x 10000 points is 10^8 rows.
constexpr size_t kMaxGrid = 10000;

// The interpreter that draws, unless VONDREL_PYTHON names another: Debian's, for which the
// binding and Debian's numpy and matplotlib are built.
constexpr const char* kDefaultPython = "/usr/bin/python3";

// The interpreter's descriptors: the read end of a pipe that the tool holds open while it lives
// (when it ends, for whatever reason, the interpreter ends too), and the write end of the pipe
// that takes the figure to the tool.
constexpr int kLifelineFd = 3;
constexpr int kFigureFd = 4;
// Pipe ends are moved above the descriptors the interpreter is given, so that giving them is
// always a copy, which clears the close-on-exec flag.
constexpr int kFirstPrivateFd = 10;

// Run by the interpreter with the plot command's arguments: watches descriptor kLifelineFd,
// imports the package's plot command and says what to install when the package or numpy cannot
// be imported (the command itself says so for matplotlib).
constexpr const char* kBootstrap = R"(import os, sys, threading
def watch_the_tool():
    # The tool never writes to descriptor 3: an empty read means that it has ended, and the
    # figure is no longer wanted.
    try:
        while os.read(3, 1):
            pass
    except OSError:
        pass
    os._exit(1)
threading.Thread(target=watch_the_tool, daemon=True).start()
try:
    from vondrel import _plot_command
except ImportError as e:
    missing = getattr(e, "name", None) or ""
    if missing.split(".")[0] == "numpy":
        sys.stderr.write("error: vondrel plot needs numpy, which this Python cannot import; install it "
                         "(Debian: apt-get install python3-numpy) (vondrel:plot:noNumpy)\n")
    else:
        sys.stderr.write("error: vondrel plot draws with the Python package vondrel, which %s cannot "
                         "import (%s); install the Python package: python3 -m pip install "
                         "--no-build-isolation . in vondrel's source tree (docs/python.md), or set "
                         "VONDREL_PYTHON to an interpreter that has it (vondrel:plot:noPackage)\n"
                         % (sys.executable, e))
    sys.exit(2)
sys.exit(_plot_command.main(sys.argv[1:]))
)";

std::string lowerExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext;
}

bool isFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The folder that holds the Python package of the plug-in module: the folder above it when the
// plug-in lies in the package itself (as pip installs it, with this tool in vondrel/bin), or
// "<prefix>/python" beside "<prefix>/lib" in a build tree; nothing when there is none.
std::optional<std::string> packageFolder() {
  std::string plugin;
  try {
    plugin = pluginPath();
  } catch (const Error&) {
    return std::nullopt;
  }
  const size_t slash = plugin.rfind('/');
  const std::string pluginFolder = slash == std::string::npos ? std::string(".") : plugin.substr(0, slash);
  if (isFile(pluginFolder + "/__init__.py")) return pluginFolder + "/..";
  const std::string folder = pluginFolder + "/../python";
  if (isFile(folder + "/vondrel/__init__.py")) return folder;
  return std::nullopt;
}

// The environment of the interpreter: this one, with the package's folder first on PYTHONPATH
// when there is one.
std::vector<std::string> pythonEnvironment() {
  std::vector<std::string> env;
  std::string pythonPath = packageFolder().value_or("");
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry = *e;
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
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A pipe whose ends are close-on-exec descriptors from kFirstPrivateFd up.
std::array<int, 2> privatePipe() {
  std::array<int, 2> ends{-1, -1};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0)
    throw Error("vondrel:plot:noPython", std::string("cannot make a pipe for Python: ") + std::strerror(errno));
  for (int& end : ends) {
    const int moved = ::fcntl(end, F_DUPFD_CLOEXEC, kFirstPrivateFd);
    ::close(end);
    end = moved;
  }
  if (ends[0] < 0 || ends[1] < 0) {
    for (int end : ends)
      if (end >= 0) ::close(end);
    throw Error("vondrel:plot:noPython", std::string("cannot make a pipe for Python: ") + std::strerror(errno));
  }
  return ends;
}

// Closes the descriptors it holds when it ends.
struct Descriptors {
  std::vector<int> fds;
  ~Descriptors() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void close(int& fd) {
    for (int& held : fds)
      if (held == fd) held = -1;
    ::close(fd);
    fd = -1;
  }
};

// Everything the child writes to `fd` until it closes it.
std::string readAll(int fd) {
  std::string data;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("vondrel:plot:failed", std::string("reading the figure from Python: ") + std::strerror(errno));
    if (n == 0) return data;
    data.append(block, static_cast<size_t>(n));
  }
}

// The exit status of the child, waited for.
int waitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw Error("vondrel:plot:noPython", std::string("waiting for Python: ") + std::strerror(errno));
  }
  return status;
}

// Starts the interpreter on the bootstrap with `arguments`, the lifeline's and the figure's pipe
// ends as its descriptors kLifelineFd and kFigureFd.
pid_t startPython(const std::vector<std::string>& arguments, int lifeline, int figure) {
  const char* chosen = std::getenv("VONDREL_PYTHON");
  const std::string python = chosen != nullptr && *chosen != '\0' ? chosen
                             : access(kDefaultPython, X_OK) == 0   ? kDefaultPython
                                                                   : "python3";
  std::vector<std::string> argv = {python, "-c", kBootstrap};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.end(), {"--figure-fd", std::to_string(kFigureFd)});
  std::vector<std::string> env = pythonEnvironment();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, lifeline, kLifelineFd);
  posix_spawn_file_actions_adddup2(&actions, figure, kFigureFd);
  std::cout.flush();
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, python.c_str(), &actions, nullptr, pointers(argv).data(), pointers(env).data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw Error("vondrel:plot:noPython",
                "vondrel plot draws with the Python package vondrel and matplotlib, but \"" + python +
                    "\" cannot be run (" + std::strerror(spawned) +
                    "); install python3, python3-numpy and python3-matplotlib (Debian), or set VONDREL_PYTHON "
                    "to an interpreter that has them");
  return child;
}

// Runs the interpreter on the bootstrap with `arguments` and returns its exit status, with the
// figure it drew in `figure` when that is 0. The interpreter ends when this program does: its
// lifeline is a pipe whose other end only this program holds.
int runPython(const std::vector<std::string>& arguments, std::string& figure) {
  const std::array<int, 2> lifeline = privatePipe();
  Descriptors held{{lifeline[0], lifeline[1]}};
  const std::array<int, 2> drawn = privatePipe();
  held.fds.insert(held.fds.end(), {drawn[0], drawn[1]});
  const pid_t child = startPython(arguments, lifeline[0], drawn[1]);
  int childEnds[2] = {lifeline[0], drawn[1]};
  for (int& end : childEnds) held.close(end);
  try {
    figure = readAll(drawn[0]);
  } catch (...) {
    ::kill(child, SIGKILL);
    waitFor(child);
    throw;
  }
  const int status = waitFor(child);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::cerr << "error: the Python drawing the figure ended by signal " << WTERMSIG(status) << " (vondrel:plot:failed)\n";
  return kExitFailure;
}

// One row (counted from 1) of an input file, its columns matched to the inputs as eval matches
// them, as the text of its numbers; refused when the file does not have that row.
std::string inputRow(const std::string& path, std::string_view rowText, const SystemDescription& system) {
  const size_t row = parseCount("--explain", rowText, 1, SIZE_MAX);
  io::InputTable table = io::readInputTable(path);
  const Matrix inputs = io::matchInputColumns(table, formats::shownVariableNames(system, false), {});
  const auto rows = static_cast<size_t>(inputs.rows);
  if (row > rows)
    throw Error("vondrel:usage:badValue", "--explain " + std::string(rowText) + ": " + table.sourceName + " has " +
                                              std::to_string(rows) + (rows == 1 ? " row" : " rows"));
  std::string text;
  for (size_t k = 0; k < system.input.size(); ++k) {
    if (!text.empty()) text += ',';
    text += io::floatText(inputs.values[k * rows + row - 1]);
  }
  return text;
}

// What plot draws, as checked from its options: the arguments for the Python command.
struct PlotRequest {
  std::optional<std::string> file;
  std::vector<std::string> readFiles;  // the system file and the explained input file, never overwritten
  std::vector<std::string> forwarded;  // the options Python is given, after the system file
  std::vector<const GivenOption*> views;  // --variable, --surface, --output, --explain: checked against the system
  std::vector<std::string_view> fixed;    // --fixed, checked against the system
};

PlotRequest readPlotOptions(const ParsedArguments& parsed) {
  PlotRequest request;
  bool surface = false, fitting = false, fitData = false, target = false;
  int views = 0;
  for (const GivenOption& o : parsed.options) {
    const std::string value(o.values[0]);
    if (o.name == "-o") {
      request.file = value;
    } else if (o.name == "--num-samples") {
      parseNumSamples(value);
      request.forwarded.insert(request.forwarded.end(), {"--num-samples", value});
    } else if (o.name == "--grid") {
      parseCount(o.name, value, 1, kMaxGrid);
      request.forwarded.insert(request.forwarded.end(), {"--grid", value});
    } else if (o.name == "--fixed") {
      request.fixed.push_back(o.values[0]);
    } else if (o.name == "--kind") {
      request.forwarded.insert(request.forwarded.end(), {"--kind", std::string(parseChoice(o.name, value, {"heatmap", "3d"}))});
    } else if (o.name == "--from") {
      request.forwarded.insert(request.forwarded.end(), {"--from", value});
    } else if (o.name == "--fit" || o.name == "--target" || o.name == "--history") {
      // The tuning views: their files are read by the drawing side, and never written over.
      if (o.name != "--target") request.readFiles.push_back(value);
      fitting = fitting || o.name != "--target";
      fitData = fitData || o.name == "--fit";
      target = target || o.name == "--target";
      request.forwarded.insert(request.forwarded.end(), {std::string(o.name), value});
    } else {
      views += o.name != "--output";
      surface = surface || o.name == "--surface";
      request.views.push_back(&o);
    }
  }
  views += fitting ? 1 : 0;
  if (views > 1) usageError("vondrel:usage:conflict", "give one of --variable, --surface, --explain and --fit or --history");
  if (fitData != target)
    usageError("vondrel:usage:conflict", fitData ? "--fit needs --target NAME, the target's column" : "--target applies to --fit only");
  for (const GivenOption& o : parsed.options)
    if ((o.name == "--output" || o.name == "--kind" || o.name == "--grid" || o.name == "--fixed") && !surface)
      usageError("vondrel:usage:conflict", std::string(o.name) + " applies to --surface only");
  if (!request.file) usageError("vondrel:usage:missingArgument", "plot needs -o FILE (.svg, .png or .pdf)");
  const std::string ext = lowerExtension(*request.file);
  if (ext != ".svg" && ext != ".png" && ext != ".pdf")
    usageError("vondrel:usage:badValue", "-o " + *request.file + ": expected a file name ending in .svg, .png or .pdf");
  return request;
}

// The views' names (and the explained row) checked against the system, so that a mistake is
// reported before Python starts; their options forwarded.
void checkViews(const SystemDescription& system, PlotRequest& request) {
  // A held value goes on as the shortest text of its single, which reads back to it exactly.
  for (const auto& [name, value] : fixedInputs(system, request.fixed))
    request.forwarded.insert(request.forwarded.end(), {"--fixed", name + "=" + io::floatText(value)});
  for (const GivenOption* o : request.views) {
    const std::string first(o->values[0]);
    if (o->name == "--variable") {
      formats::findVariable(system, first);
      request.forwarded.insert(request.forwarded.end(), {"--variable", first});
    } else if (o->name == "--surface") {
      const size_t a = formats::findInput(system, first), b = formats::findInput(system, o->values[1]);
      if (a == b)
        throw Error("vondrel:surface:sameInput", "a surface needs two different inputs; both axes are \"" + first + "\"");
      request.forwarded.insert(request.forwarded.end(), {"--surface", first, std::string(o->values[1])});
    } else if (o->name == "--output") {
      formats::findOutput(system, first);
      request.forwarded.insert(request.forwarded.end(), {"--output", first});
    } else if (o->name == "--explain") {
      request.readFiles.emplace_back(o->values[1]);
      request.forwarded.insert(request.forwarded.end(),
                               {"--explain-row", inputRow(std::string(o->values[1]), first, system)});
    }
  }
}

}  // namespace

int runPlot(const Arguments& args) {
  const ParsedArguments parsed =
      parseArguments(args,
                     {{"--variable"}, {"--surface", 2}, {"--output"}, {"--kind"}, {"--grid"}, {"--fixed"}, {"--explain", 2},
                      {"--num-samples"}, {"--fit"}, {"--target"}, {"--history"}, {"-o"}, {"--from"}},
                     {1, 1, "plot needs a system file"});
  if (parsed.help) {
    std::cout << kPlotUsage;
    return kExitSuccess;
  }
  const std::string systemPath(parsed.positional[0]);
  PlotRequest request = readPlotOptions(parsed);
  request.readFiles.push_back(systemPath);
  // The Python part reads the system again and prints the notes of a conversion.
  formats::ConversionNotes notes;
  const SystemDescription system = formats::loadSystem(systemPath, fromOption(parsed), notes);
  checkViews(system, request);
  if (!passesCheck(system)) return kExitFailure;
  // The figure is drawn into a pipe and written here, by the writer of every command's files.
  const std::vector<io::OutputFile> outputs = {{*request.file, {}, "-o " + *request.file}};
  io::checkOutputFiles(outputs, request.readFiles);
  std::vector<std::string> arguments = {systemPath};
  arguments.insert(arguments.end(), request.forwarded.begin(), request.forwarded.end());
  arguments.insert(arguments.end(), {"-o", *request.file});
  std::string figure;
  if (const int status = runPython(arguments, figure); status != kExitSuccess) return status;
  io::writeOutputFiles({{*request.file, [&](std::ostream& out) { out << figure; }, "-o " + *request.file}},
                       request.readFiles);
  return kExitSuccess;
}

}  // namespace vondrel::commands
