// The host's serialised form of a value: the versioned binary format, its zlib compression and
// the list of hexadecimal texts a module stores it as (the format is described in
// serialized_array.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/runtime.h"

namespace vondrel::runtime {

// The identifier of every refusal of a serialised stream.
inline constexpr const char* kBadSerializedArray = "vondrel:host:badSerializedArray";
// Bytes per hexadecimal text in a stored chunk list (the last text may be shorter).
inline constexpr size_t kSerializedChunkBytes = 128;

// The serialised bytes of a value (real arrays and structure arrays, recursively). Refuses a
// complex value with kBadSerializedArray.
std::vector<uint8_t> serializeValue(const Value& value);
// Rebuilds a value from serialised bytes. A truncated, corrupt or over-long stream raises a
// HostError kBadSerializedArray saying what was wrong and where; nothing is read past the span.
ValuePtr deserializeValue(std::span<const uint8_t> bytes);

// A complete zlib stream (RFC 1950) of the bytes, at the best compression.
std::vector<uint8_t> compressBytes(std::span<const uint8_t> bytes);
// Inflates one complete zlib stream that must give exactly byteCount bytes and end the input.
std::vector<uint8_t> inflateBytes(std::span<const uint8_t> stream, size_t byteCount);

// The bytes as lower-case hexadecimal texts of chunkBytes bytes each (the last one shorter),
// followed by one empty text that ends the list.
std::vector<std::string> hexChunks(std::span<const uint8_t> bytes, size_t chunkBytes = kSerializedChunkBytes);
// Joins the texts up to the first empty one and decodes them two digits per byte. Refuses a
// character that is not a hexadecimal digit and an odd number of digits.
std::vector<uint8_t> decodeHexChunks(const char* const* chunks);

// The whole path a module's stored list takes: decode, inflate (to exactly byteCount bytes),
// deserialise.
ValuePtr decodeStoredValue(const char* const* chunks, size_t byteCount);

}  // namespace vondrel::runtime
