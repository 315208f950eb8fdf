// The thread series of one large call and the machine's own ceiling measured beside it: the
// same rows through the prepared system on 1, 2, 4, 8 and 15 threads, and as many independent
// single-thread processes at once as the largest count, whose rows per second in sum are what the
// machine gives at that moment.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/workload.h"

namespace vondrel::bench {

struct ScalingOptions {
  int64_t rows = 10000000;
  double numSamples = kDefaultNumSamples;
  int repetitions = 3;       // rounds; each round runs every count and the ceiling of every system
  std::string command;       // as the table shows it
};

// Runs the series and the ceilings, round after round (so that a busy spell falls on all of them
// alike), and returns the Markdown table of the medians with the machine's load before and after.
std::string scalingTable(const std::vector<Workload>& workloads, const ScalingOptions& options);

}  // namespace vondrel::bench
