// The host's serialised-array format: values come back as they went in, and every truncated,
// corrupt or mis-sized stream is refused with its identifier, never read past.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "boundary/module_context.h"
#include "runtime/runtime.h"
#include "runtime/serialized_array.h"
#include "tests/support/module_test.h"

namespace vondrel::testing {
namespace {

using runtime::HostError;
using runtime::kBadSerializedArray;
using runtime::Value;
using runtime::ValuePtr;

// A structure array holding every class, an empty array, a field with no value and a nested
// structure array.
ValuePtr sampleValue() {
  // The values are picked so that shortcuts in the format would show: a column of two elements
  // whose field "w" holds a different class in each, so a class has to be stored per value and not
  // per field.
  ValuePtr inner = Value::structure({2, 1}, {"w"});
  inner->setField(0, "w", Value::scalar(HostClass::Int32, -7));
  inner->setField(1, "w", Value::charRow("x"));
  ValuePtr s = Value::structure({1, 2}, {"text", "d", "f", "b", "flag", "inner", "empty"});
  // A fraction that is not exact in decimal, a negative zero and the smallest denormal: these
  // survive only if the raw bits are stored, since -0.0f compares equal to 0.0f and a denormal is
  // easily flushed to zero.
  const float f[] = {0x1.555556p-2f, -0.0f, 1e-45f};
  s->setField(0, "text", Value::charRow("invoke"));
  s->setField(0, "d", Value::doubleScalar(737251.7036574074));
  s->setField(0, "f", Value::singleRow(f));
  s->setField(0, "b", Value::byteRow(std::vector<uint8_t>{0, 255}));
  s->setField(0, "flag", Value::make(HostClass::Logical, {1, 4}));
  s->setField(0, "inner", inner);
  s->setField(0, "empty", Value::make(HostClass::Double, {0, 0}));
  // Element 1 gets only "d", so its other six fields have no value. The 2x0x3 extents show that a
  // third dimension and the 2 and 3 around the zero are kept although there are no elements.
  s->setField(1, "d", Value::make(HostClass::Double, {2, 0, 3}));
  return s;
}

// Deep equality through the serialised form, which spells out class, extents, bits and fields.
bool sameValue(const Value& a, const Value& b) { return runtime::serializeValue(a) == runtime::serializeValue(b); }

// Runs fn, which must throw a HostError with the bad-array identifier, and returns its message so
// that a caller can check the reason. Any other exception type passes through and fails the test.
// If nothing is thrown, a failure is recorded and the empty text makes a later search of the
// message fail too.
std::string refusal(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const HostError& e) {
    EXPECT_EQ(e.identifier(), kBadSerializedArray) << e.message();
    return e.message();
  }
  ADD_FAILURE() << "the stream was accepted";
  return {};
}

TEST(SerializedArrayTest, ValuesComeBackAsTheyWentIn) {
  const ValuePtr original = sampleValue();
  const std::vector<uint8_t> bytes = runtime::serializeValue(*original);
  const ValuePtr back = runtime::deserializeValue(bytes);
  ASSERT_TRUE(back->isStruct());
  EXPECT_EQ(back->dims(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(back->fieldNames(), original->fieldNames());
  // A field never set reads back as a null pointer, not as an empty array.
  EXPECT_EQ(back->field(1, "text"), nullptr);
  EXPECT_EQ(back->field(0, "text")->text(), "invoke");
  EXPECT_EQ(back->field(0, "d")->number(), 737251.7036574074);
  // Compared as bits because an ordinary comparison would also accept +0.0f; 0x80000000 is the
  // sign bit alone.
  EXPECT_EQ(bits(back->field(0, "f")->as<float>()[1]), 0x80000000u);
  EXPECT_EQ(back->field(1, "d")->dims(), (std::vector<int32_t>{2, 0, 3}));
  EXPECT_EQ(back->field(0, "inner")->field(0, "w")->cls(), HostClass::Int32);
  // This covers the remaining fields, but it compares through the serialiser, so anything left out
  // on writing would be missing on both sides. The direct checks above are needed for that reason.
  EXPECT_TRUE(sameValue(*back, *original));
}

TEST(SerializedArrayTest, EveryTruncationIsRefused) {
  const std::vector<uint8_t> bytes = runtime::serializeValue(*sampleValue());
  // Starts at the empty stream and stops one byte short of the whole, which is the one length that
  // must be accepted.
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    // A copy of exactly n bytes, so that the sanitizer sees any read past it.
    const std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    refusal([&] { runtime::deserializeValue(prefix); });
  }
}

// A header and a value: class, nDims, extents, then the rest as given.
std::vector<uint8_t> stream(std::vector<uint8_t> value) {
  // Four magic bytes and then the version, so index 0 lies in the magic and index 4 is the
  // version. The value is taken by copy, which leaves the caller's bytes as they were.
  value.insert(value.begin(), {'V', 'N', 'D', 'S', 1});
  return value;
}

TEST(SerializedArrayTest, CorruptStreamsAreRefusedSayingWhatIsWrong) {
  // A 1x1 double holding 0, for reference: class 0, 2 dims, extents 1 and 1, 8 data bytes.
  const std::vector<uint8_t> oneByOne = {0, 2, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The unchanged stream has to read first; otherwise the variants below could be refused for a
  // fault they all share.
  ASSERT_EQ(runtime::deserializeValue(stream(oneByOne))->numel(), 1u);
  std::vector<uint8_t> trailing = stream(oneByOne);
  trailing.push_back(0);
  std::vector<uint8_t> badMagic = stream(oneByOne);
  badMagic[0] = 'X';
  std::vector<uint8_t> badVersion = stream(oneByOne);
  badVersion[4] = 2;
  // Numbers are little-endian and name lengths take two bytes. An extent of ff ff ff ff is refused
  // as too large, not taken as -1. In the last case the extents 65536 and 32768 each fit, but
  // their product is 2^31, one more than allowed; with no fields, no shortage of bytes would stop
  // it.
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* says;
  } cases[] = {
      {"bad magic", badMagic, "magic"},
      {"unknown version", badVersion, "version 2"},
      {"trailing byte", trailing, "1 bytes follow"},
      {"unknown class", stream({9, 2, 1, 0, 0, 0, 1, 0, 0, 0}), "class code 9"},
      {"one dimension", stream({0, 1, 1, 0, 0, 0}), "at least 2 dimensions"},
      {"negative extent", stream({0, 2, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}), "exceeds 2147483647"},
      {"more elements than bytes", stream({3, 2, 0xff, 0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x7f, 0}), "more elements"},
      {"field flag 2", stream({6, 2, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 'a', 2}), "field flag 2"},
      {"empty field name", stream({6, 2, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "empty field name"},
      {"duplicate field name",
       stream({6, 2, 1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 'a', 1, 0, 'a', 0, 0}), "appears twice"},
      {"field count beyond the stream", stream({6, 2, 1, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0xff, 0x0f}),
       "more field names"},
      {"field values beyond the stream", stream({6, 2, 0xff, 0xff, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 'a', 0}),
       "more field values"},
      {"structure of 2^31 elements", stream({6, 2, 0, 0, 1, 0, 0, 0x80, 0, 0, 0, 0, 0, 0}), "more than 2147483647"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = refusal([&] { runtime::deserializeValue(c.bytes); });
    // All refusals share one identifier, so only the wording shows that the intended check fired
    // and not an earlier one.
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

// A structure without fields takes no bytes for its elements, so whether it reads cannot depend
// on how many bytes follow it in the stream.
TEST(SerializedArrayTest, StructuresWithoutFieldsReadWhateverFollowsThem) {
  const ValuePtr alone = Value::structure({1000, 3000}, std::vector<std::string>{});
  const std::vector<uint8_t> bytes = runtime::serializeValue(*alone);
  // Magic, version, class, dimension count, two extents and the field count: 19 bytes that stand
  // for 3,000,000 elements. A check of elements against remaining bytes would wrongly refuse this.
  EXPECT_EQ(bytes.size(), 4u + 1 + 1 + 1 + 2 * 4 + 4);
  EXPECT_EQ(runtime::deserializeValue(bytes)->numel(), 3000000u);
  // Nested, the fieldless structure is followed by the flag of the holder's second, unset element,
  // so the reader must stop at exactly the right byte.
  const ValuePtr holder = Value::structure({1, 2}, {"s"});
  holder->setField(0, "s", alone);
  EXPECT_TRUE(sameValue(*runtime::deserializeValue(runtime::serializeValue(*holder)), *holder));
}

TEST(SerializedArrayTest, NestingDeeperThanTheLimitIsRefused) {
  // Each level: a 1x1 structure with one field "a" holding the next level.
  std::vector<uint8_t> value;
  // Each pass adds 18 bytes ending in field flag 1, which promises a value, and the next pass
  // supplies it. The last promise is never kept, so the stream is also truncated.
  for (int level = 0; level < 40; ++level) {
    const uint8_t header[] = {6, 2, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 'a', 1};
    value.insert(value.end(), std::begin(header), std::end(header));
  }
  const std::string message = refusal([&] { runtime::deserializeValue(stream(value)); });
  // Without the depth check the reader would reach the end and report truncation under the same
  // identifier; the word "deeper" tells the two apart.
  EXPECT_NE(message.find("deeper"), std::string::npos) << message;
}

TEST(SerializedArrayTest, ChunksAreLowerCaseHexOf128BytesEndedByAnEmptyText) {
  std::vector<uint8_t> bytes(300);
  // The bytes begin a0, a7, ae, whose letters show the case of the digits. At index 14 the sum 258
  // wraps to 02, so bytes with a leading zero digit occur too.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 0xa0);
  const std::vector<std::string> chunks = runtime::hexChunks(bytes);
  // 300 bytes split into 128, 128 and 44, giving 256, 256 and 88 digits, and then the empty text.
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].size(), 256u);
  EXPECT_EQ(chunks[1].size(), 256u);
  EXPECT_EQ(chunks[2].size(), 88u);
  EXPECT_EQ(chunks[3], "");
  EXPECT_EQ(chunks[0].substr(0, 6), "a0a7ae");
  // The decoder gets no count and relies on the closing empty text. The pointers refer into
  // chunks, which must stay alive and unmoved while they are used.
  std::vector<const char*> texts;
  for (const std::string& c : chunks) texts.push_back(c.c_str());
  EXPECT_EQ(runtime::decodeHexChunks(texts.data()), bytes);
}

TEST(SerializedArrayTest, HexDecodingJoinsTheTextsAndRefusesBadDigits) {
  // The first byte takes its two digits from different texts, and the capital D shows that either
  // case is read.
  const char* const split[] = {"a", "bc", "D", ""};  // joined: "abcD"
  EXPECT_EQ(runtime::decodeHexChunks(split), (std::vector<uint8_t>{0xab, 0xcd}));
  // "zz" would be refused if it were read, so success proves that decoding ends at the empty text.
  const char* const stopsAtEmpty[] = {"00", "", "zz"};
  EXPECT_EQ(runtime::decodeHexChunks(stopsAtEmpty), (std::vector<uint8_t>{0}));
  const struct {
    const char* what;
    std::vector<const char*> texts;
  } cases[] = {
      {"odd digit count", {"abc", ""}},
      {"odd across texts", {"ab", "c", ""}},
      {"non-hex digit", {"0g", ""}},
      {"blank", {"00 ", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    refusal([&] { runtime::decodeHexChunks(c.texts.data()); });
  }
}

TEST(SerializedArrayTest, InflatingRefusesAnyOtherSizeAndDamagedStreams) {
  const std::vector<uint8_t> bytes = runtime::serializeValue(*sampleValue());
  const std::vector<uint8_t> z = runtime::compressBytes(bytes);
  EXPECT_EQ(runtime::inflateBytes(z, bytes.size()), bytes);
  std::vector<uint8_t> damaged = z;
  // XOR with a non-zero mask is sure to change the byte, while the length stays the same, so only
  // the content can betray the damage.
  damaged[damaged.size() / 2] ^= 0x55;
  std::vector<uint8_t> trailing = z;
  trailing.push_back(0);
  // The size of 2^40 must end in a HostError; a failed allocation would escape refusal() as
  // another exception. The empty stream is refused even though zero bytes are expected of it.
  const struct {
    const char* what;
    std::vector<uint8_t> stream;
    size_t byteCount;
  } cases[] = {
      {"one byte fewer expected", z, bytes.size() - 1},
      {"one byte more expected", z, bytes.size() + 1},
      {"an impossible size", z, size_t{1} << 40},
      {"truncated stream", std::vector<uint8_t>(z.begin(), z.end() - 5), bytes.size()},
      {"damaged stream", damaged, bytes.size()},
      {"bytes after the stream", trailing, bytes.size()},
      {"empty stream", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    refusal([&] { runtime::inflateBytes(c.stream, c.byteCount); });
  }
}

// hostDeserializeArray in a call: a good list gives a handle of the context; a bad one raises
// the error after the scope's cleanup ran.
class HostDeserializeTest : public ModuleTest {};

int cleanupRuns = 0;
// The slot is the address of a pointer. Nulling it after counting means that a second run on the
// same slot adds nothing.
void countCleanup(void* slot) {
  if (*static_cast<void**>(slot) != nullptr) ++cleanupRuns;
  *static_cast<void**>(slot) = nullptr;
}

TEST_F(HostDeserializeTest, ABadListRaisesAfterTheCleanupRan) {
  const std::vector<uint8_t> bytes = runtime::serializeValue(*sampleValue());
  std::vector<std::string> chunks = runtime::hexChunks(runtime::compressBytes(bytes));
  std::vector<const char*> texts;
  for (const std::string& c : chunks) texts.push_back(c.c_str());
  HostContext ctx = moduleContext();
  // The size passed is that of the serialised bytes before compression, not of the compressed data
  // or its digits.
  HostArray good = hostDeserializeArray(ctx, texts.data(), bytes.size());
  EXPECT_NE(good, nullptr);
  hostDestroyArray(ctx, &good);

  // Index 7 needs eight digits in the second chunk, so the compressed sample must have at least
  // 132 bytes. A much smaller sample would break this line.
  chunks[1][7] = 'q';
  texts[1] = chunks[1].c_str();
  cleanupRuns = 0;
  int marker = 1;
  // The slot must start non-null or the cleanup would not be counted; the marker only provides an
  // address.
  void* slot = &marker;
  // The cleanup is registered inside the scope before the failing call. Nothing here leaves the
  // scope, so the raised error itself has to run the cleanup.
  hostEnterScope(ctx);
  hostPushCleanup(ctx, &slot, &countCleanup);
  refusal([&] { hostDeserializeArray(ctx, texts.data(), bytes.size()); });
  EXPECT_EQ(cleanupRuns, 1);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
}  // namespace vondrel::testing
