// The peer library's engine built from a fuzzy inference system, through its public interface
// only: variables, terms, operators, and rules parsed from text generated here.
#include "include/vondrel/vondrel.h"
#include "formats/description.h"
#include "bench/peer_system.h"

#include <fl/Headers.h>

#include <cmath>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "soundness/system_rules.h"

namespace vondrel::bench {

PeerSystem::PeerSystem() = default;
PeerSystem::~PeerSystem() = default;
PeerSystem::PeerSystem(PeerSystem&&) noexcept = default;
PeerSystem& PeerSystem::operator=(PeerSystem&&) noexcept = default;

namespace {

[[noreturn]] void refuse(const std::string& place, const std::string& what) {
  throw std::runtime_error("peer system: " + place + ": " + what);
}

std::string inputName(size_t k) { return "in" + std::to_string(k); }
std::string outputName(size_t o) { return "out" + std::to_string(o); }
// Membership function m (counted from 1) of a variable.
std::string termName(int64_t m) { return std::string("m").append(std::to_string(m)); }
// The Sugeno level 0 that stands for "this rule does not act on the output": it keeps the rule's
// firing strength in the weighted average's denominator, as our total firing strength does.
constexpr const char* kZeroTerm = "zero";

fl::TNorm* tNorm(const std::string& name, const char* field) {
  if (name == "min") return new fl::Minimum();
  if (name == "prod") return new fl::AlgebraicProduct();
  refuse(field, "no peer operator for \"" + name + "\"");
}

fl::SNorm* sNorm(const std::string& name, const char* field) {
  if (name == "max") return new fl::Maximum();
  if (name == "probor") return new fl::AlgebraicSum();
  if (name == "sum") return new fl::UnboundedSum();
  refuse(field, "no peer operator for \"" + name + "\"");
}

// The peer term for one of our membership function types (parameters in our order).
fl::Term* membershipTerm(const MembershipDescription& mf, const std::string& name, const std::string& place) {
  static constexpr std::string_view kPeerTypes[] = {"trimf", "trapmf", "gaussmf", "gbellmf", "sigmf", "gauss2mf"};
  bool known = false;
  for (std::string_view t : kPeerTypes) known = known || mf.type == t;
  if (!known) refuse(place, "no peer membership function for type \"" + mf.type + "\"");
  const auto needed = static_cast<size_t>(soundness::builtInParameterCount(mf.type));
  if (mf.params.size() < needed)
    refuse(place, "type \"" + mf.type + "\" needs " + std::to_string(needed) + " parameters");
  const auto p = [&](size_t i) { return static_cast<fl::scalar>(mf.params[i]); };
  if (mf.type == "trimf") return new fl::Triangle(name, p(0), p(1), p(2));
  if (mf.type == "trapmf") return new fl::Trapezoid(name, p(0), p(1), p(2), p(3));
  if (mf.type == "gaussmf") return new fl::Gaussian(name, p(1), p(0));  // ours: sigma, centre
  if (mf.type == "gbellmf") return new fl::Bell(name, p(2), p(0), p(1));  // ours: width, slope, centre
  if (mf.type == "sigmf") return new fl::Sigmoid(name, p(1), p(0));       // ours: slope, inflection
  return new fl::GaussianProduct(name, p(1), p(0), p(3), p(2));          // ours: s1, c1, s2, c2
}

// A Sugeno level: "constant" is p0, every other type the linear function of the inputs.
fl::Term* levelTerm(const MembershipDescription& mf, size_t numInputs, const std::string& name,
                    const fl::Engine* engine, const std::string& place) {
  if (mf.type == "constant") {
    if (mf.params.empty()) refuse(place, "a constant needs 1 parameter");
    return new fl::Constant(name, mf.params[0]);
  }
  const auto needed = static_cast<size_t>(soundness::sugenoParameterCount(mf.type, static_cast<int64_t>(numInputs)));
  if (mf.params.size() < needed) refuse(place, "a linear function needs " + std::to_string(needed) + " parameters");
  std::vector<fl::scalar> coefficients(mf.params.begin(), mf.params.begin() + static_cast<std::ptrdiff_t>(needed));
  return new fl::Linear(name, coefficients, engine);
}

// The rule as the peer's text, without its weight. Returns an empty text for a Mamdani rule that
// acts on no output: it adds nothing to any output set, so leaving it out changes no result.
std::string ruleText(const SystemDescription& fis, size_t r, bool mamdani) {
  const RuleDescription& rule = fis.rule[r];
  const std::string place = "rule " + std::to_string(r + 1);
  if (rule.antecedent.size() < fis.input.size() || rule.consequent.size() < fis.output.size())
    refuse(place, "short antecedent or consequent");
  const char* connective = rule.connection == 1.0f ? " and " : " or ";

  std::string text = "if";
  bool first = true;
  for (size_t k = 0; k < fis.input.size(); ++k) {
    const float a = rule.antecedent[k];
    if (a == 0.0f) continue;
    const auto m = static_cast<int64_t>(std::fabs(a));
    if (m < 1 || static_cast<size_t>(m) > fis.input[k].mf.size())
      refuse(place + ", input " + std::to_string(k + 1), "no membership function " + std::to_string(m));
    text += first ? " " : connective;
    text += inputName(k) + (a < 0.0f ? " is not " : " is ") + termName(m);
    first = false;
  }
  if (first) refuse(place, "a rule without antecedent has no peer form");

  std::string then;
  for (size_t o = 0; o < fis.output.size(); ++o) {
    const float c = rule.consequent[o];
    const std::string at = place + ", output " + std::to_string(o + 1);
    std::string term;
    if (c == 0.0f) {
      if (mamdani) continue;
      term = kZeroTerm;
    } else {
      if (c < 0.0f) refuse(at, "a complemented consequent has no peer form");
      const auto m = static_cast<int64_t>(c);
      if (m < 1 || static_cast<size_t>(m) > fis.output[o].mf.size())
        refuse(at, "no membership function " + std::to_string(m));
      term = termName(m);
    }
    then += (then.empty() ? " then " : " and ") + outputName(o) + " is " + term;
  }
  return then.empty() ? std::string() : text + then;
}

}  // namespace

PeerSystem buildPeerSystem(const SystemDescription& fis, double numSamples) {
  const bool mamdani = fis.type == formats::kMamdaniType;
  if (mamdani && fis.defuzzMethod != "centroid")
    refuse("defuzzMethod", "only \"centroid\" has a peer form for Mamdani systems");
  if (!mamdani && fis.defuzzMethod != "wtaver" && fis.defuzzMethod != "wtsum")
    refuse("defuzzMethod", "only \"wtaver\" and \"wtsum\" have a peer form for Sugeno systems");
  const int samples = static_cast<int>(numSamples);
  if (mamdani && samples < 2) refuse("numSamples", "the peer needs at least 2 samples");

  // The peer takes values closer than its tolerance (1e-6 by default) for equal, so a rule firing
  // below it would count as not fired; ours compares exactly.
  fl::fuzzylite::setMachEps(0.0);

  PeerSystem peer;
  peer.engine = std::make_unique<fl::Engine>(fis.name);
  fl::Engine* engine = peer.engine.get();

  for (size_t k = 0; k < fis.input.size(); ++k) {
    const VariableDescription& input = fis.input[k];
    auto* variable = new fl::InputVariable(inputName(k), input.range[0], input.range[1]);
    variable->setLockValueInRange(false);
    for (size_t m = 0; m < input.mf.size(); ++m)
      variable->addTerm(membershipTerm(input.mf[m], termName(static_cast<int64_t>(m + 1)),
                                       "input " + std::to_string(k + 1) + ", mf " + std::to_string(m + 1)));
    engine->addInputVariable(variable);
    peer.inputs.push_back(variable);
  }

  for (size_t o = 0; o < fis.output.size(); ++o) {
    const VariableDescription& output = fis.output[o];
    const fl::scalar lo = output.range[0], hi = output.range[1];
    auto* variable = new fl::OutputVariable(outputName(o));
    if (mamdani) {
      // The midpoints of numSamples rectangles over the widened range are our sample points.
      const fl::scalar halfStep = (hi - lo) / (samples - 1) / 2;
      variable->setRange(lo - halfStep, hi + halfStep);
      variable->setDefuzzifier(new fl::Centroid(samples));
      variable->setAggregation(sNorm(fis.aggMethod, "aggMethod"));
    } else {
      variable->setRange(lo, hi);
      const auto type = fl::WeightedDefuzzifier::TakagiSugeno;
      if (fis.defuzzMethod == "wtaver") variable->setDefuzzifier(new fl::WeightedAverage(type));
      else variable->setDefuzzifier(new fl::WeightedSum(type));
      variable->setAggregation(fl::null);
    }
    // When no rule fired ours gives the middle of the range.
    variable->setDefaultValue((lo + hi) / 2);
    variable->setLockPreviousValue(false);
    variable->setLockValueInRange(false);
    for (size_t m = 0; m < output.mf.size(); ++m) {
      const std::string place = "output " + std::to_string(o + 1) + ", mf " + std::to_string(m + 1);
      const std::string name = termName(static_cast<int64_t>(m + 1));
      variable->addTerm(mamdani ? membershipTerm(output.mf[m], name, place)
                                : levelTerm(output.mf[m], fis.input.size(), name, engine, place));
    }
    if (!mamdani) variable->addTerm(new fl::Constant(kZeroTerm, 0.0));
    engine->addOutputVariable(variable);
    peer.outputs.push_back(variable);
  }

  auto* block = new fl::RuleBlock("rules");
  block->setConjunction(tNorm(fis.andMethod, "andMethod"));
  block->setDisjunction(sNorm(fis.orMethod, "orMethod"));
  block->setImplication(mamdani ? tNorm(fis.impMethod, "impMethod") : fl::null);
  block->setActivation(new fl::General());
  engine->addRuleBlock(block);
  for (size_t r = 0; r < fis.rule.size(); ++r) {
    const std::string text = ruleText(fis, r, mamdani);
    if (text.empty()) continue;
    fl::Rule* rule = fl::null;
    try {
      rule = fl::Rule::parse(text, engine);
    } catch (const fl::Exception& e) {
      refuse("rule " + std::to_string(r + 1), "the peer refused \"" + text + "\": " + e.what());
    }
    rule->setWeight(fis.rule[r].weight);
    block->addRule(rule);
  }

  std::string status;
  if (!engine->isReady(&status)) refuse("engine", status);
  return peer;
}

void evaluatePeer(PeerSystem& peer, const float* inputs, int64_t rows, int64_t cols, double* outputs) {
  const auto numInputs = static_cast<int64_t>(peer.inputs.size());
  if (cols < numInputs) refuse("inputs", "fewer columns than inputs");
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t k = 0; k < numInputs; ++k) peer.inputs[static_cast<size_t>(k)]->setValue(inputs[r + k * rows]);
    peer.engine->process();
    for (size_t o = 0; o < peer.outputs.size(); ++o)
      outputs[r + static_cast<int64_t>(o) * rows] = peer.outputs[o]->getValue();
  }
}

}  // namespace vondrel::bench
