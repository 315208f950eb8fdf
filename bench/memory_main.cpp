// Memory of large batches: the peak resident memory of one evaluation of 10^6 rows (each
// measured in a child process of its own) beside the sizes of the input and output matrices, and
// the number of allocations a call of the core entry makes for growing row counts, which must not
// depend on the rows.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "bench/our_paths.h"
#include "bench/workload.h"
#include "cli/matrix_io.h"

// Every allocation of the process goes through these, so that a call's allocations can be
// counted, whoever makes them (the module through the host, the host, the standard library).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {
bool counting = false;
int64_t allocations = 0;
}  // namespace

extern "C" {
void* malloc(size_t size) {
  allocations += counting ? 1 : 0;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  allocations += counting ? 1 : 0;
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  allocations += counting ? 1 : 0;
  return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}

namespace vondrel::bench {
namespace {

// The rows of the memory measurement.
constexpr int64_t kMemoryRows = 1000000;
// The row counts whose allocation counts are compared.
constexpr int64_t kAllocationRows[] = {100, 1000, 10000, 100000};

// What a child measures: loading alone, or loading and one evaluation through a path.
enum class Phase { load, core, gateway };
constexpr const char* kPhaseNames[] = {"load", "core", "gateway"};

// The peak resident memory of this process so far, in KiB (VmHWM).
int64_t peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  return -1;
}

// Runs in the child: loads the workload, tiles its rows, evaluates once, and prints its peak.
int child(const std::string& directory, const std::string& name, Phase phase, int64_t rows) {
  const Workload w = loadWorkload(directory, name);
  const runtime::ValuePtr inputs = tileRows(*w.inputs, rows);
  if (phase == Phase::core) {
    CoreSession session(w.system);
    session.evaluate(*inputs, tool::kDefaultNumSamples, false);
  } else if (phase == Phase::gateway) {
    evaluateGateway(w, *inputs, tool::kDefaultNumSamples);
  }
  std::printf("%lld\n", static_cast<long long>(peakResidentKiB()));
  return 0;
}

// Starts this program as a child measuring one phase; returns the peak it reports.
int64_t measureInChild(const std::string& self, const std::string& directory, const std::string& name, Phase phase,
                       int64_t rows) {
  const std::string command = "'" + self + "' --child '" + directory + "' " + name + " " +
                              kPhaseNames[static_cast<int>(phase)] + " " + std::to_string(rows);
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + self);
  long long peak = -1;
  const int read = std::fscanf(pipe, "%lld", &peak);
  if (pclose(pipe) != 0 || read != 1) throw std::runtime_error("the measurement of " + name + " failed");
  return peak;
}

// Allocations made during one evaluation of `inputs` through the core entry.
int64_t allocationsOfCall(CoreSession& session, const runtime::Value& inputs) {
  allocations = 0;
  counting = true;
  session.evaluate(inputs, tool::kDefaultNumSamples, false);
  counting = false;
  return allocations;
}

double mebibytes(int64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

// The peak memory table: for each system, the matrix sizes and the peaks of loading alone, of
// the core entry, of the gateway and of the tool process.
std::string peakMemoryTable(const std::string& directory, const std::string& self, const std::string& tool) {
  std::ostringstream t;
  t << "Peak resident memory of one evaluation of " << kMemoryRows
    << " rows (each in a process of its own; the rows are the system's CSV tiled; numSamples "
    << tool::kDefaultNumSamples << "). \"load\" is the process that only reads the system and tiles the rows; in "
    << "brackets what an evaluation adds to it. The tool reads a CSV file of the tiled rows and writes its outputs "
    << "to /dev/null.\n\n"
    << "| system | input matrix | output matrix | load | core entry | gateway | `vondrel eval` process |\n"
    << "|---|---|---|---|---|---|---|\n";
  char cell[64];
  for (std::string_view nameView : kSystemNames) {
    const std::string name(nameView);
    const Workload w = loadWorkload(directory, name);
    const int64_t inputBytes = kMemoryRows * w.inputs->cols() * static_cast<int64_t>(sizeof(float));
    const int64_t outputBytes = kMemoryRows * outputCount(w) * static_cast<int64_t>(sizeof(float));
    int64_t peak[3];
    for (int k = 0; k < 3; ++k) peak[k] = measureInChild(self, directory, name, static_cast<Phase>(k), kMemoryRows);

    // The tool reads its rows from a file, as a user runs it.
    const std::filesystem::path csv =
        std::filesystem::temp_directory_path() / ("vondrel-bench-" + name + "-" + std::to_string(getpid()) + ".csv");
    {
      std::ofstream out(csv);
      tool::writeCsvMatrix(out, *tileRows(*w.inputs, kMemoryRows));
    }
    const int64_t toolPeak = runTool(tool, w.systemPath, csv.string(), tool::kDefaultNumSamples, "");
    std::filesystem::remove(csv);

    std::snprintf(cell, sizeof cell, "| %s | %.1f MiB | %.1f MiB |", name.c_str(), mebibytes(inputBytes),
                  mebibytes(outputBytes));
    t << cell;
    for (int k = 0; k < 3; ++k) {
      std::snprintf(cell, sizeof cell, " %.1f MiB", peak[k] / 1024.0);
      t << cell;
      if (k > 0) {
        std::snprintf(cell, sizeof cell, " (+%.1f)", (peak[k] - peak[0]) / 1024.0);
        t << cell;
      }
      t << " |";
    }
    std::snprintf(cell, sizeof cell, " %.1f MiB |\n", toolPeak / 1024.0);
    t << cell;
    std::cerr << name << " measured" << std::endl;
  }
  return t.str();
}

// The allocation table: the allocations of one evaluation through the core entry for growing
// row counts, and the host allocations left alive. Sets `rowIndependent` to false when the
// counts differ between row counts or an allocation is left alive.
std::string allocationTable(const std::string& directory, bool& rowIndependent) {
  std::ostringstream t;
  t << "Allocations (every malloc, calloc and realloc of the process) during one evaluation through the core "
    << "entry: creating the six empty results, the call, reading the outputs, releasing the results.\n\n"
    << "| system |";
  for (int64_t rows : kAllocationRows) t << " " << rows << " rows |";
  t << " host allocations live after the calls |\n|---|";
  for (size_t i = 0; i <= std::size(kAllocationRows); ++i) t << "---|";
  t << "\n";
  rowIndependent = true;
  for (std::string_view name : kSystemNames) {
    const Workload w = loadWorkload(directory, name);
    const int64_t liveBefore = runtime::Host::instance().liveAllocations();
    std::vector<int64_t> counts;
    {
      CoreSession session(w.system);
      // The first call of a process also makes one-time allocations of its own.
      session.evaluate(*tileRows(*w.inputs, 1), tool::kDefaultNumSamples, false);
      for (int64_t rows : kAllocationRows) counts.push_back(allocationsOfCall(session, *tileRows(*w.inputs, rows)));
    }
    const int64_t leaked = runtime::Host::instance().liveAllocations() - liveBefore;
    t << "| " << name << " |";
    for (int64_t c : counts) t << " " << c << " |";
    t << " " << leaked << " |\n";
    for (int64_t c : counts) rowIndependent = rowIndependent && c == counts.front();
    rowIndependent = rowIndependent && leaked == 0;
  }
  return t.str();
}

int run(int argc, char** argv) {
  std::string systems, toolOption;
  bool allocationsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--child" && i + 4 < argc) {
      const std::string phase = argv[i + 3];
      Phase p = Phase::load;
      for (int k = 0; k < 3; ++k)
        if (phase == kPhaseNames[k]) p = static_cast<Phase>(k);
      return child(argv[i + 1], argv[i + 2], p, std::stoll(argv[i + 4]));
    }
    if (arg == "--systems" && i + 1 < argc) systems = argv[++i];
    else if (arg == "--tool" && i + 1 < argc) toolOption = argv[++i];
    else if (arg == "--allocations") allocationsOnly = true;
    else {
      std::cerr << "usage: vondrel_bench_memory [--systems DIR] [--tool PATH] [--allocations]\n"
                   "  --allocations  only count the allocations (no peak memory measurements)\n";
      return 2;
    }
  }
  const std::string directory = systemsDirectory(systems);
  std::cout << "Machine: " << machineDescription() << "  \nBuild: " << buildDescription() << "  \n\n";
  if (!allocationsOnly) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::cout << peakMemoryTable(directory, self, toolPath(toolOption)) << "\n";
  }
  bool rowIndependent = true;
  std::cout << allocationTable(directory, rowIndependent);
  if (!rowIndependent) {
    std::cerr << "\nFAILED: the allocations of a call depend on the row count, or a call leaked\n";
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace vondrel::bench

int main(int argc, char** argv) {
  try {
    return vondrel::bench::run(argc, argv);
  } catch (const vondrel::runtime::HostError& e) {
    std::cerr << "FAILED: " << e.identifier() << ": " << e.message() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "FAILED: " << e.what() << std::endl;
  }
  return 1;
}
