// Fuzzes the FLL and FCL readers and writers: the first byte chooses the format, the rest is the
// file. Reading ends in a system or a clean "vondrel:convert:" error naming the file. A system
// read is written back in the same format (or refused cleanly) and reads back to the same bits,
// and it is written as a JSON system file that the loader reads back to the same bits.
#include <string>

#include "include/vondrel/vondrel.h"
#include "formats/system_file.h"
#include "formats/convert.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vondrel;
using namespace vondrel::formats;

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
