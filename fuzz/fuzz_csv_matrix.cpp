// Fuzzes the CSV matrix reader: arbitrary bytes as a CSV file end in a single matrix or a
// "vondrel:file:badCsv" error that names the file and the line; a matrix read must come back
// unchanged through the CSV and .npy writers and readers.
#include <sstream>
#include <string>

#include "cli/matrix_io.h"
#include "cli/tool_error.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/matrix_check.h"

namespace {

constexpr const char* kSource = "fuzz.csv";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vondrel;
  std::istringstream in(std::string(fuzz::asText(data, size)));
  runtime::ValuePtr matrix;
  try {
    matrix = tool::readCsvMatrix(in, kSource);
  } catch (const tool::ToolError& e) {
    if (e.identifier() != "vondrel:file:badCsv") fuzz::fail("unexpected CSV error " + e.identifier() + ": " + e.message());
    if (!e.message().starts_with(std::string(kSource) + ", line "))
      fuzz::fail("a CSV error does not name its file and line: " + e.message());
    return 0;
  } catch (const runtime::HostError& e) {
    // The reader refuses with its own error; a host error means it asked for far more memory
    // than the file holds data for.
    fuzz::fail("reading CSV raised the host error " + e.identifier() + ": " + e.message());
  }
  fuzz::requireInputMatrix(*matrix, "reading CSV");
  fuzz::requireRoundTrips(*matrix);
  return 0;
}
