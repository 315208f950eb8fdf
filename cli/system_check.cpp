// Reading a host structure "fis" back into a system description with the gateway's shape
// checks, and the checks a system must pass before inference, each problem with its location.
#include <cmath>
#include <string>

#include "cli/float_text.h"
#include "cli/system_file.h"

namespace vondrel::tool {

namespace {

// Built-in membership function types and the number of parameters each reads.
struct BuiltInType {
  std::string_view name;
  size_t parameters;
};
constexpr BuiltInType kBuiltInTypes[] = {
    {"trimf", 3}, {"trapmf", 4}, {"gaussmf", 2},  {"gbellmf", 3}, {"sigmf", 2}, {"smf", 2},
    {"zmf", 2},   {"pimf", 4},   {"gauss2mf", 4}, {"dsigmf", 4},  {"psigmf", 4}};

// The Sugeno output type that is a constant level; every other Sugeno output type is linear.
constexpr std::string_view kConstantType = "constant";

// The field names of each structure, in the order the gateway reads them.
const std::vector<std::string> kSystemFields = {"name",      "type",      "andMethod", "orMethod", "defuzzMethod",
                                                "impMethod", "aggMethod", "input",     "output",   "rule"};
const std::vector<std::string> kVariableFields = {"name", "range", "mf"};
const std::vector<std::string> kMembershipFields = {"name", "type", "params"};
const std::vector<std::string> kRuleFields = {"antecedent", "consequent", "weight", "connection"};

// "1 parameter", "3 parameters"; `plural` when adding an "s" is wrong.
std::string count(size_t n, std::string_view noun, std::string_view plural = {}) {
  if (n == 1) return "1 " + std::string(noun);
  return std::to_string(n) + " " + (plural.empty() ? std::string(noun) + "s" : std::string(plural));
}

std::string shapeText(const runtime::Value& v) {
  std::string text;
  for (size_t i = 0; i < v.dims().size(); ++i) text += (i ? " x " : "") + std::to_string(v.dims()[i]);
  return text + " " + std::string(runtime::className(v.cls())) + (v.isComplex() ? " complex" : "") + " array";
}

// A 1 x n value, or an empty 0 x 0 one.
bool isRowShape(const runtime::Value& v) {
  const auto& d = v.dims();
  return d.size() == 2 && (d[0] == 1 || (d[0] == 0 && d[1] == 0));
}

// Reads the host structure, adding a problem for every value the gateway would refuse.
class ValueReader {
 public:
  explicit ValueReader(std::vector<SystemProblem>& problems) : problems_(problems) {}

  SystemDescription read(const runtime::Value& fis) {
    SystemDescription system;
    if (!structure(fis, "", "fis", kSystemFields, true)) return system;
    std::string* texts[] = {&system.name,      &system.type,      &system.andMethod, &system.orMethod,
                            &system.defuzzMethod, &system.impMethod, &system.aggMethod};
    for (size_t i = 0; i < 7; ++i) *texts[i] = text(fis.field(0, kSystemFields[i]), "", kSystemFields[i]);
    system.input = variables(fis.field(0, "input"), "input");
    system.output = variables(fis.field(0, "output"), "output");
    const runtime::ValuePtr rules = fis.field(0, "rule");
    if (rules && structure(*rules, "", "rule", kRuleFields, false)) {
      for (size_t r = 0; r < rules->numel(); ++r) {
        const std::string at = "rule " + std::to_string(r + 1);
        RuleDescription rule;
        rule.antecedent = singleRow(rules->field(r, "antecedent"), at, "antecedent");
        rule.consequent = singleRow(rules->field(r, "consequent"), at, "consequent");
        rule.weight = singleScalar(rules->field(r, "weight"), at, "weight");
        rule.connection = singleScalar(rules->field(r, "connection"), at, "connection");
        system.rule.push_back(std::move(rule));
      }
    } else if (!rules) {
      missing("", "rule");
    }
    return system;
  }

 private:
  void problem(const std::string& location, const std::string& field, const std::string& message) {
    problems_.push_back({"vondrel:system:badField", location, field + ": " + message});
  }
  void missing(const std::string& location, const std::string& field) { problem(location, field, "no value"); }

  // A structure with exactly the fields `names`: 1 x 1 when `scalar`, else 1 x n.
  bool structure(const runtime::Value& v, const std::string& location, const std::string& field,
                 const std::vector<std::string>& names, bool scalar) {
    if (!v.isStruct()) {
      problem(location, field, "expected a structure, found a " + shapeText(v));
      return false;
    }
    const bool shapeOk = scalar ? (v.dims().size() == 2 && v.dims()[0] == 1 && v.dims()[1] == 1) : isRowShape(v);
    if (!shapeOk) {
      problem(location, field, std::string("expected a ") + (scalar ? "1 x 1" : "1 x n") + " structure, found a " +
                                   shapeText(v));
      return false;
    }
    bool ok = true;
    for (const std::string& name : names) {
      if (v.fieldIndex(name) < 0) {
        problem(location, field, "missing field \"" + name + "\"");
        ok = false;
      }
    }
    for (const std::string& name : v.fieldNames()) {
      bool known = false;
      for (const std::string& n : names) known = known || n == name;
      if (!known) {
        problem(location, field, "unexpected field \"" + name + "\"");
        ok = false;
      }
    }
    return ok;
  }

  std::string text(const runtime::ValuePtr& v, const std::string& location, const std::string& field) {
    if (!v) {
      missing(location, field);
    } else if (v->cls() != HostClass::Char || !isRowShape(*v)) {
      problem(location, field, "expected a 1 x n char row, found a " + shapeText(*v));
    } else {
      return v->text();
    }
    return {};
  }

  bool isSingle(const runtime::Value& v) { return v.cls() == HostClass::Single && !v.isComplex(); }

  std::vector<float> singleRow(const runtime::ValuePtr& v, const std::string& location, const std::string& field) {
    if (!v) {
      missing(location, field);
    } else if (!isSingle(*v) || !isRowShape(*v)) {
      problem(location, field, "expected a 1 x n single row, found a " + shapeText(*v));
    } else {
      return std::vector<float>(v->as<float>(), v->as<float>() + v->numel());
    }
    return {};
  }

  float singleScalar(const runtime::ValuePtr& v, const std::string& location, const std::string& field) {
    if (!v) {
      missing(location, field);
    } else if (!isSingle(*v) || v->dims().size() != 2 || v->dims()[0] != 1 || v->dims()[1] != 1) {
      problem(location, field, "expected a single scalar, found a " + shapeText(*v));
    } else {
      return v->as<float>()[0];
    }
    return 0.0f;
  }

  std::vector<VariableDescription> variables(const runtime::ValuePtr& v, const std::string& field) {
    std::vector<VariableDescription> out;
    if (!v) {
      missing("", field);
      return out;
    }
    if (!structure(*v, "", field, kVariableFields, false)) return out;
    for (size_t k = 0; k < v->numel(); ++k) {
      const std::string at = field + " " + std::to_string(k + 1);
      VariableDescription variable;
      variable.name = text(v->field(k, "name"), at, "name");
      const runtime::ValuePtr range = v->field(k, "range");
      if (!range) {
        missing(at, "range");
      } else if (!isSingle(*range) || range->dims().size() != 2 || range->dims()[0] != 1 || range->dims()[1] != 2) {
        problem(at, "range", "expected a 1 x 2 single row, found a " + shapeText(*range));
      } else {
        variable.range[0] = range->as<float>()[0];
        variable.range[1] = range->as<float>()[1];
      }
      const runtime::ValuePtr mfs = v->field(k, "mf");
      if (!mfs) {
        missing(at, "mf");
      } else if (structure(*mfs, at, "mf", kMembershipFields, false)) {
        for (size_t m = 0; m < mfs->numel(); ++m) {
          const std::string mfAt = at + ", mf " + std::to_string(m + 1);
          MembershipDescription mf;
          mf.name = text(mfs->field(m, "name"), mfAt, "name");
          mf.type = text(mfs->field(m, "type"), mfAt, "type");
          mf.params = singleRow(mfs->field(m, "params"), mfAt, "params");
          variable.mf.push_back(std::move(mf));
        }
      }
      out.push_back(std::move(variable));
    }
    return out;
  }

  std::vector<SystemProblem>& problems_;
};

// Checks one antecedent or consequent entry against the `mfCount` functions of its variable;
// adds a problem when it names none of them. `complementAllowed` is false for Sugeno outputs.
void checkReference(std::vector<SystemProblem>& problems, float entry, size_t mfCount, bool complementAllowed,
                    const char* identifier, const std::string& location, std::string_view what,
                    std::string_view variable) {
  if (entry == 0.0f) return;
  const std::string shown = std::string(what) + " entry " + floatText(entry);
  const float magnitude = std::fabs(entry);
  if (std::isnan(entry)) {
    problems.push_back({identifier, location, shown + " names no membership function"});
  } else if (!complementAllowed && entry < 0.0f) {
    problems.push_back({identifier, location, shown + " is negative: a Sugeno output has no complement"});
  } else if (magnitude < 1.0f) {
    problems.push_back({identifier, location,
                        shown + " names no membership function (an entry is 0 or a number from 1 up" +
                            (complementAllowed ? ", negative for a complement)" : ")")});
  } else if (std::trunc(magnitude) > static_cast<float>(mfCount)) {
    problems.push_back({identifier, location,
                        shown + " names membership function " + floatText(std::trunc(magnitude)) + ", but " +
                            std::string(variable) + " has " + count(mfCount, "membership function")});
  }
}

// Adds a problem when a built-in type has fewer parameters than it reads.
void checkBuiltInParameters(std::vector<SystemProblem>& problems, const MembershipDescription& mf,
                            const std::string& location) {
  for (const BuiltInType& t : kBuiltInTypes) {
    if (mf.type == t.name && mf.params.size() < t.parameters)
      problems.push_back({"vondrel:system:tooFewParams", location,
                          std::string(t.name) + " reads " + count(t.parameters, "parameter") + ", found " +
                              std::to_string(mf.params.size())});
  }
}

}  // namespace

SystemDescription describeValue(const runtime::Value& fis, std::vector<SystemProblem>& problems) {
  return ValueReader(problems).read(fis);
}

std::vector<SystemProblem> checkSystem(const SystemDescription& system) {
  std::vector<SystemProblem> problems;
  const bool mamdani = system.type == kMamdaniType;
  const size_t numInputs = system.input.size();
  const size_t numOutputs = system.output.size();
  if (numInputs == 0) problems.push_back({"vondrel:system:noInputs", "", "the system has no inputs"});
  if (mamdani && system.rule.empty())
    problems.push_back({"vondrel:system:noRules", "", "a Mamdani system needs at least one rule"});

  for (size_t k = 0; k < numInputs; ++k)
    for (size_t m = 0; m < system.input[k].mf.size(); ++m)
      checkBuiltInParameters(problems, system.input[k].mf[m],
                             "input " + std::to_string(k + 1) + ", mf " + std::to_string(m + 1));
  for (size_t o = 0; o < numOutputs; ++o) {
    for (size_t m = 0; m < system.output[o].mf.size(); ++m) {
      const MembershipDescription& mf = system.output[o].mf[m];
      const std::string at = "output " + std::to_string(o + 1) + ", mf " + std::to_string(m + 1);
      if (mamdani) {
        checkBuiltInParameters(problems, mf, at);
      } else if (mf.type == kConstantType && mf.params.empty()) {
        problems.push_back({"vondrel:system:tooFewParams", at, "a constant output function reads 1 parameter, found 0"});
      } else if (mf.type != kConstantType && mf.params.size() < numInputs + 1) {
        problems.push_back({"vondrel:system:tooFewParams", at,
                            "a linear output function reads " + count(numInputs + 1, "parameter") +
                                " (one per input, then the constant term), found " +
                                std::to_string(mf.params.size())});
      }
    }
  }

  for (size_t r = 0; r < system.rule.size(); ++r) {
    const RuleDescription& rule = system.rule[r];
    const std::string at = "rule " + std::to_string(r + 1);
    if (rule.antecedent.size() < numInputs)
      problems.push_back({"vondrel:system:shortAntecedent", at,
                          "antecedent has " + count(rule.antecedent.size(), "entry", "entries") +
                              ", expected one per input (" + std::to_string(numInputs) + ")"});
    for (size_t k = 0; k < std::min(numInputs, rule.antecedent.size()); ++k) {
      const std::string input = "input " + std::to_string(k + 1);
      checkReference(problems, rule.antecedent[k], system.input[k].mf.size(), true, "vondrel:system:badAntecedent",
                     at + ", " + input, "antecedent", input);
    }
    if (rule.consequent.size() < numOutputs)
      problems.push_back({"vondrel:system:shortConsequent", at,
                          "consequent has " + count(rule.consequent.size(), "entry", "entries") + ", expected one per output (" +
                              std::to_string(numOutputs) + ")"});
    for (size_t o = 0; o < std::min(numOutputs, rule.consequent.size()); ++o) {
      const std::string output = "output " + std::to_string(o + 1);
      checkReference(problems, rule.consequent[o], system.output[o].mf.size(), mamdani,
                     "vondrel:system:badConsequent", at + ", " + output, "consequent", output);
    }
  }
  return problems;
}

}  // namespace vondrel::tool
