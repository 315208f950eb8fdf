// fuzzylite's FLL format: reading an FLL file into a system description and writing one as FLL.
//
// FLL is line-based: "Engine:", "InputVariable:", "OutputVariable:" and "RuleBlock:" open a
// section, each following "key: value" line sets a property of it, and "#" starts a comment.
#pragma once

#include <string>
#include <string_view>

#include "formats/interchange.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::formats {

// Reads FLL text; `source` names the file in messages ("FILE:LINE: ..."). Refuses, with a
// SystemError that lists every problem of the file with its line, a line it cannot read
// ("vondrel:convert:syntax"), a file without sections, without a rule block or with a rule block
// of no rule (FLL has no end marker, and a file cut short looks so), and anything without an
// exact counterpart ("vondrel:convert:unsupported"): a disabled variable or rule block, lock-range
// or lock-previous, an activation other than General, a term class, parameters or operator without
// one (membershipFromPeer), rule blocks with different operators, and the rule and output checks
// of assembleImported. Keys are read in any letter case. An output range followed by the comment
// kVondrelRange reads as the range it declares when it is that range widened (writeFll).
// With `atPeerPoints`, the range of every Mamdani output that vondrel did not write is read as the
// span of the midpoints of fuzzylite's rectangles (noted).
SystemDescription readFll(std::string_view text, const std::string& source, ConversionNotes& notes,
                          bool atPeerPoints = false);

// Writes the system as FLL that fuzzylite 6 reads back (checkWritable first; a system without
// rules is refused). A Mamdani output's defuzzifier gets `resolution` rectangles and its range is
// half a sample step wider at each end (widenedRange), so that fuzzylite integrates at the
// points where vondrel samples `resolution` samples, with vondrel's range in a comment; every
// output's default value is the middle of its range, which is what vondrel gives when no rule
// fires; a one-condition rule joined by "or" is followed by the comment kJoinedByOr.
std::string writeFll(const SystemDescription& system, int resolution, ConversionNotes& notes);

}  // namespace vondrel::formats
