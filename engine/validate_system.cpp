// The validation step at the start of the core entry: refuses, before any row is evaluated, a
// system or call that the inference would read outside its arrays for. The rules and their words
// are those of soundness/system_rules.h, which `vondrel check` lists in full.
#include <array>
#include <span>
#include <string>
#include <string_view>

#include "engine/vondrel.h"
#include "boundary/module_context.h"
#include "soundness/system_rules.h"

namespace vondrel {

namespace {

using soundness::Side;

// The record tree as the rules read it.
class RecordView {
 public:
  explicit RecordView(const FuzzySystem* fis) : fis_(fis), mamdani_(textEquals(fis->type, "mamdani")) {}

  bool mamdani() const { return mamdani_; }
  int64_t variableCount(Side side) const { return variables(side)->size[1]; }
  int64_t ruleCount() const { return fis_->rule->size[1]; }
  std::span<const float> references(Side side, int64_t r) const {
    const FuzzyRule& rule = fis_->rule->data[r];
    const SingleArray* entries = side == Side::input ? rule.antecedent : rule.consequent;
    return {entries->data, static_cast<size_t>(elementCount(entries))};
  }
  int64_t mfCount(Side side, int64_t v) const { return variables(side)->data[v].mf->size[1]; }
  std::string_view mfType(Side side, int64_t v, int64_t j) const {
    const CharArray* type = mf(side, v, j).type;
    return {type->data, static_cast<size_t>(textLength(type))};
  }
  int64_t parameterCount(Side side, int64_t v, int64_t j) const { return elementCount(mf(side, v, j).params); }
  std::array<float, 2> outputRange(int64_t o) const {
    const float* range = fis_->output->data[o].range;
    return {range[0], range[1]};
  }

 private:
  const VariableArray* variables(Side side) const { return side == Side::input ? fis_->input : fis_->output; }
  const MembershipFunction& mf(Side side, int64_t v, int64_t j) const { return variables(side)->data[v].mf->data[j]; }

  const FuzzySystem* fis_;
  bool mamdani_;
};

// Raises the first problem as the core entry's host error; does not return.
[[noreturn]] void refuse(const soundness::Problem& problem) {
  const std::string identifier(problem.identifier);
  const std::string text = soundness::problemText(problem);
  const char* args[] = {text.c_str()};
  hostRaiseError(moduleContext(), identifier.c_str(), 1, args);
}

struct RefuseFirst {
  bool operator()(const soundness::Problem& problem) const { refuse(problem); }
};

}  // namespace

void validateFuzzySystem(const SingleArray* inputs, const FuzzySystem* fis, double numSamples) {
  const RecordView system(fis);
  RefuseFirst sink;
  soundness::checkCounts(system, sink);
  if (auto p = soundness::inputColumnsProblem(inputs->size[1], system.variableCount(Side::input))) refuse(*p);
  if (auto p = soundness::numSamplesProblem(numSamples, system.mamdani())) refuse(*p);
  soundness::checkRulesAndParameters(system, sink);
  soundness::checkOutputRanges(system, sink);
  if (!system.mamdani()) return;
  for (int64_t i = 0; i < system.variableCount(Side::output); ++i) {
    const float* range = fis->output->data[i].range;
    if (auto p = soundness::sampledRangeProblem(range[0], range[1], numSamples, i)) refuse(*p);
  }
}

}  // namespace vondrel
