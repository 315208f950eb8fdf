// Reading a host structure "fis" back into a system description with the gateway's shape
// checks, and the checks a system must pass before inference, each problem with its location.
#include <cmath>
#include <optional>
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
          const std::string mfAt = at + ", membership function " + std::to_string(m + 1);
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

// How one side of a rule refers to its variables.
struct ReferenceSide {
  const char* kind;        // "input"
  const char* kindPlural;  // "inputs"
  const char* field;       // "antecedent"
  const char* shortId;     // a row shorter than the variables
  const char* badId;       // an entry that names no membership function
  bool complements;        // a negative entry names the complement of the function of its magnitude
};

constexpr ReferenceSide kAntecedents = {"input", "inputs", "antecedent", "vondrel:system:shortAntecedent",
                                        "vondrel:system:badAntecedent", true};
constexpr ReferenceSide kMamdaniConsequents = {"output", "outputs", "consequent", "vondrel:system:shortConsequent",
                                               "vondrel:system:badConsequent", true};
// A Sugeno consequent selects a level: only 0 and 1 ... n are meaningful.
constexpr ReferenceSide kSugenoConsequents = {"output", "outputs", "consequent", "vondrel:system:shortConsequent",
                                              "vondrel:system:badConsequent", false};

constexpr char kTooFewParameters[] = "vondrel:system:tooFewParameters";

// A row shorter than the variables, then every one of its first entries that is non-zero and
// whose truncated magnitude is no function number of its variable, is NaN, or, where complements
// are not allowed, is negative. Later entries are ignored, as inference ignores them.
void checkReferences(std::vector<SystemProblem>& problems, const std::vector<float>& entries,
                     const std::vector<VariableDescription>& variables, size_t rule, const ReferenceSide& side) {
  const std::string ruleText = "rule " + std::to_string(rule + 1);
  if (entries.size() < variables.size())
    problems.push_back({side.shortId, ruleText,
                        "the " + std::string(side.field) + " has " + count(entries.size(), "entry", "entries") +
                            ", but the system has " + count(variables.size(), side.kind, side.kindPlural) +
                            "; one entry per " + side.kind + " is needed"});
  for (size_t k = 0; k < std::min(entries.size(), variables.size()); ++k) {
    const float a = entries[k];
    if (a == 0.0f) continue;
    const std::string variable = std::string(side.kind) + " " + std::to_string(k + 1);
    const std::string location = ruleText + ", " + variable;
    const std::string shown = std::string(side.field) + " " + floatText(a);
    // The function number inference takes: the magnitude truncated toward zero.
    const float number = std::trunc(std::fabs(a));
    const size_t available = variables[k].mf.size();
    if (std::isnan(a)) {
      problems.push_back({side.badId, location, shown + " does not name a membership function"});
    } else if (!side.complements && a < 0.0f) {
      problems.push_back({side.badId, location,
                          shown + " is negative; a Sugeno rule names a membership function by its number from 1, "
                                  "or takes no part with 0"});
    } else if (number < 1.0f) {
      problems.push_back({side.badId, location,
                          shown + " refers to membership function 0, but membership functions are numbered from 1"});
    } else if (number > static_cast<float>(available)) {
      problems.push_back({side.badId, location,
                          shown + " refers to membership function " + floatText(number) + ", but " + variable +
                              " has " + std::to_string(available)});
    }
  }
}

// The number of parameters a type reads: built-in types as their formulas read them; any other
// type is evaluated by the host and reads what it likes (nullopt).
std::optional<size_t> builtInParameterCount(const std::string& type) {
  for (const BuiltInType& t : kBuiltInTypes)
    if (type == t.name) return t.parameters;
  return std::nullopt;
}

// Sugeno outputs: "constant" reads its level, every other type one coefficient per input and the
// constant term.
size_t sugenoParameterCount(const std::string& type, size_t numInputs) {
  return type == kConstantType ? 1 : numInputs + 1;
}

template <class Needed>
void checkParameterRows(std::vector<SystemProblem>& problems, const std::vector<VariableDescription>& variables,
                        const char* kind, Needed needed) {
  for (size_t v = 0; v < variables.size(); ++v) {
    for (size_t j = 0; j < variables[v].mf.size(); ++j) {
      const MembershipDescription& f = variables[v].mf[j];
      const std::optional<size_t> reads = needed(f.type);
      if (reads && f.params.size() < *reads)
        problems.push_back({kTooFewParameters,
                            std::string(kind) + " " + std::to_string(v + 1) + ", membership function " +
                                std::to_string(j + 1),
                            "the type \"" + f.type + "\" reads " + count(*reads, "parameter") +
                                ", but the row holds " + std::to_string(f.params.size())});
    }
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
  if (numInputs == 0) problems.push_back({"vondrel:system:noInputs", "", "the system has no inputs; at least one is needed"});
  if (mamdani && system.rule.empty())
    problems.push_back({"vondrel:system:noRules", "", "a Mamdani system needs at least one rule, but this one has none"});
  for (size_t r = 0; r < system.rule.size(); ++r) {
    checkReferences(problems, system.rule[r].antecedent, system.input, r, kAntecedents);
    checkReferences(problems, system.rule[r].consequent, system.output, r,
                    mamdani ? kMamdaniConsequents : kSugenoConsequents);
  }
  checkParameterRows(problems, system.input, "input", builtInParameterCount);
  if (mamdani) {
    checkParameterRows(problems, system.output, "output", builtInParameterCount);
  } else {
    checkParameterRows(problems, system.output, "output",
                       [numInputs](const std::string& type) -> std::optional<size_t> {
                         return sugenoParameterCount(type, numInputs);
                       });
  }
  return problems;
}

}  // namespace vondrel::tool
