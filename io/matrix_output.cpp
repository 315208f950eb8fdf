// Result matrices written as CSV, JSON and .npy.
#include "io/matrix_output.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "io/float_text.h"
#include "io/parallel.h"
#include "io/text.h"

namespace vondrel::io {

namespace {

// Elements copied per step when a matrix is transposed on the way out.
constexpr size_t kChunkElements = size_t{1} << 16;

// Rows formatted as one piece by the threaded CSV writer: enough to be worth a thread, few
// enough to keep every thread busy and the pieces waiting to be written small.
constexpr int32_t kChunkRows = 65536;

using Leading = std::vector<const std::vector<std::string>*>;

// Rows [first, first + count) of a matrix as CSV lines, each after its fields of `leading`.
void writeCsvRows(std::ostream& out, const Matrix& matrix, size_t first, size_t count, const Leading& leading) {
  const auto rows = static_cast<size_t>(matrix.rows), cols = static_cast<size_t>(matrix.cols);
  const float* data = matrix.values.data();
  std::string line;
  char number[kMaxFloatText];
  for (size_t i = first; i < first + count; ++i) {
    line.clear();
    for (const std::vector<std::string>* column : leading) {
      line += csvField((*column)[i]);
      line += ',';
    }
    if (cols == 0 && !leading.empty()) line.pop_back();
    for (size_t j = 0; j < cols; ++j) {
      if (j) line += ',';
      line.append(number, formatFloat(data[i + j * rows], number));
    }
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

}  // namespace

void writeCsvMatrix(std::ostream& out, const Matrix& matrix) {
  writeCsvRows(out, matrix, 0, static_cast<size_t>(matrix.rows), {});
}

void writeCsvMatrix(std::ostream& out, const Matrix& matrix, int threads) { writeCsvMatrix(out, matrix, threads, {}); }

void writeCsvMatrix(std::ostream& out, const Matrix& matrix, int threads, const Leading& leading) {
  const int32_t rows = matrix.rows;
  const int32_t chunks = (rows + kChunkRows - 1) / kChunkRows;
  const int workers = std::min<int>(threadsAsked(threads), chunks);
  if (workers <= 1) {
    writeCsvRows(out, matrix, 0, static_cast<size_t>(rows), leading);
    return;
  }
  // A window of chunks is formatted at once, then written in order.
  const int32_t window = workers * 2;
  std::vector<std::string> pieces(static_cast<size_t>(window));
  for (int32_t start = 0; start < chunks; start += window) {
    const int32_t end = std::min(chunks, start + window);
    parallelFor(static_cast<size_t>(end - start), workers, [&](size_t k) {
      const int32_t first = (start + static_cast<int32_t>(k)) * kChunkRows;
      std::ostringstream text;
      writeCsvRows(text, matrix, static_cast<size_t>(first), static_cast<size_t>(std::min(kChunkRows, rows - first)),
                   leading);
      pieces[k] = std::move(text).str();
    });
    for (int32_t c = start; c < end; ++c) {
      const std::string& piece = pieces[static_cast<size_t>(c - start)];
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
}

void writeJsonMatrix(std::ostream& out, const Matrix& matrix, bool flat) {
  const auto rows = static_cast<size_t>(matrix.rows), cols = static_cast<size_t>(matrix.cols);
  const float* data = matrix.values.data();
  char number[kMaxFloatText];
  auto element = [&](size_t index) {
    const float v = data[index];
    char* end = formatFloat(v, number);
    const bool word = !std::isfinite(v);  // NaN and the infinities are written as strings
    if (word) out << '"';
    out.write(number, end - number);
    if (word) out << '"';
  };
  out << '[';
  if (flat) {
    for (size_t e = 0; e < rows * cols; ++e) {
      if (e) out << ',';
      element(e);
    }
  } else {
    for (size_t i = 0; i < rows; ++i) {
      out << (i ? ",[" : "[");
      for (size_t j = 0; j < cols; ++j) {
        if (j) out << ',';
        element(i + j * rows);
      }
      out << ']';
    }
  }
  out << ']';
}

void writeNpyMatrix(std::ostream& out, const Matrix& matrix) {
  const auto rows = static_cast<size_t>(matrix.rows), cols = static_cast<size_t>(matrix.cols);
  std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (" + std::to_string(rows) + ", " +
                       std::to_string(cols) + "), }";
  // Magic, version and length take 10 bytes; the whole preamble is padded to 64 bytes and ends in '\n'.
  constexpr size_t kPreamble = 10, kAlignment = 64;
  const size_t padded = (kPreamble + header.size() + 1 + kAlignment - 1) / kAlignment * kAlignment;
  header.append(padded - kPreamble - header.size() - 1, ' ');
  header += '\n';
  const size_t length = header.size();
  const char preamble[kPreamble] = {'\x93', 'N', 'U', 'M', 'P', 'Y', 1, 0, static_cast<char>(length & 0xff),
                                    static_cast<char>(length >> 8)};
  out.write(preamble, kPreamble);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  const float* data = matrix.values.data();
  if (cols <= 1 || rows <= 1) {
    // One column or one row: the column-major elements are already in C order.
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(rows * cols * sizeof(float)));
    return;
  }
  std::vector<float> chunk;
  chunk.reserve(std::min(kChunkElements, rows * cols));
  for (size_t i = 0; i < rows; ++i) {
    for (size_t j = 0; j < cols; ++j) {
      chunk.push_back(data[i + j * rows]);
      if (chunk.size() == kChunkElements) {
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * sizeof(float)));
        chunk.clear();
      }
    }
  }
  out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * sizeof(float)));
}

}  // namespace vondrel::io
