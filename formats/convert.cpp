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

// Shifts just the letters A to Z, whatever the locale, so the bytes of a UTF-8 name pass through
// unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Refuses a text that is not UTF-8: it has no JSON form that reads back the same.
void requireUtf8(const std::string& s) {
  // dump() in its default mode throws on bytes that are not UTF-8, so the dumped text itself is
  // thrown away.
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
  // The last dot counts as the start of an extension just when it comes after the last slash of
  // either kind: "tip.FCL" gives fcl, while "runs.v2/tip" has its dot at 4 and its slash at 7 and
  // gives nullopt.
  const size_t dot = path.rfind('.');
  const size_t slash = path.find_last_of("/\\");
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::nullopt;
  return formatFromName(path.substr(dot + 1));
}

SystemDescription readSystemText(std::string_view text, const std::string& source, SystemFormat format,
                                 ConversionNotes& notes, bool atPeerPoints) {
  // JSON leaves the switch for the shared return below; that path has no use for `notes` or
  // `atPeerPoints`.
  switch (format) {
    case SystemFormat::fll: return readFll(text, source, notes, atPeerPoints);
    case SystemFormat::fcl: return readFcl(text, source, notes, atPeerPoints);
    case SystemFormat::json: break;
  }
  return parseSystemText(text, source);
}

namespace {

// The format a text reads like when it is not JSON: its first line that is neither blank nor a
// comment opens an FLL section or an FCL function block.
std::optional<SystemFormat> apparentFormat(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    // Without a further newline find gives npos, which min cuts down to the text's end; `start`
    // then passes the end and the loop stops.
    const size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = trimBlanks(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.starts_with("#") || line.starts_with("//") || line.starts_with("(*")) continue;
    for (std::string_view section : {"Engine:", "InputVariable:", "OutputVariable:", "RuleBlock:"})
      if (line.starts_with(section)) return SystemFormat::fll;
    // FUNCTION_BLOCK has 14 letters, so the line's first 14 bytes are compared and a block name
    // may follow; min covers shorter lines.
    if (sameKeyword(line.substr(0, std::min<size_t>(line.size(), 14)), "FUNCTION_BLOCK")) return SystemFormat::fcl;
    // The first line with content decides: later lines are not looked at, so a stray keyword deep
    // in a broken JSON file gives no false hint.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

SystemDescription loadSystem(const std::string& path, std::optional<SystemFormat> format, ConversionNotes& notes) {
  // A format given by the caller wins over the extension; with neither, `format` stays empty and
  // the text is read as JSON.
  if (!format) format = formatFromPath(path);
  const std::string text = readSystemFileText(path);
  try {
    if (format && *format != SystemFormat::json) return readSystemText(text, path, *format, notes);
    try {
      return parseSystemText(text, path);
    } catch (const Error& e) {
      // Just a parse failure earns the hint. Other refusals, and texts that look like neither
      // format, go on unchanged through the bare throw.
      const std::optional<SystemFormat> apparent = e.identifier() == "vondrel:file:parse" ? apparentFormat(text) : std::nullopt;
      if (!apparent) throw;
      const char* name = *apparent == SystemFormat::fll ? "fll" : "fcl";
      // The identifier stays that of the first error, so a caller that tells errors apart by it
      // sees a parse failure as before.
      throw Error(e.identifier(), e.message() + "; the file reads like " + (*apparent == SystemFormat::fll ? "FLL" : "FCL") +
                                      ": name it ." + name + " or give --from " + name);
    }
  } catch (const std::bad_alloc&) {
    throw Error("vondrel:file:outOfMemory", path + ": not enough memory to read the system file");
  }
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
  // Looping over pointers avoids the copy of both lists that an initializer list of vectors would
  // make.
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
