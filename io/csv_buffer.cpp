// The CSV reader over a text in memory: the lines after the first data row are cut into blocks,
// counted, then converted in place by several threads, with the streamed reader's results.
#include <exception>

#include "io/csv_rows.h"
#include "io/matrix_input.h"
#include "io/parallel.h"

namespace vondrel::io {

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
    if (!csv::isBlank(c)) return false;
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

// The text up to its first data row, read line by line: the header, if any, and the row that
// sets the number of fields, into `firstRow`. Returns where the next line starts; `lineNumber`
// is the last line read.
size_t readLeadingLines(std::string_view text, size_t pos, InputTable& table, csv::RowShape& shape,
                        size_t& lineNumber, std::vector<float>& firstRow) {
  std::vector<std::string_view> fields;
  bool firstLine = true;
  while (pos < text.size()) {
    const std::string_view line = nextLine(text, pos, text.size());
    ++lineNumber;
    csv::splitFields(line, fields, *shape.sourceName, lineNumber);
    if (fields.empty()) continue;
    const bool first = firstLine;
    firstLine = false;
    if (!csv::firstFieldLine(fields, lineNumber, first, table, shape)) continue;
    firstRow.resize(fields.size());
    for (TextColumn& kept : table.textColumns) kept.values.resize(1);
    csv::convertRow(fields, 1, lineNumber, shape, firstRow.data(), 1);
    table.runStarts.emplace_back(1, lineNumber);
    break;
  }
  return pos;
}

// The rest of the text from `pos` in blocks of about `blockBytes` bytes, each ending just after a
// line end ("\r\n" kept whole).
std::vector<CsvBlock> cutBlocks(std::string_view text, size_t pos, size_t blockBytes) {
  std::vector<CsvBlock> blocks;
  const size_t size = text.size();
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
  return blocks;
}

// Converts a block's rows into their places of the column-major matrix `out` of `rows` rows (or
// only checks them when `out` is null); its first refusal is kept in the block.
void convertBlock(std::string_view text, CsvBlock& block, const csv::RowShape& shape, float* out, size_t rows) {
  std::vector<std::string_view> fields;
  size_t line = block.firstLine, row = block.firstRow;
  try {
    for (size_t at = block.begin; at < block.end; ++line) {
      csv::splitFields(nextLine(text, at, block.end), fields, *shape.sourceName, line);
      if (fields.empty()) continue;
      csv::convertRow(fields, row, line, shape, out == nullptr ? nullptr : out + (row - 1), rows);
      if (block.runStarts.empty() || block.runStarts.back().second + (row - block.runStarts.back().first) != line)
        block.runStarts.emplace_back(row, line);
      ++row;
    }
  } catch (...) {
    block.error = std::current_exception();
  }
}

}  // namespace

InputTable readCsvBuffer(std::string_view text, const std::string& sourceName, int threads, size_t blockBytes,
                         const std::vector<std::string>& keep, std::string_view keepOption) {
  InputTable table;
  table.sourceName = sourceName;
  table.bytesRead = !text.empty();
  csv::RowShape shape{&table.sourceName, 0, 0, &keep, keepOption, nullptr, {}};
  size_t lineNumber = 0;
  std::vector<float> firstRow;
  const size_t start = csv::checkEncoding(text.substr(0, text.find('\n')), sourceName);
  std::vector<CsvBlock> blocks =
      cutBlocks(text, readLeadingLines(text, start, table, shape, lineNumber, firstRow), blockBytes);
  // First pass: the lines and rows of every block, which give each block its first line and row.
  parallelFor(blocks.size(), threads, [&](size_t k) {
    CsvBlock& block = blocks[k];
    for (size_t at = block.begin; at < block.end;) {
      const std::string_view line = nextLine(text, at, block.end);
      ++block.lines;
      if (!blankLine(line)) ++block.rows;
    }
  });
  size_t rows = firstRow.empty() ? 0 : 1;
  for (CsvBlock& block : blocks) {
    block.firstLine = lineNumber + 1;
    block.firstRow = rows + 1;
    lineNumber += block.lines;
    rows += block.rows;
  }
  const size_t columns = shape.columns;
  // A table too large for one matrix is refused by its rows (at the first row beyond the limit,
  // unless an earlier row is refused first), so nothing is allocated for it.
  const bool fits = rows == 0 || rows <= csv::kMaxElements / columns;
  table.matrix.rows = static_cast<int32_t>(fits ? rows : 0);
  table.matrix.cols = static_cast<int32_t>(fits ? columns : 0);
  table.matrix.values.resize(fits ? rows * columns : 0);
  float* out = fits ? table.matrix.values.data() : nullptr;
  for (TextColumn& kept : table.textColumns) kept.values.resize(fits ? rows : 0);
  if (out != nullptr)
    for (size_t j = 0; j < firstRow.size(); ++j) out[j * rows] = firstRow[j];
  // Second pass: every block's rows converted into their places of the column-major matrix.
  parallelFor(blocks.size(), threads, [&](size_t k) { convertBlock(text, blocks[k], shape, out, rows); });
  // The first refusal is that of the earliest block that has one: the blocks before it hold none.
  for (const CsvBlock& block : blocks)
    if (block.error) std::rethrow_exception(block.error);
  if (!fits) throw Error("vondrel:file:badCsv", sourceName + ": too many numbers for one matrix");
  for (const CsvBlock& block : blocks) {
    for (const auto& run : block.runStarts)
      if (table.runStarts.empty() || table.lineOfRow(run.first) != run.second) table.runStarts.push_back(run);
  }
  return table;
}

}  // namespace vondrel::io
