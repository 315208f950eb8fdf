// Checks shared by the matrix-file harnesses: a matrix read from a file has the shape of an
// input matrix, and survives being written out and read back.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "include/vondrel/vondrel.h"

namespace vondrel::fuzz {

// Aborts unless `matrix` holds rows x cols elements, neither count negative.
void requireInputMatrix(const Matrix& matrix, const char* step);

// Writes the matrix as CSV and reads it back (equal values, NaN for NaN), writes it as .npy
// and reads it back (the same bits), and writes it as JSON; aborts on any difference.
void requireRoundTrips(const Matrix& matrix);

// A refusal a reader may give: its error identifier and how its message starts (the file's
// name and place).
struct Refusal {
  std::string_view identifier;
  std::string messageStart;
};

// Runs a reader of `format` ("CSV"): it must give an input matrix that survives the round trips,
// or refuse with one of the errors in `refusals`, its message starting as that refusal says.
// Aborts on anything else, running out of memory included.
void requireReadOrRefusal(const std::function<Matrix()>& read, std::string_view format,
                          std::initializer_list<Refusal> refusals);

}  // namespace vondrel::fuzz
