// The C text the generator copies into controllers, embedded by the build from the source tree:
// the helper sections of export_c/c_helpers.h, and the header of the correctly rounded
// exponential and power (numerics/exact_math.h), and the host's own membership functions
// (numerics/host_shapes.h).
#pragma once

namespace vondrel::exportc {

extern const char* const kHelpersText;
extern const char* const kExactMathText;
extern const char* const kHostShapesText;

}  // namespace vondrel::exportc
