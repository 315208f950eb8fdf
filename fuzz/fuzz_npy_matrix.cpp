// Fuzzes the .npy matrix reader: arbitrary bytes as a .npy file end in a single matrix or a
// "vondrel:file:badNpy" error that names the file; a matrix read must come back unchanged
// through the CSV and .npy writers and readers.
#include <span>
#include <string>

#include "cli/matrix_io.h"
#include "cli/tool_error.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/matrix_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vondrel;
  static fuzz::MemoryFile file("input.npy");
  file.write(std::span<const uint8_t>(data, size));
  runtime::ValuePtr matrix;
  try {
    matrix = tool::readNpyMatrix(file.path());
  } catch (const tool::ToolError& e) {
    if (e.identifier() != "vondrel:file:badNpy") fuzz::fail("unexpected .npy error " + e.identifier() + ": " + e.message());
    if (!e.message().starts_with(file.path() + ": ")) fuzz::fail("a .npy error does not name its file: " + e.message());
    return 0;
  } catch (const runtime::HostError& e) {
    // The reader refuses with its own error; a host error means it asked for far more memory
    // than the file holds data for.
    fuzz::fail("reading .npy raised the host error " + e.identifier() + ": " + e.message());
  }
  fuzz::requireInputMatrix(*matrix, "reading .npy");
  fuzz::requireRoundTrips(*matrix);
  return 0;
}
