// The tool's "export-c" command: a system file as a standalone C controller, NAME.h and NAME.c.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vondrel::tool {

extern const std::string_view kExportCUsage;

// Runs the command on its arguments (those after its name) and returns the exit status; usage
// and file errors are thrown as ToolError.
int runExportC(const std::vector<std::string_view>& args);

// The controller name a system gets unless one is given: its name, or else the file's stem, as
// a C identifier (other characters become underscores; "fis_" goes before a leading digit).
// The command adds "_fis" to a name a controller may not take ("math", "stdint").
std::string defaultControllerName(std::string_view systemName, std::string_view path);

}  // namespace vondrel::tool
