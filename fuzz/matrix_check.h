// Checks shared by the matrix-file harnesses: a matrix read from a file has the class and shape
// of an input matrix, and survives being written out and read back.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace vondrel::fuzz {

// Aborts unless `matrix` is a real 2-D single matrix.
void requireInputMatrix(const runtime::Value& matrix, const char* step);

// Writes the matrix as CSV and reads it back (equal values, NaN for NaN), writes it as .npy
// and reads it back (the same bits), and writes it as JSON; aborts on any difference.
void requireRoundTrips(const runtime::Value& matrix);

// Runs a reader of `format` ("CSV"): it must give an input matrix that survives the round trips,
// or refuse with the tool error `identifier` whose message starts with `messageStart` (the
// file's name and place). Aborts on anything else, a host error included.
void requireReadOrRefusal(const std::function<runtime::ValuePtr()>& read, std::string_view format,
                          std::string_view identifier, const std::string& messageStart);

}  // namespace vondrel::fuzz
