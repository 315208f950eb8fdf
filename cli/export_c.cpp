// `vondrel export-c`: reads a system file in any format the tool reads, prepares it, and writes
// the controller System::toC gives as NAME.h and NAME.c into a folder.
#include "cli/export_c.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <system_error>

#include "cli/arguments.h"
#include "cli/convert.h"
#include "cli/matrix_io.h"
#include "cli/system_file.h"
#include "cli/tool_error.h"

namespace vondrel::tool {

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be local to its file. The sample limits and default in the text must agree with
// parseArguments and CExportOptions.
const std::string_view kExportCUsage =
    "usage: vondrel export-c SYSTEM -o DIR [--name NAME] [--num-samples N] [--firing-strengths]\n"
    "\n"
    "Writes the system in SYSTEM (.json, .fll or .fcl) as a standalone C99 controller: DIR/NAME.h\n"
    "and DIR/NAME.c, whose NAME_evaluate(inputs, outputs, report) evaluates one row with the bits\n"
    "vondrel eval gives for that row. The files need no library and no header beyond <stdint.h>,\n"
    "<stddef.h>, <string.h> and <float.h>; docs/export-c.md says how to compile and check them.\n"
    "\n"
    "options:\n"
    "  -o DIR               the folder to write the two files to (made if missing)\n"
    "  --name NAME          the controller's name, the prefix of everything it declares (a C\n"
    "                       identifier; default: the system's name, or else the file's)\n"
    "  --num-samples N      points at which each Mamdani output range is sampled, fixed in the\n"
    "                       controller (default 101, as vondrel eval): a whole number from 2 to 1000000\n"
    "  --firing-strengths   the report also carries every rule's firing strength\n"
    "  -h, --help           print this help\n";

namespace {

constexpr int kExitSuccess = 0;
// Returned when the system is refused, or when the export fails for a reason other than the
// controller's name.
constexpr int kExitFailure = 1;
// Returned here for a bad controller name. The ToolErrors thrown from this file end in the same
// status through run in cli/main.cpp.
constexpr int kExitUsage = 2;

struct ExportArguments {
  std::string system;
  std::string folder;
  // Unset when --name was not given. runExportC then derives a name, and only a derived name may
  // be changed by its retry.
  std::optional<std::string> name;
  CExportOptions options;
  bool help = false;
};

[[noreturn]] void usage(const std::string& identifier, const std::string& message) {
  throw ToolError(identifier, message);
}

// Reads the arguments in one pass and checks for the required ones afterwards, so options may
// stand before or after the system file. When an option is repeated, the last value stays.
ExportArguments parseArguments(const std::vector<std::string_view>& args) {
  ExportArguments parsed;
  std::vector<std::string_view> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "-h" || arg == "--help") {
      parsed.help = true;
      // Returns before the checks for required arguments, so --help works alone. An error further
      // left on the command line is still thrown first.
      return parsed;
    }
    if (isPositional(arg)) {
      positional.push_back(arg);
      continue;
    }
    const OptionArgument option = splitOption(arg);
    // This option is a plain switch. Written with a value, as in "--firing-strengths=1", it falls
    // through to the unknown-option error below.
    if (option.name == "--firing-strengths" && !option.value) {
      parsed.options.firingStrengths = true;
      continue;
    }
    // Tested before a value is taken, so a misspelt last option is reported as unknown and not as
    // lacking a value.
    if (option.name != "-o" && option.name != "--name" && option.name != "--num-samples")
      usage("vondrel:usage:unknownOption", "unknown option \"" + printable(arg) + "\"");
    std::string_view value;
    if (option.value) {
      value = *option.value;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      usage("vondrel:usage:missingValue", std::string(option.name) + " needs a value");
    }
    if (option.name == "-o") {
      parsed.folder = std::string(value);
    } else if (option.name == "--name") {
      parsed.name = std::string(value);
    } else {
      long long n = 0;
      // from_chars stops at the first character that is not part of the number, so the end test is
      // what refuses "100x" or "1e3". A number too large for long long comes back as an error
      // code.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (error != std::errc() || end != value.data() + value.size() || n < 2 || n > 1000000)
        usage("vondrel:usage:badValue",
              "--num-samples: expected a whole number from 2 to 1000000, found \"" + printable(value) + "\"");
      parsed.options.numSamples = static_cast<double>(n);
    }
  }
  if (positional.empty()) usage("vondrel:usage:missingArgument", "export-c needs a system file");
  if (positional.size() > 1)
    usage("vondrel:usage:extraArgument", "unexpected argument \"" + printable(positional[1]) + "\"");
  // An empty folder text counts as no folder given.
  if (parsed.folder.empty()) usage("vondrel:usage:missingArgument", "export-c needs -o DIR, the folder to write to");
  parsed.system = std::string(positional[0]);
  return parsed;
}

// The system file in the format its extension names (JSON unless .fll or .fcl), with the notes
// of a conversion on standard error.
SystemDescription readSystem(const std::string& path) {
  const std::optional<SystemFormat> format = formatFromPath(path);
  // JSON files and files with an unknown extension take this path. Only .fll and .fcl go through
  // the conversion below.
  if (!format || *format == SystemFormat::json) return loadSystemFile(path);
  std::ifstream in(path, std::ios::binary);
  // On some platforms a directory opens as a stream and fails only when read, so it is tested for
  // by itself.
  if (!in || std::filesystem::is_directory(path)) throw ToolError("vondrel:file:notFound", path + ": cannot open the system file");
  std::ostringstream text;
  text << in.rdbuf();
  ConversionNotes notes;
  SystemDescription system = readSystemText(text.str(), path, *format, notes);
  for (const std::string& note : notes) std::cerr << "note: " << note << "\n";
  return system;
}

void writeText(const std::filesystem::path& file, const std::string& text) {
  writeFileAtomically(file.string(), [&](std::ostream& out) { out << text; });
}

}  // namespace

std::string defaultControllerName(std::string_view systemName, std::string_view path) {
  std::string from(systemName);
  if (from.empty()) from = std::filesystem::path(path).stem().string();
  std::string name;
  for (char c : from) {
    // Plain ASCII ranges keep the result independent of the locale. Each byte is judged alone, so
    // "Tank 2" gives "Tank_2" and a two-byte UTF-8 letter gives two underscores.
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += keep ? c : '_';
  }
  // A leading underscore gets the prefix as well as a digit does: "2tank" becomes "fis_2tank". An
  // empty name becomes "fis_".
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '_') name = "fis_" + name;
  // Cut after the prefix is added, so the prefix counts towards the 63 characters.
  return name.substr(0, 63);
}

int runExportC(const std::vector<std::string_view>& args) {
  ExportArguments parsed = parseArguments(args);
  if (parsed.help) {
    std::cout << kExportCUsage;
    return kExitSuccess;
  }
  const SystemDescription description = readSystem(parsed.system);
  std::string name = parsed.name.value_or(defaultControllerName(description.name, parsed.system));
  // Only the file name is passed on, so the folder the system was read from does not reach the
  // export options.
  parsed.options.source = std::filesystem::path(parsed.system).filename().string();
  CFiles files;
  try {
    // Built inside the outer try block, so a SystemError thrown here reaches the handler that
    // lists its problems one by one.
    const System system(description);
    try {
      files = system.toC(name, parsed.options);
    } catch (const Error& e) {
      // A name of the system's own that a controller may not take ("math", "time"): another.
      if (parsed.name || e.identifier() != "vondrel:export:badName") throw;
      // "math" becomes "math_fis". There is one retry: an error it throws leaves this handler for
      // the outer ones.
      name += "_fis";
      files = system.toC(name, parsed.options);
    }
  } catch (const SystemError& e) {
    for (const Problem& p : e.problems())
      std::cerr << "error: " << (p.location.empty() ? "" : p.location + ": ") << p.message << " (" << p.identifier << ")\n";
    return kExitFailure;
  } catch (const Error& e) {
    std::cerr << "error: " << e.message() << " (" << e.identifier() << ")\n";
    // A bad name is a mistake on the command line, so it gets the usage status; other errors count
    // as failures.
    return e.identifier() == "vondrel:export:badName" ? kExitUsage : kExitFailure;
  }
  const std::filesystem::path folder(parsed.folder);
  std::error_code error;
  // A folder that already exists is no error here. It is made only after toC succeeded, so a
  // refused system leaves no new folder behind.
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw ToolError("vondrel:file:write", parsed.folder + ": cannot make the folder" +
                                              (error ? " (" + error.message() + ")" : std::string()));
  // By now the name includes any "_fis" that was added, so the file names match the name toC was
  // given.
  writeText(folder / (name + ".h"), files.header);
  writeText(folder / (name + ".c"), files.source);
  std::cout << "wrote " << (folder / (name + ".h")).string() << " and " << (folder / (name + ".c")).string() << "\n";
  return kExitSuccess;
}

}  // namespace vondrel::tool
