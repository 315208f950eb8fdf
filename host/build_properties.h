// The description of this build that the build-properties entry hands to the host, generated
// from the module's sources when the module is built.
#pragma once

#include <cstddef>

namespace vondrel::build {

// The host interface version the module was built for, as "major.minor" of the release code.
extern const char kHostVersion[];
// The entry's source file in the host's package form, relative to the source tree:
// "engine\vondrel\core\vondrel.cpp".
extern const char kEntrySourcePath[];
// The build time as a serial day number (day 1 is 1 January of year 0), the time of day (UTC)
// as its fraction.
extern const double kBuildTimeStamp;
// The functions the module's sources resolve, as the host's serialised structure array:
// zlib-compressed, 128 bytes per lower-case hexadecimal text, the last shorter, then one
// empty text.
extern const char* const kResolvedFunctionsChunks[];
// The size of the serialised structure array once inflated.
extern const size_t kResolvedFunctionsByteCount;

}  // namespace vondrel::build
