// The vondrel command-line tool: evaluates a system file over a batch of inputs ("eval"), prints
// a summary of a system ("info"), lists its problems ("check"), draws it ("plot"), evaluates a
// control surface ("surface"), converts it between formats ("convert"), learns one from data
// ("tune") and writes one as a standalone C controller ("export-c").
#include <filesystem>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>
#include <vondrel/version.h>

#include "commands/command.h"
#include "commands/messages.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::commands {

namespace {

constexpr std::string_view kUsageText =
    "usage: vondrel <command> [arguments]\n"
    "\n"
    "Evaluates fuzzy inference systems stored as JSON system files, or as fuzzylite's FLL (.fll)\n"
    "or FCL (.fcl) files, which every command converts on the way in (--from names the format\n"
    "of a file whose extension does not tell it).\n"
    "\n"
    "commands:\n"
    "  eval SYSTEM.json [INPUTS] [options]  evaluate the system for every row of INPUTS\n"
    "  info SYSTEM.json [--from FORMAT]     print the system's variables, functions and rules\n"
    "  check SYSTEM.json [--from FORMAT]    list every problem that keeps the system from being evaluated,\n"
    "                                       then warnings about likely mistakes\n"
    "  plot SYSTEM.json [view] -o FILE      draw the variables, a surface or the rule view of a row\n"
    "  surface SYSTEM.json A B [options]    the crisp outputs over a grid of inputs A and B\n"
    "  convert IN OUT [options]             convert a system between JSON (.json), FLL (.fll) and FCL (.fcl)\n"
    "  tune DATA.csv --target NAME [...]    learn a system from the rows of DATA.csv\n"
    "  export-c SYSTEM -o DIR [options]     write the system as a standalone C controller, NAME.h and NAME.c\n"
    "\n"
    "  --version                            print the version\n"
    "\n"
    "Run \"vondrel eval --help\", \"vondrel plot --help\", \"vondrel surface --help\", \"vondrel convert --help\",\n"
    "\"vondrel tune --help\" or \"vondrel export-c --help\" for their options.\n"
    "Exit status: 0 on success, 1 when an evaluation fails or check finds problems, 2 for a usage\n"
    "or file error, 130 when Ctrl-C ended tune early.\n";

// The folder of the manual installed with the program (<prefix>/share/doc/vondrel, or its copy
// in a build tree), found from the program's own place; empty when it is not there.
std::string manualFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "";
  const std::filesystem::path folder = (program.parent_path() / VONDREL_BIN_TO_DOC).lexically_normal();
  if (!std::filesystem::is_regular_file(folder / "docs" / "system-file.md", error)) return "";
  return folder.string();
}

}  // namespace

std::string programUsage() {
  const std::string folder = manualFolder();
  if (folder.empty())
    return std::string(kUsageText) +
           "The system file (fields, defaults, rule texts, membership function types, methods) is\n"
           "described in docs/system-file.md of vondrel's source tree, with the rest of the manual.\n";
  return std::string(kUsageText) +
         "The system file (fields, defaults, rule texts, membership function types, methods) is\n"
         "described in\n  " + folder + "/docs/system-file.md\n"
         "with the rest of the manual; the examples are in\n  " + folder + "/examples\n"
         "and \"man vondrel\" shows the help of every command.\n";
}

namespace {

// A command: its name, what runs it, and whether it has a help of its own.
struct Command {
  std::string_view name;
  int (*run)(const Arguments&);
  bool ownHelp;
};

constexpr Command kCommands[] = {
    {"eval", runEval, true},        {"info", runInfo, false},       {"check", runCheck, false},
    {"plot", runPlot, true},        {"surface", runSurface, true},  {"convert", runConvert, true},
    {"tune", runTune, true},        {"export-c", runExportC, true},
};

// Runs a command, printing the error it ends with. Usage errors point at the command's help.
// Outside an evaluation a command fails for its files or options (a usage or file error, as is a
// plug-in that cannot be loaded), or when the host runs out of memory making the system's values
// after the file was read, which is a failure like any other after reading.
int runCommand(const Command& command, const Arguments& args) {
  try {
    return command.run(args);
  } catch (const SystemError& e) {
    // A file refused with every problem found in it (FLL or FCL read), one line each.
    printProblems(e.problems());
    return kExitUsage;
  } catch (const Error& e) {
    if (e.identifier() == "vondrel:host:outOfMemory") return printError(e.message(), e.identifier(), kExitFailure);
    printError(e.message(), e.identifier(), kExitUsage);
    if (e.identifier().starts_with("vondrel:usage:"))
      std::cerr << "run \"vondrel " << (command.ownHelp ? std::string(command.name) + " " : std::string())
                << "--help\" for usage\n";
    return kExitUsage;
  }
}

int run(int argc, char** argv) {
  Arguments args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << programUsage();
    return kExitUsage;
  }
  const std::string_view name = args[0];
  args.erase(args.begin());
  if (name == "-h" || name == "--help" || name == "help") {
    std::cout << programUsage();
    return kExitSuccess;
  }
  if (name == "--version" || name == "version") {
    std::cout << "vondrel " << VONDREL_VERSION << "\n";
    return kExitSuccess;
  }
  for (const Command& command : kCommands)
    if (command.name == name) return runCommand(command, args);
  printError("unknown command \"" + std::string(name) + "\"", "vondrel:usage:unknownCommand", kExitUsage);
  std::cerr << "run \"vondrel --help\" for usage\n";
  return kExitUsage;
}

}  // namespace

}  // namespace vondrel::commands

int main(int argc, char** argv) {
  using namespace vondrel::commands;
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
