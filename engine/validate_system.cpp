// Temporary: the validation step before inference (it accepts everything until it lands).
#include "engine/vondrel.h"

namespace vondrel {

void validateFuzzySystem(const SingleArray*, const FuzzySystem*, double) {}

}  // namespace vondrel
