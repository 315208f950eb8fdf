// An input table from a file or standard input: .npy or CSV by the name, a large CSV file read
// whole by several threads, a small one or a pipe streamed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include "io/matrix_input.h"
#include "io/parallel.h"

namespace vondrel::io {

namespace {

// Reads what is left of a descriptor; `expected` bytes are made room for at once.
std::string readAll(int fd, size_t expected, const std::string& sourceName) {
  std::string text;
  text.reserve(expected + 1);
  std::vector<char> chunk(size_t{1} << 20);
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("vondrel:file:notFound", sourceName + ": cannot read the input");
    if (n == 0) return text;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
}

// Reads the `size` bytes of a regular file into `to`, in pieces read by up to `threads`
// threads at once; false when the file does not hold exactly that many bytes any more.
bool readWhole(int fd, char* to, size_t size, int threads) {
  constexpr size_t kPiece = size_t{1} << 23;
  std::atomic<bool> whole{true}, failed{false};
  parallelFor((size + kPiece - 1) / kPiece, threads, [&](size_t k) {
    const size_t begin = k * kPiece, end = std::min(size, begin + kPiece);
    for (size_t at = begin; at < end;) {
      const ssize_t n = ::pread(fd, to + at, end - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) {
        whole = false;
        return;
      }
      at += static_cast<size_t>(n);
    }
  });
  if (failed) return false;
  char more;
  ssize_t n;
  do n = ::pread(fd, &more, 1, static_cast<off_t>(size));
  while (n < 0 && errno == EINTR);
  return whole && n == 0;
}

// A CSV text in memory read by `threads` threads (0: every core) in blocks of about a quarter
// of each thread's share.
// What a CSV reader keeps as text: the columns chosen, and the option that chose them.
struct Keep {
  const std::vector<std::string>& columns;
  std::string_view option;
};

InputTable readCsvInMemory(std::string_view text, const std::string& sourceName, int threads, const Keep& keep) {
  const auto workers = static_cast<size_t>(threadsAsked(threads));
  const size_t block = std::clamp<size_t>(text.size() / (workers * 4), size_t{1} << 16, size_t{1} << 22);
  return readCsvBuffer(text, sourceName, threads, block, keep.columns, keep.option);
}

// Standard input, which must hold a header or a row: a closed or empty one is a mistake.
InputTable readStandardInput(int threads, const Keep& keep) {
  InputTable table = threads != 1 ? readCsvInMemory(readAll(STDIN_FILENO, 0, "standard input"), "standard input", threads, keep)
                                  : readCsvTable(std::cin, "standard input", keep.columns, keep.option);
  if (table.matrix.rows == 0 && !table.hasHeader)
    throw Error("vondrel:file:noInput", "standard input: no input rows (give an input file, or pipe rows into the tool)");
  return table;
}

// A regular CSV file of at least kParallelCsvBytes read whole by several threads and parsed by
// several; nothing for a smaller file, a pipe or a device, or a file that changed size while it
// was read (those are streamed).
std::optional<InputTable> readLargeCsvFile(const std::string& path, int threads, const Keep& keep) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("vondrel:file:notFound", path + ": cannot open the input file");
  struct stat st {};
  std::optional<InputTable> table;
  try {
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= kParallelCsvBytes) {
      const auto size = static_cast<size_t>(st.st_size);
      const std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(size);
      if (readWhole(fd, text.get(), size, threads)) table = readCsvInMemory({text.get(), size}, path, threads, keep);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return table;
}

InputTable readInputTableOrThrow(const std::string& path, int threads, const Keep& keep) {
  if (path == "-") return readStandardInput(threads, keep);
  if (std::error_code error; std::filesystem::is_directory(path, error))
    throw Error("vondrel:file:notFound", path + ": is a directory, not an input file");
  if (isNpyPath(path)) {
    if (!keep.columns.empty())
      throw Error("vondrel:usage:conflict", std::string(keep.option) + " keeps columns of a CSV input as text; " + path +
                                                " is a .npy array");
    InputTable table;
    table.sourceName = path;
    table.matrix = readNpyMatrix(path);
    return table;
  }
  if (threads != 1)
    if (std::optional<InputTable> table = readLargeCsvFile(path, threads, keep)) return std::move(*table);
  std::ifstream in(path);
  if (!in) throw Error("vondrel:file:notFound", path + ": cannot open the input file");
  return readCsvTable(in, path, keep.columns, keep.option);
}

}  // namespace

InputTable readInputTable(const std::string& path, int threads, const std::vector<std::string>& keep,
                          std::string_view keepOption) {
  try {
    return readInputTableOrThrow(path, threads, {keep, keepOption});
  } catch (const std::bad_alloc&) {
    // Running out of memory while reading is a property of the input (its size), not a fault.
    throw Error("vondrel:file:outOfMemory",
                (path == "-" ? std::string("standard input") : path) + ": not enough memory to read the input");
  }
}

}  // namespace vondrel::io
