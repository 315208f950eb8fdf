// Errors, warnings and problems as the commands print them.
#include "commands/messages.h"

#include <iostream>

namespace vondrel::commands {

namespace {

// How many warnings of one identifier the summary shows before it counts the rest.
constexpr size_t kSummaryWarnings = 3;

// One warning's line; without a table, the row is not named.
void addLine(std::string& text, const Warning& w, const io::InputTable* table) {
  text += "warning: ";
  // The test is needed here because rowPrefix given a null table still writes "row N: ", which
  // would name a row that is not the user's.
  if (table != nullptr) text += rowPrefix(w.row, table);
  text += w.message;
  text += " (";
  text += w.identifier;
  text += ")\n";
}

void writeError(const std::string& text) { std::cerr.write(text.data(), static_cast<std::streamsize>(text.size())); }

// Reads only one of its two lists: `all` when `every` is set, otherwise `groups`. Callers pass an
// empty list for the other.
std::string warningText(const std::vector<Warning>& all, const std::vector<WarningGroup>& groups,
                        const io::InputTable& table, bool every) {
  std::string text;
  if (every) {
    for (const Warning& w : all) addLine(text, w, &table);
    return text;
  }
  for (const WarningGroup& group : groups) {
    for (const Warning& w : group.first) addLine(text, w, &table);
    // A group of 10 with 3 shown ends in a line saying 7 more, 10 in all; a group shown in full
    // gets no such line.
    if (group.count > group.first.size())
      text += "warning: " + std::to_string(group.count - group.first.size()) + " more like these (" +
              group.identifier + ", " + std::to_string(group.count) + " in all; --warnings all prints every one)\n";
  }
  return text;
}

}  // namespace

int printError(const std::string& message, const std::string& identifier, int status) {
  std::cerr << "error: " << message << " (" << identifier << ")\n";
  return status;
}

int printProblems(const std::vector<Problem>& problems) {
  for (const Problem& p : problems)
    printError(p.location.empty() ? p.message : p.location + ": " + p.message, p.identifier, kExitFailure);
  // The status is the same for an empty list, and a caller may replace it: runCommand ignores it
  // and exits with kExitUsage.
  return kExitFailure;
}

std::string rowPrefix(int64_t row, const io::InputTable* table) {
  // Rows count from 0 and are printed from 1, so row 2 reads "row 3: ". Negative rows must leave
  // before the cast, or -1 would wrap round and print as row 0.
  if (row < 0) return "";
  const auto number = static_cast<size_t>(row) + 1;
  return (table != nullptr ? table->rowPlace(number) : "row " + std::to_string(number)) + ": ";
}

void printWarnings(const Evaluation& evaluation, const io::InputTable& table, bool all) {
  if (evaluation.warningCount() == 0) return;
  writeError(all ? warningText(evaluation.warnings(), {}, table, true)
                 : warningText({}, evaluation.warningGroups(kSummaryWarnings), table, false));
}

// Needs no early return for an error without warnings: the text is then empty and nothing is
// written.
void printWarnings(const Error& error, const io::InputTable& table, bool all) {
  writeError(all ? warningText(error.warnings(), {}, table, true)
                 : warningText({}, error.warningGroups(kSummaryWarnings), table, false));
}

void printWarnings(const std::vector<Warning>& warnings) {
  std::string text;
  for (const Warning& w : warnings) addLine(text, w, nullptr);
  writeError(text);
}

void finishStandardOutput() {
  // Buffered output may fail only when it is flushed, so the flush comes before the test. The
  // stream keeps its failed state, so an earlier failed write is caught here too.
  std::cout.flush();
  if (!std::cout) throw Error("vondrel:file:write", "cannot write to standard output");
}

}  // namespace vondrel::commands
