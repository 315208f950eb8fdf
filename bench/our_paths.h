// Our three ways to evaluate a workload: the core entry called directly on records, the gateway
// of the loaded plug-in module, and the command-line tool as a whole process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "cli/evaluate.h"

namespace vondrel::bench {

// The diagnostics every path uses: the tool's defaults (all three reported as warnings). The
// benchmark inputs raise none of them.
inline const tool::DiagnosticModes kBenchDiagnostics{};

// The core entry on records built once from the system, inside one module context that stays
// open for the session's lifetime. Only one session may be open at a time.
class CoreSession {
 public:
  explicit CoreSession(const tool::SystemDescription& system);
  ~CoreSession();
  CoreSession(const CoreSession&) = delete;
  CoreSession& operator=(const CoreSession&) = delete;

  // Evaluates `inputs` (single, rows x inputs; lent to the core entry, never copied) with fresh
  // results. Returns the crisp outputs, rows x outputs column-major, when `keep` is true, and
  // nothing otherwise. Throws the runtime's HostError when the call ends in one.
  std::vector<float> evaluate(const runtime::Value& inputs, double numSamples, bool keep);

 private:
  struct Records;
  std::unique_ptr<Records> records_;
};

// The crisp outputs through the plug-in's gateway (loaded once per process).
runtime::ValuePtr evaluateGateway(const Workload& w, const runtime::Value& inputs, double numSamples);

// The command-line tool beside the benchmark program, unless `option` names another.
std::string toolPath(const std::string& option);

// Runs `tool eval` on a system file and a CSV file of rows as a child process, the crisp outputs
// written as CSV to `outputPath`, or to standard output, which goes to /dev/null, when it is empty. Returns the child's peak
// resident memory in KiB. Throws std::runtime_error with the tool's error text when it does not
// exit with 0.
int64_t runTool(const std::string& tool, const std::string& systemPath, const std::string& inputPath,
                double numSamples, const std::string& outputPath);

}  // namespace vondrel::bench
