// The validation step at the start of the core entry: refuses, before any row is evaluated, a
// system or call that the inference would read outside its arrays for.
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/vondrel.h"
#include "boundary/module_context.h"
#include "membership/membership.h"
#include "output/output.h"

namespace vondrel {

namespace {

// The identifiers of the refusals.
constexpr char kNoInputs[] = "vondrel:system:noInputs";
constexpr char kNoRules[] = "vondrel:system:noRules";
constexpr char kShortAntecedent[] = "vondrel:system:shortAntecedent";
constexpr char kShortConsequent[] = "vondrel:system:shortConsequent";
constexpr char kBadAntecedent[] = "vondrel:system:badAntecedent";
constexpr char kBadConsequent[] = "vondrel:system:badConsequent";
constexpr char kTooFewParameters[] = "vondrel:system:tooFewParameters";
constexpr char kTooFewInputColumns[] = "vondrel:evaluate:tooFewInputColumns";
constexpr char kBadNumSamples[] = "vondrel:evaluate:badNumSamples";

// Sample counts at or above this do not fit a signed 32-bit integer once truncated.
constexpr double kSampleCountLimit = 2147483648.0;

[[noreturn]] void refuse(const char* identifier, const std::string& text) {
  const char* args[] = {text.c_str()};
  hostRaiseError(moduleContext(), identifier, 1, args);
}

// A value as a user reads it: "4", "0.5", "-2.5", "NaN", "Inf".
std::string shown(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Inf" : "-Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

std::string quoted(const CharArray* text) {
  std::string q(1, '"');
  q.append(text->data, static_cast<size_t>(textLength(text)));
  q.push_back('"');
  return q;
}

// "1 entry", "3 entries".
std::string countOf(int64_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

int32_t mfCount(const FuzzyVariable& v) { return v.mf->size[1]; }

bool isMamdani(const FuzzySystem* fis) { return textEquals(fis->type, "mamdani"); }

// How one side of a rule refers to its variables.
struct ReferenceSide {
  const char* kind;        // "input"
  const char* kindPlural;  // "inputs"
  const char* field;       // "antecedent"
  const char* shortId;     // refusal of a row shorter than the variables
  const char* badId;       // refusal of an entry that names no membership function
  bool complements;        // a negative entry names the complement of the function of its magnitude
};

constexpr ReferenceSide kAntecedents = {"input", "inputs", "antecedent", kShortAntecedent, kBadAntecedent, true};
constexpr ReferenceSide kMamdaniConsequents = {"output", "outputs", "consequent", kShortConsequent, kBadConsequent,
                                               true};
// A Sugeno consequent selects a level: only 0 and 1 ... n are meaningful.
constexpr ReferenceSide kSugenoConsequents = {"output", "outputs", "consequent", kShortConsequent, kBadConsequent,
                                              false};

// Refuses a row with fewer entries than there are variables, and a non-zero entry among the
// first ones whose truncated magnitude is not a function number of its variable (0.5 and -0.5
// included: they are not 0 but would index position -1), a NaN entry, and where complements are
// not allowed a negative one. Later entries are ignored.
void checkReferences(const SingleArray* entries, const VariableArray* variables, int32_t rule,
                     const ReferenceSide& side) {
  const int32_t count = variables->size[1];
  const int64_t held = elementCount(entries);
  const std::string ruleText = "rule " + std::to_string(rule + 1);
  if (held < count) {
    refuse(side.shortId, ruleText + ": the " + side.field + " has " + countOf(held, "entry", "entries") +
                             ", but the system has " + countOf(count, side.kind, side.kindPlural) +
                             "; one entry per " + side.kind + " is needed");
  }
  for (int32_t k = 0; k < count; ++k) {
    const float a = entries->data[k];
    if (a == 0.0f) continue;
    const std::string variable = std::string(side.kind) + " " + std::to_string(k + 1);
    const std::string place = ruleText + ", " + variable + ": " + side.field + " " + shown(a);
    if (std::isnan(a)) refuse(side.badId, place + " does not name a membership function");
    if (!side.complements && a < 0.0f) {
      refuse(side.badId, place + " is negative; a Sugeno rule names a membership function by its number from 1, "
                                 "or takes no part with 0");
    }
    // The function number the inference takes: the magnitude truncated toward zero.
    const double number = std::trunc(static_cast<double>(std::fabs(a)));
    const int32_t available = mfCount(variables->data[k]);
    if (number < 1.0) {
      refuse(side.badId, place + " refers to membership function 0, but membership functions are numbered from 1");
    }
    if (number > available) {
      refuse(side.badId, place + " refers to membership function " + shown(number) + ", but " + variable +
                             " has " + std::to_string(available));
    }
  }
}

// The parameter rows of one variable's membership functions: `needed` gives the count a
// function reads (negative for host-evaluated types, which are not checked).
template <class Needed>
void checkParameterRows(const VariableArray* variables, const char* kind, Needed needed) {
  for (int32_t v = 0; v < variables->size[1]; ++v) {
    const MembershipFunctionArray* mf = variables->data[v].mf;
    for (int32_t j = 0; j < mf->size[1]; ++j) {
      const MembershipFunction& f = mf->data[j];
      const int64_t reads = needed(f.type);
      const int64_t held = elementCount(f.params);
      if (reads >= 0 && held < reads) {
        refuse(kTooFewParameters, std::string(kind) + " " + std::to_string(v + 1) + ", membership function " +
                                      std::to_string(j + 1) + " (type " + quoted(f.type) + "): the type reads " +
                                      countOf(reads, "parameter", "parameters") + ", but the row holds " + std::to_string(held));
      }
    }
  }
}

void checkNumSamples(double numSamples, bool mamdani) {
  if (std::isnan(numSamples) || numSamples < 0.0 || !(numSamples < kSampleCountLimit)) {
    refuse(kBadNumSamples, "numSamples must be a finite count from 0 to 2147483647, but it is " + shown(numSamples));
  }
  if (mamdani && numSamples < 1.0) {
    refuse(kBadNumSamples, "a Mamdani system samples each output range at numSamples points and needs at least "
                           "1, but numSamples is " + shown(numSamples));
  }
}

}  // namespace

void validateFuzzySystem(const SingleArray* inputs, const FuzzySystem* fis, double numSamples) {
  const bool mamdani = isMamdani(fis);
  const int32_t numInputs = fis->input->size[1];
  const int32_t numRules = fis->rule->size[1];
  if (numInputs < 1) refuse(kNoInputs, "the system has no inputs; at least one is needed");
  if (mamdani && numRules < 1) refuse(kNoRules, "a Mamdani system needs at least one rule, but this one has none");

  const int32_t columns = inputs->size[1];
  if (columns < numInputs) {
    refuse(kTooFewInputColumns, "the input matrix has " + countOf(columns, "column", "columns") + ", but the system has " +
                                    countOf(numInputs, "input", "inputs") + "; each row needs one value per input");
  }
  checkNumSamples(numSamples, mamdani);

  for (int32_t r = 0; r < numRules; ++r) {
    const FuzzyRule& rule = fis->rule->data[r];
    checkReferences(rule.antecedent, fis->input, r, kAntecedents);
    checkReferences(rule.consequent, fis->output, r, mamdani ? kMamdaniConsequents : kSugenoConsequents);
  }

  const auto builtIn = [](const CharArray* type) -> int64_t { return builtInMembershipParameterCount(type); };
  checkParameterRows(fis->input, "input", builtIn);
  if (mamdani) {
    checkParameterRows(fis->output, "output", builtIn);
  } else {
    checkParameterRows(fis->output, "output",
                       [numInputs](const CharArray* type) { return sugenoParameterCount(type, numInputs); });
  }
}

}  // namespace vondrel
