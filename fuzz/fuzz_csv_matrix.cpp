// Fuzzes the CSV matrix reader: arbitrary bytes as a CSV file end in a single matrix, a
// "vondrel:file:badCsv" error that names the file and the line, or a "vondrel:file:encoding"
// error for a text in UTF-16; a matrix read must come back
// unchanged through the CSV and .npy writers and readers; the reader of a text in memory, cut
// into blocks of a few bytes read by two threads, gives the same table or the same refusal.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "io/matrix_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/matrix_check.h"

namespace {

constexpr const char* kSource = "fuzz.csv";

// The table a reader gives, as text to compare: its refusal, or its header, lines and bits.
template <class Read>
std::string outcome(const Read& read) {
  try {
    const vondrel::io::InputTable t = read();
    std::string text = t.hasHeader ? "header" : "none";
    for (const std::string& name : t.header) text.append("|").append(name);
    for (const auto& [row, line] : t.runStarts)
      text.append(" ").append(std::to_string(row)).append(":").append(std::to_string(line));
    const size_t elements = t.matrix.values.size();
    text.append(" ").append(std::to_string(t.matrix.rows)).append("x").append(std::to_string(elements)).append(":");
    text.append(reinterpret_cast<const char*>(t.matrix.values.data()), elements * sizeof(float));
    return text;
  } catch (const vondrel::Error& e) {
    return e.identifier() + ": " + e.message();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vondrel;
  std::istringstream in(std::string(fuzz::asText(data, size)));
  // A text that starts like UTF-16 is refused as a whole, without a line.
  fuzz::requireReadOrRefusal([&] { return io::readCsvMatrix(in, kSource); }, "CSV",
                             {{"vondrel:file:badCsv", std::string(kSource) + ", line "},
                              {"vondrel:file:encoding", std::string(kSource) + ": "}});
  const std::string text(fuzz::asText(data, size));
  std::istringstream again(text);
  const std::string streamed = outcome([&] { return io::readCsvTable(again, kSource); });
  const std::string threaded = outcome([&] { return io::readCsvBuffer(text, kSource, 2, 1 + size % 7); });
  if (streamed != threaded) fuzz::fail("the threaded CSV reader differs: " + streamed + " / " + threaded);
  return 0;
}
