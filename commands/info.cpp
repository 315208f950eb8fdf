// `vondrel info`: a system described in words.
#include <iostream>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/system_file.h"
#include "formats/system_info.h"

namespace vondrel::commands {

std::string systemFileArgument(const ParsedArguments& parsed) {
  const std::string_view file = parsed.positional[0];
  if (file.starts_with("-") && file != "-") usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(file) + "\"");
  return std::string(file);
}

int runInfo(const Arguments& args) {
  const ParsedArguments parsed = parseArguments(args, {}, {1, 1, "info needs a system file"});
  if (parsed.help) {
    std::cout << programUsage();
    return kExitSuccess;
  }
  std::cout << formats::describeSystem(formats::loadSystemFile(systemFileArgument(parsed)));
  return kExitSuccess;
}

}  // namespace vondrel::commands
