// The pieces of looking at a system (System::membership, surface, explain, gridPoints): the probe
// whose fuzzified inputs are a term's degrees, the grid and rows of a surface, and the points at
// which each Mamdani output is sampled. All of them are evaluated through the plug-in's core
// entry, so they give the bits an evaluation gives; nothing here recomputes a membership degree
// or an inference step.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "include/vondrel/vondrel.h"

namespace vondrel::api {

// Identifiers of the refusals below.
inline constexpr const char* kNoMembershipId = "vondrel:name:noMembershipFunctions";  // a Sugeno output's term
inline constexpr const char* kBadGridId = "vondrel:surface:badGrid";               // a grid that is no grid
inline constexpr const char* kSameInputId = "vondrel:surface:sameInput";           // both axes on one input
inline constexpr const char* kFixedAxisId = "vondrel:surface:fixedAxis";           // an axis held fixed
inline constexpr const char* kBadRowId = "vondrel:explain:badRow";                 // a row of the wrong length

// Points fuzzified by one probe evaluation: the probe has one input per point, and its records
// stay small.
inline constexpr size_t kMembershipProbePoints = 1024;

// The probe of one term: `count` inputs, each over the variable's range with the term as its one
// membership function, and one rule that reads all of them, so that the fuzzified inputs of a
// row of `count` points (a 1 x count matrix) are the term's degrees at those points. Its one
// Sugeno output keeps the probe evaluable.
SystemDescription membershipProbe(const VariableDescription& variable, const MembershipDescription& term,
                                  size_t count);

// `count` points over the variable's range, from the lower bound to exactly the upper bound,
// each the single nearest to lo + (hi − lo)·k/(count − 1); one point is the middle of the range.
// Refuses an axis of no points, and a grid of more than 2147483647 points (the rows of one
// batch), with kBadGridId: before anything is made.
void checkGridCounts(size_t countA, size_t countB);
// Refuses a count that checkGridCounts(count, 1) refuses.
std::vector<float> gridPoints(const VariableDescription& variable, size_t count);
// The middle of a variable's range, (lo + hi)/2 in single precision; lo/2 + hi/2 for finite
// bounds whose sum overflows.
float rangeMiddle(const VariableDescription& variable);

// Refuses a value for one of the surface's axes, inputs `inputA` and `inputB` (kFixedAxisId):
// the grid gives their values, and a value held for them would be silently unused.
void refuseFixedAxes(const SystemDescription& system, size_t inputA, size_t inputB,
                     const std::vector<std::pair<std::string, float>>& values);
// The inputs of a surface other than its two axes: a value for some of them by name, the middle
// of its range for the others.
std::vector<float> fixedInputs(const SystemDescription& system,
                               const std::vector<std::pair<std::string, float>>& values);

// The rows of a surface, rows x inputs (column-major): row j·|A| + i holds pointsA[i] for input A,
// pointsB[j] for input B and `fixed` for the others. Refuses equal inputs (kSameInputId), an
// empty axis (kBadGridId) and a `fixed` of another length than the inputs (kBadRowId).
Matrix surfaceRows(const SystemDescription& system, size_t inputA, size_t inputB, std::span<const float> pointsA,
                   std::span<const float> pointsB, std::span<const float> fixed);

// The sample points of every Mamdani output, as the core entry samples each output range:
// numOutputs x n (n = numSamples truncated), point k of output i being (k·d)/(numSamples − 1) + lo
// in single precision, d = hi − lo. Empty (numOutputs x 0) when numSamples is below 1.
Matrix outputSamplePoints(const SystemDescription& system, double numSamples);

// Refuses a row whose length is not the number of inputs (kBadRowId).
void checkRowLength(const SystemDescription& system, std::span<const float> row);

}  // namespace vondrel::api
