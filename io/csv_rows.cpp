// Splitting CSV lines into fields, telling a header from a row, and checking and converting one
// row: the pieces both CSV readers share.
#include "io/csv_rows.h"

#include <cctype>

#include <limits>

#include "io/columns.h"
#include "io/float_text.h"
#include "io/text.h"

namespace vondrel::io::csv {

namespace {

// The text of a quoted field's content: doubled quotes stand for one.
std::string quotedText(std::string_view field) {
  std::string text;
  for (size_t i = 0; i < field.size(); ++i) {
    text += field[i];
    // Skipping the second quote of a pair keeps it from starting another pair: four quotes in a
    // row give two, not three.
    if (field[i] == '"' && i + 1 < field.size() && field[i + 1] == '"') ++i;
  }
  return text;
}

// True for a line of names: no field is a number or starts like one ("1;2" is a malformed row,
// not a header).
bool isHeader(const std::vector<std::string_view>& fields) {
  for (std::string_view f : fields) {
    // A number too large for single precision also makes the line a row, so that it is refused as
    // such instead of being taken for a name.
    if (parseFloat(f).status != FloatTextStatus::invalid) return false;
    // The cast is needed because isdigit is undefined for negative values, which the bytes of
    // non-ASCII names can have where char is signed.
    if (!f.empty() && (std::isdigit(static_cast<unsigned char>(f[0])) || f[0] == '+' || f[0] == '-' || f[0] == '.'))
      return false;
  }
  return true;
}

// The end of the quoted field that starts at `start` (its closing quote), or `n` when it has none.
size_t closingQuote(std::string_view line, size_t start) {
  const size_t n = line.size();
  // A doubled quote is stepped over as a pair, so only a quote that stands alone or ends the line
  // stops the scan. For "a""b" the positions tried are 1, 2, 4 and 5, and 5 is returned.
  size_t end = start + 1;
  while (end < n && !(line[end] == '"' && (end + 1 == n || line[end + 1] != '"'))) end += line[end] == '"' ? 2 : 1;
  return end;
}

// The columns chosen to be kept as text, by header name or number, once the table's columns
// are known.
void resolveKept(InputTable& table, RowShape& shape) {
  shape.kept = &table.textColumns;
  // keptSlot maps a column to its place in textColumns, so convertRow finds it by index for each
  // field instead of searching.
  shape.keptSlot.assign(shape.columns, kNotKept);
  for (const std::string& chosen : *shape.keep) {
    const size_t index = chosenColumn(chosen, table.hasHeader ? &table.header : nullptr, shape.columns,
                                      *shape.sourceName, std::string(shape.keepOption));
    if (shape.keptSlot[index] != kNotKept)
      throw Error("vondrel:usage:badValue", std::string(shape.keepOption) + ": column \"" + chosen + "\" is chosen twice");
    // The slot is the size before the push below, which is the index the new entry will have. Its
    // values start out empty, and the reader sizes them before rows are stored.
    shape.keptSlot[index] = table.textColumns.size();
    table.textColumns.push_back({chosen, index, {}});
  }
}

}  // namespace

// Semicolons do not separate fields, so "1;2" arrives here as one field. The hint is empty for a
// field without one.
std::string separatorHint(std::string_view field) {
  if (field.find(';') == std::string_view::npos) return "";
  return "; the line looks separated by semicolons: separate the numbers with commas or blanks, and write "
         "decimals with a point";
}

// Callers go straight on after this call without a return of their own, so it must always throw.
void refuseLine(const std::string& source, size_t line, const std::string& message) {
  throw Error("vondrel:file:badCsv", source + ", line " + std::to_string(line) + ": " + message);
}

// The fields are views into `line` and are valid only as long as its text. A quoted field loses
// its outer quotes but keeps the doubled ones inside, which quotedText reduces later.
void splitFields(std::string_view line, std::vector<std::string_view>& fields, const std::string& source,
                 size_t lineNumber) {
  fields.clear();
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && isBlank(line[i])) ++i;
  // A blank line leaves `fields` empty, which the readers take as a line to skip.
  if (i == n) return;
  while (true) {
    const size_t start = i;
    if (line[i] == '"') {
      const size_t end = closingQuote(line, start);
      if (end < n) {
        fields.push_back(line.substr(start + 1, end - start - 1));
        i = end + 1;
      } else {
        // A field cannot span lines, so its quote is not closed anywhere.
        refuseLine(source, lineNumber,
                   "field " + std::to_string(fields.size() + 1) + " opens a double quote that the line does not close");
      }
    } else {
      while (i < n && line[i] != ',' && !isBlank(line[i])) ++i;
      // The view is empty when the field starts at a comma, so "1,,2" gives three fields, the
      // second of them empty.
      fields.push_back(line.substr(start, i - start));
    }
    while (i < n && isBlank(line[i])) ++i;
    if (i == n) return;
    // Blanks alone separate fields, and one comma with blanks around it counts as a single
    // separator: "1 , 2  3" gives three fields.
    if (line[i] == ',') {
      ++i;
      while (i < n && isBlank(line[i])) ++i;
      // Without this case "1," would pass as one field, and the loop would read past the end of
      // the line.
      if (i == n) {
        fields.push_back({});  // a comma at the end
        return;
      }
    }
  }
}

void convertRow(const std::vector<std::string_view>& fields, size_t row, size_t line, const RowShape& shape,
                float* out, size_t stride) {
  const std::string& sourceName = *shape.sourceName;
  const size_t columns = shape.columns;
  if (fields.size() != columns) {
    refuseLine(sourceName, line,
               std::to_string(fields.size()) + (fields.size() == 1 ? " field" : " fields") + ", expected " +
                   std::to_string(columns) + " as in line " + std::to_string(shape.firstRowLine));
  }
  // The limit is tested per row, so the refusal names the first line beyond it. readCsvBuffer
  // relies on this when it passes a null `out` for a table that is too large.
  if (row * columns > kMaxElements) refuseLine(sourceName, line, "too many numbers for one matrix");
  for (size_t j = 0; j < fields.size(); ++j) {
    ParsedFloat parsed = parseFloat(fields[j]);
    if (const size_t slot = shape.keptSlot.empty() ? kNotKept : shape.keptSlot[j]; slot != kNotKept) {
      std::vector<std::string>& values = (*shape.kept)[slot].values;
      // Rows count from 1. The size test skips the text when no place was made for it, as for a
      // table that does not fit.
      if (values.size() >= row) values[row - 1] = quotedText(fields[j]);
      // Text in a kept column is no error at this point, so it becomes a NaN that passes the
      // checks below; checkKeptInputs refuses it later if the column feeds an input. A kept field
      // that is a number keeps its value.
      if (parsed.status != FloatTextStatus::ok) parsed = {std::numeric_limits<float>::quiet_NaN(), FloatTextStatus::ok};
    }
    // Each refusal throws, so the order of the tests picks the message: an empty field is called
    // empty, and a NUL byte is named before the field is called too large or not a number.
    if (parsed.status != FloatTextStatus::ok) {
      const std::string field = "field " + std::to_string(j + 1);
      if (fields[j].empty()) refuseLine(sourceName, line, field + " is empty");
      if (fields[j].find('\0') != std::string_view::npos)
        refuseLine(sourceName, line, field + " " + quotedName(fields[j]) + " holds a NUL byte, which no text holds");
      if (parsed.status == FloatTextStatus::outOfRange)
        refuseLine(sourceName, line, field + " " + quotedName(fields[j]) + " is too large for single precision");
      refuseLine(sourceName, line, field + " " + quotedName(fields[j]) + " is not a number" + separatorHint(fields[j]));
    }
    // `out` points at the row's first value and `stride` is the distance between columns. For row
    // 2 of a matrix of 3 rows and 2 columns, the fields go to places 1 and 4 of the whole. A
    // stride of 1 writes the row contiguously.
    if (out != nullptr) out[j * stride] = parsed.value;
  }
}

// The result is false for a header, after which the caller goes on to the next line, and true for
// the first data row, whose field count and line number convertRow then holds the other rows
// against.
bool firstFieldLine(const std::vector<std::string_view>& fields, size_t line, bool firstLine, InputTable& table,
                    RowShape& shape) {
  // Only the first line with fields can be a header. A second line of names is taken as a data
  // row.
  if (firstLine && isHeader(fields)) {
    table.hasHeader = true;
    for (std::string_view f : fields) table.header.push_back(quotedText(f));
    return false;
  }
  shape.columns = fields.size();
  shape.firstRowLine = line;
  if (shape.keep != nullptr && !shape.keep->empty()) resolveKept(table, shape);
  if (table.hasHeader && shape.columns != table.header.size())
    refuseLine(*shape.sourceName, line,
               std::to_string(shape.columns) + (shape.columns == 1 ? " field" : " fields") +
                   ", but the header names " + std::to_string(table.header.size()));
  return true;
}

size_t checkEncoding(std::string_view firstSegment, const std::string& sourceName) {
  const std::string_view encoding = foreignEncoding(firstSegment);
  // The mark is three bytes long. Reading starts after it, as it would otherwise become part of
  // the first field.
  if (encoding == "UTF-8 with a byte-order mark") return 3;
  if (!encoding.empty())
    throw Error("vondrel:file:encoding", sourceName + ": the file is " + std::string(encoding) +
                                             "; save it as UTF-8 text");
  return 0;
}

Matrix columnMajor(const std::vector<float>& rowMajor, size_t rows, size_t columns) {
  Matrix m;
  m.rows = static_cast<int32_t>(rows);
  m.cols = static_cast<int32_t>(columns);
  m.values.resize(rows * columns);
  // With 2 rows and 3 columns, the row-major values 1 2 3 4 5 6 become 1 4 2 5 3 6.
  for (size_t i = 0; i < rows; ++i)
    for (size_t j = 0; j < columns; ++j) m.values[i + j * rows] = rowMajor[i * columns + j];
  return m;
}

}  // namespace vondrel::io::csv
