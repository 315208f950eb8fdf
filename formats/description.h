// What every room above the core says about a description (vondrel::SystemDescription): the
// two system types, and the names by which variables and terms are shown and found, unnamed ones
// included ("input2", "output1", "mf3"), so that messages, the API, the tool and plots all use
// one rule.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::formats {

// The text that selects Mamdani inference; the core takes any other type for Sugeno inference,
// and the loader accepts only these two.
inline constexpr std::string_view kMamdaniType = "mamdani";
inline constexpr std::string_view kSugenoType = "sugeno";

// Identifiers of the refusals of the finders below.
inline constexpr const char* kUnknownVariableId = "vondrel:name:unknownVariable";  // no variable of that name
inline constexpr const char* kUnknownTermId = "vondrel:name:unknownTerm";          // the variable has no such term
inline constexpr const char* kNotAnInputId = "vondrel:name:notAnInput";            // an output where an input is needed
inline constexpr const char* kNotAnOutputId = "vondrel:name:notAnOutput";          // an input where an output is needed

// A variable of a system: input or output, counted from 0.
struct VariableRef {
  bool output = false;
  size_t index = 0;
  bool operator==(const VariableRef&) const = default;
};

// A name as it is shown: the name itself, or `stem` and the number from 1 when it is empty.
std::string shownName(const std::string& name, std::string_view stem, size_t index);
// A variable or term as messages and plots show it: its name, or "input2", "output1", "mf3"
// (counted from 1) when it has none.
std::string shownVariableName(const SystemDescription& system, VariableRef variable);
std::string shownTermName(const VariableDescription& variable, size_t term);
// The shown names of all inputs (or all outputs), and of all terms of a variable.
std::vector<std::string> shownVariableNames(const SystemDescription& system, bool outputs);
std::vector<std::string> shownTermNames(const VariableDescription& variable);
// "service, food", or "(none)", control characters escaped.
std::string nameList(const std::vector<std::string>& names);

const VariableDescription& variableOf(const SystemDescription& system, VariableRef variable);

// The variable named `name` (its shown name), inputs first. Refuses an unknown name with
// kUnknownVariableId, listing the inputs and outputs the system has.
VariableRef findVariable(const SystemDescription& system, std::string_view name);
// findVariable restricted to inputs (kNotAnInputId for an output) or to outputs (kNotAnOutputId).
size_t findInput(const SystemDescription& system, std::string_view name);
size_t findOutput(const SystemDescription& system, std::string_view name);
// The term named `name` (its shown name) of a variable, counted from 0. Refuses an unknown name
// with kUnknownTermId, listing the variable's terms.
size_t findTerm(const SystemDescription& system, VariableRef variable, std::string_view name);

// True when the variable's terms are membership functions: every input, and the outputs of a
// Mamdani system (a Sugeno output's terms are output levels).
bool hasMembershipFunctions(const SystemDescription& system, VariableRef variable);

}  // namespace vondrel::formats
