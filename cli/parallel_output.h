// A large result matrix written as CSV by several threads: the rows are formatted in chunks at
// once and written in order, so the bytes are those of writeCsvMatrix.
#pragma once

#include <iosfwd>

#include "runtime/runtime.h"

namespace vondrel::tool {

// writeCsvMatrix with `threads` threads (0: every core); small matrices take one.
void writeCsvMatrix(std::ostream& out, const runtime::Value& matrix, int threads);

}  // namespace vondrel::tool
