// The checks a system must pass before inference, each problem with its location: the rules of
// soundness/system_rules.h read over a description.
#include "formats/system_check.h"

#include <span>
#include <string>
#include <string_view>

#include "formats/description.h"
#include "soundness/system_rules.h"

namespace vondrel::formats {

namespace {

using soundness::Side;

// A description as the rules of a sound system read it.
class DescriptionView {
 public:
  explicit DescriptionView(const SystemDescription& system) : system_(system) {}

  bool mamdani() const { return system_.type == kMamdaniType; }
  int64_t variableCount(Side side) const { return static_cast<int64_t>(variables(side).size()); }
  int64_t ruleCount() const { return static_cast<int64_t>(system_.rule.size()); }
  std::span<const float> references(Side side, int64_t r) const {
    const RuleDescription& rule = system_.rule[static_cast<size_t>(r)];
    return side == Side::input ? rule.antecedent : rule.consequent;
  }
  int64_t mfCount(Side side, int64_t v) const { return static_cast<int64_t>(variable(side, v).mf.size()); }
  std::string_view mfType(Side side, int64_t v, int64_t j) const { return mf(side, v, j).type; }
  int64_t parameterCount(Side side, int64_t v, int64_t j) const {
    return static_cast<int64_t>(mf(side, v, j).params.size());
  }

 private:
  const std::vector<VariableDescription>& variables(Side side) const {
    return side == Side::input ? system_.input : system_.output;
  }
  const VariableDescription& variable(Side side, int64_t v) const { return variables(side)[static_cast<size_t>(v)]; }
  const MembershipDescription& mf(Side side, int64_t v, int64_t j) const {
    return variable(side, v).mf[static_cast<size_t>(j)];
  }

  const SystemDescription& system_;
};

}  // namespace

std::vector<Problem> checkSystem(const SystemDescription& system) {
  std::vector<Problem> problems;
  auto listAll = [&problems](soundness::Problem&& p) {
    problems.push_back({std::string(p.identifier), std::move(p.location), std::move(p.message)});
    return true;
  };
  soundness::checkSystem(DescriptionView(system), listAll);
  return problems;
}

}  // namespace vondrel::formats
