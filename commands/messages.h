// What every `vondrel` command prints besides its results: errors and warnings on standard error
// ("error: MESSAGE (IDENTIFIER)", "warning: row R: MESSAGE (IDENTIFIER)") and its exit status.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "io/matrix_input.h"

namespace vondrel::commands {

// Exit statuses.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // the evaluation failed, or a system has problems
inline constexpr int kExitUsage = 2;    // a usage or file error
// A run that Ctrl-C ended early, having written what it had (tune): 128 + SIGINT, as a shell
// reports a command that Ctrl-C ended.
inline constexpr int kExitInterrupted = 130;

// Prints "error: MESSAGE (IDENTIFIER)" and returns `status`.
int printError(const std::string& message, const std::string& identifier, int status);
// Prints every problem as an error ("error: rule 3, input 2: ... (IDENTIFIER)") and returns
// kExitFailure.
int printProblems(const std::vector<Problem>& problems);

// "row 3: ", or "row 3 (line 5): " when the input file numbers its lines otherwise; empty for a
// message from outside the rows (row -1) or without a table.
std::string rowPrefix(int64_t row, const io::InputTable* table);

// The warnings of an evaluation of the user's rows: every one, or (summary) per identifier the
// first few and a count of the rest; written as one block, since standard error is unbuffered.
void printWarnings(const Evaluation& evaluation, const io::InputTable& table, bool all);
void printWarnings(const Error& error, const io::InputTable& table, bool all);
// Warnings whose rows are not the user's (a check's one row, a surface's grid): "warning:
// MESSAGE (IDENTIFIER)".
void printWarnings(const std::vector<Warning>& warnings);

// Flushes standard output, refusing with "vondrel:file:write" when it could not be written.
void finishStandardOutput();

}  // namespace vondrel::commands
