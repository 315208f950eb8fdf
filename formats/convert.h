// `vondrel convert`: a system between the JSON system file, fuzzylite's FLL and the Fuzzy Control
// Language (FCL), and the JSON system file written from a description.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/interchange.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::formats {

enum class SystemFormat { json, fll, fcl };

// "json", "fll", "fcl" (any letter case), or nullopt.
std::optional<SystemFormat> formatFromName(std::string_view name);
// The format a file name's extension gives (.json, .fll, .fcl, any letter case), or nullopt.
std::optional<SystemFormat> formatFromPath(std::string_view path);

// Reads a system in the given format from text; `source` names it in messages. `atPeerPoints`
// reads FLL and FCL Mamdani output ranges at fuzzylite's integration points (readFll).
SystemDescription readSystemText(std::string_view text, const std::string& source, SystemFormat format,
                                 ConversionNotes& notes, bool atPeerPoints = false);

// Reads a system file in any of the three formats: the one given, else the one its extension
// shows, else JSON. An FLL or FCL file is converted on the way in, its notes added to `notes`. A
// file read as JSON that does not parse but reads like FLL or FCL is refused with that said
// ("give --from fll").
SystemDescription loadSystem(const std::string& path, std::optional<SystemFormat> format, ConversionNotes& notes);

// Writes a system in the given format. FLL gets `resolution` rectangles for each Mamdani
// defuzzifier.
std::string writeSystemText(const SystemDescription& system, SystemFormat format, int resolution,
                            ConversionNotes& notes);

// The JSON system file: every field written out, each rule as a rule text where one reads back
// to the same rule and in the numeric form otherwise, each number as the shortest text that
// reads back to the same single ("NaN", "Inf", "-Inf" as strings). loadSystemFile reads it back
// to the same description.
std::string systemFileText(const SystemDescription& system);

}  // namespace vondrel::formats
