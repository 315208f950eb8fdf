// The checks a system must pass before inference, each problem with its location: the rules of
// soundness/system_rules.h read over a description.
#include "formats/system_check.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "formats/description.h"
#include "soundness/host_membership.h"
#include "soundness/system_rules.h"

namespace vondrel::formats {

namespace {

using soundness::Side;

// A description as the rules of a sound system read it.
class DescriptionView {
 public:
  // The view keeps a reference and copies nothing, so the description must outlive it; checkSystem
  // below builds one as a temporary that lasts just for the call.
  explicit DescriptionView(const SystemDescription& system) : system_(system) {}

  // The comparison is exact, so any other type text, "Mamdani" included if it differs from the
  // constant, takes the non-Mamdani path.
  bool mamdani() const { return system_.type == kMamdaniType; }
  int64_t variableCount(Side side) const { return static_cast<int64_t>(variables(side).size()); }
  int64_t ruleCount() const { return static_cast<int64_t>(system_.rule.size()); }
  // The span borrows the rule's own entries at whatever length the row has, with signs and
  // fractions intact, so the rules can judge short rows and bad entries themselves. The index r
  // counts from 0 and must be below ruleCount().
  std::span<const float> references(Side side, int64_t r) const {
    const RuleDescription& rule = system_.rule[static_cast<size_t>(r)];
    return side == Side::input ? rule.antecedent : rule.consequent;
  }
  int64_t mfCount(Side side, int64_t v) const { return static_cast<int64_t>(variable(side, v).mf.size()); }
  std::string_view mfType(Side side, int64_t v, int64_t j) const { return mf(side, v, j).type; }
  int64_t parameterCount(Side side, int64_t v, int64_t j) const {
    return static_cast<int64_t>(mf(side, v, j).params.size());
  }
  std::array<float, 2> outputRange(int64_t o) const {
    const float* range = system_.output[static_cast<size_t>(o)].range;
    return {range[0], range[1]};
  }

 private:
  const std::vector<VariableDescription>& variables(Side side) const {
    return side == Side::input ? system_.input : system_.output;
  }
  const VariableDescription& variable(Side side, int64_t v) const { return variables(side)[static_cast<size_t>(v)]; }
  // Indices are used as they come, so a caller has to stay below variableCount and mfCount.
  const MembershipDescription& mf(Side side, int64_t v, int64_t j) const {
    return variable(side, v).mf[static_cast<size_t>(j)];
  }

  const SystemDescription& system_;
};

// Every membership function of the host's own types whose parameter row the type refuses (a
// Sugeno output's levels are not membership functions).
void checkHostTypes(const SystemDescription& system, std::vector<Problem>& problems) {
  // Walks one list of variables. Indices count from 0 here and from 1 in the place, so v = 1, j =
  // 2 under "input" reads "input 2, membership function 3".
  const auto side = [&](const std::vector<VariableDescription>& variables, const char* kind) {
    for (size_t v = 0; v < variables.size(); ++v)
      for (size_t j = 0; j < variables[v].mf.size(); ++j) {
        const MembershipDescription& mf = variables[v].mf[j];
        const soundness::HostMembershipType* type = soundness::hostMembershipType(mf.type);
        // A null result means the type is not one of the host's, so its parameter row is not
        // judged here.
        if (type == nullptr) continue;
        std::string problem = soundness::hostMembershipParameterProblem(*type, mf.params);
        if (!problem.empty())
          problems.push_back({std::string(kBadParameters), std::string(kind) + " " + std::to_string(v + 1) +
                                                               ", membership function " + std::to_string(j + 1),
                              std::move(problem)});
      }
  };
  side(system.input, "input");
  if (system.type == kMamdaniType) side(system.output, "output");
}

}  // namespace

std::vector<Problem> checkSystem(const SystemDescription& system) {
  std::vector<Problem> problems;
  // Turns each problem into this namespace's own kind and returns true every time, because the
  // caller wants the full list and not just the first refusal.
  auto listAll = [&problems](soundness::Problem&& p) {
    problems.push_back({std::string(p.identifier), std::move(p.location), std::move(p.message)});
    return true;
  };
  soundness::checkSystem(DescriptionView(system), listAll);
  // Runs second so that the host types' problems follow those of the shared rules, the order the
  // header promises.
  checkHostTypes(system, problems);
  return problems;
}

}  // namespace vondrel::formats
