// What `vondrel check` and `vondrel eval` look at beyond the rules of a sound system: names that
// are not built in, and the likely mistakes that `check` lists as warnings.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "include/vondrel/vondrel.h"


namespace vondrel::formats {

// A membership function type or method name that is neither built in nor registered, for every
// place the evaluation would call it: the types of the inputs and of a Mamdani system's outputs;
// the and-method when a rule joins with and, the or-method when one joins with or; a Mamdani
// system's implication and aggregation; the defuzzification method. Each problem names the place
// in the file's own terms ("input \"food\", term \"rancid\""), lists the built-in names and gives
// the closest one when there is a close one:
//   "vondrel:system:unknownMembershipType"  unknown membership function type "triangle"; built-in
//                                           types are trimf, trapmf, ...; did you mean "trimf"?
//   "vondrel:system:unknownMethod"          unknown and method "minimum"; built-in and methods are
//                                           min, prod; did you mean "min"?
// `registered` tells whether a host function of that name is available (none, for the tool).
std::vector<Problem> unknownNames(const SystemDescription& system,
                                        const std::function<bool(std::string_view)>& registered = {});

// Likely mistakes, which do not stop the evaluation, each named by its place in the file's own
// terms and counted from 1:
//   "vondrel:lint:range"            a reversed or zero-width range
//   "vondrel:lint:type"             a type other than exactly "mamdani" or "sugeno" (evaluated as Sugeno)
//   "vondrel:lint:parameterOrder"   parameters out of their natural order (trimf a <= b <= c, ...)
//   "vondrel:lint:extraParameters"  more parameters than the type reads
//   "vondrel:lint:duplicateName"    two variables, or two terms of one variable, with one name
//   "vondrel:lint:weight"           a rule weight outside [0, 1]
//   "vondrel:lint:connection"       a connection other than 1 (and) or 2 (or)
//   "vondrel:lint:fractionalEntry"  an antecedent or consequent entry that is not a whole number
//   "vondrel:lint:unusedTerm"       a term that no rule uses
//   "vondrel:lint:unusedInput"      an input that no rule reads
//   "vondrel:lint:unusedOutput"     an output that no rule sets
std::vector<Problem> lintSystem(const SystemDescription& system);

// The warning every interface gives when it loads a Sugeno system with an output term whose type
// is neither "constant" nor "linear" (a Mamdani type such as "trimf"), which is evaluated as a
// linear level: "vondrel:lint:type", its place and the level it gives written out
// ("... it is evaluated as a linear level: 40*service + 50*food + 60"); lintSystem lists it too.
std::vector<Problem> levelTypeWarnings(const SystemDescription& system);

// The number of single-letter insertions, deletions and replacements that turn `a` into `b`,
// letter case ignored.
size_t spellingDistance(std::string_view a, std::string_view b);

// The closest of `candidates` to `name` when one is close (a spelling distance of at most a third
// of the name, or a common start of three letters, letter case ignored), else empty.
std::string closestName(std::string_view name, const std::vector<std::string_view>& candidates);

}  // namespace vondrel::formats
