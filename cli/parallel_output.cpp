// A large result matrix written as CSV by several threads.
#include "cli/parallel_output.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ostream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/matrix_io.h"

namespace vondrel::tool {

namespace {

// Rows formatted as one piece: enough to be worth a thread, few enough to keep every thread busy
// and the pieces waiting to be written small.
constexpr int32_t kChunkRows = 65536;

}  // namespace

void writeCsvMatrix(std::ostream& out, const runtime::Value& matrix, int threads) {
  const int32_t rows = matrix.rows();
  const int32_t cols = matrix.cols();
  static const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int32_t chunks = (rows + kChunkRows - 1) / kChunkRows;
  const int workers = std::min<int>(threads == 0 ? cores : threads, chunks);
  if (workers <= 1) {
    writeCsvMatrix(out, matrix);
    return;
  }
  // Each chunk is formatted by the one-thread writer from a copy of its rows; a window of chunks
  // is formatted at once, then written in order.
  const float* data = matrix.as<float>();
  const auto format = [&](int32_t chunk) {
    const int32_t first = chunk * kChunkRows;
    const int32_t count = std::min(kChunkRows, rows - first);
    const runtime::ValuePtr part = runtime::Value::make(HostClass::Single, {count, cols});
    for (int32_t j = 0; j < cols; ++j)
      std::memcpy(part->as<float>() + static_cast<size_t>(j) * count, data + static_cast<size_t>(j) * rows + first,
                  static_cast<size_t>(count) * sizeof(float));
    std::ostringstream text;
    writeCsvMatrix(text, *part);
    return std::move(text).str();
  };
  const int32_t window = workers * 2;
  std::vector<std::string> pieces(static_cast<size_t>(window));
  for (int32_t start = 0; start < chunks; start += window) {
    const int32_t end = std::min(chunks, start + window);
    std::atomic<int32_t> next{start};
    {
      std::vector<std::jthread> helpers;
      const auto work = [&] {
        for (int32_t c = next++; c < end; c = next++) pieces[static_cast<size_t>(c - start)] = format(c);
      };
      try {
        for (int t = 1; t < workers; ++t) helpers.emplace_back(work);
      } catch (const std::system_error&) {
        // No more threads to be had: the chunks are shared among those that started.
      }
      work();
    }
    for (int32_t c = start; c < end; ++c) {
      const std::string& piece = pieces[static_cast<size_t>(c - start)];
      out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
  }
}

}  // namespace vondrel::tool
