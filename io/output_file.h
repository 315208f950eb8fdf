// Output files that never leave a partial file in place of a good one.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>


namespace vondrel::io {

// Writes the results to `path`:
//  - "-" is standard output, and so is a path that names the file or pipe standard output is
//    (/dev/stdout);
//  - a path that names a pipe, a device or another file that is not a regular one is written
//    through (it cannot be replaced);
//  - otherwise (a regular file, or none yet) `content` goes to a temporary file in the folder
//    of the final file (symbolic links followed), which replaces it only once everything was
//    written and flushed to disk; an existing file keeps its mode, and its owner and group as
//    far as this user may set them; a new one gets rw-rw-rw- less the umask. SIGINT, SIGTERM
//    and SIGHUP remove the temporary file before the program ends.
// Refuses a directory, and a file that is one of `readFiles` (the system file, the input file),
// with Error "vondrel:usage:outputIsInput"; a failure to write with "vondrel:file:write".
void writeOutputFile(const std::string& path, const std::vector<std::string>& readFiles,
                     const std::function<void(std::ostream&)>& content);
// writeOutputFile with no files to protect.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& content);

}  // namespace vondrel::io
