// Our three ways to evaluate a workload: the core entry called directly on records, the gateway
// of the loaded plug-in module, and the command-line tool as a whole process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/workload.h"
#include "api/prepared.h"

namespace vondrel::bench {

// The row loops of the core entry: the portable reference path, and the fast path with its
// portable kernel or its AVX2 kernel, the latter with the AVX2 or the AVX-512 form of exp. The
// core reads its choice from the environment at every call; the best one is taken unless told
// otherwise.
enum class CorePath { reference, portable, avx2, avx512 };
inline constexpr CorePath kCorePaths[] = {CorePath::reference, CorePath::portable, CorePath::avx2, CorePath::avx512};

// "reference", "portable", "avx2", "avx512": the benchmark names' part for the path.
const char* corePathName(CorePath path);
// False for a kernel the processor cannot run.
bool corePathAvailable(CorePath path);
// The fast path's kernel the core takes by default here: the widest the processor runs.
CorePath bestFastPath();

// Sets the environment so that every evaluation, in this process or in a child started meanwhile,
// takes `path`; restores the previous environment when it goes away.
class CorePathChoice {
 public:
  explicit CorePathChoice(CorePath path);
  ~CorePathChoice();
  CorePathChoice(const CorePathChoice&) = delete;
  CorePathChoice& operator=(const CorePathChoice&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

// The diagnostics every path uses: the tool's defaults (all three reported as warnings). The
// benchmark inputs raise none of them.
inline const DiagnosticModes kBenchDiagnostics{};

// The core entry on records built once from the system, inside one module context that stays
// open for the session's lifetime. Only one session may be open at a time.
class CoreSession {
 public:
  explicit CoreSession(const SystemDescription& system);
  ~CoreSession();
  CoreSession(const CoreSession&) = delete;
  CoreSession& operator=(const CoreSession&) = delete;

  // Evaluates `inputs` (single, rows x inputs; lent to the core entry, never copied) with fresh
  // results. Returns the crisp outputs, rows x outputs column-major, when `keep` is true, and
  // nothing otherwise. Throws the runtime's HostError when the call ends in one.
  std::vector<float> evaluate(const runtime::Value& inputs, double numSamples, bool keep);
  // The host allocations the core entry made in the last evaluate (freed or not).
  int64_t lastCallAllocations() const { return lastCallAllocations_; }

 private:
  struct Records;
  std::unique_ptr<Records> records_;
  int64_t lastCallAllocations_ = 0;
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
