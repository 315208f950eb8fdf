// What a figure was measured on: the processor and the build.
#include "bench/machine.h"

#include <fstream>
#include <thread>

namespace vondrel::bench {

std::string machineDescription() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, model = "unknown processor";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const size_t colon = line.find(':');
    if (colon != std::string::npos) model = line.substr(line.find_first_not_of(' ', colon + 1));
    break;
  }
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " cores";
}

std::string buildDescription() {
  // The build passes its compiler, build type and flags as VONDREL_BENCH_BUILD.
  return VONDREL_BENCH_BUILD;
}

}  // namespace vondrel::bench
