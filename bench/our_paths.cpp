// Our three evaluation paths: core entry, plug-in gateway, command-line tool process.
#include "include/vondrel/vondrel.h"
#include "tests/support/gateway.h"
#include "api/prepared.h"
#include "bench/our_paths.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "engine/fast_path/fast_path.h"
#include "engine/vondrel.h"
#include "host/gateway.h"
#include "tests/support/module_test.h"

// Evaluates the same workload in three ways: a direct call of the core on records kept open, a
// call through the plug-in's gateway, and a child process running the tool. CorePathChoice picks
// the row loop through two environment variables, which setenv changes for the whole process and
// which runTool hands to its child through environ. A choice must therefore be alive while the
// evaluations it governs run, and nested choices must end in reverse order, since each one
// restores what it found.
extern char** environ;

namespace vondrel::bench {

namespace {

// Opens the module context before the records are built and closes it after they are gone.
struct ContextGuard {
  ContextGuard() { vondrel_initialize(); }
  ~ContextGuard() { vondrel_terminate(); }
};

}  // namespace

const char* corePathName(CorePath path) {
  switch (path) {
    case CorePath::reference:
      return "reference";
    case CorePath::portable:
      return "portable";
    case CorePath::avx2:
      return "avx2";
    case CorePath::avx512:
      break;
  }
  // The avx512 case breaks out to here, so the switch needs no default and a compiler can still
  // warn about an unhandled enumerator.
  return "avx512";
}

bool corePathAvailable(CorePath path) {
  switch (path) {
    case CorePath::reference:
    case CorePath::portable: return true;
    case CorePath::avx2: return fastPathKernelAvailable(FastPathKernel::avx2);
    case CorePath::avx512: break;
  }
  return fastPathKernelAvailable(FastPathKernel::avx512);
}

CorePath bestFastPath() {
  // Tried from widest to narrowest; portable needs no check because corePathAvailable accepts it
  // unconditionally.
  if (corePathAvailable(CorePath::avx512)) return CorePath::avx512;
  return corePathAvailable(CorePath::avx2) ? CorePath::avx2 : CorePath::portable;
}

struct CorePathChoice::Saved {
  // An empty optional records that the variable was unset, which differs from being set to an
  // empty text, so the destructor can unset it again.
  std::optional<std::string> reference;
  std::optional<std::string> kernel;
};

namespace {

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  // Copies the text, because a later setenv may invalidate the pointer getenv returned.
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void setEnvironment(const char* name, const std::optional<std::string>& value) {
  if (value) setenv(name, value->c_str(), 1);
  else unsetenv(name);
}

}  // namespace

CorePathChoice::CorePathChoice(CorePath path)
    : saved_(new Saved{environmentValue(kReferencePathVariable), environmentValue(kFastKernelVariable)}) {
  // The initializer list has already saved the old values. For avx2 the reference variable is
  // unset and the kernel variable becomes "avx2"; for reference they become "1" and "reference".
  setEnvironment(kReferencePathVariable, path == CorePath::reference ? std::optional<std::string>("1") : std::nullopt);
  setEnvironment(kFastKernelVariable, std::string(corePathName(path)));
}

CorePathChoice::~CorePathChoice() {
  setEnvironment(kReferencePathVariable, saved_->reference);
  setEnvironment(kFastKernelVariable, saved_->kernel);
}

struct CoreSession::Records {
  explicit Records(const SystemDescription& system)
      : fis(system),
        diagnostics(static_cast<uint8_t>(kBenchDiagnostics.outOfRange), static_cast<uint8_t>(kBenchDiagnostics.noRuleFired),
                    static_cast<uint8_t>(kBenchDiagnostics.emptyOutput)) {}
  // Must stay the first member: members are built in declaration order and destroyed in reverse.
  ContextGuard context;
  testing::OwnedFis fis;
  testing::OwnedDiagnostics diagnostics;
};

CoreSession::CoreSession(const SystemDescription& system) : records_(std::make_unique<Records>(system)) {}
CoreSession::~CoreSession() = default;

std::vector<float> CoreSession::evaluate(const runtime::Value& inputs, double numSamples, bool keep) {
  // The rows are lent as the gateway lends them: the host's buffer, not owned, not copied.
  testing::Owned<float> borrowed;
  SingleArray* in = borrowed.get();
  in->size[0] = inputs.rows();
  in->size[1] = inputs.cols();
  in->capacity = static_cast<int32_t>(inputs.numel());
  in->data = const_cast<float*>(inputs.as<float>());
  in->ownsData = false;

  testing::Results results;
  // The host's counter is a running total, so the difference gives this call's share; the results
  // are set up before it and the crisp values read after it, outside the count.
  const int64_t allocationsBefore = runtime::Host::instance().allocationsMade();
  vondrel(in, records_->fis.get(), records_->diagnostics.get(), numSamples, results.r[0], results.r[1], results.r[2],
          results.r[3], results.r[4], results.r[5]);
  lastCallAllocations_ = runtime::Host::instance().allocationsMade() - allocationsBefore;
  runtime::Host::instance().takeWarnings();
  if (!keep) return {};
  return testing::values(results.crisp());
}

runtime::ValuePtr evaluateGateway(const Workload& w, const runtime::Value& inputs, double numSamples) {
  testing::GatewayOptions options;
  options.numSamples = numSamples;
  options.diagnostics = kBenchDiagnostics;
  // The gateway takes shared values; this one views the caller's rows for the call.
  runtime::ValuePtr rows =
      runtime::Value::wrap(inputs.cls(), inputs.dims(), const_cast<void*>(inputs.data()), nullptr);
  return testing::evaluateSystem(api::defaultPlugin(), rows, w.fis, options).results.at(0);
}

// Going through /proc/self/exe makes the default independent of the working directory: a program
// at /build/bench/x finds /build/bench/vondrel.
std::string toolPath(const std::string& option) {
  if (!option.empty()) return option;
  // The tool is built into the same folder as the benchmark programs.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "vondrel").string();
}

int64_t runTool(const std::string& tool, const std::string& systemPath, const std::string& inputPath,
                double numSamples, const std::string& outputPath) {
  std::ostringstream samples;
  // Stream formatting turns 101 into "101", where std::to_string would give "101.000000".
  samples << numSamples;
  const std::string errorPath = std::filesystem::temp_directory_path() / ("vondrel-bench-" + std::to_string(getpid()) + ".err");
  std::vector<std::string> args = {tool, "eval", systemPath, inputPath, "--num-samples", samples.str()};
  if (!outputPath.empty()) args.insert(args.end(), {"-o", outputPath});
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete before this loop and stay
  // unchanged until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // A file, unlike a pipe, cannot fill up and block the child while the parent sits in wait4.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, hence strerror(spawned) below. It does not search
  // PATH, so tool must be a path.
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + tool + ": " + std::strerror(spawned));
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this one child; RUSAGE_CHILDREN would give the largest peak among
  // all children waited for so far.
  wait4(pid, &status, 0, &usage);
  std::ifstream errors(errorPath);
  const std::string text((std::istreambuf_iterator<char>(errors)), std::istreambuf_iterator<char>());
  // Removed after its text is read and before the throw, so a failed run leaves no file behind.
  std::filesystem::remove(errorPath);
  // A child killed by a signal has no exit status, so WIFEXITED is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(tool + " eval " + systemPath + " failed: " + text);
  return usage.ru_maxrss;
}

}  // namespace vondrel::bench
