// Fuzzes the CSV matrix reader: arbitrary bytes as a CSV file end in a single matrix or a
// "vondrel:file:badCsv" error that names the file and the line; a matrix read must come back
// unchanged through the CSV and .npy writers and readers.
#include <sstream>
#include <string>

#include "cli/matrix_io.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/matrix_check.h"

namespace {

constexpr const char* kSource = "fuzz.csv";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vondrel;
  std::istringstream in(std::string(fuzz::asText(data, size)));
  fuzz::requireReadOrRefusal([&] { return tool::readCsvMatrix(in, kSource); }, "CSV", "vondrel:file:badCsv",
                             std::string(kSource) + ", line ");
  return 0;
}
