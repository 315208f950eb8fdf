// Checks shared by the matrix-file harnesses: a matrix read from a file has the class and shape
// of an input matrix, and survives being written out and read back.
#pragma once

#include "runtime/runtime.h"

namespace vondrel::fuzz {

// Aborts unless `matrix` is a real 2-D single matrix.
void requireInputMatrix(const runtime::Value& matrix, const char* step);

// Writes the matrix as CSV and reads it back (equal values, NaN for NaN), writes it as .npy
// and reads it back (the same bits), and writes it as JSON; aborts on any difference.
void requireRoundTrips(const runtime::Value& matrix);

}  // namespace vondrel::fuzz
