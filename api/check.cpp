// vondrel::check: every problem that keeps a system from being evaluated, as `vondrel check`,
// Python's check and the commands that look at a system find them.
#include <string>
#include <utility>

#include "api/prepared.h"
#include "api/views.h"
#include "formats/system_check.h"
#include "formats/description.h"
#include "formats/system_lint.h"
#include "soundness/system_rules.h"

namespace vondrel {

namespace {

// The location of a problem found by evaluating one row.
constexpr const char* kOneRowLocation = "evaluation of one row";
// The samples of each Mamdani output in the confirming row: the fewest the core takes.
constexpr double kConfirmingSamples = 2;

// True when the host has a function of that name for an evaluation on this thread: registered,
// built in, or one of this thread's current evaluation's own.
bool hasHostFunction(std::string_view name) {
  const runtime::FunctionScope* scope = runtime::FunctionScope::current();
  return (scope != nullptr && scope->find(name) != nullptr) || runtime::Host::instance().hasFunction(std::string(name));
}

// The warnings of the confirming row, which is not the caller's: without their row.
std::vector<Warning> withoutRows(std::vector<Warning> warnings) {
  for (Warning& w : warnings) w.row = -1;
  return warnings;
}

// vondrel::check.
CheckReport checkSystem(const SystemDescription& system) {
  CheckReport report;
  report.problems = formats::checkSystem(system);
  for (Problem& p : formats::unknownNames(system, hasHostFunction)) report.problems.push_back(std::move(p));
  // The output ranges as an evaluation with the default sample count samples them.
  if (system.type == formats::kMamdaniType) {
    for (size_t i = 0; i < system.output.size(); ++i) {
      const float* range = system.output[i].range;
      if (auto p = soundness::sampledRangeProblem(range[0], range[1], kDefaultNumSamples, static_cast<int64_t>(i)))
        report.problems.push_back({std::string(p->identifier), std::move(p->location), std::move(p->message)});
    }
  }
  if (!report.problems.empty()) return report;
  // Confirmed by one row through the core entry: every input at the middle of its range. A
  // plug-in that cannot be loaded is no problem of the system: its error is thrown.
  (void)api::defaultPlugin();
  std::vector<float> row;
  for (const VariableDescription& v : system.input) row.push_back(api::rangeMiddle(v));
  EvaluateOptions options;
  options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  options.threads = 1;
  // Two samples of each Mamdani output confirm every function and method as well as more do, and
  // keep the row's rule outputs small however many rules there are.
  options.numSamples = kConfirmingSamples;
  try {
    const Evaluation e = api::evaluate(*api::prepareUnchecked(system), row, 1, row.size(), Layout::rowMajor, options);
    report.warnings = withoutRows(e.warnings());
  } catch (const Error& e) {
    report.warnings = withoutRows(e.warnings());
    report.problems.push_back({e.identifier(), kOneRowLocation, e.message()});
  }
  return report;
}

}  // namespace

std::vector<Problem> api::unknownHostNames(const SystemDescription& system) {
  return formats::unknownNames(system, hasHostFunction);
}

void api::requireHostFunctions(const SystemDescription& system) {
  const std::vector<Problem> unknown = unknownHostNames(system);
  if (unknown.empty()) return;
  const Problem& first = unknown.front();
  throw Error(first.identifier, first.location.empty() ? first.message : first.location + ": " + first.message);
}

CheckReport check(const SystemDescription& system) {
  return api::withinMemory("checking the system", [&] { return checkSystem(system); });
}

}  // namespace vondrel
