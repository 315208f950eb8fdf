// The JSON system file: the loader that reads a file or a text into a description, refusing
// what does not fit with its location, and the method names each type of system defaults to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::formats {

// Reads a system file. Refuses, with an Error:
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
// The whole text of a system file, refused as loadSystemFile refuses a file it cannot read
// ("vondrel:file:notFound", "vondrel:file:outOfMemory").
std::string readSystemFileText(const std::string& path);
// The same for a text in memory; `sourceName` stands for the file in messages.
SystemDescription parseSystemText(std::string_view text, const std::string& sourceName);

// Method names for a system of the given type: Mamdani "min", "max", "centroid", "min", "max";
// any other type "prod", "probor", "wtaver", "prod", "sum" (and, or, defuzzification,
// implication, aggregation).
struct MethodNames {
  std::string_view andMethod, orMethod, defuzzMethod, impMethod, aggMethod;
};
MethodNames defaultMethods(std::string_view type);

}  // namespace vondrel::formats
