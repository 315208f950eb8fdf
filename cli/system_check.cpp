// Reading a host structure "fis" back into a system description with the gateway's shape
// checks, and the checks a system must pass before inference, each problem with its location.
#include <span>
#include <string>
#include <string_view>

#include "cli/system_file.h"
#include "soundness/system_rules.h"

namespace vondrel::tool {

namespace {

// The field names of each structure, in the order the gateway reads them.
const std::vector<std::string> kSystemFields = {"name",      "type",      "andMethod", "orMethod", "defuzzMethod",
                                                "impMethod", "aggMethod", "input",     "output",   "rule"};
const std::vector<std::string> kVariableFields = {"name", "range", "mf"};
const std::vector<std::string> kMembershipFields = {"name", "type", "params"};
const std::vector<std::string> kRuleFields = {"antecedent", "consequent", "weight", "connection"};

// The text follows "found a" in the messages below: dimensions {2, 3} give "2 x 3", then the class
// name, "complex" where it applies, and "array".
std::string shapeText(const runtime::Value& v) {
  std::string text;
  for (size_t i = 0; i < v.dims().size(); ++i) text += (i ? " x " : "") + std::to_string(v.dims()[i]);
  return text + " " + std::string(runtime::className(v.cls())) + (v.isComplex() ? " complex" : "") + " array";
}

// A 1 x n value, or an empty 0 x 0 one.
bool isRowShape(const runtime::Value& v) {
  const auto& d = v.dims();
  // A 1 x 0 value passes as well as 0 x 0, while 0 x 3 and 3 x 1 do not. Callers must therefore
  // expect zero elements.
  return d.size() == 2 && (d[0] == 1 || (d[0] == 0 && d[1] == 0));
}

// Reads the host structure, adding a problem for every value the gateway would refuse.
class ValueReader {
 public:
  explicit ValueReader(std::vector<SystemProblem>& problems) : problems_(problems) {}

  // Reading goes on after a bad field, so one pass gathers the problems of the whole structure.
  // The description returned may then be partly filled, and only the problem list tells a refused
  // field from one that is really empty or zero.
  SystemDescription read(const runtime::Value& fis) {
    SystemDescription system;
    // Nothing is read when the outer field set is wrong, so the lookups by name below run only on
    // fields known to exist.
    if (!structure(fis, "", "fis", kSystemFields, true)) return system;
    // The pointers pair by index with the first seven entries of kSystemFields. Changing the order
    // of either list alone would store a text in the wrong member, and the compiler would not
    // notice.
    std::string* texts[] = {&system.name,      &system.type,      &system.andMethod, &system.orMethod,
                            &system.defuzzMethod, &system.impMethod, &system.aggMethod};
    for (size_t i = 0; i < 7; ++i) *texts[i] = text(fis.field(0, kSystemFields[i]), "", kSystemFields[i]);
    system.input = variables(fis.field(0, "input"), "input");
    system.output = variables(fis.field(0, "output"), "output");
    const runtime::ValuePtr rules = fis.field(0, "rule");
    // A null value goes to the last branch. A value that structure() refuses has already been
    // reported there, so it adds nothing more here.
    if (rules && structure(*rules, "", "rule", kRuleFields, false)) {
      for (size_t r = 0; r < rules->numel(); ++r) {
        const std::string at = "rule " + std::to_string(r + 1);
        RuleDescription rule;
        rule.antecedent = singleRow(rules->field(r, "antecedent"), at, "antecedent");
        rule.consequent = singleRow(rules->field(r, "consequent"), at, "consequent");
        rule.weight = singleScalar(rules->field(r, "weight"), at, "weight");
        rule.connection = singleScalar(rules->field(r, "connection"), at, "connection");
        // A rule with refused fields is still added, with empty rows or zeros in their place, so
        // that index r here stays the index in the host structure.
        system.rule.push_back(std::move(rule));
      }
    } else if (!rules) {
      missing("", "rule");
    }
    return system;
  }

 private:
  // The field goes into the message, not the location: a null range in the second input gives
  // location "input 2" and message "range: no value".
  void problem(const std::string& location, const std::string& field, const std::string& message) {
    problems_.push_back({"vondrel:system:badField", location, field + ": " + message});
  }
  void missing(const std::string& location, const std::string& field) { problem(location, field, "no value"); }

  // A structure with exactly the fields `names`: 1 x 1 when `scalar`, else 1 x n.
  bool structure(const runtime::Value& v, const std::string& location, const std::string& field,
                 const std::vector<std::string>& names, bool scalar) {
    // Class and shape are settled first, and either one ends the check. The field names are
    // compared only after that, and all their differences are listed.
    if (!v.isStruct()) {
      problem(location, field, "expected a structure, found a " + shapeText(v));
      return false;
    }
    // The 1 x n form also admits empty structures. They have no elements to read but must still
    // carry the right field names, because the loops below run whatever the size.
    const bool shapeOk = scalar ? (v.dims().size() == 2 && v.dims()[0] == 1 && v.dims()[1] == 1) : isRowShape(v);
    if (!shapeOk) {
      problem(location, field, std::string("expected a ") + (scalar ? "1 x 1" : "1 x n") + " structure, found a " +
                                   shapeText(v));
      return false;
    }
    bool ok = true;
    // Missing and unexpected names are both reported, so a field "nme" in place of "name" gives
    // two problems. The order of the fields is not checked.
    for (const std::string& name : names) {
      if (v.fieldIndex(name) < 0) {
        problem(location, field, "missing field " + quotedName(name));
        ok = false;
      }
    }
    for (const std::string& name : v.fieldNames()) {
      bool known = false;
      for (const std::string& n : names) known = known || n == name;
      if (!known) {
        problem(location, field, "unexpected field " + quotedName(name));
        ok = false;
      }
    }
    return ok;
  }

  // The null test has to come first, since the later branches dereference the value. A refused
  // value yields an empty text, the same result as an empty char row.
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

  // A complex value is refused even when its class is single, because the readers below take plain
  // floats from the data.
  bool isSingle(const runtime::Value& v) { return v.cls() == HostClass::Single && !v.isComplex(); }

  std::vector<float> singleRow(const runtime::ValuePtr& v, const std::string& location, const std::string& field) {
    if (!v) {
      missing(location, field);
    } else if (!isSingle(*v) || !isRowShape(*v)) {
      problem(location, field, "expected a 1 x n single row, found a " + shapeText(*v));
    } else {
      // Copies numel() floats, so an empty row gives an empty vector without a problem.
      return std::vector<float>(v->as<float>(), v->as<float>() + v->numel());
    }
    return {};
  }

  float singleScalar(const runtime::ValuePtr& v, const std::string& location, const std::string& field) {
    if (!v) {
      // The dimensions are tested directly because isRowShape would let through an empty value,
      // which has no element 0 to read, and longer rows, whose other elements would be dropped
      // silently.
      missing(location, field);
    } else if (!isSingle(*v) || v->dims().size() != 2 || v->dims()[0] != 1 || v->dims()[1] != 1) {
      problem(location, field, "expected a single scalar, found a " + shapeText(*v));
    } else {
      return v->as<float>()[0];
    }
    return 0.0f;
  }

  // Serves inputs and outputs alike; `field` is both the name in the messages and the start of
  // each location. Refusing the list as a whole gives no variables, while a fault inside one
  // variable still leaves that variable in its place.
  std::vector<VariableDescription> variables(const runtime::ValuePtr& v, const std::string& field) {
    std::vector<VariableDescription> out;
    if (!v) {
      missing("", field);
      return out;
    }
    if (!structure(*v, "", field, kVariableFields, false)) return out;
    for (size_t k = 0; k < v->numel(); ++k) {
      // Positions count from 1 in the messages: k = 1 of "input" is "input 2".
      const std::string at = field + " " + std::to_string(k + 1);
      VariableDescription variable;
      variable.name = text(v->field(k, "name"), at, "name");
      const runtime::ValuePtr range = v->field(k, "range");
      if (!range) {
        // After either range problem, variable.range keeps the values it was initialised with.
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
          // Builds on the variable's location, as in "input 2, membership function 3".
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

  // Held by reference and only appended to, so the caller's list must outlive the reader.
  std::vector<SystemProblem>& problems_;
};

using soundness::Side;

// A description as the rules of a sound system read it.
class DescriptionView {
 public:
  // Keeps a reference, not a copy: the description must outlive the view and stay unchanged while
  // spans or string views taken from it are in use.
  explicit DescriptionView(const SystemDescription& system) : system_(system) {}

  // The match is exact, so "Mamdani" or an empty type counts as not Mamdani.
  bool mamdani() const { return system_.type == kMamdaniType; }
  int64_t variableCount(Side side) const { return static_cast<int64_t>(variables(side).size()); }
  int64_t ruleCount() const { return static_cast<int64_t>(system_.rule.size()); }
  // Both branches name vectors of the stored rule, so the span points into the description itself
  // and not into a temporary. Here and in the accessors below indices are not checked; they must
  // lie from 0 to one below the matching count.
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

// New problems are added after those already in the list, so a caller that reuses a list must
// compare its size before and after to learn whether this value was refused.
SystemDescription describeValue(const runtime::Value& fis, std::vector<SystemProblem>& problems) {
  return ValueReader(problems).read(fis);
}

std::vector<SystemProblem> checkSystem(const SystemDescription& system) {
  std::vector<SystemProblem> problems;
  // Turns each reported problem into the tool's own type, taking over its location and message
  // texts and building a separate string for the identifier.
  auto listAll = [&problems](soundness::Problem&& p) {
    problems.push_back({std::string(p.identifier), std::move(p.location), std::move(p.message)});
    return true;
  };
  // The temporary view lasts until this call returns, and the callback fills `problems` by
  // reference during it, so the list is complete before it is returned.
  soundness::checkSystem(DescriptionView(system), listAll);
  return problems;
}

}  // namespace vondrel::tool
