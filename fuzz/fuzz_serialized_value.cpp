// Fuzzes the reader of the host's serialised form (the bytes a stored chunk list inflates to):
// arbitrary bytes end in a value or a "vondrel:host:badSerializedArray" error, and a value read
// serialises back to the bytes it came from (but for trailing unit extents, which the host
// drops).
#include <span>

#include "fuzz/fuzz_support.h"
#include "fuzz/serialized_check.h"
#include "runtime/runtime.h"
#include "runtime/serialized_array.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vondrel;
  const std::span<const uint8_t> bytes(data, size);
  runtime::ValuePtr value;
  try {
    value = runtime::deserializeValue(bytes);
  } catch (const runtime::HostError& e) {
    if (e.identifier() != runtime::kBadSerializedArray) fuzz::fail("unexpected error " + e.identifier() + ": " + e.message());
    fuzz::requireCleanError("deserialising", e.identifier(), e.message(), "vondrel:host:");
    return 0;
  }
  fuzz::requireSerializesBack(*value, bytes);
  return 0;
}
