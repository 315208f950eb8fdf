// Memory of large batches: the peak resident memory of one evaluation of 10^6 rows (each
// measured in a child process of its own) beside the sizes of the input and output matrices, and
// the number of host allocations a call of the core entry makes for growing row counts, which
// must not depend on the rows.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "bench/program.h"
#include "bench/our_paths.h"
#include "bench/workload.h"
#include "io/matrix_output.h"

namespace vondrel::bench {
namespace {

// The rows of the memory measurement.
constexpr int64_t kMemoryRows = 1000000;
// The row counts whose allocation counts are compared.
constexpr int64_t kAllocationRows[] = {100, 1000, 10000, 100000, 1000000};

// What a child measures: loading alone, or loading and one evaluation through a path.
enum class Phase { load, reference, fast, gateway };
constexpr const char* kPhaseNames[] = {"load", "reference", "fast", "gateway"};
constexpr int kPhaseCount = 4;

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
  if (phase == Phase::reference || phase == Phase::fast) {
    const CorePathChoice choice(phase == Phase::reference ? CorePath::reference : bestFastPath());
    CoreSession session(w.system);
    session.evaluate(*inputs, kDefaultNumSamples, false);
  } else if (phase == Phase::gateway) {
    evaluateGateway(w, *inputs, kDefaultNumSamples);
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
  if (pclose(pipe) != 0 || read != 1) throw std::runtime_error("the memory measurement of " + name + " failed");
  return peak;
}

std::string mebibytes(double kibibytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", kibibytes / 1024.0);
  return text;
}

// The peak memory table: for each system, the matrix sizes and the peaks of loading alone, of
// the core entry through each path, of the gateway and of the tool process.
std::string peakMemoryTable(const std::string& directory, const std::string& self, const std::string& tool) {
  std::ostringstream t;
  t << "Peak resident memory (VmHWM) of one evaluation of " << kMemoryRows
    << " rows, each in a process of its own; the rows are the system's CSV tiled; numSamples "
    << kDefaultNumSamples << ". \"load\" is the process that only reads the system and tiles the rows; in "
    << "brackets what an evaluation adds to it. The tool (ru_maxrss) reads a CSV file of the tiled rows and "
    << "writes its outputs to /dev/null.\n\n"
    << "| system | input matrix | output matrix | load | reference path | fast path, " << corePathName(bestFastPath())
    << " | gateway | `vondrel eval` process |\n"
    << "|---|---|---|---|---|---|---|---|\n";
  for (std::string_view nameView : kSystemNames) {
    const std::string name(nameView);
    const Workload w = loadWorkload(directory, name);
    const auto matrixKiB = [&](int64_t cols) { return static_cast<double>(kMemoryRows * cols * 4) / 1024.0; };
    int64_t peak[kPhaseCount];
    for (int k = 0; k < kPhaseCount; ++k)
      peak[k] = measureInChild(self, directory, name, static_cast<Phase>(k), kMemoryRows);

    // The tool reads its rows from a file, as a user runs it.
    const std::filesystem::path csv =
        std::filesystem::temp_directory_path() / ("vondrel-bench-" + name + "-" + std::to_string(getpid()) + ".csv");
    {
      std::ofstream out(csv);
      io::writeCsvMatrix(out, matrixOf(*tileRows(*w.inputs, kMemoryRows)));
    }
    const int64_t toolPeak = runTool(tool, w.systemPath, csv.string(), kDefaultNumSamples, "");
    std::filesystem::remove(csv);

    t << "| " << name << " | " << mebibytes(matrixKiB(w.inputs->cols())) << " | "
      << mebibytes(matrixKiB(outputCount(w))) << " | " << mebibytes(static_cast<double>(peak[0])) << " |";
    for (int k = 1; k < kPhaseCount; ++k)
      t << " " << mebibytes(static_cast<double>(peak[k])) << " (+"
        << mebibytes(static_cast<double>(peak[k] - peak[0])) << ") |";
    t << " " << mebibytes(static_cast<double>(toolPeak)) << " |\n";
    std::cerr << name << " measured" << std::endl;
  }
  return t.str();
}

// The allocation table: the host allocations of one call of the core entry for growing row
// counts, through each path, and the host allocations left alive afterwards. Sets
// `rowIndependent` to false when the counts differ between row counts or an allocation is left.
std::string allocationTable(const std::string& directory, bool& rowIndependent) {
  std::ostringstream t;
  t << "Host allocations (hostAlloc, hostAllocZeroed) made by one call of the core entry:\n\n"
    << "| system, path |";
  for (int64_t rows : kAllocationRows) t << " " << rows << " rows |";
  t << " live after the calls |\n|---|";
  for (size_t i = 0; i <= std::size(kAllocationRows); ++i) t << "---|";
  t << "\n";
  rowIndependent = true;
  for (std::string_view name : kSystemNames) {
    const Workload w = loadWorkload(directory, name);
    for (CorePath path : {CorePath::reference, bestFastPath()}) {
      const CorePathChoice choice(path);
      const int64_t liveBefore = runtime::Host::instance().liveAllocations();
      std::vector<int64_t> counts;
      {
        CoreSession session(w.system);
        for (int64_t rows : kAllocationRows) {
          session.evaluate(*tileRows(*w.inputs, rows), kDefaultNumSamples, false);
          counts.push_back(session.lastCallAllocations());
        }
      }
      const int64_t leaked = runtime::Host::instance().liveAllocations() - liveBefore;
      t << "| " << name << ", " << corePathName(path) << " |";
      for (int64_t c : counts) t << " " << c << " |";
      t << " " << leaked << " |\n";
      for (int64_t c : counts) rowIndependent = rowIndependent && c == counts.front();
      rowIndependent = rowIndependent && leaked == 0;
    }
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
      for (int k = 0; k < kPhaseCount; ++k)
        if (phase == kPhaseNames[k]) return child(argv[i + 1], argv[i + 2], static_cast<Phase>(k), std::stoll(argv[i + 4]));
      return 2;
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

int main(int argc, char** argv) { return vondrel::bench::runProgram(vondrel::bench::run, argc, argv); }
