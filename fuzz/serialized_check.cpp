// A value read from serialised bytes against the bytes it came from.
#include "fuzz/serialized_check.h"

#include <algorithm>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/serialized_array.h"

namespace vondrel::fuzz {

namespace {

// Bytes an extent takes in the stream.
constexpr size_t kExtentBytes = 4;

// Reads what a user of the value reads; the sanitizers watch the arithmetic.
void useAccessors(const runtime::Value& value) {
  const size_t count = value.numel();
  if (value.rows() < 0 || value.cols() < 0) fail("a value read has negative 2-D extents");
  if (value.cls() == HostClass::Char && value.text().size() != count) fail("a char array's text is not its length");
  if (!value.isStruct() || value.fieldNames().empty()) return;
  for (size_t e = 0; e < count; ++e) {
    for (size_t f = 0; f < value.fieldNames().size(); ++f) {
      if (const runtime::ValuePtr field = value.field(e, f)) useAccessors(*field);
    }
  }
}

}  // namespace

void requireSerializesBack(const runtime::Value& value, std::span<const uint8_t> bytes) {
  useAccessors(value);
  const std::vector<uint8_t> again = runtime::serializeValue(value);
  if (std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) return;
  if (again.size() >= bytes.size() || (bytes.size() - again.size()) % kExtentBytes != 0)
    fail("a value read from " + std::to_string(bytes.size()) + " bytes serialises to " + std::to_string(again.size()) +
         " other bytes");
  runtime::ValuePtr reread;
  try {
    reread = runtime::deserializeValue(again);
  } catch (const runtime::HostError& e) {
    fail("the serialised form of a value read back is refused: " + e.message());
  }
  if (runtime::serializeValue(*reread) != again) fail("a serialised value does not read back to itself");
}

}  // namespace vondrel::fuzz
