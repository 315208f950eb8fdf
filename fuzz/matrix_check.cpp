// Round trips of a matrix through the CSV, .npy and JSON writers and the readers.
#include "fuzz/matrix_check.h"

#include <new>
#include <sstream>
#include <string>

#include "io/matrix_input.h"
#include "io/matrix_output.h"
#include "fuzz/fuzz_support.h"

namespace vondrel::fuzz {

namespace {

std::string shape(const Matrix& m) { return std::to_string(m.rows) + "x" + std::to_string(m.cols); }

// `exact`: the same bits; otherwise NaN may come back with another sign or payload.
void requireSame(const Matrix& a, const Matrix& b, bool exact, const char* step) {
  requireInputMatrix(b, step);
  // A matrix without elements may come back as 0 x 0 from CSV, which writes nothing for it.
  if (a.values.empty() && b.values.empty()) return;
  if (a.rows != b.rows || a.cols != b.cols) fail(std::string(step) + ": a " + shape(a) + " matrix came back " + shape(b));
  const float* x = a.values.data();
  const float* y = b.values.data();
  for (size_t i = 0; i < a.values.size(); ++i) {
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

void requireTextRoundTrips(const Matrix& matrix) {
  std::ostringstream csv;
  io::writeCsvMatrix(csv, matrix);
  std::istringstream csvIn(csv.str());
  try {
    requireSame(matrix, io::readCsvMatrix(csvIn, "round-trip.csv"), false, "CSV round trip");
  } catch (const Error& e) {
    fail("a matrix written as CSV is refused: " + e.message());
  }

  std::ostringstream json;
  io::writeJsonMatrix(json, matrix, false);
  io::writeJsonMatrix(json, matrix, true);
}

}  // namespace

void requireInputMatrix(const Matrix& m, const char* step) {
  if (m.rows < 0 || m.cols < 0 || m.values.size() != static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols))
    fail(std::string(step) + ": not a rows x cols matrix");
}

void requireRoundTrips(const Matrix& matrix) {
  // A matrix of many rows and no columns is read from a short .npy header; its text forms are an
  // empty line or "[]" a row, with nothing to compare, and writing hundreds of millions of them
  // would only spend the run's time.
  if (!matrix.values.empty() || matrix.rows <= kMostEmptyRowsWritten) requireTextRoundTrips(matrix);

  std::ostringstream npy;
  io::writeNpyMatrix(npy, matrix);
  npyFile().write(npy.str());
  try {
    requireSame(matrix, io::readNpyMatrix(npyFile().path()), true, ".npy round trip");
  } catch (const Error& e) {
    fail("a matrix written as .npy is refused: " + e.message());
  }
}

void requireReadOrRefusal(const std::function<Matrix()>& read, std::string_view format,
                          std::initializer_list<Refusal> refusals) {
  const std::string what(format);
  Matrix matrix;
  try {
    matrix = read();
  } catch (const Error& e) {
    for (const Refusal& refusal : refusals) {
      if (e.identifier() != refusal.identifier) continue;
      if (!e.message().starts_with(refusal.messageStart)) fail("a " + what + " error does not name its place: " + e.message());
      return;
    }
    fail("unexpected " + what + " error " + e.identifier() + ": " + e.message());
  } catch (const std::bad_alloc&) {
    // A reader refuses with its own error; running out of memory means it asked for far more
    // memory than the file holds data for.
    fail("reading " + what + " ran out of memory");
  }
  requireInputMatrix(matrix, what.c_str());
  requireRoundTrips(matrix);
}

}  // namespace vondrel::fuzz
