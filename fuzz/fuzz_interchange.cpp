// Fuzzes the FLL and FCL readers and writers: the first byte chooses the format, the rest is the
// file. Reading ends in a system or a clean "vondrel:convert:" error naming the file. A system
// read is written back in the same format (or refused cleanly) and reads back to the same bits,
// and it is written as a JSON system file that the loader reads back to the same bits. An FCL
// file that reads, cut at any of its line ends, is refused or reads as the same system: its blocks
// close, so nothing cut short passes for another system.
#include <string>

#include "include/vondrel/vondrel.h"
#include "formats/system_file.h"
#include "formats/convert.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vondrel;
using namespace vondrel::formats;

// Every cut of an FCL text at one of its line ends is refused, or reads as `whole`.
void requireCutsRefusedOrWhole(std::string_view text, const SystemDescription& whole) {
  for (size_t end = text.find('\n'); end != std::string_view::npos; end = text.find('\n', end + 1)) {
    ConversionNotes notes;
    SystemDescription cut;
    try {
      cut = readSystemText(text.substr(0, end + 1), "fuzz.fcl", SystemFormat::fcl, notes);
    } catch (const Error&) {
      continue;
    }
    if (!fuzz::sameSystem(cut, whole))
      fuzz::fail("an FCL file cut after byte " + std::to_string(end + 1) + " reads as another system:\n" +
                 std::string(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const SystemFormat format = data[0] % 2 == 0 ? SystemFormat::fll : SystemFormat::fcl;
  const std::string source = format == SystemFormat::fll ? "fuzz.fll" : "fuzz.fcl";
  ConversionNotes notes;
  SystemDescription system;
  try {
    system = readSystemText(fuzz::asText(data + 1, size - 1), source, format, notes);
  } catch (const Error& e) {
    fuzz::requireCleanError("reading", e.identifier(), e.message(), "vondrel:convert:");
    if (!e.message().starts_with(source + ":")) fuzz::fail("a reader error does not name its file: " + e.message());
    return 0;
  }

  if (format == SystemFormat::fcl) requireCutsRefusedOrWhole(fuzz::asText(data + 1, size - 1), system);

  std::string written;
  try {
    written = writeSystemText(system, format, 101, notes);
  } catch (const Error& e) {
    fuzz::requireCleanError("writing", e.identifier(), e.message(), "vondrel:convert:");
  }
  if (!written.empty()) {
    try {
      const SystemDescription again = readSystemText(written, source, format, notes);
      if (!fuzz::sameSystem(system, again)) fuzz::fail("a system read, written back and read again, differs:\n" + written);
    } catch (const Error& e) {
      fuzz::fail("a system read and written back is refused: " + e.message() + "\n" + written);
    }
  }

  std::string json;
  try {
    json = systemFileText(system);
  } catch (const Error& e) {
    fuzz::requireCleanError("writing JSON", e.identifier(), e.message(), "vondrel:convert:");
    return 0;
  }
  try {
    if (!fuzz::sameSystem(system, parseSystemText(json, "fuzz.json")))
      fuzz::fail("a system read and written as JSON loads differently:\n" + json);
  } catch (const Error& e) {
    fuzz::fail("a system read and written as JSON is refused: " + e.message() + "\n" + json);
  }
  return 0;
}
