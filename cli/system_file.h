// The fuzzy inference system as a file: the JSON system-file loader, the host structure that the
// plug-in's gateway takes ("fis"), a readable summary of a system, and the checks a system must
// pass before it can be evaluated, all reported by location.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/system_description.h"
#include "cli/tool_error.h"
#include "runtime/runtime.h"

namespace vondrel::tool {

// Reads a system file. Refuses, with a ToolError:
//  "vondrel:file:notFound"     the file cannot be opened;
//  "vondrel:file:parse"        not JSON: the message gives "FILE:LINE:COLUMN";
//  "vondrel:file:unknownField" a field the structure does not have, named with its location;
//  "vondrel:file:missingField" a required field ("type", "input", "output", "rule"; a variable's
//                              "range" and "mf"; a function's "type" and "params"; a rule's
//                              "antecedent" and "consequent");
//  "vondrel:file:badType"      a "type" other than exactly "mamdani" or "sugeno", with the
//                              closest of the two ("Mamdani", "sugeno ");
//  "vondrel:file:badValue"     a value of the wrong kind or size, with its location
//                              ("input 2, membership function 3, params: expected an array of
//                              numbers, found a string"; places count from 1, as info and
//                              check count them);
//  "vondrel:file:badRule"      a rule text that the numeric form cannot express, with
//                              "FILE:LINE:COLUMN" and the rule's position (parseRuleText).
// A rule is an object with the numeric form or a rule text ("if service is poor then tip is
// cheap"); in the numeric form an entry may name a term instead of numbering it ("poor", "not
// poor", "any").
// Numbers are rounded once, from their text, to single precision. Where a number is expected,
// the strings "NaN", "Inf", "-Inf" (also "Infinity", "-Infinity") and the bare tokens NaN,
// Infinity and -Infinity stand for the IEEE values. A lone number is taken for an array of one
// number, and a lone object for an array of one object. Omitted names are empty, omitted
// "weight" and "connection" are 1, and omitted method names take the defaults of the system's
// type (defaultMethods).
SystemDescription loadSystemFile(const std::string& path);
// The same for a text in memory; `sourceName` stands for the file in messages.
SystemDescription parseSystemText(std::string_view text, const std::string& sourceName);

// Method names for a system of the given type: Mamdani "min", "max", "centroid", "min", "max";
// any other type "prod", "probor", "wtaver", "prod", "sum" (and, or, defuzzification,
// implication, aggregation).
struct MethodNames {
  std::string_view andMethod, orMethod, defuzzMethod, impMethod, aggMethod;
};
MethodNames defaultMethods(std::string_view type);

// The host structure "fis": a 1 x 1 structure with the ten fields "name", "type", "andMethod",
// "orMethod", "defuzzMethod", "impMethod", "aggMethod", "input", "output", "rule" in this order;
// texts are 1 x n char rows, "input" and "output" 1 x n structures ("name", "range" 1 x 2 single,
// "mf" 1 x n structure of "name", "type", "params" 1 x n single), "rule" a 1 x n structure
// ("antecedent", "consequent" 1 x n single, "weight", "connection" single scalars).
runtime::ValuePtr systemValue(const SystemDescription& system);

// One problem found by checkSystem.
struct SystemProblem {
  std::string identifier;  // "vondrel:system:badAntecedent"
  std::string location;    // "rule 3, input 2"; empty for the system as a whole
  std::string message;     // what was found and what was expected
};

// Reads a host structure back into a description. Every shape the gateway would refuse (a
// missing or extra field, a field of the wrong class or size) is added to `problems`, and the
// affected part is left empty. Never reads outside a value.
SystemDescription describeValue(const runtime::Value& fis, std::vector<SystemProblem>& problems);

// Every problem that stops a system from being evaluated: the rules of soundness/system_rules.h,
// which the core entry applies too, so the identifiers, places and words are those of its
// refusals (location + ": " + message), but all of them rather than the first: no inputs; a Mamdani
// system without rules; then rule by rule an antecedent shorter than the inputs or a consequent
// shorter than the outputs, and every entry that is NaN, non-zero with a magnitude below 1, names
// a membership function its variable does not have, or (Sugeno consequents) is negative; then
// every built-in membership function with fewer parameters than it reads, and every Sugeno
// output function with fewer than it reads ("constant" one, any other type one per input plus
// the constant term).
std::vector<SystemProblem> checkSystem(const SystemDescription& system);

// A readable summary: the type and methods, every input and output with its range and its
// membership functions (type and parameters), and every rule in words
// ("1. if service is poor or food is rancid then tip is cheap (weight 1)", "is not" for a
// complement). Unnamed variables and functions are shown as "input1", "output1", "mf2".
std::string describeSystem(const SystemDescription& system);

}  // namespace vondrel::tool
