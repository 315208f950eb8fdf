// The tool's "tune" command: learns a system from the rows of a CSV file.
#pragma once

#include <string_view>
#include <vector>

namespace vondrel::tool {

extern const std::string_view kTuneUsage;

// Runs "vondrel tune" on its arguments (those after the command's name) and returns the exit
// status; usage and file errors are thrown as ToolError.
int runTune(const std::vector<std::string_view>& args);

}  // namespace vondrel::tool
