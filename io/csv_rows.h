// The pieces both CSV readers (streamed and in memory) are made of: splitting a line into
// fields, telling a header from a row, and checking and converting one row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "io/matrix_input.h"

namespace vondrel::io::csv {

// The most elements a matrix holds (evaluations count elements in 32 bits).
inline constexpr size_t kMaxElements = 2147483647;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Refuses line `line` (from 1) of `source` with "vondrel:file:badCsv".
[[noreturn]] void refuseLine(const std::string& source, size_t line, const std::string& message);

// The fields of one line, split at commas (with blanks around them) or at runs of blanks. An
// empty field (two commas in a row, a comma at either end) is kept empty so it can be refused.
// A field in double quotes is its content (a doubled quote inside stands for one quote and is
// left doubled here; quotedText undoes it), so "1","2" is a row of two numbers. A quote the line
// does not close refuses line `lineNumber` of `source`.
void splitFields(std::string_view line, std::vector<std::string_view>& fields, const std::string& source,
                 size_t lineNumber);

// "; the line looks separated by semicolons: ..." for a field that holds a semicolon, to end
// the refusal of a field that is not a number; empty otherwise.
std::string separatorHint(std::string_view field);

// What every data row is checked against: the number of fields of the first row and its line;
// and the columns kept as text, chosen by `keep` and resolved at the first row.
struct RowShape {
  const std::string* sourceName;
  size_t columns;
  size_t firstRowLine;
  const std::vector<std::string>* keep = nullptr;
  std::string_view keepOption;
  std::vector<TextColumn>* kept = nullptr;  // the table's text columns
  std::vector<size_t> keptSlot;             // per column, its place in `kept`, or kNotKept
};
inline constexpr size_t kNotKept = static_cast<size_t>(-1);

// Checks data row `row` (from 1), the fields of line `line`, and converts them to single:
// field j goes to out[j * stride] (nothing is stored when `out` is null). A kept column's field
// is stored as text too, at element row - 1 of its values when they have room for it, and is
// NaN when it is not a number.
void convertRow(const std::vector<std::string_view>& fields, size_t row, size_t line, const RowShape& shape,
                float* out, size_t stride);

// The first line of a table that holds fields: a header of names, or the first data row (whose
// field count every later row must have, and the header's count if there is one).
// Returns true when the line was the first data row; the kept columns are then resolved.
bool firstFieldLine(const std::vector<std::string_view>& fields, size_t line, bool firstLine, InputTable& table,
                    RowShape& shape);

// The first line of the input, up to its first "\n": refused with "vondrel:file:encoding" when it
// shows a UTF-16 or UTF-32 file; returns how many bytes of a UTF-8 byte-order mark to skip.
size_t checkEncoding(std::string_view firstSegment, const std::string& sourceName);

// A column-major rows x columns matrix of `rowMajor`'s values.
Matrix columnMajor(const std::vector<float>& rowMajor, size_t rows, size_t columns);

}  // namespace vondrel::io::csv
