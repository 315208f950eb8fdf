// The Fuzzy Control Language of IEC 61131-7 (FCL): reading an FCL file into a system description
// and writing one as FCL.
//
// Reading takes FCL as the standard writes it and as fuzzylite writes it: keywords in any letter
// case; comments "(* ... *)", "//" and "#"; terms as point lists "(x, y) ...", as singletons (a
// number) or as fuzzylite's term classes ("Triangle 0 5 10"); ACCU in the RULEBLOCK or in each
// DEFUZZIFY; rules ended by ";" or by the end of their line; WITH weights.
#pragma once

#include <string>
#include <string_view>

#include "formats/interchange.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::formats {

// Reads FCL text; `source` names the file in messages ("FILE:LINE: ..."). Refuses, with a
// SystemError that lists every problem of the file with its line, a statement it cannot read and
// a structure the format does not have ("vondrel:convert:syntax": a block opened before the one
// before it was closed, an end that closes no open block, a file that ends inside its function
// block, a second function block, a comment "(*" never closed), and anything without an exact
// counterpart ("vondrel:convert:unsupported"): DEFAULT := NC, LOCK, a point list whose x values
// decrease, a term class, parameters, operator or method without one, rule blocks with different
// operators, and the rule and output checks of assembleImported. A rule followed by the comment
// "// joined by or" (kJoinedByOr) with one condition has connection 2.
// With `atPeerPoints`, the range of every Mamdani output is read as the span of the midpoints of
// the 100 rectangles fuzzylite integrates an FCL file's defuzzifier with (noted).
SystemDescription readFcl(std::string_view text, const std::string& source, ConversionNotes& notes,
                          bool atPeerPoints = false);

// Writes the system as FCL that fuzzylite 6 reads back (checkWritable first): upper-case
// keywords, triangles, trapezoids and other point lists as point lists where one reads back the
// same and fuzzylite's term classes otherwise, Sugeno constants as singletons, ACCU in each
// DEFUZZIFY, every output's DEFAULT the middle of its range, which is what vondrel gives when no
// rule fires, and a one-condition rule joined by "or" followed by "// joined by or". FCL has no
// defuzzifier resolution: fuzzylite reads it with its own (100).
std::string writeFcl(const SystemDescription& system, ConversionNotes& notes);

}  // namespace vondrel::formats
