// A system written as the JSON text of a system file.
#pragma once

#include <string>

#include "include/vondrel/vondrel.h"


namespace vondrel::formats {

// The system as a system file's JSON object, with every field written (methods, names, rules
// in the numeric form, or with `ruleTexts` as rule texts wherever one reads back to the same
// rule). Numbers are the shortest texts that read back to the same singles; NaN and the
// infinities are the strings "NaN", "Inf", "-Inf". Loading the text gives the same description,
// bit for bit.
std::string systemJson(const SystemDescription& system, bool ruleTexts = false);

}  // namespace vondrel::formats
