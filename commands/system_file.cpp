// The system file every command reads: its argument, the format --from names, and the system
// read from it in any of the three formats, with the notes of a conversion on standard error.
#include <iostream>

#include "commands/command.h"
#include "commands/messages.h"
#include "formats/convert.h"

namespace vondrel::commands {

std::string systemFileArgument(const ParsedArguments& parsed) {
  const std::string_view file = parsed.positional[0];
  if (file.starts_with("-") && file != "-") usageError("vondrel:usage:unknownOption", "unknown option \"" + std::string(file) + "\"");
  return std::string(file);
}

formats::SystemFormat parseSystemFormat(std::string_view option, std::string_view value) {
  const std::optional<formats::SystemFormat> format = formats::formatFromName(value);
  if (!format)
    usageError("vondrel:usage:badValue", std::string(option) + ": expected json, fll or fcl, found \"" + std::string(value) + "\"");
  return *format;
}

std::optional<formats::SystemFormat> fromOption(const ParsedArguments& parsed) {
  std::optional<formats::SystemFormat> from;
  for (const GivenOption& o : parsed.options)
    if (o.name == "--from") from = parseSystemFormat(o.name, o.values[0]);
  return from;
}

SystemDescription loadSystemArgument(const std::string& path, const std::optional<formats::SystemFormat>& from) {
  formats::ConversionNotes notes;
  SystemDescription system = formats::loadSystem(path, from, notes);
  for (const std::string& note : notes) std::cerr << "note: " << note << "\n";
  return system;
}

}  // namespace vondrel::commands
