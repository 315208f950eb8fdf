// Fuzzes hostDeserializeArray, the whole path of a stored chunk list inside a call: hexadecimal
// texts joined, decoded, inflated to the byte count given and deserialised. Every input ends in
// a handle or a "vondrel:host:badSerializedArray" error, and leaves no module allocation or
// handle behind once the context is closed.
//
// The first input byte picks what the rest is:
//   0  the texts themselves (split at each newline), then the byte count in the last three
//      bytes, most significant first;
//   1  a zlib stream, hex-encoded here into texts of a length the next byte picks, then the
//      byte count as in 0;
//   2  the serialised form itself, compressed and hex-encoded here, with the byte count it
//      inflates to moved by the next byte (-1, 0 or +1, so that a wrong count is refused).
// A value that comes back must serialise to the bytes it came from (but for trailing unit
// extents, which the host drops).
#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "fuzz/serialized_check.h"
#include "boundary/host_runtime.h"
#include "runtime/runtime.h"
#include "runtime/serialized_array.h"

namespace {

using namespace vondrel;

enum Mode : uint8_t { kTexts = 0, kStream = 1, kSerialized = 2, kModeCount = 3 };

// Byte counts above this are left out: the inflater would have to allocate them.
constexpr size_t kMaxByteCount = size_t{1} << 22;

const RuntimeContextRecord kRecord = {1, 0, kHostReleaseCode, nullptr, "fuzz", nullptr, 0, {0, 0, 0, 0}, nullptr};

size_t takeByteCount(std::span<const uint8_t>& rest) {
  size_t count = 0;
  for (size_t i = 0; i < 3 && !rest.empty(); ++i) {
    count |= size_t{rest.back()} << (8 * i);
    rest = rest.first(rest.size() - 1);
  }
  return count;
}

// Splits at newlines; every text (the empty one that ends the list too) is kept as its own
// string so that a read past one shows.
std::vector<std::string> splitTexts(std::span<const uint8_t> bytes) {
  std::vector<std::string> texts(1);
  for (uint8_t b : bytes) {
    if (b == '\n') texts.emplace_back();
    else texts.back().push_back(static_cast<char>(b));
  }
  texts.emplace_back();
  return texts;
}

// Runs hostDeserializeArray in a fresh context; returns whether a handle came back.
bool deserializeInCall(const std::vector<std::string>& texts, size_t byteCount) {
  // An exact-size pointer array: the list ends with its empty text, nothing follows it.
  std::unique_ptr<const char*[]> list(new const char*[texts.size()]);
  for (size_t i = 0; i < texts.size(); ++i) list[i] = texts[i].c_str();
  HostContext ctx = nullptr;
  hostCreateContext(&ctx, &kRecord, 0, 1);
  bool accepted = false;
  try {
    HostArray array = hostDeserializeArray(ctx, list.get(), byteCount);
    if (array == nullptr) fuzz::fail("hostDeserializeArray returned a null handle");
    hostDestroyArray(ctx, &array);
    accepted = true;
  } catch (const runtime::HostError& e) {
    if (e.identifier() != runtime::kBadSerializedArray) fuzz::fail("unexpected error " + e.identifier() + ": " + e.message());
    fuzz::requireCleanError("hostDeserializeArray", e.identifier(), e.message(), "vondrel:host:");
  }
  hostDestroyContext(&ctx);
  fuzz::requireNothingLeft("hostDeserializeArray");
  return accepted;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto mode = static_cast<Mode>(data[0] % kModeCount);
  std::span<const uint8_t> rest(data + 1, size - 1);
  if (mode == kTexts) {
    const size_t byteCount = takeByteCount(rest);
    if (byteCount > kMaxByteCount) return 0;
    deserializeInCall(splitTexts(rest), byteCount);
    return 0;
  }
  if (rest.empty()) return 0;
  const size_t chunkBytes = 1 + rest[0] % 200;
  const int countShift = rest[0] % 3 - 1;
  rest = rest.subspan(1);
  if (mode == kStream) {
    const size_t byteCount = takeByteCount(rest);
    if (byteCount > kMaxByteCount) return 0;
    deserializeInCall(runtime::hexChunks(rest, chunkBytes), byteCount);
    return 0;
  }
  const std::vector<uint8_t> stream = runtime::compressBytes(rest);
  if (rest.empty() && countShift < 0) return 0;
  const auto byteCount = static_cast<size_t>(static_cast<std::ptrdiff_t>(rest.size()) + countShift);
  const bool accepted = deserializeInCall(runtime::hexChunks(stream), byteCount);
  if (countShift != 0 && accepted) fuzz::fail("a byte count that differs from the inflated size by 1 was accepted");
  if (countShift == 0) {
    // The handle's value is not visible from here; the same stream through the public path is.
    runtime::ValuePtr value;
    try {
      value = runtime::deserializeValue(rest);
    } catch (const runtime::HostError&) {
      if (accepted) fuzz::fail("hostDeserializeArray accepted bytes that the reader refuses");
      return 0;
    }
    if (!accepted) fuzz::fail("hostDeserializeArray refused bytes that the reader accepts");
    fuzz::requireSerializesBack(*value, rest);
  }
  return 0;
}
