// Input matrices read from CSV and .npy files, result matrices written as CSV, JSON and .npy.
#include "cli/matrix_io.h"

#include <unistd.h>

#include <bit>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <optional>
#include <vector>

#include "cli/float_text.h"

namespace vondrel::tool {

static_assert(std::endian::native == std::endian::little, "the .npy reader and writer assume a little-endian host");

namespace {

// The most elements a host matrix holds (its buffers count elements in 32 bits).
constexpr size_t kMaxElements = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Elements copied per step when a .npy file is converted or transposed on the way in or out.
constexpr size_t kChunkElements = size_t{1} << 16;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

[[noreturn]] void refuseLine(const std::string& source, size_t line, const std::string& message) {
  throw ToolError("vondrel:file:badCsv", source + ", line " + std::to_string(line) + ": " + message);
}

// The fields of one line, split at commas (with blanks around them) or at runs of blanks. An
// empty field (two commas in a row, a comma at either end) is kept empty so it can be refused.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && isBlank(line[i])) ++i;
  if (i == n) return;
  while (true) {
    const size_t start = i;
    while (i < n && line[i] != ',' && !isBlank(line[i])) ++i;
    fields.push_back(line.substr(start, i - start));
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) return;
    if (line[i] == ',') {
      ++i;
      while (i < n && isBlank(line[i])) ++i;
      if (i == n) {
        fields.push_back({});  // a comma at the end
        return;
      }
    }
  }
}

// True for a line of names: no field is a number or starts like one ("1;2" is a malformed row,
// not a header).
bool isHeader(const std::vector<std::string_view>& fields) {
  for (std::string_view f : fields) {
    if (parseFloat(f).status != FloatTextStatus::invalid) return false;
    if (!f.empty() && (std::isdigit(static_cast<unsigned char>(f[0])) || f[0] == '+' || f[0] == '-' || f[0] == '.'))
      return false;
  }
  return true;
}

// Reads exactly `bytes` bytes or refuses the file.
void readExactly(std::istream& in, void* to, size_t bytes, const std::string& path, const char* what) {
  in.read(static_cast<char*>(to), static_cast<std::streamsize>(bytes));
  if (static_cast<size_t>(in.gcount()) != bytes)
    throw ToolError("vondrel:file:badNpy", path + ": the file ends inside " + what);
}

[[noreturn]] void refuseNpy(const std::string& path, const std::string& message) {
  throw ToolError("vondrel:file:badNpy", path + ": " + message);
}

// The value of `key` in the header dictionary of a .npy file, as written ("'<f4'", "False",
// "(3, 2)"); empty when absent.
std::string_view headerValue(std::string_view header, std::string_view key) {
  for (const char quote : {'\'', '"'}) {
    const std::string quoted = std::string(1, quote) + std::string(key) + std::string(1, quote);
    size_t at = header.find(quoted);
    if (at == std::string_view::npos) continue;
    at = header.find(':', at + quoted.size());
    if (at == std::string_view::npos) return {};
    ++at;
    while (at < header.size() && header[at] == ' ') ++at;
    size_t end = at;
    if (end < header.size() && header[end] == '(') {
      end = header.find(')', end);
      return end == std::string_view::npos ? std::string_view{} : header.substr(at, end + 1 - at);
    }
    if (end < header.size() && (header[end] == '\'' || header[end] == '"')) {
      end = header.find(header[end], end + 1);
      return end == std::string_view::npos ? std::string_view{} : header.substr(at, end + 1 - at);
    }
    while (end < header.size() && header[end] != ',' && header[end] != '}') ++end;
    while (end > at && header[end - 1] == ' ') --end;
    return header.substr(at, end - at);
  }
  return {};
}

// The extents of a shape tuple "(3, 2)", "(5,)", "()"; nullopt when malformed.
std::optional<std::vector<size_t>> shapeExtents(std::string_view tuple) {
  if (tuple.size() < 2 || tuple.front() != '(' || tuple.back() != ')') return std::nullopt;
  std::vector<size_t> extents;
  size_t i = 1;
  while (true) {
    while (i < tuple.size() && tuple[i] == ' ') ++i;
    if (tuple[i] == ')') return extents;
    size_t value = 0;
    const auto [end, error] = std::from_chars(tuple.data() + i, tuple.data() + tuple.size(), value);
    if (error != std::errc()) return std::nullopt;
    extents.push_back(value);
    i = static_cast<size_t>(end - tuple.data());
    while (i < tuple.size() && tuple[i] == ' ') ++i;
    if (tuple[i] == ',') ++i;
    else if (tuple[i] != ')') return std::nullopt;
  }
}

}  // namespace

runtime::ValuePtr readCsvMatrix(std::istream& in, const std::string& sourceName) {
  std::vector<float> rowMajor;
  std::vector<std::string_view> fields;
  std::string line;
  size_t columns = 0, rows = 0, lineNumber = 0, firstRowLine = 0;
  bool firstLine = true;
  while (std::getline(in, line)) {
    ++lineNumber;
    splitFields(line, fields);
    if (fields.empty()) continue;
    if (firstLine) {
      firstLine = false;
      if (isHeader(fields)) continue;
    }
    if (rows == 0) {
      columns = fields.size();
      firstRowLine = lineNumber;
    } else if (fields.size() != columns) {
      refuseLine(sourceName, lineNumber,
                 std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + ", expected " +
                     std::to_string(columns) + " as in line " + std::to_string(firstRowLine));
    }
    if ((rows + 1) * columns > kMaxElements) refuseLine(sourceName, lineNumber, "too many numbers for one matrix");
    for (size_t j = 0; j < fields.size(); ++j) {
      const std::string field = "field " + std::to_string(j + 1);
      if (fields[j].empty()) refuseLine(sourceName, lineNumber, field + " is empty");
      const ParsedFloat parsed = parseFloat(fields[j]);
      if (parsed.status == FloatTextStatus::outOfRange)
        refuseLine(sourceName, lineNumber, field + " \"" + std::string(fields[j]) + "\" is too large for single precision");
      if (parsed.status != FloatTextStatus::ok)
        refuseLine(sourceName, lineNumber, field + " \"" + std::string(fields[j]) + "\" is not a number");
      rowMajor.push_back(parsed.value);
    }
    ++rows;
  }
  if (in.bad()) throw ToolError("vondrel:file:notFound", sourceName + ": cannot read the input");
  runtime::ValuePtr matrix =
      runtime::Value::make(HostClass::Single, {static_cast<int32_t>(rows), static_cast<int32_t>(columns)});
  float* out = matrix->as<float>();
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < columns; ++j) out[i + j * rows] = rowMajor[i * columns + j];
  return matrix;
}

runtime::ValuePtr readNpyMatrix(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError("vondrel:file:notFound", path + ": cannot open the input file");
  constexpr char kMagic[] = "\x93NUMPY";
  char preamble[8];
  readExactly(in, preamble, sizeof preamble, path, "the .npy preamble");
  if (std::memcmp(preamble, kMagic, 6) != 0) refuseNpy(path, "not a .npy file");
  const auto major = static_cast<uint8_t>(preamble[6]);
  size_t headerLength = 0;
  if (major == 1) {
    uint8_t b[2];
    readExactly(in, b, 2, path, "the .npy header");
    headerLength = b[0] | (size_t{b[1]} << 8);
  } else if (major == 2 || major == 3) {
    uint8_t b[4];
    readExactly(in, b, 4, path, "the .npy header");
    headerLength = b[0] | (size_t{b[1]} << 8) | (size_t{b[2]} << 16) | (size_t{b[3]} << 24);
  } else {
    refuseNpy(path, ".npy format version " + std::to_string(major) + " is not supported");
  }
  constexpr size_t kMaxHeader = size_t{1} << 20;
  if (headerLength > kMaxHeader) refuseNpy(path, "the .npy header is too long");
  std::string header(headerLength, '\0');
  readExactly(in, header.data(), headerLength, path, "the .npy header");

  const std::string_view descr = headerValue(header, "descr");
  const std::string_view order = headerValue(header, "fortran_order");
  const std::optional<std::vector<size_t>> shape = shapeExtents(headerValue(header, "shape"));
  size_t elementBytes = 0;
  if (descr == "'<f4'" || descr == "\"<f4\"") elementBytes = 4;
  if (descr == "'<f8'" || descr == "\"<f8\"") elementBytes = 8;
  if (elementBytes == 0)
    refuseNpy(path, "expected little-endian float32 or float64 elements ('<f4' or '<f8'), found " +
                        (descr.empty() ? std::string("no element type") : std::string(descr)));
  if (order != "True" && order != "False") refuseNpy(path, "the .npy header has no valid fortran_order");
  if (!shape) refuseNpy(path, "the .npy header has no valid shape");
  if (shape->size() != 2)
    refuseNpy(path, "expected a 2-D array, found " + std::to_string(shape->size()) + " dimensions " +
                        std::string(headerValue(header, "shape")));
  const size_t rows = (*shape)[0], cols = (*shape)[1];
  if (rows > kMaxElements || cols > kMaxElements || (rows != 0 && cols > kMaxElements / rows))
    refuseNpy(path, "the array is too large for one matrix");
  const bool fortran = order == "True";
  // The data must be in the file before the matrix is allocated: a few bytes of header must not
  // make the reader ask for gigabytes.
  const std::streampos dataStart = in.tellg();
  in.seekg(0, std::ios::end);
  const std::streamoff available = in.tellg() - dataStart;
  in.seekg(dataStart);
  if (!in || available < 0 || static_cast<size_t>(available) / elementBytes < rows * cols)
    throw ToolError("vondrel:file:badNpy", path + ": the file ends inside the array data");

  runtime::ValuePtr matrix =
      runtime::Value::make(HostClass::Single, {static_cast<int32_t>(rows), static_cast<int32_t>(cols)});
  float* out = matrix->as<float>();
  const size_t total = rows * cols;
  if (elementBytes == 4 && fortran) {
    readExactly(in, out, total * sizeof(float), path, "the array data");
    return matrix;
  }
  // Element e of the file, in file order, goes to its column-major place.
  auto place = [&](size_t e) { return fortran ? e : (e / cols) + (e % cols) * rows; };
  std::vector<unsigned char> chunk(kChunkElements * elementBytes);
  for (size_t done = 0; done < total;) {
    const size_t n = std::min(kChunkElements, total - done);
    readExactly(in, chunk.data(), n * elementBytes, path, "the array data");
    for (size_t i = 0; i < n; ++i) {
      float v;
      if (elementBytes == 4) {
        std::memcpy(&v, chunk.data() + i * 4, 4);
      } else {
        double d;
        std::memcpy(&d, chunk.data() + i * 8, 8);
        v = static_cast<float>(d);
      }
      out[place(done + i)] = v;
    }
    done += n;
  }
  return matrix;
}

bool isNpyPath(std::string_view path) { return path.size() >= 4 && path.substr(path.size() - 4) == ".npy"; }

runtime::ValuePtr readInputMatrix(const std::string& path) {
  if (path == "-") return readCsvMatrix(std::cin, "standard input");
  if (isNpyPath(path)) return readNpyMatrix(path);
  std::ifstream in(path);
  if (!in) throw ToolError("vondrel:file:notFound", path + ": cannot open the input file");
  return readCsvMatrix(in, path);
}

void writeCsvMatrix(std::ostream& out, const runtime::Value& matrix) {
  const size_t rows = static_cast<size_t>(matrix.rows()), cols = static_cast<size_t>(matrix.cols());
  const float* data = matrix.as<float>();
  std::string line;
  char number[kMaxFloatText];
  for (size_t i = 0; i < rows; ++i) {
    line.clear();
    for (size_t j = 0; j < cols; ++j) {
      if (j) line += ',';
      line.append(number, formatFloat(data[i + j * rows], number));
    }
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
}

void writeJsonMatrix(std::ostream& out, const runtime::Value& matrix, bool flat) {
  const size_t rows = static_cast<size_t>(matrix.rows()), cols = static_cast<size_t>(matrix.cols());
  const float* data = matrix.as<float>();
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

void writeNpyMatrix(std::ostream& out, const runtime::Value& matrix) {
  const size_t rows = static_cast<size_t>(matrix.rows()), cols = static_cast<size_t>(matrix.cols());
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
  const float* data = matrix.as<float>();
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

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& content) {
  // Beside the target, so that the rename stays within one file system.
  const std::string temporary = path + ".partial-" + std::to_string(::getpid());
  try {
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) throw ToolError("vondrel:file:write", path + ": cannot write (" + std::strerror(errno) + ")");
      content(out);
      out.flush();
      if (!out) throw ToolError("vondrel:file:write", path + ": cannot write");
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
      throw ToolError("vondrel:file:write", path + ": cannot write (" + std::strerror(errno) + ")");
  } catch (...) {
    std::remove(temporary.c_str());
    throw;
  }
}

}  // namespace vondrel::tool
