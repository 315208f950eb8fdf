// The four benchmark systems' controllers, each called through a function of one signature.
#include "bench/controllers.h"

// Written into the build tree by the tool, found on the include path.
#include <mamdani_large.h>
#include <mamdani_small.h>
#include <sugeno_large.h>
#include <sugeno_small.h>

namespace vondrel::bench {

namespace {

#define VONDREL_CONTROLLER(name)                                   \
  int name##_row(const float* inputs, float* outputs) {            \
    return name##_evaluate(inputs, outputs, nullptr);              \
  }                                                                \
  const Controller k_##name = {name##_INPUTS, name##_OUTPUTS, name##_row};
VONDREL_CONTROLLER(mamdani_small)
VONDREL_CONTROLLER(mamdani_large)
VONDREL_CONTROLLER(sugeno_small)
VONDREL_CONTROLLER(sugeno_large)
#undef VONDREL_CONTROLLER

}  // namespace

const Controller* findController(std::string_view system) {
  if (system == "mamdani-small") return &k_mamdani_small;
  if (system == "mamdani-large") return &k_mamdani_large;
  if (system == "sugeno-small") return &k_sugeno_small;
  if (system == "sugeno-large") return &k_sugeno_large;
  return nullptr;
}

}  // namespace vondrel::bench
