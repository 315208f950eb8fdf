// vondrel_input_rows: writes the deterministic input rows of a system file as CSV, the rows the
// benchmarks and the fast-path tests evaluate the benchmark systems with.
#include <charconv>
#include <iostream>
#include <string>
#include <string_view>

#include "bench/systems/input_rows.h"
#include "io/matrix_output.h"
#include "formats/system_file.h"

namespace {

constexpr const char* kUsage =
    "usage: vondrel_input_rows SYSTEM.json [ROWS]\n"
    "Writes ROWS rows (default 100000) of inputs drawn uniformly over the system's input ranges\n"
    "from a fixed seed, as CSV on standard output: the same rows on every machine.\n";

// The largest row count a host matrix holds.
constexpr int64_t kMaxRows = 2147483647;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || std::string_view(argv[1]) == "--help") {
    std::cerr << kUsage;
    // The argc test comes first because argv[1] may be null when no argument was given. Help that
    // was asked for ends with 0, a wrong argument count with 2.
    return argc >= 2 && std::string_view(argv[1]) == "--help" ? 0 : 2;
  }
  int64_t rows = vondrel::bench::kBenchmarkRowCount;
  if (argc == 3) {
    const std::string_view text = argv[2];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), rows);
    // from_chars stops at the first character that does not fit, so "12x" parses as 12 and is
    // rejected by the end test. An empty argument or a number beyond 64 bits sets error. Zero rows
    // are accepted. The upper limit matters because inputMatrix narrows the count to 32 bits.
    if (error != std::errc() || end != text.data() + text.size() || rows < 0 || rows > kMaxRows) {
      std::cerr << "error: ROWS must be a whole number from 0 to " << kMaxRows << ", found \"" << text
                << "\" (vondrel:usage:badValue)\n";
      return 2;
    }
  }
  try {
    const vondrel::SystemDescription system = vondrel::formats::loadSystemFile(argv[1]);
    const vondrel::runtime::ValuePtr inputs = vondrel::bench::inputMatrix(system, rows);
    const float* data = inputs->as<float>();
    vondrel::io::writeCsvMatrix(std::cout, {inputs->rows(), inputs->cols(), std::vector<float>(data, data + inputs->numel())});
  } catch (const vondrel::Error& e) {
    std::cerr << "error: " << e.message() << " (" << e.identifier() << ")\n";
    return 2;
  }
  // Status 1 is kept for a failed standard output, such as a closed pipe, apart from the 2 for bad
  // arguments or a bad system file.
  return std::cout.good() ? 0 : 1;
}
