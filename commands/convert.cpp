// `vondrel convert`: a system between the JSON system file, FLL and FCL.
#include <charconv>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/convert.h"
#include "io/output_file.h"

namespace vondrel::commands {

namespace {

// Reads the whole input text, turns it into a SystemDescription, checks that, and renders it as
// text in the target format before any output is opened. runConvert drives these steps in that
// order, once the helpers have settled the resolution and the two formats from options or file
// names. One list of notes goes through both reading and writing, so what either step reports
// reaches standard error. Problems found by the check stop the run before rendering unless
// --allow-problems is given; then the text is written, but the exit status still comes from
// printing the problems.
constexpr std::string_view kConvertUsage =
    "usage: vondrel convert IN OUT [--from FORMAT] [--to FORMAT] [--resolution N] [--fuzzylite-points]\n"
    "                              [--allow-problems]\n"
    "\n"
    "Converts a system between the JSON system file (.json), fuzzylite's FLL (.fll) and the Fuzzy\n"
    "Control Language of IEC 61131-7 (.fcl). The formats come from the extensions unless --from or\n"
    "--to name them; \"-\" reads standard input or writes standard output (name the format then).\n"
    "Anything without an exact counterpart in the target is refused with a message that names it\n"
    "(and its line, when reading FLL or FCL); nothing is dropped. What converts but behaves\n"
    "differently in the other program (a defuzzifier resolution, the value when no rule fires) is\n"
    "reported on standard error as \"note: ...\". A system that vondrel check refuses is not\n"
    "written (exit status 1, its problems on standard error) unless --allow-problems is given.\n"
    "OUT is written as eval writes -o FILE: a regular file is replaced only once everything was\n"
    "written (keeping its mode and owner), a pipe or device is written through, and IN is never\n"
    "overwritten, whatever name reaches it.\n"
    "\n"
    "options:\n"
    "  --from FORMAT     the format of IN: json, fll or fcl\n"
    "  --to FORMAT       the format of OUT: json, fll or fcl\n"
    "  --resolution N    rectangles of each Mamdani defuzzifier written to FLL (default 101, as\n"
    "                    vondrel eval's default of 101 samples), with each output's range half a\n"
    "                    rectangle wider at both ends, so that fuzzylite integrates at the points\n"
    "                    where vondrel eval --num-samples N samples; FCL has no resolution\n"
    "  --fuzzylite-points  read each Mamdani output range of an FLL or FCL file as the span of the\n"
    "                    midpoints of the rectangles fuzzylite integrates it with (half a rectangle\n"
    "                    inside each end), so that vondrel eval --num-samples N, N the file's\n"
    "                    resolution (FCL: 100), samples where fuzzylite integrates\n"
    "  --allow-problems  write a system even when vondrel check finds problems in it, with the\n"
    "                    problems on standard error and exit status 1\n"
    "  -h, --help        print this help\n"
    "\n"
    "what converts (vondrel, FLL, FCL):\n"
    "  trimf Triangle, trapmf Trapezoid (and Rectangle, Ramp), gaussmf Gaussian, gbellmf Bell,\n"
    "  sigmf Sigmoid, smf SShape, zmf ZShape, pimf PiShape, gauss2mf GaussianProduct, dsigmf\n"
    "  SigmoidDifference, psigmf SigmoidProduct, where their formulas agree; the host's own\n"
    "  binarymf Binary, concavemf Concave, cosinemf Cosine, discretemf Discrete (and FCL point\n"
    "  lists that are not triangles, trapezoids or shoulders), spikemf Spike; constant Constant\n"
    "  (an FCL singleton), linear Linear\n"
    "  min Minimum MIN, prod AlgebraicProduct PROD, max Maximum MAX, probor AlgebraicSum ASUM,\n"
    "  sum UnboundedSum SUM\n"
    "  centroid Centroid COG, bisector Bisector COA, mom MeanOfMaximum MM, som SmallestOfMaximum LM,\n"
    "  lom LargestOfMaximum RM, wtaver WeightedAverage COGS, wtsum WeightedSum COGSS\n"
    "The file format is described in docs/system-file.md.\n";

// The rectangles of each Mamdani defuzzifier written to FLL, unless told otherwise: as many as
// the default number of samples.
constexpr int kDefaultResolution = 101;

// Returns the input as one string, because the reading step takes a complete text and not a
// stream. A file that cannot be opened throws Error with its path at the front of the message.
std::string readWholeInput(const std::string& path) {
  std::ostringstream content;
  // Only the exact name "-" means standard input; a file really called "-" can still be reached as
  // "./-".
  if (path == "-") {
    content << std::cin.rdbuf();
    return content.str();
  }
  // Binary mode keeps the line ends as they stand in the file, on platforms that would otherwise
  // translate them.
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("vondrel:file:notFound", path + ": cannot open the system file");
  content << in.rdbuf();
  if (in.bad()) throw Error("vondrel:file:notFound", path + ": cannot read the system file");
  return content.str();
}

int parseResolution(std::string_view value) {
  int v = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), v);
  // The whole value has to be one number: "12x" stops at the x, "0" and "-5" fail v < 1, and an
  // empty value or one too large for an int sets error.
  if (error != std::errc() || end != value.data() + value.size() || v < 1)
    usageError("vondrel:usage:badValue", "--resolution: expected a whole number from 1, found \"" + std::string(value) + "\"");
  return v;
}

// The format of a file: the one given, else the one its name shows.
formats::SystemFormat formatOf(const std::optional<formats::SystemFormat>& given, const std::string& path,
                               std::string_view option) {
  // An explicit format wins over the extension, so a file named s.txt can be read with --from fll.
  if (given) return *given;
  if (const std::optional<formats::SystemFormat> format = formats::formatFromPath(path)) return *format;
  // Reached when no option was given and the name shows no format. The option's name is passed in
  // so that the message tells the user which of --from and --to to add. The function has no value
  // to return after this call, so usageError must not come back.
  usageError("vondrel:usage:unknownFormat", "cannot tell the format of \"" + path + "\" from its name; give " + std::string(option) +
                                  " json, fll or fcl");
}

}  // namespace

int runConvert(const Arguments& args) {
  // The 0 marks the two flags that take no value. Asking for exactly two positional arguments is
  // what lets positional[0] and positional[1] be read below without a size check.
  const ParsedArguments parsed = parseArguments(args, {{"--from"}, {"--to"}, {"--resolution"}, {"--allow-problems", 0}, {"--fuzzylite-points", 0}},
                                                {2, 2, "convert needs an input and an output file"});
  if (parsed.help) {
    std::cout << kConvertUsage;
    return kExitSuccess;
  }
  // Both stay empty unless an option names a format, which is how formatOf tells when to look at
  // the file name.
  std::optional<formats::SystemFormat> from, to;
  int resolution = kDefaultResolution;
  bool allowProblems = false, atPeerPoints = false;
  // The last branch takes whatever the others did not match and stores it in to unless the name is
  // --from, so a new option in the list above needs its own branch before it.
  for (const GivenOption& o : parsed.options) {
    if (o.name == "--allow-problems") allowProblems = true;
    else if (o.name == "--fuzzylite-points") atPeerPoints = true;
    else if (o.name == "--resolution") resolution = parseResolution(o.values[0]);
    else (o.name == "--from" ? from : to) = parseSystemFormat(o.name, o.values[0]);
  }
  const std::string in(parsed.positional[0]), out(parsed.positional[1]);
  // With "convert a.fll b.out --to json", from is empty and the input format comes from a.fll,
  // while the output takes JSON without a look at b.out.
  const formats::SystemFormat inFormat = formatOf(from, in, "--from");
  const formats::SystemFormat outFormat = formatOf(to, out, "--to");

  formats::ConversionNotes notes;
  // Used only as the name of the input passed to the reader; the file itself is opened by its
  // path.
  const std::string source = in == "-" ? std::string("standard input") : in;
  const SystemDescription system = formats::readSystemText(readWholeInput(in), source, inFormat, notes, atPeerPoints);
  // What check refuses is not written unless asked for; then it is, and the status says so.
  const CheckReport report = check(system);
  // This path ends before the rendering step, so the notes printed here are those gathered while
  // reading; the loop further down is not reached.
  if (!report.ok() && !allowProblems) {
    for (const std::string& note : notes) std::cerr << "note: " << note << "\n";
    printProblems(report.problems);
    std::cerr << "nothing written: vondrel check refuses this system (--allow-problems writes it anyway)\n";
    return kExitFailure;
  }
  // The text is complete before the output is touched, so a conversion refused with an exception
  // here leaves an existing output file as it was. The resolution is passed for each target
  // format, though the usage says FCL has none.
  const std::string text = formats::writeSystemText(system, outFormat, resolution, notes);
  for (const std::string& note : notes) std::cerr << "note: " << note << "\n";
  // Never over the file read: "convert s.json s.json" is a slip, not a request.
  io::writeOutputFiles({{out, [&](std::ostream& o) { o << text; }, "the output " + out}}, {in});
  // Has to follow the writing, as it finishes what was sent to standard output; a named file does
  // not need it.
  if (out == "-") finishStandardOutput();
  // Reached with problems only under --allow-problems: the output is already written, and the
  // status of printProblems replaces success.
  if (!report.ok()) return printProblems(report.problems);
  return kExitSuccess;
}

}  // namespace vondrel::commands
