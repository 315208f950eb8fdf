// The benchmark systems as controllers written by `vondrel export-c` at build time (numSamples
// 101), to time one row per call of the generated C beside the prepared system and the peer.
#pragma once

#include <cstddef>
#include <string_view>

namespace vondrel::bench {

struct Controller {
  size_t inputs;
  size_t outputs;
  // The controller's NAME_evaluate without a report: returns what it returns.
  int (*evaluate)(const float* inputs, float* outputs);
};

// The sample count the controllers were written with.
inline constexpr double kControllerNumSamples = 101;

// The controller of a benchmark system ("mamdani-small"), or null for another system.
const Controller* findController(std::string_view system);

}  // namespace vondrel::bench
