// Fuzzes the system-file loader: arbitrary bytes as a JSON system file end in a loaded system
// or a located "vondrel:file:" error. A loaded system must survive a round trip (written back
// as JSON with the shortest number texts, loaded again: the same bits), the host structure
// built from it must read back unchanged with no shape problem, and the summary and the checks
// must run on it.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "io/float_text.h"
#include "tests/support/host_structure.h"
#include "formats/system_check.h"
#include "formats/system_file.h"
#include "formats/system_info.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace vondrel;
using namespace vondrel::formats;
using namespace vondrel::io;
using namespace vondrel::testing;

constexpr const char* kSource = "fuzz.json";

std::string jsonText(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

// A number as the loader reads it back exactly: the shortest text, and the strings that stand
// for NaN and the infinities.
std::string jsonNumber(float v) {
  const std::string text = floatText(v);
  const bool word = text == "NaN" || text == "Inf" || text == "-Inf";
  return word ? "\"" + text + "\"" : text;
}

std::string jsonNumbers(const std::vector<float>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ",";
    out += jsonNumber(values[i]);
  }
  return out + "]";
}

std::string jsonVariables(const std::vector<VariableDescription>& variables) {
  std::string out = "[";
  for (size_t k = 0; k < variables.size(); ++k) {
    const VariableDescription& v = variables[k];
    if (k) out += ",";
    out += "{\"name\":" + jsonText(v.name) + ",\"range\":[" + jsonNumber(v.range[0]) + "," + jsonNumber(v.range[1]) +
           "],\"mf\":[";
    for (size_t m = 0; m < v.mf.size(); ++m) {
      if (m) out += ",";
      out += "{\"name\":" + jsonText(v.mf[m].name) + ",\"type\":" + jsonText(v.mf[m].type) +
             ",\"params\":" + jsonNumbers(v.mf[m].params) + "}";
    }
    out += "]}";
  }
  return out + "]";
}

// Every field written out, so that no default takes part in the second load.
std::string writeSystem(const SystemDescription& s) {
  std::string out = "{\"name\":" + jsonText(s.name) + ",\"type\":" + jsonText(s.type) +
                    ",\"andMethod\":" + jsonText(s.andMethod) + ",\"orMethod\":" + jsonText(s.orMethod) +
                    ",\"defuzzMethod\":" + jsonText(s.defuzzMethod) + ",\"impMethod\":" + jsonText(s.impMethod) +
                    ",\"aggMethod\":" + jsonText(s.aggMethod) + ",\"input\":" + jsonVariables(s.input) +
                    ",\"output\":" + jsonVariables(s.output) + ",\"rule\":[";
  for (size_t r = 0; r < s.rule.size(); ++r) {
    const RuleDescription& rule = s.rule[r];
    if (r) out += ",";
    out += "{\"antecedent\":" + jsonNumbers(rule.antecedent) +
           ",\"consequent\":" + jsonNumbers(rule.consequent) + ",\"weight\":" + jsonNumber(rule.weight) +
           ",\"connection\":" + jsonNumber(rule.connection) + "}";
  }
  return out + "]}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SystemDescription system;
  try {
    system = parseSystemText(fuzz::asText(data, size), kSource);
  } catch (const Error& e) {
    fuzz::requireCleanError("loading", e.identifier(), e.message(), "vondrel:file:");
    if (!e.message().starts_with(std::string(kSource) + ":"))
      fuzz::fail("a loader error does not name its file: " + e.message());
    return 0;
  }

  const std::string written = writeSystem(system);
  SystemDescription again;
  try {
    again = parseSystemText(written, kSource);
  } catch (const Error& e) {
    fuzz::fail("a loaded system, written back, is refused: " + e.message() + "\n" + written);
  }
  if (!fuzz::sameSystem(system, again)) fuzz::fail("a loaded system, written back and loaded again, differs:\n" + written);

  std::vector<Problem> problems;
  const SystemDescription fromValue = describeValue(*systemValue(system), problems);
  if (!problems.empty())
    fuzz::fail("the host structure of a loaded system has a shape problem: " + problems[0].message);
  if (!fuzz::sameSystem(system, fromValue)) fuzz::fail("the host structure of a loaded system reads back differently");

  for (const Problem& p : checkSystem(system))
    fuzz::requireCleanError("checking", p.identifier, p.message, "vondrel:system:");
  (void)describeSystem(system);
  return 0;
}
