// Systems for the conversion tests: generated ones that use every membership function type and
// every built-in method, and the comparison of two descriptions bit for bit.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>



namespace vondrel::formats::testing {

inline bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

inline bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameBits(a[i], b[i])) return false;
  return true;
}

// The first difference between two descriptions, or "" when they are the same field for field
// and bit for bit.
inline std::string difference(const SystemDescription& a, const SystemDescription& b) {
  if (a.name != b.name) return "name";
  if (a.type != b.type) return "type";
  if (a.andMethod != b.andMethod || a.orMethod != b.orMethod || a.defuzzMethod != b.defuzzMethod ||
      a.impMethod != b.impMethod || a.aggMethod != b.aggMethod)
    return "methods";
  auto variables = [](const std::vector<VariableDescription>& x, const std::vector<VariableDescription>& y,
                      const std::string& kind) -> std::string {
    if (x.size() != y.size()) return kind + " count";
    for (size_t k = 0; k < x.size(); ++k) {
      const std::string at = kind + " " + std::to_string(k + 1);
      if (x[k].name != y[k].name) return at + " name";
      if (!sameBits(x[k].range[0], y[k].range[0]) || !sameBits(x[k].range[1], y[k].range[1])) return at + " range";
      if (x[k].mf.size() != y[k].mf.size()) return at + " term count";
      for (size_t m = 0; m < x[k].mf.size(); ++m) {
        const MembershipDescription &p = x[k].mf[m], &q = y[k].mf[m];
        if (p.name != q.name || p.type != q.type || !sameBits(p.params, q.params))
          return at + ", term " + std::to_string(m + 1) + " (" + p.type + " / " + q.type + ")";
      }
    }
    return "";
  };
  if (std::string d = variables(a.input, b.input, "input"); !d.empty()) return d;
  if (std::string d = variables(a.output, b.output, "output"); !d.empty()) return d;
  if (a.rule.size() != b.rule.size()) return "rule count";
  for (size_t r = 0; r < a.rule.size(); ++r) {
    const RuleDescription &p = a.rule[r], &q = b.rule[r];
    if (!sameBits(p.antecedent, q.antecedent) || !sameBits(p.consequent, q.consequent) || !sameBits(p.weight, q.weight) ||
        !sameBits(p.connection, q.connection))
      return "rule " + std::to_string(r + 1);
  }
  return "";
}

struct Methods {
  std::string andMethod, orMethod, impMethod, aggMethod, defuzzMethod;
};

// Two inputs that between them use all eleven membership function types (one of them with
// infinite feet) and the host's own, numbers that have no short decimal form, and rules with
// "and", "or", "not", weights and several conclusions. A Mamdani system's first output uses all
// those types again;
// a Sugeno system's outputs are constant and linear levels, and every rule sets both outputs.
inline SystemDescription generatedSystem(bool mamdani, const Methods& m) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  SystemDescription s;
  s.name = mamdani ? "generated-mamdani" : "generated_sugeno";
  s.type = mamdani ? "mamdani" : "sugeno";
  s.andMethod = m.andMethod;
  s.orMethod = m.orMethod;
  s.impMethod = m.impMethod;
  s.aggMethod = m.aggMethod;
  s.defuzzMethod = m.defuzzMethod;
  const std::vector<MembershipDescription> everyType = {
      {"tri", "trimf", {-4.0f, -2.0f, 0.1f}},
      {"trap", "trapmf", {-5.0f, -5.0f, -3.0f, -1.0f}},
      {"gauss", "gaussmf", {1.5f, 1.0f / 3.0f}},
      {"bell", "gbellmf", {2.0f, 3.0f, 1.0f}},
      {"sig", "sigmf", {2.0f, 1.0f}},
      {"s_curve", "smf", {-1.0f, 3.0f}},
      {"z_curve", "zmf", {-3.0f, 1.0f}},
      {"pi", "pimf", {-4.0f, -2.0f, 1.0f, 3.0f}},
      {"gauss2", "gauss2mf", {1.0f, -1.0f, 0.5f, 2.0f}},
      {"dsig", "dsigmf", {5.0f, -2.0f, 5.0f, 2.0f}},
      {"psig", "psigmf", {2.0f, -3.0f, -2.0f, 3.0f}},
      // The host's own types, with and without a height; a point list that is a triangle.
      {"bin", "binarymf", {0.5f, 2.0f}},
      {"concave_up", "concavemf", {-1.0f, 2.0f}},
      {"concave_down", "concavemf", {3.0f, 1.0f, 0.75f}},
      {"cosine_bell", "cosinemf", {0.5f, 3.0f}},
      {"spike", "spikemf", {-1.0f, 4.0f}},
      {"points", "discretemf", {-3.0f, 0.0f, -1.0f, 0.8f, 0.0f, 0.2f, 2.0f, 1.0f}},
      {"bump", "discretemf", {-2.0f, 0.0f, 0.0f, 1.0f, 2.0f, 0.0f}},
      {"scaled_points", "discretemf", {-2.0f, 0.0f, 1.0f, 1.0f, 0.5f}},
  };
  s.input.push_back({"x", {-5.0f, 5.0f}, everyType});
  s.input.push_back({"y", {0.0f, 1.0f},
                     {{"low", "trapmf", {-kInf, -kInf, 0.2f, 0.4f}},
                      {"mid", "trimf", {0.1f, 0.5f, 0.9f}},
                      {"high", "trapmf", {0.6f, 0.8f, kInf, kInf}},
                      {"tiny", "gaussmf", {1e-7f * 1e6f, 0.7f}}}});
  if (mamdani) {
    std::vector<MembershipDescription> scaled = everyType;
    s.output.push_back({"u", {-5.0f, 5.0f}, scaled});
    s.output.push_back({"v", {-1.0f, 1.0f},
                        {{"neg", "trimf", {-1.0f, -0.5f, 0.0f}}, {"pos", "gaussmf", {0.25f, 0.5f}}}});
  } else {
    s.output.push_back({"u", {-5.0f, 5.0f},
                        {{"c1", "constant", {-2.5f}}, {"l1", "linear", {0.5f, -1.0f, 0.1f}}, {"c2", "constant", {3.0f}}}});
    s.output.push_back({"v", {-1.0f, 1.0f}, {{"l2", "linear", {-0.1f, 0.2f, 1e-7f}}, {"c3", "constant", {0.75f}}}});
  }
  // Every term of x and y appears in some rule; and-rules, or-rules, complements and weights.
  for (size_t t = 0; t < everyType.size(); ++t) {
    RuleDescription r;
    const float yTerm = static_cast<float>(t % 4 + 1);
    r.antecedent = {static_cast<float>(t + 1), t % 3 == 2 ? -yTerm : yTerm};
    const float uTerm = mamdani ? static_cast<float>((t * 5) % everyType.size() + 1) : static_cast<float>(t % 3 + 1);
    const float vTerm = static_cast<float>(t % 2 + 1);
    r.consequent = {uTerm, (mamdani && t % 4 == 3) ? 0.0f : vTerm};
    r.connection = t % 2 == 0 ? 1.0f : 2.0f;
    r.weight = t % 5 == 4 ? 0.3f : 1.0f;
    s.rule.push_back(r);
  }
  s.rule.push_back({{0.0f, 3.0f}, {1.0f, 2.0f}, 0.8f, 1.0f});
  return s;
}

// Generated systems that between them use every built-in method.
inline std::vector<SystemDescription> generatedSystems() {
  return {
      generatedSystem(true, {"min", "max", "min", "max", "centroid"}),
      generatedSystem(true, {"prod", "probor", "prod", "probor", "bisector"}),
      generatedSystem(true, {"min", "sum", "min", "sum", "mom"}),
      generatedSystem(true, {"prod", "max", "min", "max", "som"}),
      generatedSystem(true, {"min", "probor", "prod", "sum", "lom"}),
      generatedSystem(false, {"prod", "probor", "prod", "sum", "wtaver"}),
      generatedSystem(false, {"min", "sum", "min", "sum", "wtsum"}),
  };
}

}  // namespace vondrel::formats::testing
