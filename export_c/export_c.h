// Standalone C for a prepared system: the generator behind System::toC, which writes a
// controller NAME.h and NAME.c that evaluate one row with the engine's bits.
#pragma once

#include <string_view>

#include <vondrel/vondrel.h>

namespace vondrel::exportc {

// The errors the generator raises.
inline constexpr const char* kBadName = "vondrel:export:badName";              // no C identifier
inline constexpr const char* kNoOutputs = "vondrel:export:noOutputs";          // nothing to compute
inline constexpr const char* kBadNumSamples = "vondrel:export:badNumSamples";  // out of range or fractional

// The largest sample count a controller takes: its tables and its working sets grow with it.
inline constexpr double kMaxNumSamples = 1e6;

// The controller `name` for `system` (see System::toC).
CFiles generateController(const System& system, std::string_view name, const CExportOptions& options);

}  // namespace vondrel::exportc
