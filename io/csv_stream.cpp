// The streamed CSV reader: one line at a time, never holding the whole text.
#include <istream>

#include "io/csv_rows.h"
#include "io/matrix_input.h"

namespace vondrel::io {

InputTable readCsvTable(std::istream& in, const std::string& sourceName, const std::vector<std::string>& keep,
                        std::string_view keepOption) {
  InputTable table;
  table.sourceName = sourceName;
  std::vector<float> rowMajor;
  std::vector<std::string_view> fields;
  std::string text;
  csv::RowShape shape{&table.sourceName, 0, 0, &keep, keepOption, nullptr, {}};
  size_t rows = 0, lineNumber = 0;
  bool firstLine = true;
  // One line of the file: split at "\n", "\r\n" or a lone "\r" (old line ends are line ends,
  // never blanks that join two rows into one).
  auto readLine = [&](std::string_view line) {
    ++lineNumber;
    csv::splitFields(line, fields, sourceName, lineNumber);
    if (fields.empty()) return;
    if (rows == 0) {
      const bool first = firstLine;
      firstLine = false;
      if (!csv::firstFieldLine(fields, lineNumber, first, table, shape)) return;
    }
    rowMajor.resize(rowMajor.size() + fields.size());
    for (TextColumn& kept : table.textColumns) kept.values.resize(rows + 1);
    csv::convertRow(fields, rows + 1, lineNumber, shape, rowMajor.data() + rowMajor.size() - fields.size(), 1);
    ++rows;
    // Rows are numbered from 1; a run starts wherever the row's line is not the one after the last.
    if (table.runStarts.empty() || table.lineOfRow(rows) != lineNumber) table.runStarts.emplace_back(rows, lineNumber);
  };
  while (std::getline(in, text)) {
    std::string_view rest = text;
    // A spreadsheet's byte-order mark is not part of the first name; UTF-16 is named.
    if (!table.bytesRead) rest.remove_prefix(csv::checkEncoding(rest, sourceName));
    table.bytesRead = true;
    if (!rest.empty() && rest.back() == '\r') rest.remove_suffix(1);
    for (size_t cr = rest.find('\r'); cr != std::string_view::npos; cr = rest.find('\r')) {
      readLine(rest.substr(0, cr));
      rest.remove_prefix(cr + 1);
    }
    readLine(rest);
  }
  if (in.bad()) throw Error("vondrel:file:notFound", sourceName + ": cannot read the input");
  table.matrix = csv::columnMajor(rowMajor, rows, shape.columns);
  return table;
}

Matrix readCsvMatrix(std::istream& in, const std::string& sourceName) {
  return readCsvTable(in, sourceName).matrix;
}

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

}  // namespace vondrel::io
