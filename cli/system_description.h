// A fuzzy inference system in plain C++ values, field for field the host structure "fis": the
// one description of a system that the tool, the binding, the tests and the benchmarks build and
// read. The standard library alone, so that a program can hold descriptions without linking the
// tool.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vondrel::tool {

// The loader fills one from a file, systemValue turns one into the host structure, and
// describeValue reads one back from a host structure for describeSystem and checkSystem.
struct MembershipDescription {
  std::string name;  // may be empty
  std::string type;
  std::vector<float> params;
};

struct VariableDescription {
  std::string name;  // may be empty
  float range[2] = {0.0f, 0.0f};
  std::vector<MembershipDescription> mf;
};

struct RuleDescription {
  std::vector<float> antecedent;
  std::vector<float> consequent;
  float weight = 1.0f;
  float connection = 1.0f;
};

struct SystemDescription {
  std::string name;
  std::string type;
  std::string andMethod;
  std::string orMethod;
  std::string defuzzMethod;
  std::string impMethod;
  std::string aggMethod;
  std::vector<VariableDescription> input;
  std::vector<VariableDescription> output;
  std::vector<RuleDescription> rule;
};

// The text that selects Mamdani inference; the core takes any other type for Sugeno inference,
// and the loader accepts only these two.
inline constexpr std::string_view kMamdaniType = "mamdani";
inline constexpr std::string_view kSugenoType = "sugeno";

}  // namespace vondrel::tool
