// Input matrices from CSV and .npy files, and result matrices written as CSV, JSON and .npy.
// Every matrix is a host value of class single, rows x columns, stored column-major, so an
// input matrix goes to the gateway as it is read.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "cli/tool_error.h"
#include "runtime/runtime.h"

namespace vondrel::tool {

// Reads a CSV matrix: one row per line, numbers separated by commas or white space (a comma may
// have blanks around it), each read straight to single precision; "nan", "inf", "-inf" in any
// letter case. Blank lines are skipped. A first line in which no field is a number or starts
// like one (a digit, a sign, a point) is a header of names and is skipped. Every row must have as many numbers as the first. The text is streamed: it is
// never held whole. Refuses a malformed line with "vondrel:file:badCsv", naming
// `sourceName` and the line number ("inputs.csv, line 4: ..."). An input without rows gives a
// 0 x 0 matrix.
runtime::ValuePtr readCsvMatrix(std::istream& in, const std::string& sourceName);

// Reads a .npy file: a 2-D array of little-endian float32 or float64 ("<f4", "<f8"), in C or
// Fortran order; float64 elements are rounded once to single. Refuses anything else with
// "vondrel:file:badNpy", and an unreadable file with "vondrel:file:notFound".
runtime::ValuePtr readNpyMatrix(const std::string& path);

// Reads an input matrix: "-" is standard input (CSV); a name ending in ".npy" is read as .npy;
// any other name as CSV.
runtime::ValuePtr readInputMatrix(const std::string& path);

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

// Writes `content` to `path` through a temporary file beside it that replaces `path` only once
// everything was written, so a failure never leaves a partial file. Refuses with
// "vondrel:file:write".
void writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& content);

}  // namespace vondrel::tool
