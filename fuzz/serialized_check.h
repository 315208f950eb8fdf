// The check shared by the serialised-array harnesses: a value read from bytes serialises back
// to those bytes, up to the unit extents beyond the second that the host drops.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/runtime.h"

namespace vondrel::fuzz {

// Aborts unless serialising `value` (read from `bytes`) gives `bytes` again, or, when the
// stream spelled out trailing unit extents, a shorter stream by whole extents that reads back
// to a value serialising to itself.
void requireSerializesBack(const runtime::Value& value, std::span<const uint8_t> bytes);

}  // namespace vondrel::fuzz
