// Fuzzes the FLL and FCL readers and writers: the first byte chooses the format, the rest is the
// file. Reading ends in a system or a clean "vondrel:convert:" error naming the file. A system
// read is written back in the same format (or refused cleanly) and reads back to the same bits,
// and it is written as a JSON system file that the loader reads back to the same bits.
#include <string>

#include "cli/convert.h"
#include "cli/tool_error.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vondrel;
using namespace vondrel::tool;

bool sameNumbers(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!fuzz::sameBits(a[i], b[i])) return false;
  return true;
}

bool sameVariables(const std::vector<VariableDescription>& a, const std::vector<VariableDescription>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    if (a[k].name != b[k].name || !fuzz::sameBits(a[k].range[0], b[k].range[0]) ||
        !fuzz::sameBits(a[k].range[1], b[k].range[1]) || a[k].mf.size() != b[k].mf.size())
      return false;
    for (size_t m = 0; m < a[k].mf.size(); ++m)
      if (a[k].mf[m].name != b[k].mf[m].name || a[k].mf[m].type != b[k].mf[m].type ||
          !sameNumbers(a[k].mf[m].params, b[k].mf[m].params))
        return false;
  }
  return true;
}

bool sameSystem(const SystemDescription& a, const SystemDescription& b) {
  if (a.name != b.name || a.type != b.type || a.andMethod != b.andMethod || a.orMethod != b.orMethod ||
      a.defuzzMethod != b.defuzzMethod || a.impMethod != b.impMethod || a.aggMethod != b.aggMethod ||
      !sameVariables(a.input, b.input) || !sameVariables(a.output, b.output) || a.rule.size() != b.rule.size())
    return false;
  for (size_t r = 0; r < a.rule.size(); ++r) {
    const RuleDescription &x = a.rule[r], &y = b.rule[r];
    if (!sameNumbers(x.antecedent, y.antecedent) || !sameNumbers(x.consequent, y.consequent) ||
        !fuzz::sameBits(x.weight, y.weight) || !fuzz::sameBits(x.connection, y.connection))
      return false;
  }
  return true;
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
  } catch (const ToolError& e) {
    fuzz::requireCleanError("reading", e.identifier(), e.message(), "vondrel:convert:");
    if (!e.message().starts_with(source + ":")) fuzz::fail("a reader error does not name its file: " + e.message());
    return 0;
  }

  std::string written;
  try {
    written = writeSystemText(system, format, 101, notes);
  } catch (const ToolError& e) {
    fuzz::requireCleanError("writing", e.identifier(), e.message(), "vondrel:convert:");
  }
  if (!written.empty()) {
    try {
      const SystemDescription again = readSystemText(written, source, format, notes);
      if (!sameSystem(system, again)) fuzz::fail("a system read, written back and read again, differs:\n" + written);
    } catch (const ToolError& e) {
      fuzz::fail("a system read and written back is refused: " + e.message() + "\n" + written);
    }
  }

  std::string json;
  try {
    json = systemFileText(system);
  } catch (const ToolError& e) {
    fuzz::requireCleanError("writing JSON", e.identifier(), e.message(), "vondrel:convert:");
    return 0;
  }
  try {
    if (!sameSystem(system, parseSystemText(json, "fuzz.json")))
      fuzz::fail("a system read and written as JSON loads differently:\n" + json);
  } catch (const ToolError& e) {
    fuzz::fail("a system read and written as JSON is refused: " + e.message() + "\n" + json);
  }
  return 0;
}
