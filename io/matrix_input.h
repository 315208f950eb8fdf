// Input matrices from CSV and .npy files: every matrix is single precision, rows x columns,
// column-major (vondrel::Matrix), so that it goes to an evaluation as it was read.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::io {

// A column of a CSV input kept as the text of its fields, to be written beside the outputs
// (an id column): `values` holds one field per row as the file has it (a quoted field's
// content). The matrix holds its numbers, NaN for a field that is not one.
struct TextColumn {
  std::string chosen;  // the header name or number from 1 it was chosen by
  size_t index = 0;    // the column, from 0
  std::vector<std::string> values;
};

// An input matrix as read from a file, with what the column matching and the messages need:
// the names of its header line, if it has one, and the line each row came from.
struct InputTable {
  Matrix matrix;                     // rows x columns, column-major
  bool hasHeader = false;
  std::vector<std::string> header;   // the header's names, when hasHeader
  std::string sourceName;            // the file's name, or "standard input"
  bool bytesRead = false;            // the input held anything at all
  // CSV: (row, line) where a run of consecutive lines starts, both counted from 1; empty when
  // row k is element k (.npy).
  std::vector<std::pair<size_t, size_t>> runStarts;
  // The columns kept as text, in the order chosen (readInputTable's `keep`).
  std::vector<TextColumn> textColumns;

  // The file's line of row `row` (both from 1); the row itself when rows are not lines.
  size_t lineOfRow(size_t row) const;
  // "row 3", or "row 3 (line 5)" when the file's lines number differently.
  std::string rowPlace(size_t row) const;
};

// Reads a CSV matrix: one row per line (a line ends at "\n", "\r\n" or a lone "\r"), numbers
// separated by commas or white space (a comma may have blanks around it), each read straight to
// single precision; "nan", "inf", "-inf" in any letter case; a field in double quotes is its
// content. Blank lines are skipped. A first line in which no field is a number or starts like
// one (a digit, a sign, a point) is a header of names. Every row must have as many numbers as
// the first (and as the header names). The text is streamed: it is never held whole. Refuses a
// malformed line with Error "vondrel:file:badCsv", naming `sourceName` and the line number
// ("inputs.csv, line 4: ..."). An input without rows gives a 0 x 0 matrix. The columns `keep`
// names (header names, or numbers from 1) are kept as text too (InputTable::textColumns), and a
// field of theirs that is not a number is not refused; a name or number that is no column of
// the table is refused with "vondrel:usage:badValue" (`keepOption` names the option).
InputTable readCsvTable(std::istream& in, const std::string& sourceName, const std::vector<std::string>& keep = {},
                        std::string_view keepOption = "--keep-columns");
Matrix readCsvMatrix(std::istream& in, const std::string& sourceName);

// The same table read from a text in memory by `threads` threads (0: every core): the lines
// after the first data row are cut into blocks of about `blockBytes` bytes of whole lines, each
// block's lines and rows are counted, then its rows are converted straight into their places of
// the matrix. The matrix, the header, the line numbers and the first refusal (that of the
// earliest refused row) are those readCsvTable gives for the same text.
InputTable readCsvBuffer(std::string_view text, const std::string& sourceName, int threads, size_t blockBytes,
                         const std::vector<std::string>& keep = {}, std::string_view keepOption = "--keep-columns");
// The size from which readInputTable reads a CSV file with several threads.
inline constexpr size_t kParallelCsvBytes = size_t{1} << 20;

// Reads a .npy file: a 2-D array of little-endian float32 or float64 ("<f4", "<f8"), in C or
// Fortran order; float64 elements are rounded once to single. Refuses anything else with
// "vondrel:file:badNpy", and an unreadable file with "vondrel:file:notFound".
Matrix readNpyMatrix(const std::string& path);

// True when `path` names a .npy file (by its ending).
bool isNpyPath(std::string_view path);

// Reads an input table: "-" is standard input (CSV), which must hold at least a header or a
// row ("vondrel:file:noInput" otherwise: a closed or empty standard input is a mistake, not an
// empty batch); a name ending in ".npy" is read as .npy; any other name as CSV. With several
// threads (`threads` other than 1; 0: every core) a regular CSV file of at least
// kParallelCsvBytes, and standard input, are read whole into memory and parsed by
// readCsvBuffer; with one thread, and for smaller files, the text is streamed. Running out of
// memory while reading is "vondrel:file:outOfMemory". `keep` is readCsvTable's; a .npy file
// has no columns to keep as text ("vondrel:usage:conflict").
InputTable readInputTable(const std::string& path, int threads = 1, const std::vector<std::string>& keep = {},
                          std::string_view keepOption = "--keep-columns");

}  // namespace vondrel::io
