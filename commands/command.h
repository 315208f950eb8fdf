// The commands of the `vondrel` program, each in a file of its own: one function per command that
// runs it on its arguments (those after its name) and returns the exit status. Usage and file
// errors are thrown as Error; main prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/options.h"
#include "formats/convert.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::commands {

// The program's own usage, which info and check print for their help: the commands, then where
// the manual installed with the program is.
std::string programUsage();

// The one system file that info and check take; an option in its place is refused by name.
std::string systemFileArgument(const ParsedArguments& parsed);
// The format an option names (json, fll or fcl, any letter case); "vondrel:usage:badValue" else.
formats::SystemFormat parseSystemFormat(std::string_view option, std::string_view value);
// The format --from names, if it was given.
std::optional<formats::SystemFormat> fromOption(const ParsedArguments& parsed);
// The system of a file in any of the three formats (formats::loadSystem), the notes of an FLL or
// FCL conversion printed on standard error as "note: ...".
SystemDescription loadSystemArgument(const std::string& path, const std::optional<formats::SystemFormat>& from);

// The full check of a system before a command looks at it (vondrel::check): false, with every
// problem printed as an error, when it has any.
bool passesCheck(const SystemDescription& system);

// The values of a surface's --fixed NAME=VALUE options, each name checked to be an input's and
// each value read as a number ("vondrel:usage:badValue" otherwise).
std::vector<std::pair<std::string, float>> fixedInputs(const SystemDescription& description,
                                                       const std::vector<std::string_view>& given);

int runEval(const Arguments& args);
int runInfo(const Arguments& args);
int runCheck(const Arguments& args);
int runPlot(const Arguments& args);
int runSurface(const Arguments& args);
int runConvert(const Arguments& args);
int runTune(const Arguments& args);
int runExportC(const Arguments& args);

}  // namespace vondrel::commands
