// `vondrel export-c`: a system file in any format the tool reads as a standalone C controller,
// the NAME.h and NAME.c that System::toC gives, written into a folder.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>

#include "commands/command.h"
#include "commands/messages.h"
#include "export_c/export_c.h"
#include "io/output_file.h"

namespace vondrel::commands {

namespace {

constexpr std::string_view kExportCUsage =
    "usage: vondrel export-c SYSTEM -o DIR [--name NAME] [--num-samples N] [--firing-strengths]\n"
    "                        [--from FORMAT]\n"
    "\n"
    "Writes the system in SYSTEM (.json, .fll or .fcl) as a standalone C99 controller: DIR/NAME.h\n"
    "and DIR/NAME.c, whose NAME_evaluate(inputs, outputs, report) evaluates one row with the bits\n"
    "vondrel eval gives for that row. The files need no library and no header beyond <stdint.h>,\n"
    "<stddef.h>, <string.h> and <float.h>; docs/export-c.md says how to compile and check them.\n"
    "Both files are written as eval writes -o FILE, and neither is written unless both can be.\n"
    "\n"
    "options:\n"
    "  -o DIR               the folder to write the two files to (made if missing)\n"
    "  --name NAME          the controller's name, the prefix of everything it declares (a C\n"
    "                       identifier; default: the system's name, or else the file's)\n"
    "  --num-samples N      points at which each Mamdani output range is sampled, fixed in the\n"
    "                       controller (default 101, as vondrel eval): a whole number from 2 to 1000000\n"
    "  --firing-strengths   the report also carries every rule's firing strength\n"
    "  --from FORMAT        the format of SYSTEM: json, fll or fcl (default: from its extension)\n"
    "  -h, --help           print this help\n";

struct ExportArguments {
  std::string system;
  std::string folder;
  std::optional<std::string> name;
  std::optional<formats::SystemFormat> from;
  CExportOptions options;
};

ExportArguments exportArguments(const ParsedArguments& given) {
  ExportArguments parsed;
  parsed.system = std::string(given.positional[0]);
  for (const GivenOption& o : given.options) {
    const std::string_view value = o.values.empty() ? std::string_view() : o.values[0];
    if (o.name == "-o") parsed.folder = std::string(value);
    else if (o.name == "--name") parsed.name = std::string(value);
    else if (o.name == "--firing-strengths") parsed.options.firingStrengths = true;
    else if (o.name == "--from") parsed.from = parseSystemFormat(o.name, value);
    else parsed.options.numSamples = static_cast<double>(parseCount(o.name, value, 2, static_cast<size_t>(exportc::kMaxNumSamples)));
  }
  if (parsed.folder.empty()) usageError("vondrel:usage:missingArgument", "export-c needs -o DIR, the folder to write to");
  return parsed;
}

// The controller name a system gets unless one is given: its name, or else the file's stem, as
// a C identifier (other characters become underscores; "fis_" goes before a leading digit or
// underscore), at most 63 characters.
std::string defaultControllerName(std::string_view systemName, std::string_view path) {
  std::string from(systemName);
  if (from.empty()) from = std::filesystem::path(path).stem().string();
  std::string name;
  for (const char c : from) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += keep ? c : '_';
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '_') name = "fis_" + name;
  return name.substr(0, 63);
}

// The controller's two texts under `name`; a name of the system's own that a controller may not
// take ("math", "time") becomes NAME_fis. A name given with --name is refused instead.
CFiles controllerFiles(const System& system, std::string& name, bool nameGiven, const CExportOptions& options) {
  try {
    return system.toC(name, options);
  } catch (const Error& e) {
    if (nameGiven || e.identifier() != exportc::kBadName) throw;
  }
  name += "_fis";
  return system.toC(name, options);
}

}  // namespace

int runExportC(const Arguments& args) {
  const ParsedArguments given =
      parseArguments(args, {{"-o"}, {"--name"}, {"--num-samples"}, {"--firing-strengths", 0}, {"--from"}},
                     {1, 1, "export-c needs a system file"});
  if (given.help) {
    std::cout << kExportCUsage;
    return kExitSuccess;
  }
  ExportArguments parsed = exportArguments(given);
  const SystemDescription description = loadSystemArgument(parsed.system, parsed.from);
  if (!passesCheck(description)) return kExitFailure;
  std::string name = parsed.name.value_or(defaultControllerName(description.name, parsed.system));
  parsed.options.source = std::filesystem::path(parsed.system).filename().string();
  CFiles files;
  try {
    files = controllerFiles(System(description), name, parsed.name.has_value(), parsed.options);
  } catch (const Error& e) {
    // A name given that is no C identifier is a usage error; what the system cannot give, a failure.
    return printError(e.message(), e.identifier(), e.identifier() == exportc::kBadName ? kExitUsage : kExitFailure);
  }
  const std::filesystem::path folder(parsed.folder);
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder))
    throw Error("vondrel:file:write",
                parsed.folder + ": cannot make the folder" + (error ? " (" + error.message() + ")" : std::string()));
  const std::string header = (folder / (name + ".h")).string(), source = (folder / (name + ".c")).string();
  io::writeOutputFiles({{header, [&](std::ostream& o) { o << files.header; }, header},
                        {source, [&](std::ostream& o) { o << files.source; }, source}},
                       {parsed.system});
  std::cout << "wrote " << header << " and " << source << "\n";
  return kExitSuccess;
}

}  // namespace vondrel::commands
