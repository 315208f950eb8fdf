// The tool's commands for looking at a system: "plot" (a figure, drawn by the Python package
// on matplotlib) and "surface" (the numbers of a control surface).
#pragma once

#include <string_view>
#include <vector>

namespace vondrel::tool {

extern const std::string_view kPlotUsage;
extern const std::string_view kSurfaceUsage;

// Each runs one command on its arguments (those after the command's name) and returns the exit
// status; usage and file errors are thrown as ToolError.
int runPlot(const std::vector<std::string_view>& args);
int runSurface(const std::vector<std::string_view>& args);

}  // namespace vondrel::tool
