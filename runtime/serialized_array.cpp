// The host's serialised-array format: writer, bounds-checked reader, zlib compression, the
// hexadecimal chunk list, and hostDeserializeArray on top of them.
//
// Format, version 1. Every integer is unsigned little-endian; element data is the IEEE or
// integer representation of the class, little-endian, column-major.
//
//   stream   := magic "VNDS" (4 bytes), version (u8, = 1), value; nothing may follow the value
//   value    := class (u8), nDims (u8, >= 2), nDims extents (u32 each, <= 2147483647), body
//   class    := 0 double, 1 single, 2 int32, 3 uint8, 4 logical, 5 char, 6 struct
//   body     := numeric, char, logical: numel * elementBytes bytes of element data
//               struct: nFields (u32), nFields names, then for each element in order and each
//               field in order a present flag (u8: 0 no value, 1 a value) followed, when 1, by
//               the value
//   name     := length (u16, >= 1), that many bytes; names are distinct
//
// numel is the product of the extents, at most 2147483647 for a structure. Structures nest at
// most kMaxDepth levels deep. A reader refuses anything else (unknown class or version, a flag
// other than 0 or 1, a count that does not fit in what is left of the stream) before it
// allocates for it.
#include "runtime/serialized_array.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>

#include "runtime/host_state.h"

namespace vondrel::runtime {

static_assert(std::endian::native == std::endian::little, "element data is stored little-endian");

namespace {

constexpr char kMagic[4] = {'V', 'N', 'D', 'S'};
constexpr uint8_t kFormatVersion = 1;
constexpr uint8_t kStructCode = 6;
constexpr int kMaxDepth = 32;
// The most elements a structure may have; a structure without fields takes no bytes for them.
constexpr uint64_t kMaxStructElements = std::numeric_limits<int32_t>::max();
// zlib cannot expand its input by more than this factor (deflate's best ratio is about 1032:1).
constexpr size_t kMaxInflateRatio = 1100;

// Format class codes, indexed by code.
constexpr HostClass kClassOfCode[] = {HostClass::Double, HostClass::Single, HostClass::Int32, HostClass::UInt8,
                                      HostClass::Logical, HostClass::Char, HostClass::Struct};

uint8_t codeOfClass(HostClass cls) {
  for (uint8_t code = 0; code < std::size(kClassOfCode); ++code) {
    if (kClassOfCode[code] == cls) return code;
  }
  throw HostError(kBadSerializedArray, "a value of an unknown class cannot be serialised");
}

[[noreturn]] void refuse(const std::string& what) { throw HostError(kBadSerializedArray, "serialised array: " + what); }

class Writer {
 public:
  void bytes(const void* p, size_t n) {
    if (n == 0) return;
    const size_t at = out_.size();
    out_.resize(at + n);
    std::memcpy(out_.data() + at, p, n);
  }
  void u8(uint8_t v) { out_.push_back(v); }
  void u16(uint16_t v) { bytes(&v, sizeof v); }
  void u32(uint32_t v) { bytes(&v, sizeof v); }

  void value(const Value& v, int depth) {
    if (depth > kMaxDepth) refuse("structures nest deeper than " + std::to_string(kMaxDepth) + " levels");
    if (v.isComplex()) refuse("a complex value cannot be serialised");
    const Extents& dims = v.dims();
    if (dims.size() < 2 || dims.size() > 255) refuse("a value needs 2 to 255 dimensions");
    u8(codeOfClass(v.cls()));
    u8(static_cast<uint8_t>(dims.size()));
    for (int32_t d : dims) u32(static_cast<uint32_t>(d));
    if (!v.isStruct()) {
      if (v.numel() > 0) bytes(v.data(), v.numel() * elementBytes(v.cls()));
      return;
    }
    const std::vector<std::string>& names = v.fieldNames();
    u32(static_cast<uint32_t>(names.size()));
    for (const std::string& name : names) {
      if (name.empty() || name.size() > std::numeric_limits<uint16_t>::max()) refuse("a field name needs 1 to 65535 bytes");
      u16(static_cast<uint16_t>(name.size()));
      bytes(name.data(), name.size());
    }
    if (names.empty()) return;  // the elements of a structure without fields take no bytes
    for (size_t e = 0; e < v.numel(); ++e) {
      for (size_t f = 0; f < names.size(); ++f) {
        ValuePtr field = v.field(e, f);
        u8(field ? 1 : 0);
        if (field) value(*field, depth + 1);
      }
    }
  }

  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}

  size_t left() const { return in_.size() - pos_; }
  size_t position() const { return pos_; }

  const uint8_t* take(size_t n, const char* what) {
    if (n > left()) {
      refuse("truncated at byte " + std::to_string(pos_) + ": " + what + " needs " + std::to_string(n) +
             " bytes, " + std::to_string(left()) + " left");
    }
    const uint8_t* p = in_.data() + pos_;
    pos_ += n;
    return p;
  }
  uint8_t u8(const char* what) { return *take(1, what); }
  uint16_t u16(const char* what) {
    uint16_t v;
    std::memcpy(&v, take(sizeof v, what), sizeof v);
    return v;
  }
  uint32_t u32(const char* what) {
    uint32_t v;
    std::memcpy(&v, take(sizeof v, what), sizeof v);
    return v;
  }

  ValuePtr value(int depth) {
    const size_t start = pos_;
    if (depth > kMaxDepth) refuse("structures nest deeper than " + std::to_string(kMaxDepth) + " levels");
    const uint8_t code = u8("a class code");
    if (code >= std::size(kClassOfCode)) refuse("unknown class code " + std::to_string(code) + at(start));
    const HostClass cls = kClassOfCode[code];
    const std::vector<int32_t> dims = extents(start);
    const uint64_t numel = elementCount(cls, dims, start);
    if (cls != HostClass::Struct) {
      const size_t n = static_cast<size_t>(numel) * elementBytes(cls);
      const uint8_t* data = take(n, "the element data");
      ValuePtr v = Value::make(cls, dims);
      if (n > 0) std::memcpy(v->data(), data, n);
      return v;
    }
    return structure(dims, numel, start, depth);
  }

 private:
  std::vector<int32_t> extents(size_t start) {
    const uint8_t nDims = u8("a dimension count");
    if (nDims < 2) refuse("a value needs at least 2 dimensions, found " + std::to_string(nDims) + at(start));
    std::vector<int32_t> dims(nDims);
    for (int32_t& d : dims) {
      const uint32_t extent = u32("an extent");
      if (extent > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        refuse("extent " + std::to_string(extent) + " exceeds 2147483647" + at(start));
      }
      d = static_cast<int32_t>(extent);
    }
    return dims;
  }

  // An element of an array occupies at least one byte, so a count beyond what is left is
  // corrupt. An element of a structure occupies a flag per field, none when it has no fields:
  // its count is checked against the stream once the field count is known, and bounded here
  // by the largest element count, which also keeps the product from overflowing.
  uint64_t elementCount(HostClass cls, const std::vector<int32_t>& dims, size_t start) {
    bool empty = false;
    for (int32_t d : dims) empty = empty || d == 0;
    uint64_t numel = empty ? 0 : 1;
    for (int32_t d : dims) {
      if (numel == 0) break;
      const uint64_t most = cls == HostClass::Struct ? kMaxStructElements : left();
      if (static_cast<uint64_t>(d) > most / numel) {
        refuse(cls == HostClass::Struct ? "a structure of more than 2147483647 elements" + at(start)
                                        : "an array of more elements than the stream holds" + at(start));
      }
      numel *= static_cast<uint64_t>(d);
    }
    return numel;
  }

  ValuePtr structure(const std::vector<int32_t>& dims, uint64_t numel, size_t start, int depth) {
    const uint32_t nFields = u32("a field count");
    // Every field name takes at least three bytes.
    if (nFields > left() / 3) refuse("more field names than the stream holds" + at(start));
    std::vector<std::string> names;
    std::set<std::string_view> seen;
    names.reserve(nFields);
    for (uint32_t f = 0; f < nFields; ++f) {
      const uint16_t length = u16("a field name length");
      if (length == 0) refuse("an empty field name" + at(start));
      const auto* chars = reinterpret_cast<const char*>(take(length, "a field name"));
      names.emplace_back(chars, length);
    }
    for (const std::string& name : names) {
      if (!seen.insert(name).second) refuse("field name '" + name + "' appears twice" + at(start));
    }
    if (nFields > 0 && numel > left() / nFields) refuse("more field values than the stream holds" + at(start));
    ValuePtr v = Value::structure(dims, names);
    if (nFields == 0) return v;  // its elements take no bytes
    for (uint64_t e = 0; e < numel; ++e) {
      for (uint32_t f = 0; f < nFields; ++f) {
        const uint8_t present = u8("a field flag");
        if (present > 1) refuse("field flag " + std::to_string(present) + " at byte " + std::to_string(pos_ - 1));
        if (present == 1) v->setField(static_cast<size_t>(e), names[f], value(depth + 1));
      }
    }
    return v;
  }

  static std::string at(size_t start) { return " (value at byte " + std::to_string(start) + ")"; }

  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::vector<uint8_t> serializeValue(const Value& value) {
  Writer w;
  w.bytes(kMagic, sizeof kMagic);
  w.u8(kFormatVersion);
  w.value(value, 0);
  return w.take();
}

ValuePtr deserializeValue(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  const uint8_t* magic = r.take(sizeof kMagic, "the magic number");
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0) refuse("the stream does not start with the magic number VNDS");
  const uint8_t version = r.u8("the format version");
  if (version != kFormatVersion) {
    refuse("format version " + std::to_string(version) + " is not supported (expected " +
           std::to_string(kFormatVersion) + ")");
  }
  ValuePtr v = r.value(0);
  if (r.left() != 0) {
    refuse(std::to_string(r.left()) + " bytes follow the value at byte " + std::to_string(r.position()));
  }
  return v;
}

std::vector<uint8_t> compressBytes(std::span<const uint8_t> bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, bytes.data(), static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
    refuse("compression failed");
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> inflateBytes(std::span<const uint8_t> stream, size_t byteCount) {
  if (stream.size() > std::numeric_limits<uInt>::max() || byteCount >= std::numeric_limits<uInt>::max()) {
    refuse("a zlib stream or an inflated size beyond 4 GiB");
  }
  if (byteCount / kMaxInflateRatio > stream.size()) {
    refuse("a zlib stream of " + std::to_string(stream.size()) + " bytes cannot inflate to " +
           std::to_string(byteCount) + " bytes");
  }
  // One byte more than expected, so that a longer stream shows.
  std::vector<uint8_t> out(byteCount + 1);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) refuse("the inflater could not start");
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const size_t produced = out.size() - z.avail_out;
  const size_t unread = z.avail_in;
  inflateEnd(&z);
  if (status == Z_DATA_ERROR || status == Z_NEED_DICT) refuse("corrupt zlib stream");
  if (status != Z_STREAM_END) {
    if (produced > byteCount) refuse("the zlib stream inflates to more than " + std::to_string(byteCount) + " bytes");
    refuse("the zlib stream ends early, after " + std::to_string(produced) + " inflated bytes");
  }
  if (produced != byteCount) {
    refuse("the zlib stream inflates to " + std::to_string(produced) + " bytes, expected " + std::to_string(byteCount));
  }
  if (unread != 0) refuse(std::to_string(unread) + " bytes follow the zlib stream");
  out.resize(byteCount);
  return out;
}

std::vector<std::string> hexChunks(std::span<const uint8_t> bytes, size_t chunkBytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::vector<std::string> chunks;
  for (size_t start = 0; start < bytes.size(); start += chunkBytes) {
    const size_t end = std::min(bytes.size(), start + chunkBytes);
    std::string text;
    text.reserve(2 * (end - start));
    for (size_t i = start; i < end; ++i) {
      text.push_back(kDigits[bytes[i] >> 4]);
      text.push_back(kDigits[bytes[i] & 15]);
    }
    chunks.push_back(std::move(text));
  }
  chunks.emplace_back();
  return chunks;
}

std::vector<uint8_t> decodeHexChunks(const char* const* chunks) {
  if (chunks == nullptr) refuse("no chunk list");
  std::vector<uint8_t> out;
  int pending = -1;  // the high digit of a byte whose low digit is still to come
  size_t digits = 0;
  for (size_t c = 0; chunks[c] != nullptr && chunks[c][0] != '\0'; ++c) {
    for (const char* p = chunks[c]; *p != '\0'; ++p, ++digits) {
      const int d = hexDigit(*p);
      if (d < 0) {
        refuse("text " + std::to_string(c + 1) + " holds a character that is not a hexadecimal digit at position " +
               std::to_string(p - chunks[c] + 1));
      }
      if (pending < 0) {
        pending = d;
      } else {
        out.push_back(static_cast<uint8_t>(pending << 4 | d));
        pending = -1;
      }
    }
  }
  if (pending >= 0) refuse("an odd number of hexadecimal digits (" + std::to_string(digits) + ")");
  return out;
}

ValuePtr decodeStoredValue(const char* const* chunks, size_t byteCount) {
  const std::vector<uint8_t> stream = decodeHexChunks(chunks);
  const std::vector<uint8_t> bytes = inflateBytes(stream, byteCount);
  return deserializeValue(bytes);
}

}  // namespace vondrel::runtime

namespace vondrel {

// A refused list raises its error after the context's cleanups ran, like every host error.
HostArray hostDeserializeArray(HostContext ctx, const char* const* chunks, size_t byteCount) {
  runtime::ValuePtr value;
  try {
    value = runtime::decodeStoredValue(chunks, byteCount);
  } catch (const runtime::HostError& e) {
    runtime::failIn(ctx, e.identifier(), e.message());
  }
  return runtime::newHandle(ctx, std::move(value));
}

}  // namespace vondrel
