// The names by which variables and terms are shown and found.
#include "formats/description.h"

#include "io/text.h"

namespace vondrel::formats {

namespace {

std::string kindOf(VariableRef variable) { return variable.output ? "output" : "input"; }

std::string variableList(const SystemDescription& system) {
  return "inputs: " + nameList(shownVariableNames(system, false)) +
         "; outputs: " + nameList(shownVariableNames(system, true));
}

}  // namespace

// With stem "input" and index 1 an empty name is shown as "input2"; a name that is set comes back
// as it is.
std::string shownName(const std::string& name, std::string_view stem, size_t index) {
  return name.empty() ? std::string(stem) + std::to_string(index + 1) : name;
}

std::string shownVariableName(const SystemDescription& system, VariableRef variable) {
  return shownName(variableOf(system, variable).name, variable.output ? "output" : "input", variable.index);
}

std::string shownTermName(const VariableDescription& variable, size_t term) {
  return shownName(variable.mf.at(term).name, "mf", term);
}

// Names keep the order of the list, so position k in the result is index k in the system.
std::vector<std::string> shownVariableNames(const SystemDescription& system, bool outputs) {
  std::vector<std::string> names;
  const size_t n = outputs ? system.output.size() : system.input.size();
  for (size_t k = 0; k < n; ++k) names.push_back(shownVariableName(system, {outputs, k}));
  return names;
}

std::vector<std::string> shownTermNames(const VariableDescription& variable) {
  std::vector<std::string> names;
  for (size_t m = 0; m < variable.mf.size(); ++m) names.push_back(shownTermName(variable, m));
  return names;
}

// Names pass through printable one by one, so a control character in a name cannot upset the
// message that carries the list.
std::string nameList(const std::vector<std::string>& names) {
  if (names.empty()) return "(none)";
  std::string list;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k) list += ", ";
    list += io::printable(names[k]);
  }
  return list;
}

// at() throws std::out_of_range for a bad index. The reference points into `system` and holds as
// long as that lives and its lists do not change.
const VariableDescription& variableOf(const SystemDescription& system, VariableRef variable) {
  return variable.output ? system.output.at(variable.index) : system.input.at(variable.index);
}

// Compares exactly, letter case included, and takes the first match. An input therefore wins over
// an output of the same name, and with inputs named "input2" and "" the name "input2" finds index
// 0, although the second is shown the same way.
VariableRef findVariable(const SystemDescription& system, std::string_view name) {
  for (bool outputs : {false, true}) {
    const size_t n = outputs ? system.output.size() : system.input.size();
    for (size_t k = 0; k < n; ++k)
      if (shownVariableName(system, {outputs, k}) == name) return {outputs, k};
  }
  throw Error(kUnknownVariableId,
              "the system has no variable " + io::quotedName(name) + " (" + variableList(system) + ")");
}

// An unknown name is refused inside findVariable with its own identifier; what is left to check
// here is the side the variable is on.
size_t findInput(const SystemDescription& system, std::string_view name) {
  const VariableRef v = findVariable(system, name);
  if (v.output)
    throw Error(kNotAnInputId, io::quotedName(name) + " is an output; expected an input (inputs: " +
                                   nameList(shownVariableNames(system, false)) + ")");
  return v.index;
}

size_t findOutput(const SystemDescription& system, std::string_view name) {
  const VariableRef v = findVariable(system, name);
  if (!v.output)
    throw Error(kNotAnOutputId, io::quotedName(name) + " is an input; expected an output (outputs: " +
                                    nameList(shownVariableNames(system, true)) + ")");
  return v.index;
}

// Terms are matched by shown name, so "mf3" finds an unnamed third term. With two terms of one
// name the first is taken, and an index out of range throws in variableOf before the search.
size_t findTerm(const SystemDescription& system, VariableRef variable, std::string_view name) {
  const VariableDescription& v = variableOf(system, variable);
  for (size_t m = 0; m < v.mf.size(); ++m)
    if (shownTermName(v, m) == name) return m;
  throw Error(kUnknownTermId, kindOf(variable) + " " + io::quotedName(shownVariableName(system, variable)) +
                                  " has no term " + io::quotedName(name) + " (terms: " + nameList(shownTermNames(v)) +
                                  ")");
}

// For an output the answer hangs on the system type alone; a type other than exactly kMamdaniType
// counts as Sugeno.
bool hasMembershipFunctions(const SystemDescription& system, VariableRef variable) {
  return !variable.output || system.type == kMamdaniType;
}

}  // namespace vondrel::formats
