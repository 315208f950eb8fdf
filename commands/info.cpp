// `vondrel info`: a system described in words.
#include <iostream>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/system_info.h"

namespace vondrel::commands {

int runInfo(const Arguments& args) {
  const ParsedArguments parsed = parseArguments(args, {{"--from"}}, {1, 1, "info needs a system file"});
  // After a help request parseArguments returns with no positional arguments collected, so this
  // test has to come before systemFileArgument looks for one. The help shown is the whole tool's
  // usage text.
  if (parsed.help) {
    std::cout << programUsage();
    return kExitSuccess;
  }
  std::cout << formats::describeSystem(loadSystemArgument(systemFileArgument(parsed), fromOption(parsed)));
  return kExitSuccess;
}

}  // namespace vondrel::commands
