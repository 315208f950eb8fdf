// Fuzzes the .npy matrix reader: arbitrary bytes as a .npy file end in a single matrix or a
// "vondrel:file:badNpy" error that names the file; a matrix read must come back unchanged
// through the CSV and .npy writers and readers.
#include <span>
#include <string>

#include "io/matrix_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/matrix_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vondrel;
  static fuzz::MemoryFile file("input.npy");
  file.write(std::span<const uint8_t>(data, size));
  fuzz::requireReadOrRefusal([] { return io::readNpyMatrix(file.path()); }, ".npy",
                             {{"vondrel:file:badNpy", file.path() + ": "}});
  return 0;
}
