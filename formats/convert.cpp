// Converting a system between the three formats, and writing the JSON system file.
#include "formats/convert.h"

#include <nlohmann/json.hpp>

#include "formats/fcl.h"
#include "formats/fll.h"
#include "formats/system_file.h"
#include "formats/system_json.h"
#include "include/vondrel/vondrel.h"
#include "io/text.h"

namespace vondrel::formats {

using io::printable;

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Refuses a text that is not UTF-8: it has no JSON form that reads back the same.
void requireUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
  } catch (const nlohmann::json::exception&) {
    throw Error(std::string(kUnsupported), "the name \"" + printable(s) + "\" is not UTF-8; a JSON system file holds UTF-8 text");
  }
}

}  // namespace

std::optional<SystemFormat> formatFromName(std::string_view name) {
  const std::string n = lowered(name);
  if (n == "json") return SystemFormat::json;
  if (n == "fll") return SystemFormat::fll;
  if (n == "fcl") return SystemFormat::fcl;
  return std::nullopt;
}

std::optional<SystemFormat> formatFromPath(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  return formatFromName(path.substr(dot + 1));
}

SystemDescription readSystemText(std::string_view text, const std::string& source, SystemFormat format,
                                 ConversionNotes& notes) {
  switch (format) {
    case SystemFormat::fll: return readFll(text, source, notes);
    case SystemFormat::fcl: return readFcl(text, source, notes);
    case SystemFormat::json: break;
  }
  return parseSystemText(text, source);
}

std::string writeSystemText(const SystemDescription& system, SystemFormat format, int resolution,
                            ConversionNotes& notes) {
  switch (format) {
    case SystemFormat::fll: return writeFll(system, resolution, notes);
    case SystemFormat::fcl: return writeFcl(system, notes);
    case SystemFormat::json: break;
  }
  return systemFileText(system);
}

std::string systemFileText(const SystemDescription& s) {
  // Every text must be UTF-8 to have a JSON form that reads back the same.
  requireUtf8(s.name);
  for (const std::vector<VariableDescription>* vars : {&s.input, &s.output})
    for (const VariableDescription& v : *vars) {
      requireUtf8(v.name);
      for (const MembershipDescription& mf : v.mf) {
        requireUtf8(mf.name);
        requireUtf8(mf.type);
      }
    }
  for (const std::string* t : {&s.type, &s.andMethod, &s.orMethod, &s.defuzzMethod, &s.impMethod, &s.aggMethod})
    requireUtf8(*t);
  return systemJson(s, true);
}

}  // namespace vondrel::formats
