// The problems that keep a system from being evaluated, found in a description.
#pragma once

#include <string_view>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::formats {

// Every problem that stops a system from being evaluated: the rules of soundness/system_rules.h,
// which the core entry applies too, so the identifiers, places and words are those of its
// refusals (location + ": " + message), but all of them rather than the first: no inputs; a Mamdani
// system without rules; then rule by rule an antecedent shorter than the inputs or a consequent
// shorter than the outputs, and every entry that is NaN, non-zero with a magnitude below 1, names
// a membership function its variable does not have, or (Sugeno consequents) is negative; then
// every built-in membership function with fewer parameters than it reads, and every Sugeno
// output function with fewer than it reads ("constant" one, any other type one per input plus
// the constant term); then every output range with a bound that is not finite or a sum lo + hi
// beyond single precision (the middle of a row in which no rule fired), and every Mamdani output
// range whose width is beyond it ("vondrel:system:rangeOverflow"); then every membership
// function of the host's own types
// (soundness/host_membership.h) whose parameter row the type refuses ("vondrel:system:badParameters").
inline constexpr std::string_view kBadParameters = "vondrel:system:badParameters";
std::vector<Problem> checkSystem(const SystemDescription& system);

}  // namespace vondrel::formats
