// vondrel::SystemBuilder: a system built in code, each variable, term and rule checked as it is
// added, then prepared as any other System.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "formats/description.h"
#include "formats/rule_text.h"
#include "formats/system_file.h"
#include "include/vondrel/vondrel.h"
#include "io/float_text.h"
#include "io/text.h"
#include "soundness/built_in_names.h"

namespace vondrel {

namespace {

// These identifiers let a caller tell failures apart without reading the message. Some are shared:
// kBadType covers a system's type as well as a term's, and kBadName also covers a method given an
// empty name.
constexpr const char* kBadName = "vondrel:build:badName";
constexpr const char* kDuplicateName = "vondrel:build:duplicateName";
constexpr const char* kBadRange = "vondrel:build:badRange";
constexpr const char* kBadType = "vondrel:build:badType";
constexpr const char* kBadParameters = "vondrel:build:badParameters";
constexpr const char* kBadRule = "vondrel:build:badRule";
constexpr const char* kUnknownVariable = "vondrel:name:unknownVariable";

// "1 parameter", "3 parameters".
std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Refuses a name no rule text could name: `kind` is "input", "output" or "term", `owner` the
// variable a term belongs to ('output "tip"'; empty for a variable).
void requireRuleName(const std::string& name, const std::string& kind, const std::string& owner = {}) {
  // Used only in the message for an empty name, as in "an input needs a name" or, with an owner,
  // 'output "tip": a term needs a name'.
  const std::string article = kind == "input" || kind == "output" ? "an " : "a ";
  if (name.empty()) throw Error(kBadName, (owner.empty() ? "" : owner + ": ") + article + kind + " needs a name");
  if (!formats::isRuleTextName(name))
    throw Error(kBadName, (owner.empty() ? "" : owner + ", ") + kind + " " + io::quotedName(name) +
                              ": a name that rules can name has no blank or parenthesis and is not one of the words "
                              "if, is, not, and, or, then, with, any");
}

// The variable of `list` named `name`, or null.
template <class List>
auto findVariable(List& list, std::string_view name) -> decltype(&list.front()) {
  // The match is exact, case included. The result points into the list itself, const only if the
  // list is, so addTerm can append through it; a later push_back on that list may leave the
  // pointer dangling.
  const auto it = std::find_if(list.begin(), list.end(), [&](const VariableDescription& v) { return v.name == name; });
  return it == list.end() ? nullptr : &*it;
}

// "service, food", or "none".
std::string names(const std::vector<VariableDescription>& list) {
  std::string text;
  for (const VariableDescription& v : list) text += (text.empty() ? "" : ", ") + v.name;
  return text.empty() ? "none" : text;
}

// A new input or output named `name` over [lo, hi].
VariableDescription newVariable(const SystemDescription& system, std::string name, float lo, float hi,
                                const char* kind) {
  requireRuleName(name, kind);
  // Inputs and outputs share one set of names, because addTerm is given a name alone and looks
  // through the inputs first: an output named like an input could never be reached.
  if (findVariable(system.input, name) != nullptr || findVariable(system.output, name) != nullptr)
    throw Error(kDuplicateName, "the system has a variable named " + io::quotedName(name) + " already");
  // The negated comparison also refuses equal ends, so [5 5] fails as [7 5] does.
  if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi))
    throw Error(kBadRange, std::string(kind) + " " + io::quotedName(name) + ": range [" + io::floatText(lo) + " " +
                               io::floatText(hi) + "] must be finite, its lower end below its upper one");
  VariableDescription v;
  // Moved only now, since the messages above still quote the name.
  v.name = std::move(name);
  v.range[0] = lo;
  v.range[1] = hi;
  return v;
}

// Refuses a term of `type` with `params` on a variable of this kind (an input or a Mamdani output
// when `level` is false, a Sugeno output level when true), `place` naming the term.
void checkTermType(const std::string& type, const std::vector<float>& params, bool level, const std::string& place) {
  // A level's type is one of exactly two names, unlike a membership function's, which may be any
  // name that isn't empty.
  if (level) {
    if (type != soundness::kConstantLevelType && type != soundness::kLinearLevelType)
      throw Error(kBadType, place + ": the terms of a Sugeno output are output levels, \"constant\" [c] or \"linear\" "
                                    "[a1 ... an c]; found " + io::quotedName(type));
    if (type == soundness::kConstantLevelType && params.size() != 1)
      throw Error(kBadParameters, place + ": a constant level has one parameter, found " + std::to_string(params.size()));
    // A linear level passes whatever its parameter count: its [a1 ... an c] depends on the number
    // of inputs, and addInput can still be called after this term is added.
    return;
  }
  if (type.empty()) throw Error(kBadType, place + ": a membership function needs a type");
  // Only types in the built-in table have a known count. Any other name matches no entry and
  // passes with whatever parameters it was given.
  for (const soundness::MembershipTypeCount& t : soundness::kBuiltInMembershipTypes)
    if (t.name == type && params.size() != static_cast<size_t>(t.parameterCount))
      throw Error(kBadParameters, place + ": " + type + " takes " + plural(static_cast<size_t>(t.parameterCount),
                                                                          "parameter", "parameters") +
                                      ", found " + std::to_string(params.size()));
}

// A method's name set, unless it is empty.
void setMethod(std::string& field, std::string name, const char* which) {
  // Thrown before the assignment, so a refused name leaves the method as it was. No other name is
  // refused here, known or not.
  if (name.empty()) throw Error(kBadName, std::string("the ") + which + " method needs a name");
  field = std::move(name);
}

}  // namespace

SystemBuilder::SystemBuilder(std::string_view type, std::string name) {
  if (type != formats::kMamdaniType && type != formats::kSugenoType)
    throw Error(kBadType, "a system's type is \"mamdani\" or \"sugeno\", found " + io::quotedName(type));
  system_.name = std::move(name);
  system_.type = std::string(type);
  // Each method starts at the default for the system's type, so the setters below need calling
  // only to change one.
  const formats::MethodNames methods = formats::defaultMethods(type);
  system_.andMethod = methods.andMethod;
  system_.orMethod = methods.orMethod;
  system_.defuzzMethod = methods.defuzzMethod;
  system_.impMethod = methods.impMethod;
  system_.aggMethod = methods.aggMethod;
}

SystemBuilder& SystemBuilder::addInput(std::string name, float lo, float hi) {
  // newVariable finishes its checks before push_back runs, so a refused input leaves the system
  // unchanged.
  system_.input.push_back(newVariable(system_, std::move(name), lo, hi, "input"));
  return *this;
}

SystemBuilder& SystemBuilder::addOutput(std::string name, float lo, float hi) {
  system_.output.push_back(newVariable(system_, std::move(name), lo, hi, "output"));
  return *this;
}

SystemBuilder& SystemBuilder::addTerm(std::string_view variable, std::string name, std::string type,
                                      std::vector<float> params) {
  VariableDescription* input = findVariable(system_.input, variable);
  VariableDescription* v = input != nullptr ? input : findVariable(system_.output, variable);
  if (v == nullptr)
    throw Error(kUnknownVariable, "the system has no variable " + io::quotedName(variable) + " (inputs: " +
                                      names(system_.input) + "; outputs: " + names(system_.output) + ")");
  const std::string owner = std::string(input != nullptr ? "input " : "output ") + io::quotedName(v->name);
  requireRuleName(name, "term", owner);
  for (const MembershipDescription& mf : v->mf)
    if (mf.name == name) throw Error(kDuplicateName, owner + " has a term named " + io::quotedName(name) + " already");
  // Levels are expected only on the outputs of a Sugeno system; its inputs take membership
  // functions, as both sides of a Mamdani system do.
  checkTermType(type, params, input == nullptr && system_.type == formats::kSugenoType,
                owner + ", term " + io::quotedName(name));
  // The moves come last because the duplicate test and the error texts still read these strings.
  v->mf.push_back({std::move(name), std::move(type), std::move(params)});
  return *this;
}

SystemBuilder& SystemBuilder::addRule(std::string_view text) {
  try {
    // The text is parsed against the variables and terms present now, so those it names must be
    // added before the rule.
    system_.rule.push_back(formats::parseRuleText(text, system_.input, system_.output));
  } catch (const formats::RuleTextError& e) {
    // A rule that fails to parse is not stored, so the size counts accepted rules only: after two
    // of them, the next failure is reported as rule 3. The offset counts from 0, so offset 0 reads
    // as character 1.
    throw Error(kBadRule, "rule " + std::to_string(system_.rule.size() + 1) + ": " + e.message + ", at character " +
                              std::to_string(e.offset + 1) + " of " + io::quotedName(text));
  }
  return *this;
}

SystemBuilder& SystemBuilder::andMethod(std::string name) {
  setMethod(system_.andMethod, std::move(name), "and");
  return *this;
}

SystemBuilder& SystemBuilder::orMethod(std::string name) {
  setMethod(system_.orMethod, std::move(name), "or");
  return *this;
}

SystemBuilder& SystemBuilder::impMethod(std::string name) {
  setMethod(system_.impMethod, std::move(name), "implication");
  return *this;
}

SystemBuilder& SystemBuilder::aggMethod(std::string name) {
  setMethod(system_.aggMethod, std::move(name), "aggregation");
  return *this;
}

SystemBuilder& SystemBuilder::defuzzMethod(std::string name) {
  setMethod(system_.defuzzMethod, std::move(name), "defuzzification");
  return *this;
}

SystemDescription SystemBuilder::description() const {
  // A copy is padded, so the builder's own rules stay as parsed and more variables can be added
  // afterwards.
  SystemDescription system = system_;
  for (RuleDescription& rule : system.rule) {
    // A rule may be older than some variables. One holding [1 2] for two inputs becomes [1 2 0]
    // once a third exists, giving every rule one entry per variable.
    rule.antecedent.resize(system.input.size(), 0.0f);
    rule.consequent.resize(system.output.size(), 0.0f);
  }
  return system;
}

// The builder is only read, so it can be extended and built again, each System coming from its own
// padded description.
System SystemBuilder::build() const { return System(description()); }

}  // namespace vondrel
