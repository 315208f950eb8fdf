// The one writer of every file a command writes: never over a file being read, never a partial
// file in place of a good one.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>


namespace vondrel::io {

// One file a command writes.
struct OutputFile {
  std::string path;  // "-" is standard output
  std::function<void(std::ostream&)> content;
  std::string shownAs;  // how messages name it ("-o out.csv"); empty: the path itself
};

// Writes every output, each as follows:
//  - "-" is standard output, and so is a path that names the file or pipe standard output is
//    (/dev/stdout);
//  - a path that names a pipe, a device or another file that is not a regular one is written
//    through (it cannot be replaced);
//  - otherwise (a regular file, or none yet) the content goes to a temporary file in the folder
//    of the final file (symbolic links followed), which replaces it only once everything was
//    written and flushed to disk; an existing file keeps its mode, and its owner and group as
//    far as this user may set them; a new one gets rw-rw-rw- less the umask.
// Every output is checked before anything is written, and the temporary files of all of them are
// written before the first one replaces its file, so a refusal or a failure of any output leaves
// every file as it was. SIGINT, SIGTERM and SIGHUP remove the temporary files before the program
// ends.
// Refuses a directory (Error "vondrel:file:write"), a file that is one of `readFiles` (the system
// file, the input file; "-" is standard input) by any name, symbolic or hard link, and two
// outputs that are one file ("vondrel:usage:outputIsInput"); a failure to write with
// "vondrel:file:write".
void writeOutputFiles(const std::vector<OutputFile>& outputs, const std::vector<std::string>& readFiles);
// One output, "-o PATH" in messages.
void writeOutputFile(const std::string& path, const std::vector<std::string>& readFiles,
                     const std::function<void(std::ostream&)>& content);
// The refusals of writeOutputFiles for `outputs` alone, without writing anything: for a command
// that would otherwise spend its time on results it cannot write.
void checkOutputFiles(const std::vector<OutputFile>& outputs, const std::vector<std::string>& readFiles);

}  // namespace vondrel::io
