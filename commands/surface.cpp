// `vondrel surface`: the crisp outputs of a system over a grid of two inputs, written with the
// grid rows as CSV or .npy.
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/description.h"
#include "formats/system_file.h"
#include "io/float_text.h"
#include "io/matrix_output.h"
#include "io/output_file.h"
#include "io/text.h"

namespace vondrel::commands {

namespace {

// Turns a command line into one batch evaluation of a fuzzy system and writes the result as a
// table. runSurface drives the steps: the arguments become a SurfaceArguments, the system is
// loaded, names and held values are resolved against it, and only then is the grid evaluated. The
// resulting Surface is flattened into one column-major matrix, which goes out as CSV or .npy.
// fixedInputs stands outside the unnamed namespace because the plot command resolves its own
// --fixed values through it.
constexpr std::string_view kSurfaceUsage =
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
    "                        writes the same columns as a float32 .npy array, without names.\n"
    "                        A regular file is replaced only once everything was written\n"
    "                        (keeping its mode and owner); a pipe or device is written through;\n"
    "                        the system file is never overwritten\n"
    "  --from FORMAT         the system file's format: json, fll or fcl (default: from its\n"
    "                        extension, .fll and .fcl converted on the way in; else json)\n"
    "  -h, --help            print this help\n";

// The largest grid per axis: a surface of 10000 x 10000 points is 10^8 rows.
constexpr size_t kMaxGrid = 10000;
// More threads than any machine has cores; 0 means every core.
constexpr size_t kMaxThreads = 4096;

// The entries of `fixed` are views into the command's argument text, so they are valid only while
// that text lives. They stay unparsed here because checking a name needs the system, which is not
// loaded yet.
struct SurfaceArguments {
  std::string system, inputA, inputB;
  SurfaceGrid grid;
  EvaluateOptions options;
  std::optional<std::string> file;
  std::vector<std::string_view> fixed;  // the values of --fixed, as given
  std::optional<formats::SystemFormat> from;  // --from
};

// Needs exactly three positional arguments, which parseArguments has already enforced. When an
// option is repeated the last value wins, except for --fixed, whose values accumulate.
SurfaceArguments parseSurfaceArguments(const ParsedArguments& parsed) {
  SurfaceArguments out{std::string(parsed.positional[0]), std::string(parsed.positional[1]),
                       std::string(parsed.positional[2]), {}, {}, {}, {}, {}};
  for (const GivenOption& o : parsed.options) {
    const std::string_view value = o.values[0];
    if (o.name == "--grid") {
      // One count serves both axes, so --grid 51 asks for 51 x 51 = 2601 points.
      out.grid.countA = out.grid.countB = parseCount(o.name, value, 1, kMaxGrid);
    } else if (o.name == "--num-samples") {
      out.options.numSamples = parseNumSamples(value);
    } else if (o.name == "--threads") {
      // The cast cannot overflow, since parseCount refuses anything above kMaxThreads.
      out.options.threads = static_cast<int>(parseCount(o.name, value, 0, kMaxThreads));
    } else if (o.name == "--fixed") {
      out.fixed.push_back(value);
    } else if (o.name == "--from") {
      out.from = parseSystemFormat(o.name, value);
    } else {
      // Only -o is left here; an option added to the list in runSurface needs its own branch
      // above, or its value would be taken as the output file.
      out.file = std::string(value);
    }
  }
  return out;
}

// The table: A, B, then every output; one row per grid point, in the order evaluated.
Matrix surfaceTable(const Surface& surface, size_t a, size_t b) {
  const auto n = static_cast<size_t>(surface.rows.rows);
  const auto numOutputs = static_cast<size_t>(surface.crispOutputs.cols);
  // Values are stored column by column. With 2601 points and 2 outputs the table has 4 columns and
  // 10404 values: A starts at 0, B at 2601 and the outputs at 5202. The size is computed in size_t
  // because the largest grid has 10^8 rows, and a few dozen columns of that would overflow 32
  // bits.
  Matrix table{static_cast<int32_t>(n), static_cast<int32_t>(2 + numOutputs), std::vector<float>(n * (2 + numOutputs))};
  float* t = table.values.data();
  const float* rows = surface.rows.values.data();
  // `a` and `b` are positions among the system's inputs, and column a of the evaluated rows
  // occupies the n values from a * n.
  std::copy(rows + a * n, rows + (a + 1) * n, t);
  std::copy(rows + b * n, rows + (b + 1) * n, t + n);
  // The outputs are already stored by column with the same n rows, so one block copy places them
  // all.
  std::copy(surface.crispOutputs.values.begin(), surface.crispOutputs.values.end(), t + 2 * n);
  return table;
}

// Standard output always gets CSV; only a file name can select .npy, which drops the header. The
// system file's path is passed along as one that must not be overwritten.
void writeSurface(const SurfaceArguments& parsed, const SystemDescription& description, const Surface& surface,
                  const Matrix& table) {
  auto writeCsv = [&](std::ostream& out) {
    out << io::csvField(surface.inputA) << "," << io::csvField(surface.inputB);
    // The header must follow the column order of surfaceTable: A, B, then the outputs in the
    // description's order.
    for (const std::string& name : formats::shownVariableNames(description, true)) out << "," << io::csvField(name);
    out << "\n";
    io::writeCsvMatrix(out, table);
  };
  if (!parsed.file) {
    writeCsv(std::cout);
  } else if (io::isNpyPath(*parsed.file)) {
    io::writeOutputFile(*parsed.file, {parsed.system}, [&](std::ostream& out) { io::writeNpyMatrix(out, table); });
  } else {
    io::writeOutputFile(*parsed.file, {parsed.system}, writeCsv);
  }
  finishStandardOutput();
}

}  // namespace

// Splits each entry at its first '=', so "x=0.5" holds x at 0.5, while "a=b=1" names input a and
// fails on the text "b=1". Pairs keep the given order, and a repeated name is not refused here.
std::vector<std::pair<std::string, float>> fixedInputs(const SystemDescription& description,
                                                       const std::vector<std::string_view>& given) {
  std::vector<std::pair<std::string, float>> values;
  for (std::string_view option : given) {
    const size_t eq = option.find('=');
    if (eq == std::string_view::npos)
      usageError("vondrel:usage:badValue", "--fixed: expected NAME=VALUE, found \"" + io::printable(option) + "\"");
    const std::string name(option.substr(0, eq));
    // Called only for its refusal of an unknown input; the position it returns is not needed.
    formats::findInput(description, name);
    const io::ParsedFloat v = io::parseFloat(option.substr(eq + 1));
    if (v.status != io::FloatTextStatus::ok)
      usageError("vondrel:usage:badValue",
                 "--fixed " + io::printable(name) + ": expected a number, found " + io::quotedName(option.substr(eq + 1)));
    values.emplace_back(name, v.value);
  }
  return values;
}

int runSurface(const Arguments& args) {
  const ParsedArguments given =
      parseArguments(args, {{"--grid"}, {"--fixed"}, {"--num-samples"}, {"--threads"}, {"-o"}, {"--from"}},
                     {3, 3, "surface needs a system file and two inputs"});
  if (given.help) {
    std::cout << kSurfaceUsage;
    return kExitSuccess;
  }
  const SurfaceArguments parsed = parseSurfaceArguments(given);
  const SystemDescription description = loadSystemArgument(parsed.system, parsed.from);
  // Names are checked before the system, so that a mistake in them comes first.
  const size_t a = formats::findInput(description, parsed.inputA), b = formats::findInput(description, parsed.inputB);
  const std::vector<std::pair<std::string, float>> fixed = fixedInputs(description, parsed.fixed);
  if (!passesCheck(description)) return kExitFailure;
  // Declared outside the try block because the result is written after the System that produced it
  // is gone.
  std::optional<Surface> surface;
  try {
    const System system(description);
    printWarnings(system.warnings());
    surface = system.surface(parsed.inputA, parsed.inputB, parsed.grid, fixed, parsed.options);
  } catch (const Error& e) {
    printWarnings(e.warnings());
    // Errors about the surface request or a name are mistakes in the command line and exit with
    // the usage status; other evaluation errors exit as failures.
    const bool usage = e.identifier().starts_with("vondrel:surface:") || e.identifier().starts_with("vondrel:name:");
    return printError(e.message(), e.identifier(), usage ? kExitUsage : kExitFailure);
  }
  printWarnings(surface->warnings);
  writeSurface(parsed, description, *surface, surfaceTable(*surface, a, b));
  return kExitSuccess;
}

}  // namespace vondrel::commands
