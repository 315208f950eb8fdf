// The checks shared by the serialised-array harnesses: a value read from bytes answers every
// accessor, and serialises back to those bytes, up to the unit extents beyond the second that
// the host drops.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/runtime.h"

namespace vondrel::fuzz {

// Asks `value` (read from `bytes`), and every value in its fields, for its element count, its
// 2-D extents and, for a char array, its text; then aborts unless serialising it gives `bytes`
// again, or, when the stream spelled out trailing unit extents, a shorter stream by whole
// extents that reads back to a value serialising to itself.
void requireSerializesBack(const runtime::Value& value, std::span<const uint8_t> bytes);

}  // namespace vondrel::fuzz
