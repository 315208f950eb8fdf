// A fuzzy inference system in plain C++ values, field for field the host structure "fis": the
// one description of a system that the tool, the binding, the tests and the benchmarks build and
// read. Defined in the public header, which needs the standard library alone, so that a program
// can hold descriptions without linking the tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::tool {

// The public API's description types (include/vondrel/vondrel.h): the loader fills one from a
// file, systemValue turns one into the host structure, and describeValue reads one back from a
// host structure for describeSystem and checkSystem.
using vondrel::MembershipDescription;
using vondrel::RuleDescription;
using vondrel::SystemDescription;
using vondrel::VariableDescription;

// The text that selects Mamdani inference; the core takes any other type for Sugeno inference,
// and the loader accepts only these two.
inline constexpr std::string_view kMamdaniType = "mamdani";
inline constexpr std::string_view kSugenoType = "sugeno";

}  // namespace vondrel::tool
