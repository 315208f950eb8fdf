// Input matrices read from CSV and .npy files, result matrices written as CSV, JSON and .npy.
#include "cli/matrix_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <climits>
#include <csignal>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <streambuf>
#include <system_error>
#include <thread>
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
// A field in double quotes is its content (a doubled quote inside stands for one quote and is
// left doubled here; quotedText undoes it), so "1","2" is a row of two numbers.
void splitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && isBlank(line[i])) ++i;
  if (i == n) return;
  while (true) {
    const size_t start = i;
    if (line[i] == '"') {
      size_t end = i + 1;
      while (end < n && !(line[end] == '"' && (end + 1 == n || line[end + 1] != '"'))) end += line[end] == '"' ? 2 : 1;
      if (end < n) {
        fields.push_back(line.substr(start + 1, end - start - 1));
        i = end + 1;
      } else {
        fields.push_back(line.substr(start));  // no closing quote: refused as not a number
        i = n;
      }
    } else {
      while (i < n && line[i] != ',' && !isBlank(line[i])) ++i;
      fields.push_back(line.substr(start, i - start));
    }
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

// The text of a quoted field's content: doubled quotes stand for one.
std::string quotedText(std::string_view field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    text += field[i];
    if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
  }
  return text;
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

// The header dictionary of a .npy file, read as the Python literal it is: a dict whose keys are
// strings and whose values are strings, True or False, or tuples of integers.
struct NpyHeader {
  std::string descr;
  std::optional<bool> fortranOrder;
  std::optional<std::vector<size_t>> shape;
  std::string shapeText;
};

NpyHeader parseNpyHeader(std::string_view text, const std::string& path) {
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  };
  auto fail = [&](const std::string& what) -> void { refuseNpy(path, "the .npy header " + what); };
  auto expect = [&](char c, const char* what) {
    skip();
    if (i >= text.size() || text[i] != c) fail(std::string("is not a Python dict literal (expected ") + what + ")");
    ++i;
  };
  auto string = [&]() -> std::string {
    skip();
    if (i >= text.size() || (text[i] != '\'' && text[i] != '"')) fail("is not a Python dict literal (expected a string)");
    const char quote = text[i++];
    std::string out;
    while (i < text.size() && text[i] != quote) {
      if (text[i] == '\\') fail("holds an escaped character, which no .npy header needs");
      out += text[i++];
    }
    if (i >= text.size()) fail("has a string without its closing quote");
    ++i;
    return out;
  };
  NpyHeader header;
  std::vector<std::string> seen;
  expect('{', "'{'");
  while (true) {
    skip();
    if (i < text.size() && text[i] == '}') {
      ++i;
      break;
    }
    const std::string key = string();
    for (const std::string& k : seen)
      if (k == key) fail("names the key '" + key + "' twice");
    seen.push_back(key);
    expect(':', "':'");
    skip();
    if (key == "descr") {
      header.descr = string();
    } else if (key == "fortran_order") {
      if (text.substr(i, 4) == "True") header.fortranOrder = true, i += 4;
      else if (text.substr(i, 5) == "False") header.fortranOrder = false, i += 5;
      else fail("has a fortran_order that is neither True nor False");
    } else if (key == "shape") {
      const size_t start = i;
      expect('(', "'(' of the shape");
      std::vector<size_t> extents;
      while (true) {
        skip();
        if (i < text.size() && text[i] == ')') {
          ++i;
          break;
        }
        size_t value = 0;
        const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
        if (error != std::errc() || end == text.data() + i) fail("has a shape that is not a tuple of whole numbers");
        extents.push_back(value);
        i = static_cast<size_t>(end - text.data());
        skip();
        if (i < text.size() && text[i] == ',') {
          ++i;
        } else if (i >= text.size() || text[i] != ')') {
          fail("has a shape that is not a tuple of whole numbers");
        }
      }
      header.shape = std::move(extents);
      header.shapeText = std::string(text.substr(start, i - start));
    } else {
      fail("has the key '" + key + "'; only 'descr', 'fortran_order' and 'shape' belong there");
    }
    skip();
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    expect('}', "',' or '}'");
    break;
  }
  skip();
  if (i != text.size()) fail("goes on after its dict");
  return header;
}

}  // namespace

InputTable readInputTableOrThrow(const std::string& path, int threads);

size_t InputTable::lineOfRow(size_t row) const {
  if (runStarts.empty()) return row;
  // The last run that starts at or before `row`.
  size_t lo = 0, hi = runStarts.size();
  while (hi - lo > 1) {
    const size_t mid = (lo + hi) / 2;
    if (runStarts[mid].first <= row) lo = mid;
    else hi = mid;
  }
  return runStarts[lo].second + (row - runStarts[lo].first);
}

std::string InputTable::rowPlace(size_t row) const {
  std::string place = "row " + std::to_string(row);
  if (!runStarts.empty()) {
    const size_t line = lineOfRow(row);
    if (line != row) place += " (line " + std::to_string(line) + ")";
  }
  return place;
}

namespace {

// What every data row is checked against: the number of fields of the first row and its line.
struct RowShape {
  const std::string* sourceName;
  size_t columns;
  size_t firstRowLine;
};

// Checks data row `row` (from 1), the fields of line `line`, and converts them to single:
// field j goes to out[j * stride] (nothing is stored when `out` is null).
void convertRow(const std::vector<std::string_view>& fields, size_t row, size_t line, const RowShape& shape,
                float* out, size_t stride) {
  const std::string& sourceName = *shape.sourceName;
  const size_t columns = shape.columns;
  if (fields.size() != columns) {
    refuseLine(sourceName, line,
               std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + ", expected " +
                   std::to_string(columns) + " as in line " + std::to_string(shape.firstRowLine));
  }
  if (row * columns > kMaxElements) refuseLine(sourceName, line, "too many numbers for one matrix");
  for (size_t j = 0; j < fields.size(); ++j) {
    const ParsedFloat parsed = parseFloat(fields[j]);
    if (parsed.status != FloatTextStatus::ok) {
      const std::string field = "field " + std::to_string(j + 1);
      if (fields[j].empty()) refuseLine(sourceName, line, field + " is empty");
      if (parsed.status == FloatTextStatus::outOfRange)
        refuseLine(sourceName, line, field + " \"" + std::string(fields[j]) + "\" is too large for single precision");
      refuseLine(sourceName, line, field + " \"" + std::string(fields[j]) + "\" is not a number");
    }
    if (out != nullptr) out[j * stride] = parsed.value;
  }
}

// The first line of a table that holds fields: a header of names, or the first data row (whose
// field count every later row must have, and the header's count if there is one).
// Returns true when the line was the first data row.
bool firstFieldLine(const std::vector<std::string_view>& fields, size_t line, bool firstLine, InputTable& table,
                    RowShape& shape) {
  if (firstLine && isHeader(fields)) {
    table.hasHeader = true;
    for (std::string_view f : fields) table.header.push_back(quotedText(f));
    return false;
  }
  shape.columns = fields.size();
  shape.firstRowLine = line;
  if (table.hasHeader && shape.columns != table.header.size())
    refuseLine(*shape.sourceName, line,
               std::to_string(shape.columns) + (shape.columns == 1 ? " field" : " fields") +
                   ", but the header names " + std::to_string(table.header.size()));
  return true;
}

// The first line of the input, up to its first "\n": refused when it shows a UTF-16 or UTF-32
// file; returns how many bytes of a UTF-8 byte-order mark to skip.
size_t checkEncoding(std::string_view firstSegment, const std::string& sourceName) {
  const std::string_view encoding = foreignEncoding(firstSegment);
  if (encoding == "UTF-8 with a byte-order mark") return 3;
  if (!encoding.empty())
    throw ToolError("vondrel:file:encoding", sourceName + ": the file is " + std::string(encoding) +
                                                 "; save it as UTF-8 text");
  return 0;
}

}  // namespace

InputTable readCsvTable(std::istream& in, const std::string& sourceName) {
  InputTable table;
  table.sourceName = sourceName;
  std::vector<float> rowMajor;
  std::vector<std::string_view> fields;
  std::string text;
  RowShape shape{&table.sourceName, 0, 0};
  size_t rows = 0, lineNumber = 0;
  bool firstLine = true;
  // One line of the file: split at "\n", "\r\n" or a lone "\r" (old line ends are line ends,
  // never blanks that join two rows into one).
  auto readLine = [&](std::string_view line) {
    ++lineNumber;
    splitFields(line, fields);
    if (fields.empty()) return;
    if (rows == 0) {
      const bool first = firstLine;
      firstLine = false;
      if (!firstFieldLine(fields, lineNumber, first, table, shape)) return;
    }
    rowMajor.resize(rowMajor.size() + fields.size());
    convertRow(fields, rows + 1, lineNumber, shape, rowMajor.data() + rowMajor.size() - fields.size(), 1);
    ++rows;
    // Rows are numbered from 1; a run starts wherever the row's line is not the one after the last.
    if (table.runStarts.empty() || table.lineOfRow(rows) != lineNumber) table.runStarts.emplace_back(rows, lineNumber);
  };
  while (std::getline(in, text)) {
    std::string_view rest = text;
    // A spreadsheet's byte-order mark is not part of the first name; UTF-16 is named.
    if (!table.bytesRead) rest.remove_prefix(checkEncoding(rest, sourceName));
    table.bytesRead = true;
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    for (size_t cr = rest.find('\r'); cr != std::string_view::npos; cr = rest.find('\r')) {
      readLine(rest.substr(0, cr));
      rest.remove_prefix(cr + 1);
    }
    readLine(rest);
  }
  if (in.bad()) throw ToolError("vondrel:file:notFound", sourceName + ": cannot read the input");
  const size_t columns = shape.columns;
  table.matrix = runtime::Value::make(HostClass::Single, {static_cast<int32_t>(rows), static_cast<int32_t>(columns)});
  float* out = table.matrix->as<float>();
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < columns; ++j) out[i + j * rows] = rowMajor[i * columns + j];
  return table;
}

runtime::ValuePtr readCsvMatrix(std::istream& in, const std::string& sourceName) {
  return readCsvTable(in, sourceName).matrix;
}

namespace {

bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

// The line of `text` that starts at `pos` (before `end`) and where the next one starts: a line
// ends at "\r\n", "\n" or a lone "\r", or at `end`.
std::string_view nextLine(std::string_view text, size_t& pos, size_t end) {
  size_t stop = pos;
  while (stop < end && !isLineEnd(text[stop])) ++stop;
  const std::string_view line = text.substr(pos, stop - pos);
  pos = stop;
  if (pos < end) pos += text[pos] == '\r' && pos + 1 < end && text[pos + 1] == '\n' ? 2 : 1;
  return line;
}

// True when a line holds no field.
bool blankLine(std::string_view line) {
  for (char c : line)
    if (!isBlank(c)) return false;
  return true;
}

// A stretch of whole lines, read by one thread.
struct CsvBlock {
  size_t begin = 0, end = 0;   // bytes of the text
  size_t lines = 0, rows = 0;  // its lines, and those that hold fields
  size_t firstLine = 0, firstRow = 0;  // the numbers (from 1) of its first line and first row
  std::vector<std::pair<size_t, size_t>> runStarts;
  std::exception_ptr error;    // the first refusal of its rows
};

// Runs work(0) ... work(count - 1), each once, on up to `threads` threads (the calling one
// among them).
template <class Work>
void runShared(size_t count, int threads, const Work& work) {
  std::atomic<size_t> next{0};
  const auto loop = [&] {
    for (size_t k = next++; k < count; k = next++) work(k);
  };
  std::vector<std::jthread> helpers;
  try {
    for (int t = 1; t < threads && static_cast<size_t>(t) < count; ++t) helpers.emplace_back(loop);
  } catch (const std::system_error&) {
    // No more threads to be had: the work is shared among those that started.
  }
  loop();
}

}  // namespace

InputTable readCsvBuffer(std::string_view text, const std::string& sourceName, int threads, size_t blockBytes) {
  InputTable table;
  table.sourceName = sourceName;
  table.bytesRead = !text.empty();
  RowShape shape{&table.sourceName, 0, 0};
  std::vector<std::string_view> fields;
  const size_t size = text.size();
  size_t pos = checkEncoding(text.substr(0, text.find('\n')), sourceName);
  // The lines up to the first data row, one by one: the header, if any, and the row that sets
  // the number of fields.
  size_t lineNumber = 0;
  bool firstLine = true, haveRow = false;
  std::vector<float> firstRow;
  while (pos < size && !haveRow) {
    const std::string_view line = nextLine(text, pos, size);
    ++lineNumber;
    splitFields(line, fields);
    if (fields.empty()) continue;
    const bool first = firstLine;
    firstLine = false;
    if (!firstFieldLine(fields, lineNumber, first, table, shape)) continue;
    firstRow.resize(fields.size());
    convertRow(fields, 1, lineNumber, shape, firstRow.data(), 1);
    haveRow = true;
    table.runStarts.emplace_back(1, lineNumber);
  }
  // The rest in blocks of whole lines, each ending just after a line end ("\r\n" kept whole).
  std::vector<CsvBlock> blocks;
  const size_t step = std::max<size_t>(blockBytes, 1);
  while (pos < size) {
    CsvBlock block;
    block.begin = pos;
    size_t end = size - pos > step ? pos + step : size;
    while (end < size && !isLineEnd(text[end - 1])) ++end;
    if (end < size && text[end - 1] == '\r' && text[end] == '\n') ++end;
    block.end = end;
    blocks.push_back(std::move(block));
    pos = end;
  }
  const int workers = threads == 0 ? std::max(1, static_cast<int>(std::thread::hardware_concurrency())) : threads;
  // First pass: the lines and rows of every block, which give each block its first line and row.
  runShared(blocks.size(), workers, [&](size_t k) {
    CsvBlock& block = blocks[k];
    for (size_t at = block.begin; at < block.end;) {
      const std::string_view line = nextLine(text, at, block.end);
      ++block.lines;
      if (!blankLine(line)) ++block.rows;
    }
  });
  size_t rows = haveRow ? 1 : 0;
  for (CsvBlock& block : blocks) {
    block.firstLine = lineNumber + 1;
    block.firstRow = rows + 1;
    lineNumber += block.lines;
    rows += block.rows;
  }
  const size_t columns = shape.columns;
  // A table too large for one matrix is refused by its rows (at the first row beyond the limit,
  // unless an earlier row is refused first), so nothing is allocated for it.
  const bool fits = rows == 0 || rows <= kMaxElements / columns;
  table.matrix = runtime::Value::make(HostClass::Single, {static_cast<int32_t>(fits ? rows : 0),
                                                          static_cast<int32_t>(fits ? columns : 0)});
  float* out = fits ? table.matrix->as<float>() : nullptr;
  if (out != nullptr)
    for (size_t j = 0; j < firstRow.size(); ++j) out[j * rows] = firstRow[j];
  // Second pass: every block's rows converted into their places of the column-major matrix.
  runShared(blocks.size(), workers, [&](size_t k) {
    CsvBlock& block = blocks[k];
    std::vector<std::string_view> blockFields;
    size_t line = block.firstLine, row = block.firstRow;
    try {
      for (size_t at = block.begin; at < block.end; ++line) {
        splitFields(nextLine(text, at, block.end), blockFields);
        if (blockFields.empty()) continue;
        convertRow(blockFields, row, line, shape, out == nullptr ? nullptr : out + (row - 1), rows);
        if (block.runStarts.empty() || block.runStarts.back().second + (row - block.runStarts.back().first) != line)
          block.runStarts.emplace_back(row, line);
        ++row;
      }
    } catch (...) {
      block.error = std::current_exception();
    }
  });
  // The first refusal is that of the earliest block that has one: the blocks before it hold none.
  for (const CsvBlock& block : blocks)
    if (block.error) std::rethrow_exception(block.error);
  if (!fits) throw ToolError("vondrel:file:badCsv", sourceName + ": too many numbers for one matrix");
  for (const CsvBlock& block : blocks) {
    for (const auto& start : block.runStarts)
      if (table.runStarts.empty() || table.lineOfRow(start.first) != start.second) table.runStarts.push_back(start);
  }
  return table;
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

  const NpyHeader parsed = parseNpyHeader(header, path);
  size_t elementBytes = 0;
  if (parsed.descr == "<f4") elementBytes = 4;
  if (parsed.descr == "<f8") elementBytes = 8;
  if (elementBytes == 0)
    refuseNpy(path, "expected little-endian float32 or float64 elements ('<f4' or '<f8'), found " +
                        (parsed.descr.empty() ? std::string("no element type") : "'" + printable(parsed.descr) + "'"));
  if (!parsed.fortranOrder) refuseNpy(path, "the .npy header has no fortran_order");
  if (!parsed.shape) refuseNpy(path, "the .npy header has no shape");
  const std::optional<std::vector<size_t>>& shape = parsed.shape;
  if (shape->size() != 2)
    refuseNpy(path, "expected a 2-D array, found " + std::to_string(shape->size()) + " dimensions " + parsed.shapeText);
  const size_t rows = (*shape)[0], cols = (*shape)[1];
  if (rows > kMaxElements || cols > kMaxElements || (rows != 0 && cols > kMaxElements / rows))
    refuseNpy(path, "the array is too large for one matrix");
  const bool fortran = *parsed.fortranOrder;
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
        // A finite value beyond single range would become an infinity: refused, as in CSV.
        if (std::isinf(v) && std::isfinite(d)) {
          const size_t e = done + i;
          const size_t row = fortran ? e % rows : e / cols, col = fortran ? e / rows : e % cols;
          char text[32];
          std::snprintf(text, sizeof text, "%.17g", d);
          refuseNpy(path, "row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1) + ": " + text +
                              " is too large for single precision");
        }
      }
      out[place(done + i)] = v;
    }
    done += n;
  }
  return matrix;
}

bool isNpyPath(std::string_view path) { return path.size() >= 4 && path.substr(path.size() - 4) == ".npy"; }

InputTable readInputTable(const std::string& path, int threads) {
  try {
    return readInputTableOrThrow(path, threads);
  } catch (const std::bad_alloc&) {
    // Running out of memory while reading is a property of the input (its size), not a fault.
    throw ToolError("vondrel:file:outOfMemory",
                    (path == "-" ? std::string("standard input") : path) + ": not enough memory to read the input");
  }
}

InputTable readInputTable(const std::string& path) { return readInputTable(path, 1); }

namespace {

// Reads what is left of a descriptor; `expected` bytes are made room for at once.
std::string readAll(int fd, size_t expected, const std::string& sourceName) {
  std::string text;
  text.reserve(expected + 1);
  std::vector<char> chunk(size_t{1} << 20);
  while (true) {
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw ToolError("vondrel:file:notFound", sourceName + ": cannot read the input");
    if (n == 0) return text;
    text.append(chunk.data(), static_cast<size_t>(n));
  }
}

// Reads the `size` bytes of a regular file into `to`, in pieces read by up to `threads`
// threads at once; false when the file does not hold exactly that many bytes any more.
bool readWhole(int fd, char* to, size_t size, int threads) {
  constexpr size_t kPiece = size_t{1} << 23;
  std::atomic<bool> whole{true}, failed{false};
  runShared((size + kPiece - 1) / kPiece, threads == 0 ? static_cast<int>(std::thread::hardware_concurrency()) : threads,
            [&](size_t k) {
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
InputTable readCsvInMemory(std::string_view text, const std::string& sourceName, int threads) {
  const size_t workers = threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : static_cast<size_t>(threads);
  const size_t block = std::clamp<size_t>(text.size() / (workers * 4), size_t{1} << 16, size_t{1} << 22);
  return readCsvBuffer(text, sourceName, threads, block);
}

}  // namespace

InputTable readInputTableOrThrow(const std::string& path, int threads) {
  const bool parallel = threads != 1;
  if (path == "-") {
    InputTable table = parallel ? readCsvInMemory(readAll(STDIN_FILENO, 0, "standard input"), "standard input", threads)
                                : readCsvTable(std::cin, "standard input");
    // Nothing at all on standard input (closed, or an empty pipe) is a mistake, not zero rows.
    if (table.matrix->rows() == 0 && !table.hasHeader)
      throw ToolError("vondrel:file:noInput",
                      "standard input: no input rows (give an input file, or pipe rows into the tool)");
    return table;
  }
  if (std::error_code error; std::filesystem::is_directory(path, error))
    throw ToolError("vondrel:file:notFound", path + ": is a directory, not an input file");
  if (isNpyPath(path)) {
    InputTable table;
    table.sourceName = path;
    table.matrix = readNpyMatrix(path);
    return table;
  }
  if (parallel) {
    // A large regular file is read whole, by several threads, and parsed by several threads; a
    // small one, a pipe or a device is streamed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw ToolError("vondrel:file:notFound", path + ": cannot open the input file");
    struct stat st {};
    std::optional<InputTable> table;
    try {
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= kParallelCsvBytes) {
        const size_t size = static_cast<size_t>(st.st_size);
        const std::unique_ptr<char[]> text = std::make_unique_for_overwrite<char[]>(size);
        if (readWhole(fd, text.get(), size, threads)) table = readCsvInMemory({text.get(), size}, path, threads);
        // Otherwise the file changed size while it was read: streamed instead.
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    if (table) return std::move(*table);
  }
  std::ifstream in(path);
  if (!in) throw ToolError("vondrel:file:notFound", path + ": cannot open the input file");
  return readCsvTable(in, path);
}

runtime::ValuePtr readInputMatrix(const std::string& path) { return readInputTable(path).matrix; }

namespace {

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string joined(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + printable(n);
  return list;
}

// "the system has 2 inputs: service, food".
std::string systemInputs(const std::vector<std::string>& inputNames) {
  return "the system has " + plural(inputNames.size(), "input", "inputs") +
         (inputNames.empty() ? "" : ": " + joined(inputNames));
}

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

std::vector<std::string> parseColumnList(std::string_view text) {
  std::vector<std::string> columns;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    std::string_view item = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!item.empty() && isBlank(item.front())) item.remove_prefix(1);
    while (!item.empty() && isBlank(item.back())) item.remove_suffix(1);
    if (item.empty()) throw ToolError("vondrel:usage:badValue", "--columns: an empty column name in \"" + std::string(text) + "\"");
    columns.emplace_back(item);
    if (comma == std::string_view::npos) return columns;
    start = comma + 1;
  }
}

std::vector<size_t> matchColumns(const std::vector<std::string>* header, size_t columnCount,
                                 const std::vector<std::string>& inputNames, const std::vector<std::string>& chosen,
                                 const std::string& sourceName, std::string_view chooser, std::string_view hint) {
  const size_t numInputs = inputNames.size();
  std::vector<size_t> order;
  // A system without inputs is refused by the core, which says so better than a column count.
  if (numInputs == 0) return order;
  if (!chosen.empty()) {
    const std::string option(chooser);
    if (chosen.size() != numInputs)
      throw ToolError("vondrel:usage:badValue", option + ": " + plural(chosen.size(), "column", "columns") +
                                                    " chosen, " + systemInputs(inputNames));
    for (const std::string& c : chosen) {
      size_t index = columnCount;
      if (header != nullptr) {
        for (size_t j = 0; j < header->size(); ++j)
          if ((*header)[j] == c) {
            if (index != columnCount)
              throw ToolError("vondrel:file:columnNames", sourceName + ": the header names column \"" + c +
                                                              "\" twice; choose it by number");
            index = j;
          }
      }
      if (index == columnCount && allDigits(c)) {
        const unsigned long long k = std::strtoull(c.c_str(), nullptr, 10);
        if (k < 1 || k > columnCount)
          throw ToolError("vondrel:usage:badValue", option + ": column " + c + " does not exist; " + sourceName +
                                                        " has " + plural(columnCount, "column", "columns"));
        index = static_cast<size_t>(k - 1);
      }
      if (index == columnCount)
        throw ToolError("vondrel:usage:badValue",
                        option + ": " + sourceName +
                            (header != nullptr ? " has no column \"" + printable(c) + "\" (its columns are " + joined(*header) + ")"
                                               : " has no header line; choose its columns by number (1 to " +
                                                     std::to_string(columnCount) + ")"));
      for (size_t earlier : order)
        if (earlier == index)
          throw ToolError("vondrel:usage:badValue", option + ": column \"" + c + "\" is chosen twice");
      order.push_back(index);
    }
    return order;
  }
  if (header != nullptr) {
    // Matched by name, in any order: every name must be an input's and every input named once.
    std::vector<std::string> unknown, missing;
    order.assign(numInputs, columnCount);
    for (size_t j = 0; j < header->size(); ++j) {
      const std::string& name = (*header)[j];
      size_t input = numInputs;
      for (size_t k = 0; k < numInputs; ++k)
        if (inputNames[k] == name) input = k;
      if (input == numInputs) {
        unknown.push_back("\"" + printable(name) + "\"");
      } else if (order[input] != columnCount) {
        throw ToolError("vondrel:file:columnNames", sourceName + ": the header names input " + quotedName(name) + " twice");
      } else {
        order[input] = j;
      }
    }
    for (size_t k = 0; k < numInputs; ++k)
      if (order[k] == columnCount) missing.push_back("\"" + printable(inputNames[k]) + "\"");
    for (size_t k = 0; k < numInputs; ++k)
      for (size_t l = 0; l < k; ++l)
        if (inputNames[k] == inputNames[l])
          throw ToolError("vondrel:file:columnNames", sourceName + ": the system has two inputs named \"" +
                                                          inputNames[k] + "\"; " + std::string(hint));
    if (!unknown.empty() || !missing.empty()) {
      std::string message = sourceName + ": the header";
      if (!unknown.empty()) message += " names " + std::string(unknown.size() == 1 ? "a column" : "columns") +
                                       " the system does not have (" + joined(unknown) + ")";
      if (!unknown.empty() && !missing.empty()) message += " and";
      if (!missing.empty()) message += " lacks " + std::string(missing.size() == 1 ? "input " : "inputs ") + joined(missing);
      message += "; " + systemInputs(inputNames) + " (" + std::string(hint) + ")";
      throw ToolError("vondrel:file:columnNames", message);
    }
    return order;
  }
  if (columnCount != numInputs)
    throw ToolError("vondrel:file:columnCount", sourceName + ": row 1 has " +
                                                    plural(columnCount, "column", "columns") + ", " +
                                                    systemInputs(inputNames) +
                                                    (columnCount > numInputs ? " (" + std::string(hint) + ")" : ""));
  for (size_t k = 0; k < numInputs; ++k) order.push_back(k);
  return order;
}

runtime::ValuePtr selectColumns(const runtime::ValuePtr& matrix, const std::vector<size_t>& order) {
  const size_t rows = static_cast<size_t>(matrix->rows());
  const size_t cols = rows == 0 ? 0 : static_cast<size_t>(matrix->cols());
  bool identity = cols == order.size();
  for (size_t k = 0; identity && k < order.size(); ++k) identity = order[k] == k;
  if (identity && rows > 0) return matrix;
  runtime::ValuePtr selected =
      runtime::Value::make(HostClass::Single, {static_cast<int32_t>(rows), static_cast<int32_t>(order.size())});
  if (rows > 0) {
    const float* from = matrix->as<float>();
    float* to = selected->as<float>();
    for (size_t k = 0; k < order.size(); ++k) std::memcpy(to + k * rows, from + order[k] * rows, rows * sizeof(float));
  }
  return selected;
}

runtime::ValuePtr matchInputColumns(const InputTable& table, const std::vector<std::string>& inputNames,
                                    const std::vector<std::string>& chosen) {
  const size_t rows = static_cast<size_t>(table.matrix->rows());
  // A table without rows has as many columns as its header names (none without one).
  const size_t columnCount = rows > 0 ? static_cast<size_t>(table.matrix->cols()) : table.header.size();
  if (rows == 0 && !table.hasHeader && chosen.empty()) {
    return runtime::Value::make(HostClass::Single, {0, static_cast<int32_t>(inputNames.size())});
  }
  const std::vector<size_t> order = matchColumns(table.hasHeader ? &table.header : nullptr, columnCount, inputNames,
                                                 chosen, table.sourceName, "--columns",
                                                 "choose the columns with --columns");
  return selectColumns(table.matrix, order);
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

namespace {

// An output stream over a file descriptor: write(2) in blocks, retried on EINTR and short
// writes; a failed write sets badbit.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~DescriptorBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (sync() != 0) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override {
    const char* from = pbase();
    while (from < pptr()) {
      const ssize_t n = ::write(fd_, from, static_cast<size_t>(pptr() - from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        setp(buffer_, buffer_ + sizeof buffer_);
        return -1;
      }
      from += n;
    }
    setp(buffer_, buffer_ + sizeof buffer_);
    return 0;
  }

 public:
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
  char buffer_[1 << 16];
};

[[noreturn]] void refuseWrite(const std::string& path, const std::string& why) {
  throw ToolError("vondrel:file:write", path + ": cannot write (" + why + ")");
}

// Writes `content` to the descriptor; refuses on a failed write.
void writeThrough(int fd, const std::string& path, const std::function<void(std::ostream&)>& content) {
  DescriptorBuffer buffer(fd);
  std::ostream out(&buffer);
  content(out);
  out.flush();
  if (!out || buffer.error() != 0) refuseWrite(path, std::strerror(buffer.error() != 0 ? buffer.error() : EIO));
}

// The temporary file being written, removed by the signal handlers when the tool is
// interrupted: its name in static storage, so that the handler only calls unlink.
char pendingTemporary[PATH_MAX + 1];
volatile std::sig_atomic_t temporaryPending = 0;

extern "C" void removeTemporaryAndRaise(int signal) {
  if (temporaryPending) ::unlink(pendingTemporary);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Installs the handlers of SIGINT, SIGTERM and SIGHUP for its lifetime (those the program
// ignores stay ignored) and clears the pending temporary file when it ends.
class TemporaryGuard {
 public:
  explicit TemporaryGuard(const std::string& temporary) {
    std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
    temporaryPending = 1;
    for (size_t i = 0; i < kSignals.size(); ++i) {
      struct sigaction action {};
      action.sa_handler = removeTemporaryAndRaise;
      sigemptyset(&action.sa_mask);
      ::sigaction(kSignals[i], nullptr, &previous_[i]);
      if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
    }
  }
  ~TemporaryGuard() {
    for (size_t i = 0; i < kSignals.size(); ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
    temporaryPending = 0;
  }
  TemporaryGuard(const TemporaryGuard&) = delete;
  TemporaryGuard& operator=(const TemporaryGuard&) = delete;

 private:
  static constexpr std::array<int, 3> kSignals = {SIGINT, SIGTERM, SIGHUP};
  std::array<struct sigaction, 3> previous_{};
};

// The file a path finally names: symbolic links followed (also a dangling one, to the file it
// would create). Relative link targets are taken from the link's folder.
std::string followLinks(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size() - 1);
    if (n < 0) return current;
    std::string next(target.data(), static_cast<size_t>(n));
    if (!next.starts_with('/')) {
      const size_t slash = current.rfind('/');
      if (slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    }
    current = next;
  }
  refuseWrite(path, "too many levels of symbolic links");
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

void writeOutputFile(const std::string& path, const std::vector<std::string>& readFiles,
                     const std::function<void(std::ostream&)>& content) {
  if (path == "-") return writeThrough(STDOUT_FILENO, "standard output", content);
  if (path.empty()) throw ToolError("vondrel:usage:badValue", "-o: an empty file name");
  struct stat target {};
  const bool exists = ::stat(path.c_str(), &target) == 0;
  if (exists) {
    if (S_ISDIR(target.st_mode)) refuseWrite(path, "it is a directory");
    for (const std::string& input : readFiles) {
      struct stat st {};
      const bool found = input == "-" ? ::fstat(STDIN_FILENO, &st) == 0 : ::stat(input.c_str(), &st) == 0;
      if (found && S_ISREG(st.st_mode) && sameFile(st, target))
        throw ToolError("vondrel:usage:outputIsInput",
                        "-o " + path + ": that is " + (input == "-" ? std::string("standard input") : input) +
                            ", which is being read; write the results elsewhere");
    }
    // The tool's own standard output (-o /dev/stdout, or the file it is redirected to).
    struct stat out {};
    if (::fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, target))
      return writeThrough(STDOUT_FILENO, path, content);
    if (!S_ISREG(target.st_mode)) {
      // A pipe, a device: written through, as it cannot be replaced.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) refuseWrite(path, std::strerror(errno));
      try {
        writeThrough(fd, path, content);
      } catch (...) {
        ::close(fd);
        throw;
      }
      if (::close(fd) != 0) refuseWrite(path, std::strerror(errno));
      return;
    }
  }
  // A regular file, or none yet: written to a temporary file beside the final one (the target
  // of a link), which replaces it only once everything was written.
  const std::string final = followLinks(path);
  const size_t slash = final.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : final.substr(0, slash == 0 ? 1 : slash);
  std::string temporary = folder + "/.vondrel-XXXXXX";
  if (temporary.size() > PATH_MAX) refuseWrite(path, "the name is too long");
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back('\0');
  TemporaryGuard guard(temporary);  // the handlers are in place before the file exists
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) refuseWrite(path, std::strerror(errno));
  temporary = name.data();
  std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
  auto closeTemporary = [&] {
    const int result = ::close(fd);
    fd = -1;
    return result;
  };
  try {
    // An existing file keeps its mode, owner and group; a new one gets the mode the umask
    // leaves of rw-rw-rw-.
    if (exists) {
      if (::fchmod(fd, target.st_mode & 07777) != 0) refuseWrite(path, std::strerror(errno));
      if ((target.st_uid != ::geteuid() || target.st_gid != ::getegid()) &&
          ::fchown(fd, target.st_uid, target.st_gid) != 0) {
        // This user may not give a file away: replacing it would change its owner, so it is
        // written in place instead (a failure can then leave it partly written).
        closeTemporary();
        ::unlink(temporary.c_str());
        const int direct = ::open(final.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (direct < 0) refuseWrite(path, std::strerror(errno));
        try {
          writeThrough(direct, path, content);
        } catch (...) {
          ::close(direct);
          throw;
        }
        if (::close(direct) != 0) refuseWrite(path, std::strerror(errno));
        return;
      }
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      if (::fchmod(fd, 0666 & ~mask) != 0) refuseWrite(path, std::strerror(errno));
    }
    writeThrough(fd, path, content);
    if (::fsync(fd) != 0) refuseWrite(path, std::strerror(errno));
    if (closeTemporary() != 0) refuseWrite(path, std::strerror(errno));
    if (std::rename(temporary.c_str(), final.c_str()) != 0) refuseWrite(path, std::strerror(errno));
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& content) {
  writeOutputFile(path, {}, content);
}

}  // namespace vondrel::tool
