// The rules of a sound system: every problem that keeps a system from being evaluated, with its
// identifier, its place and its words, and the parameter count of every membership type. The
// core entry refuses the first problem these rules find; `vondrel check` lists them all. The
// header needs only the C++ standard library, so that the module and the tool, which meet only
// through the plug-in, compile the same definition and their words cannot drift apart.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "soundness/built_in_names.h"
#include "soundness/printable_text.h"

namespace vondrel::soundness {

// ---- Identifiers -----------------------------------------------------------------------------

inline constexpr std::string_view kNoInputs = "vondrel:system:noInputs";
inline constexpr std::string_view kNoRules = "vondrel:system:noRules";
inline constexpr std::string_view kShortAntecedent = "vondrel:system:shortAntecedent";
inline constexpr std::string_view kShortConsequent = "vondrel:system:shortConsequent";
inline constexpr std::string_view kBadAntecedent = "vondrel:system:badAntecedent";
inline constexpr std::string_view kBadConsequent = "vondrel:system:badConsequent";
inline constexpr std::string_view kTooFewParameters = "vondrel:system:tooFewParameters";
inline constexpr std::string_view kTooFewInputColumns = "vondrel:evaluate:tooFewInputColumns";
inline constexpr std::string_view kBadNumSamples = "vondrel:evaluate:badNumSamples";
inline constexpr std::string_view kRangeOverflow = "vondrel:system:rangeOverflow";

// The parameters a built-in type reads, or -1 for a name that is not built in (a host-evaluated
// type reads what it likes). Names compare exactly: by length, then byte by byte.
constexpr int64_t builtInParameterCount(std::string_view type) {
  for (const MembershipTypeCount& t : kBuiltInMembershipTypes)
    if (type == t.name) return t.parameterCount;
  return -1;
}


// A Sugeno level reads its constant, or one coefficient per input and the constant term.
constexpr int64_t sugenoLevelParameterCount(bool constant, int64_t numInputs) { return constant ? 1 : numInputs + 1; }
constexpr int64_t sugenoParameterCount(std::string_view type, int64_t numInputs) {
  return sugenoLevelParameterCount(type == kConstantLevelType, numInputs);
}

// ---- Words -----------------------------------------------------------------------------------

// A number in a message, as the core's other messages print numbers: C's "%g" of the value
// ("0.3", "4", "-0.5", "1e+06"), with NaN and the infinities as "NaN", "Inf" and "-Inf".
inline std::string numberText(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// "1 entry", "3 entries".
inline std::string countText(int64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// One problem: its identifier, its place ("rule 3, input 2"; empty for the system as a whole or
// the call) and what was found and what was expected.
struct Problem {
  std::string_view identifier;
  std::string location;
  std::string message;
};

// The text of a problem as one line, as the core entry raises it: "rule 3, input 2: antecedent 4
// refers to ...", or the message alone when the problem has no place.
inline std::string problemText(const Problem& p) {
  return p.location.empty() ? p.message : p.location + ": " + p.message;
}

// ---- The rules -------------------------------------------------------------------------------

// A system as the rules read it. SystemView is any type with these members (the core entry's
// record tree and the tool's description each have an adapter):
//   bool mamdani() const;
//   int64_t variableCount(Side) const;                       number of inputs or outputs
//   int64_t ruleCount() const;
//   std::span<const float> references(Side, int64_t rule) const;   antecedent or consequent
//   int64_t mfCount(Side, int64_t variable) const;
//   std::string_view mfType(Side, int64_t variable, int64_t mf) const;
//   int64_t parameterCount(Side, int64_t variable, int64_t mf) const;   the row's length
//   std::array<float, 2> outputRange(int64_t output) const;   [lo, hi]
// A sink is called with each problem in order and returns whether to look for more.
enum class Side { input, output };

struct SideWords {
  std::string_view kind;        // "input"
  std::string_view kindPlural;  // "inputs"
  std::string_view field;       // "antecedent"
  std::string_view shortId;     // a row shorter than the variables
  std::string_view badId;       // an entry that names no membership function
};

inline constexpr SideWords kInputSide = {"input", "inputs", "antecedent", kShortAntecedent, kBadAntecedent};
inline constexpr SideWords kOutputSide = {"output", "outputs", "consequent", kShortConsequent, kBadConsequent};
constexpr const SideWords& wordsOf(Side side) { return side == Side::input ? kInputSide : kOutputSide; }

// Whether the non-zero reference entry `a` names one of `available` membership functions: the
// test of every entry on every evaluation, so that only a problem calls referenceProblem below.
inline bool referenceNamesFunction(float a, int64_t available, bool complements) {
  if (std::isnan(a) || (!complements && a < 0.0f)) return false;
  const double number = std::trunc(static_cast<double>(std::fabs(a)));
  return number >= 1.0 && number <= static_cast<double>(available);
}

// The problem of one non-zero reference entry `a` to variable `variable` (from 0) with `available` membership
// functions, or nothing when it names one. The function number the inference takes is the
// magnitude truncated toward zero, so 0.5 and -0.5 are not 0 but would name function 0. Where
// complements are not allowed (a Sugeno consequent selects a level), a negative entry is refused.
inline std::optional<std::string> referenceProblem(const SideWords& words, float a, int64_t available,
                                                   bool complements, int64_t variable) {
  // Formed only for a problem: the check runs on every evaluation, over every entry.
  const auto shown = [&] { return std::string(words.field) + " " + numberText(a); };
  if (std::isnan(a)) return shown() + " does not name a membership function";
  if (!complements && a < 0.0f) {
    return shown() + " is negative; a Sugeno rule names a membership function by its number from 1, or takes no "
                     "part with 0";
  }
  const double number = std::trunc(static_cast<double>(std::fabs(a)));
  if (number < 1.0) return shown() + " refers to membership function 0, but membership functions are numbered from 1";
  if (number > static_cast<double>(available)) {
    return shown() + " refers to membership function " + numberText(number) + ", but " + std::string(words.kind) +
           " " + std::to_string(variable + 1) + " has " + std::to_string(available);
  }
  return std::nullopt;
}

// One side of rule r: a row with fewer entries than there are variables, then each of its first
// entries that is non-zero and names no membership function. Later entries are ignored, as
// inference ignores them.
template <class SystemView, class Sink>
bool checkReferences(const SystemView& system, Side side, int64_t r, Sink& sink) {
  const SideWords& words = wordsOf(side);
  const bool complements = side == Side::input || system.mamdani();
  const std::span<const float> entries = system.references(side, r);
  const auto held = static_cast<int64_t>(entries.size());
  const int64_t count = system.variableCount(side);
  // The rule's and variable's names are formed only for a problem, like the messages.
  const auto rule = [r] { return std::string("rule ").append(std::to_string(r + 1)); };
  if (held < count &&
      !sink(Problem{words.shortId, rule(),
                    "the " + std::string(words.field) + " has " + countText(held, "entry", "entries") +
                        ", but the system has " + countText(count, words.kind, words.kindPlural) + "; one entry per " +
                        std::string(words.kind) + " is needed"})) {
    return false;
  }
  for (int64_t k = 0; k < count && k < held; ++k) {
    const float a = entries[static_cast<size_t>(k)];
    if (a == 0.0f || referenceNamesFunction(a, system.mfCount(side, k), complements)) continue;
    std::optional<std::string> why = referenceProblem(words, a, system.mfCount(side, k), complements, k);
    if (why && !sink(Problem{words.badId, rule() + ", " + std::string(words.kind) + " " + std::to_string(k + 1),
                             std::move(*why)})) {
      return false;
    }
  }
  return true;
}

// The membership functions of one side with fewer parameters than they read: built-in types as
// their formulas read them (host-evaluated types are not checked), Sugeno outputs their level.
template <class SystemView, class Sink>
bool checkParameterRows(const SystemView& system, Side side, Sink& sink) {
  const bool sugenoLevels = side == Side::output && !system.mamdani();
  const int64_t numInputs = system.variableCount(Side::input);
  for (int64_t v = 0; v < system.variableCount(side); ++v) {
    for (int64_t j = 0; j < system.mfCount(side, v); ++j) {
      const std::string_view type = system.mfType(side, v, j);
      const int64_t reads = sugenoLevels ? sugenoParameterCount(type, numInputs) : builtInParameterCount(type);
      const int64_t held = system.parameterCount(side, v, j);
      if (reads >= 0 && held < reads &&
          !sink(Problem{kTooFewParameters,
                        std::string(wordsOf(side).kind) + " " + std::to_string(v + 1) + ", membership function " +
                            std::to_string(j + 1),
                        "the type \"" + printable(type) + "\" reads " +
                            countText(reads, "parameter", "parameters") + ", but the row holds " +
                            std::to_string(held)})) {
        return false;
      }
    }
  }
  return true;
}

// The counts the data model needs: at least one input; a Mamdani system at least one rule.
template <class SystemView, class Sink>
bool checkCounts(const SystemView& system, Sink& sink) {
  if (system.variableCount(Side::input) < 1 &&
      !sink(Problem{kNoInputs, "", "the system has no inputs; at least one is needed"})) {
    return false;
  }
  if (system.mamdani() && system.ruleCount() < 1 &&
      !sink(Problem{kNoRules, "", "a Mamdani system needs at least one rule, but this one has none"})) {
    return false;
  }
  return true;
}

// Rule by rule the antecedent, then the consequent; then the parameter rows of the inputs and
// of the outputs.
template <class SystemView, class Sink>
bool checkRulesAndParameters(const SystemView& system, Sink& sink) {
  for (int64_t r = 0; r < system.ruleCount(); ++r) {
    if (!checkReferences(system, Side::input, r, sink)) return false;
    if (!checkReferences(system, Side::output, r, sink)) return false;
  }
  return checkParameterRows(system, Side::input, sink) && checkParameterRows(system, Side::output, sink);
}

// ---- The output ranges ----------------------------------------------------------------------

// The place of an output's problem, "output 2", and its range as a message shows it.
inline std::string outputPlace(int64_t output) { return "output " + std::to_string(output + 1); }
inline std::string rangeText(float lo, float hi) {
  return "the range [" + numberText(lo) + " " + numberText(hi) + "]";
}

// The problem of the range [lo, hi] of output `output` (from 0) whatever the sample count, or
// nothing. A row in which no rule fired takes the middle (lo + hi) / 2 of every output's range,
// so refused are a bound that is not finite and a sum lo + hi beyond single precision, which
// would make that row's output infinite or NaN; a Mamdani output's range is also sampled, so its
// width hi - lo must be a single too. The sample points themselves depend on the count
// (sampledRangeProblem, below).
inline std::optional<Problem> outputRangeProblem(float lo, float hi, bool mamdani, int64_t output) {
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    return Problem{kRangeOverflow, outputPlace(output),
                   rangeText(lo, hi) + (mamdani ? " has a bound that is not a finite number; a Mamdani output's range is "
                                        "sampled and needs finite bounds"
                                      : " has a bound that is not a finite number; a row in which no rule fires "
                                        "takes the middle of each output's range, which needs finite bounds")};
  }
  if (mamdani && !std::isfinite(hi - lo)) {
    return Problem{kRangeOverflow, outputPlace(output),
                   rangeText(lo, hi) + " is wider than single precision holds: its width overflows (the largest single is "
                             "3.40282e+38); narrow the range"};
  }
  const float sum = lo + hi;
  if (std::isfinite(sum)) return std::nullopt;
  return Problem{kRangeOverflow, outputPlace(output),
                 rangeText(lo, hi) + " has bounds whose sum overflows single precision (the largest single is 3.40282e+38): a "
                           "row in which no rule fires takes the middle (lo + hi) / 2 of the range, which would be " +
                     numberText(sum / 2.0f) + "; narrow the range or move it toward 0"};
}

// Every output's range, in output order.
template <class SystemView, class Sink>
bool checkOutputRanges(const SystemView& system, Sink& sink) {
  for (int64_t o = 0; o < system.variableCount(Side::output); ++o) {
    const std::array<float, 2> range = system.outputRange(o);
    if (auto p = outputRangeProblem(range[0], range[1], system.mamdani(), o); p && !sink(std::move(*p))) return false;
  }
  return true;
}

// Every rule of the system, in the order the core entry applies them (it checks the call, below,
// between the counts and the rules). Returns false when the sink stopped the search.
template <class SystemView, class Sink>
bool checkSystem(const SystemView& system, Sink& sink) {
  return checkCounts(system, sink) && checkRulesAndParameters(system, sink) && checkOutputRanges(system, sink);
}

// ---- The call --------------------------------------------------------------------------------

// Sample counts at or above this do not fit a signed 32-bit integer once truncated.
inline constexpr double kSampleCountLimit = 2147483648.0;

// An input matrix with fewer columns than the system has inputs.
inline std::optional<Problem> inputColumnsProblem(int64_t columns, int64_t numInputs) {
  if (columns >= numInputs) return std::nullopt;
  return Problem{kTooFewInputColumns, "",
                 "the input matrix has " + countText(columns, "column", "columns") + ", but the system has " +
                     countText(numInputs, "input", "inputs") + "; each row needs one value per input"};
}

// A sample count that is not a finite count from 0 to 2147483647, or below 1 for a Mamdani system.
inline std::optional<Problem> numSamplesProblem(double numSamples, bool mamdani) {
  if (std::isnan(numSamples) || numSamples < 0.0 || !(numSamples < kSampleCountLimit)) {
    return Problem{kBadNumSamples, "",
                   "numSamples must be a finite count from 0 to 2147483647, but it is " + numberText(numSamples)};
  }
  if (mamdani && numSamples < 1.0) {
    return Problem{kBadNumSamples, "",
                   "a Mamdani system samples each output range at numSamples points and needs at least 1, but "
                   "numSamples is " +
                       numberText(numSamples)};
  }
  return std::nullopt;
}

// ---- The sampled output ranges --------------------------------------------------------------

// Point k of a Mamdani output range sampled at H + 1 points: (single(k)·d)/single(H) + lo with
// d = hi - lo, each operation rounded to single precision in this order.
inline float outputSamplePoint(int32_t k, float d, float divisor, float lo) {
  return (static_cast<float>(k) * d) / divisor + lo;
}

// The problem of the range [lo, hi] of Mamdani output `output` (from 0) sampled at `numSamples`
// points (a count numSamplesProblem accepts), or nothing; a range that outputRangeProblem refuses
// is its to report. Sample points that are infinite or NaN would make every crisp output NaN or
// infinite, so refused is a product of a sample number and the width beyond single precision.
// The points grow with k, so the last one, finite, makes every one finite.
inline std::optional<Problem> sampledRangeProblem(float lo, float hi, double numSamples, int64_t output) {
  const double h = numSamples - 1.0;
  if (h < 0.0 || outputRangeProblem(lo, hi, true, output)) return std::nullopt;
  const float d = hi - lo;
  const auto last = static_cast<int32_t>(std::floor(h));
  if (last < 1 || std::isfinite(outputSamplePoint(last, d, static_cast<float>(h), lo))) return std::nullopt;
  return Problem{kRangeOverflow, outputPlace(output),
                 rangeText(lo, hi) + " sampled at " + numberText(numSamples) + " points overflows single precision: sample " +
                     std::to_string(last + 1) + " lies at " + std::to_string(last) + " times the width " +
                     numberText(d) + " (the largest single is 3.40282e+38); narrow the range or take fewer samples"};
}

}  // namespace vondrel::soundness
