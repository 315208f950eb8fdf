// Round trips of a matrix through the CSV, .npy and JSON writers and the readers.
#include "fuzz/matrix_check.h"

#include <sstream>
#include <string>

#include "cli/matrix_io.h"
#include "cli/tool_error.h"
#include "fuzz/fuzz_support.h"

namespace vondrel::fuzz {

namespace {

std::string shape(const runtime::Value& m) {
  std::string text;
  for (size_t i = 0; i < m.dims().size(); ++i) {
    if (i) text += "x";
    text += std::to_string(m.dims()[i]);
  }
  return text;
}

// `exact`: the same bits; otherwise NaN may come back with another sign or payload.
void requireSame(const runtime::Value& a, const runtime::Value& b, bool exact, const char* step) {
  requireInputMatrix(b, step);
  // A matrix without elements may come back as 0 x 0 from CSV, which writes nothing for it.
  if (a.numel() == 0 && b.numel() == 0) return;
  if (a.dims() != b.dims()) fail(std::string(step) + ": a " + shape(a) + " matrix came back " + shape(b));
  const float* x = a.as<float>();
  const float* y = b.as<float>();
  for (size_t i = 0; i < a.numel(); ++i) {
    if (exact ? !sameBits(x[i], y[i]) : !sameValue(x[i], y[i]))
      fail(std::string(step) + ": element " + std::to_string(i) + " changed");
  }
}

// The most rows of a matrix without elements whose CSV and JSON forms are written.
constexpr int64_t kMostEmptyRowsWritten = 4096;

MemoryFile& npyFile() {
  static MemoryFile file("round-trip.npy");
  return file;
}

void requireTextRoundTrips(const runtime::Value& matrix) {
  std::ostringstream csv;
  tool::writeCsvMatrix(csv, matrix);
  std::istringstream csvIn(csv.str());
  try {
    requireSame(matrix, *tool::readCsvMatrix(csvIn, "round-trip.csv"), false, "CSV round trip");
  } catch (const tool::ToolError& e) {
    fail("a matrix written as CSV is refused: " + e.message());
  }

  std::ostringstream json;
  tool::writeJsonMatrix(json, matrix, false);
  tool::writeJsonMatrix(json, matrix, true);
}

}  // namespace

void requireInputMatrix(const runtime::Value& m, const char* step) {
  if (m.cls() != HostClass::Single || m.isComplex() || m.dims().size() != 2 || m.dims()[0] < 0 || m.dims()[1] < 0)
    fail(std::string(step) + ": not a real 2-D single matrix");
}

void requireRoundTrips(const runtime::Value& matrix) {
  // A matrix of many rows and no columns is read from a short .npy header; its text forms are an
  // empty line or "[]" a row, with nothing to compare, and writing hundreds of millions of them
  // would only spend the run's time.
  if (matrix.numel() > 0 || matrix.rows() <= kMostEmptyRowsWritten) requireTextRoundTrips(matrix);

  std::ostringstream npy;
  tool::writeNpyMatrix(npy, matrix);
  npyFile().write(npy.str());
  try {
    requireSame(matrix, *tool::readNpyMatrix(npyFile().path()), true, ".npy round trip");
  } catch (const tool::ToolError& e) {
    fail("a matrix written as .npy is refused: " + e.message());
  }
}

void requireReadOrRefusal(const std::function<runtime::ValuePtr()>& read, std::string_view format,
                          std::initializer_list<Refusal> refusals) {
  const std::string what(format);
  runtime::ValuePtr matrix;
  try {
    matrix = read();
  } catch (const tool::ToolError& e) {
    for (const Refusal& refusal : refusals) {
      if (e.identifier() != refusal.identifier) continue;
      if (!e.message().starts_with(refusal.messageStart)) fail("a " + what + " error does not name its place: " + e.message());
      return;
    }
    fail("unexpected " + what + " error " + e.identifier() + ": " + e.message());
  } catch (const runtime::HostError& e) {
    // A reader refuses with its own error; a host error means it asked for far more memory
    // than the file holds data for.
    fail("reading " + what + " raised the host error " + e.identifier() + ": " + e.message());
  }
  requireInputMatrix(*matrix, what.c_str());
  requireRoundTrips(*matrix);
}

}  // namespace vondrel::fuzz
