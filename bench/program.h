// The outer frame of the benchmark programs: runs a program's body and turns a failure into a
// message on standard error and exit status 1.
#pragma once

namespace vondrel::bench {

// Returns what `body` returns, or 1 after printing the failure: a disagreement of answers (no
// figure counts then), an error of the tool's loader or of the host (with its identifier), or
// any other exception.
int runProgram(int (*body)(int argc, char** argv), int argc, char** argv);

}  // namespace vondrel::bench
