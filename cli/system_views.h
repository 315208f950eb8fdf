// Looking at a system: a term's membership degrees at any points, the crisp outputs over a grid
// of two inputs, and every intermediate result of one row. All three are evaluations through the
// plug-in's core entry, so they give the bits an evaluation gives; nothing here recomputes a
// membership degree or an inference step.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/evaluate.h"
#include "cli/system_file.h"
#include "cli/tool_error.h"
#include "runtime/runtime.h"

namespace vondrel::tool {

// Identifiers of the refusals below.
inline constexpr const char* kUnknownVariableId = "vondrel:name:unknownVariable";  // no variable of that name
inline constexpr const char* kUnknownTermId = "vondrel:name:unknownTerm";          // the variable has no such term
inline constexpr const char* kNotAnInputId = "vondrel:name:notAnInput";            // an output where an input is needed
inline constexpr const char* kNotAnOutputId = "vondrel:name:notAnOutput";          // an input where an output is needed
inline constexpr const char* kNoMembershipId = "vondrel:name:noMembershipFunctions";  // a Sugeno output's term
inline constexpr const char* kBadGridId = "vondrel:surface:badGrid";               // a grid that is no grid
inline constexpr const char* kSameInputId = "vondrel:surface:sameInput";           // both axes on one input
inline constexpr const char* kBadRowId = "vondrel:explain:badRow";                 // a row of the wrong length

// A variable of a system: input or output, counted from 0.
struct VariableRef {
  bool output = false;
  size_t index = 0;
  bool operator==(const VariableRef&) const = default;
};

// A variable or term as messages and plots show it: its name, or "input2", "output1", "mf3"
// (counted from 1) when it has none.
std::string shownVariableName(const SystemDescription& system, VariableRef variable);
std::string shownTermName(const VariableDescription& variable, size_t term);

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

// Evaluates an input matrix: with the system looked at when `probe` is null, else with the probe
// (a membership probe, sound by construction). How is the caller's: through the gateway, or a
// prepared system.
using Evaluator = std::function<Evaluation(const runtime::ValuePtr& inputs, const SystemDescription* probe,
                                           const EvaluationOptions& options)>;
// Through the gateway of `plugin`, the system being `systemFis`; the host structure of the last
// probe is kept for the next call with the same probe (sameProbe).
Evaluator gatewayEvaluator(const runtime::Plugin& plugin, runtime::ValuePtr systemFis);

// True when two membership probes are the same: as many points, and the same term over the same
// range, bit for bit.
bool sameProbe(const SystemDescription& a, const SystemDescription& b);

// Points fuzzified by one probe evaluation: the probe has one input per point, and the host
// structure of that many inputs stays small.
inline constexpr size_t kMembershipProbePoints = 1024;

// The probe of one term: `count` inputs, each over the variable's range with the term as its one
// membership function, and one rule that reads all of them, so that the fuzzified inputs of a
// row of `count` points (a 1 x count matrix) are the term's degrees at those points. Its one
// Sugeno output keeps the probe evaluable.
SystemDescription membershipProbe(const VariableDescription& variable, const MembershipDescription& term,
                                  size_t count);

// Degrees with the warnings raised while they were evaluated.
struct MembershipDegrees {
  std::vector<float> degrees;              // one per point
  std::vector<runtime::Warning> warnings;  // each distinct warning once, in the order first raised
};

// The degrees of one term of a variable at `points`, exactly as the core entry fuzzifies an input
// value with that term: every point becomes one input of a probe system whose inputs all carry
// the term, and the probe's fuzzified inputs are the degrees. Points outside the variable's range
// are evaluated as they are, NaN included. A variable without membership functions is refused
// (kNoMembershipId). A host error of the probe (a failing host-evaluated type) is thrown as
// EvaluationError, its message prefixed with the variable and the term.
MembershipDegrees membershipDegrees(const SystemDescription& system, VariableRef variable, size_t term,
                                    std::span<const float> points, const Evaluator& evaluate);

// `count` points over the variable's range, from the lower bound to exactly the upper bound,
// each the single nearest to lo + (hi − lo)·k/(count − 1); one point is the middle of the range.
// Refuses a count of 0 with kBadGridId.
std::vector<float> gridPoints(const VariableDescription& variable, size_t count);
// The middle of a variable's range, (lo + hi)/2 in single precision.
float rangeMiddle(const VariableDescription& variable);

// A control surface: the crisp outputs over every pair (pointsA[i], pointsB[j]), the other inputs
// held at `fixed`.
struct Surface {
  size_t inputA = 0, inputB = 0;
  std::vector<float> pointsA, pointsB;
  std::vector<float> fixed;                // one value per input; those of A and B are unused
  runtime::ValuePtr rows;                  // the grid rows evaluated: row j·|A| + i is (A[i], B[j])
  runtime::ValuePtr crispOutputs;          // one row per grid row, one column per output
  std::vector<runtime::Warning> warnings;  // in the order raised

  // The crisp output `output` at (pointsA[i], pointsB[j]).
  float at(size_t output, size_t i, size_t j) const;
};

// The inputs of a surface other than its two axes: a value for some of them by name, the middle
// of its range for the others.
std::vector<float> fixedInputs(const SystemDescription& system,
                               const std::vector<std::pair<std::string, float>>& values);

// The rows of a surface, rows x inputs (column-major): row j·|A| + i holds pointsA[i] for input A,
// pointsB[j] for input B and `fixed` for the others. Refuses equal inputs (kSameInputId), an
// empty axis (kBadGridId) and a `fixed` of another length than the inputs (kBadRowId).
runtime::ValuePtr surfaceRows(const SystemDescription& system, size_t inputA, size_t inputB,
                              std::span<const float> pointsA, std::span<const float> pointsB,
                              std::span<const float> fixed);

// Evaluates the surface over the grid of inputs A and B as one batch of rows (surfaceRows). A host
// error of the evaluation is thrown as EvaluationError.
Surface evaluateSurface(const SystemDescription& system, size_t inputA, size_t inputB, std::vector<float> pointsA,
                        std::vector<float> pointsB, std::vector<float> fixed, const EvaluationOptions& options,
                        const Evaluator& evaluate);

// The sample points of every Mamdani output, as the core entry samples each output range:
// numOutputs x n (n = numSamples truncated), point k of output i being (k·d)/(numSamples − 1) + lo
// in single precision, d = hi − lo. Empty (numOutputs x 0) when numSamples is below 1.
runtime::ValuePtr outputSamplePoints(const SystemDescription& system, double numSamples);

// Every intermediate result of one row, by name, as the core entry leaves them after a call
// whose last row is that row.
struct Explanation {
  std::vector<float> row;                  // the input values
  runtime::ValuePtr crispOutputs;          // 1 x numOutputs
  runtime::ValuePtr fuzzifiedInputs;       // numRules x numInputs
  runtime::ValuePtr ruleOutputs;           // Mamdani: n x (numRules·numOutputs); Sugeno: numRules x numOutputs
  runtime::ValuePtr aggregatedOutputs;     // Mamdani: n x numOutputs; Sugeno: 1 x numOutputs
  runtime::ValuePtr ruleFiringStrengths;   // numRules x 1
  runtime::ValuePtr ruleOutputLevels;      // Sugeno: numRules x numOutputs; Mamdani: 1 x 1 holding 0
  runtime::ValuePtr outputSamplePoints;    // Mamdani: numOutputs x n, the points of the sets; Sugeno: 1 x 1 holding 0
  std::vector<runtime::Warning> warnings;  // those of this row's evaluation, in the order raised
};

// Refuses a row whose length is not the number of inputs (kBadRowId).
void checkRowLength(const SystemDescription& system, std::span<const float> row);

// Evaluates one row (one value per input) with every result; refuses a row of another length
// (checkRowLength). A host error is thrown as EvaluationError.
Explanation explainRow(const SystemDescription& system, std::span<const float> row, const EvaluationOptions& options,
                       const Evaluator& evaluate);

}  // namespace vondrel::tool
