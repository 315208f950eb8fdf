// Input matrices from CSV and .npy files, and result matrices written as CSV, JSON and .npy.
// Every matrix is a host value of class single, rows x columns, stored column-major, so an
// input matrix goes to the gateway as it is read.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/tool_error.h"
#include "runtime/runtime.h"

namespace vondrel::tool {

// An input matrix as read from a file, with what the column matching and the messages need:
// the names of its header line, if it has one, and the line each row came from.
struct InputTable {
  runtime::ValuePtr matrix;          // single, rows x columns, column-major
  bool hasHeader = false;
  std::vector<std::string> header;   // the header's names, when hasHeader
  std::string sourceName;            // the file's name, or "standard input"
  bool bytesRead = false;            // the input held anything at all
  // CSV: (row, line) where a run of consecutive lines starts, both counted from 1; empty when
  // row k is element k (.npy).
  std::vector<std::pair<size_t, size_t>> runStarts;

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
// malformed line with "vondrel:file:badCsv", naming `sourceName` and the line number
// ("inputs.csv, line 4: ..."). An input without rows gives a 0 x 0 matrix.
InputTable readCsvTable(std::istream& in, const std::string& sourceName);
runtime::ValuePtr readCsvMatrix(std::istream& in, const std::string& sourceName);

// The same table read from a text in memory by `threads` threads (0: every core): the lines
// after the first data row are cut into blocks of about `blockBytes` bytes of whole lines, each
// block's lines and rows are counted, then its rows are converted straight into their places of
// the matrix. The matrix, the header, the line numbers and the first refusal (that of the
// earliest refused row) are those readCsvTable gives for the same text.
InputTable readCsvBuffer(std::string_view text, const std::string& sourceName, int threads, size_t blockBytes);
// The size from which readInputTable reads a CSV file with several threads.
inline constexpr size_t kParallelCsvBytes = size_t{1} << 20;

// Reads a .npy file: a 2-D array of little-endian float32 or float64 ("<f4", "<f8"), in C or
// Fortran order; float64 elements are rounded once to single. Refuses anything else with
// "vondrel:file:badNpy", and an unreadable file with "vondrel:file:notFound".
runtime::ValuePtr readNpyMatrix(const std::string& path);

// Reads an input table: "-" is standard input (CSV), which must hold at least a header or a
// row ("vondrel:file:noInput" otherwise: a closed or empty standard input is a mistake, not an
// empty batch); a name ending in ".npy" is read as .npy; any other name as CSV.
InputTable readInputTable(const std::string& path);
// readInputTable with `threads` threads (0: every core) for a large CSV input: a regular file of
// at least kParallelCsvBytes, and standard input, are read whole into memory and parsed by
// readCsvBuffer; with one thread, and for smaller files, the text is streamed.
InputTable readInputTable(const std::string& path, int threads);
runtime::ValuePtr readInputMatrix(const std::string& path);

// The columns of an input table that feed the system's inputs, in the inputs' order (indices
// from 0). `chosen` (from --columns, named by `chooser` in messages) picks them by header name
// or by number from 1; without it, a header is matched by name in any order and must name
// every input once and nothing else ("vondrel:file:columnNames", naming the unknown and the
// missing), and a table without one must have exactly one column per input
// ("vondrel:file:columnCount": "row 1 has 3 columns, the system has 2 inputs: service, food").
// `header` is null when the table has none; `hint` ends a refusal ("choose the columns with
// --columns").
std::vector<size_t> matchColumns(const std::vector<std::string>* header, size_t columnCount,
                                 const std::vector<std::string>& inputNames, const std::vector<std::string>& chosen,
                                 const std::string& sourceName, std::string_view chooser, std::string_view hint);
// The matrix made of the given columns of `matrix`, in that order (the matrix itself when
// that is all of its columns in order).
runtime::ValuePtr selectColumns(const runtime::ValuePtr& matrix, const std::vector<size_t>& order);
// The input matrix the gateway is given: matchColumns applied to the table.
runtime::ValuePtr matchInputColumns(const InputTable& table, const std::vector<std::string>& inputNames,
                                    const std::vector<std::string>& chosen);
// The names of a --columns list ("service,food", "2,1"); an empty name is refused.
std::vector<std::string> parseColumnList(std::string_view text);

// True when `path` names a .npy file (by its ending).
bool isNpyPath(std::string_view path);

// Writes a single matrix as CSV: one line per row, the elements separated by commas, each as
// its shortest text (formatFloat).
void writeCsvMatrix(std::ostream& out, const runtime::Value& matrix);

// Writes a single matrix as a JSON list of rows ("[[1,2],[3,4]]"), or, when `flat`, its elements
// as one list. NaN and the infinities are written as the strings "NaN", "Inf", "-Inf".
void writeJsonMatrix(std::ostream& out, const runtime::Value& matrix, bool flat);

// Writes a single matrix as a float32 .npy array (format 1.0, C order).
void writeNpyMatrix(std::ostream& out, const runtime::Value& matrix);

// Writes the results to `path`, never leaving a partial file in place of a good one:
//  - "-" is standard output, and so is a path that names the file or pipe standard output is
//    (/dev/stdout);
//  - a path that names a pipe, a device or another file that is not a regular one is written
//    through (it cannot be replaced);
//  - otherwise (a regular file, or none yet) `content` goes to a temporary file in the folder
//    of the final file (symbolic links followed), which replaces it only once everything was
//    written and flushed to disk; an existing file keeps its mode, and its owner and group as
//    far as this user may set them; a new one gets rw-rw-rw- less the umask. SIGINT, SIGTERM
//    and SIGHUP remove the temporary file before the tool ends.
// Refuses a directory, and a file that is one of `readFiles` (the system file, the input file),
// with "vondrel:usage:outputIsInput"; a failure to write with "vondrel:file:write".
void writeOutputFile(const std::string& path, const std::vector<std::string>& readFiles,
                     const std::function<void(std::ostream&)>& content);
// writeOutputFile with no files to protect.
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& content);

}  // namespace vondrel::tool
