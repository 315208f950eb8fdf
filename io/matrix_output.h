// Result matrices written as CSV (by one thread or several), as JSON and as float32 .npy.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::io {

// Writes a matrix as CSV: one line per row, the elements separated by commas, each as its
// shortest text (formatFloat).
void writeCsvMatrix(std::ostream& out, const Matrix& matrix);
// The same bytes written by `threads` threads (0: every core): the rows are formatted in chunks
// at once and written in order; a small matrix takes one thread.
void writeCsvMatrix(std::ostream& out, const Matrix& matrix, int threads);
// The same with text columns first: line i starts with element i of each of `leading` (each
// as long as the matrix has rows), as a CSV field that reads back to that text (csvField).
void writeCsvMatrix(std::ostream& out, const Matrix& matrix, int threads,
                    const std::vector<const std::vector<std::string>*>& leading);

// Writes a matrix as a JSON list of rows ("[[1,2],[3,4]]"), or, when `flat`, its elements as one
// list. NaN and the infinities are written as the strings "NaN", "Inf", "-Inf".
void writeJsonMatrix(std::ostream& out, const Matrix& matrix, bool flat);

// Writes a matrix as a float32 .npy array (format 1.0, C order).
void writeNpyMatrix(std::ostream& out, const Matrix& matrix);

}  // namespace vondrel::io
