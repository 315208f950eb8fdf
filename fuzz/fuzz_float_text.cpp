// Fuzzes the number reading that the system-file loader and the CSV reader share: arbitrary
// bytes as one number text are read to single precision and compared with the C library's
// correctly rounded strtof. A text read as a number must give strtof's value; one refused as
// too large must overflow strtof too; a plain decimal text is never refused as not a number;
// and the shortest text of every value read reads back to the same bits.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "include/vondrel/vondrel.h"
#include "io/float_text.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vondrel;
using namespace vondrel::io;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?
bool isPlainDecimal(std::string_view t) {
  size_t i = 0;
  auto digits = [&] {
    const size_t start = i;
    while (i < t.size() && isDigit(t[i])) ++i;
    return i > start;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  const bool whole = digits();
  bool fraction = false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (!whole && !fraction) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

struct LibraryRead {
  float value;
  bool whole;     // strtof read the whole text
  bool overflow;  // it overflowed to an infinity
};

LibraryRead libraryRead(const std::string& text) {
  errno = 0;
  char* end = nullptr;
  const float value = std::strtof(text.c_str(), &end);
  const bool overflow = errno == ERANGE && std::isinf(value);
  return {value, end == text.c_str() + text.size(), overflow};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view view = fuzz::asText(data, size);
  const ParsedFloat parsed = parseFloat(view);
  const std::string text(view);
  const bool comparable = text.find('\0') == std::string::npos;

  if (parsed.status == FloatTextStatus::invalid) {
    if (isPlainDecimal(view)) fuzz::fail("the decimal text \"" + text + "\" is refused as not a number");
    return 0;
  }
  if (!comparable) fuzz::fail("a text holding a NUL character is read as a number");
  const LibraryRead library = libraryRead(text);
  if (parsed.status == FloatTextStatus::outOfRange) {
    if (!library.whole || !library.overflow)
      fuzz::fail("\"" + text + "\" is refused as too large, but strtof reads it as " + floatText(library.value));
    return 0;
  }
  if (!library.whole) fuzz::fail("\"" + text + "\" is read as a number that strtof does not read whole");
  if (!fuzz::sameValue(parsed.value, library.value) || std::signbit(parsed.value) != std::signbit(library.value)) {
    if (!(std::isnan(parsed.value) && std::isnan(library.value)))
      fuzz::fail("\"" + text + "\" is read as " + floatText(parsed.value) + ", strtof reads " +
                 floatText(library.value));
  }
  const std::string shortest = floatText(parsed.value);
  const ParsedFloat back = parseFloat(shortest);
  if (back.status != FloatTextStatus::ok || !fuzz::sameValue(back.value, parsed.value))
    fuzz::fail("the shortest text \"" + shortest + "\" of \"" + text + "\" does not read back to it");
  return 0;
}
