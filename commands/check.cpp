// `vondrel check`: every problem that keeps a system from being evaluated, then warnings about
// likely mistakes.
#include <iostream>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/system_lint.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::commands {

bool passesCheck(const SystemDescription& system) {
  const CheckReport report = check(system);
  if (!report.ok()) printProblems(report.problems);
  return report.ok();
}

int runCheck(const Arguments& args) {
  const ParsedArguments parsed = parseArguments(args, {{"--from"}}, {1, 1, "check needs a system file"});
  if (parsed.help) {
    std::cout << programUsage();
    return kExitSuccess;
  }
  const SystemDescription system = loadSystemArgument(systemFileArgument(parsed), fromOption(parsed));
  const CheckReport report = check(system);
  printWarnings(report.warnings);
  for (const Problem& p : report.problems)
    std::cout << (p.location.empty() ? "system" : p.location) << ": " << p.message << " (" << p.identifier << ")\n";
  // Likely mistakes, which do not stop the evaluation, after the problems.
  for (const Problem& w : formats::lintSystem(system))
    std::cout << "warning: " << w.location << ": " << w.message << " (" << w.identifier << ")\n";
  if (report.ok()) {
    std::cout << "ok: no problems found, and one row evaluated\n";
    return kExitSuccess;
  }
  std::cout << report.problems.size() << (report.problems.size() == 1 ? " problem" : " problems") << " found\n";
  return kExitFailure;
}

}  // namespace vondrel::commands
