// The C text the generator copies into controllers, embedded by the build from the source tree:
// the helper sections of codegen/c_helpers.h, and the exponential and power as sections "exp"
// and "pow" (empty when the build has no C form of them).
#pragma once

namespace vondrel::codegen {

extern const char* const kHelpersText;
extern const char* const kExactMathText;

}  // namespace vondrel::codegen
