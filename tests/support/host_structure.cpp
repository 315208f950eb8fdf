// The host structure "fis" that the plug-in's gateway takes, built from a description and read
// back into one with the gateway's shape checks.
#include "tests/support/host_structure.h"

#include <string>
#include <string_view>

#include "io/text.h"

namespace vondrel::testing {

using io::quotedName;

namespace {

// Converts a system description to nested host structures and back. The building side fills every
// field without checking the description. The reading side walks the structure from the outside
// in, testing that a value is present, then its class and shape, before touching its elements. A
// refused part is reported and left at its default while reading goes on with its siblings, so one
// pass can gather several problems. An empty part may be either truly empty or refused, and the
// problem list tells which.
runtime::ValuePtr singleScalar(float v) {
  runtime::ValuePtr value = runtime::Value::make(HostClass::Single, {1, 1});
  value->as<float>()[0] = v;
  return value;
}

// Builds one structure element per variable, each holding a nested structure array of its
// membership functions. No variables give a 1 x 0 structure that still has its three field names,
// so it passes the reader's check of fields and shape.
runtime::ValuePtr variablesValue(const std::vector<VariableDescription>& variables) {
  const auto n = static_cast<int32_t>(variables.size());
  runtime::ValuePtr value = runtime::Value::structure({1, n}, {"name", "range", "mf"});
  for (size_t k = 0; k < variables.size(); ++k) {
    const VariableDescription& v = variables[k];
    const auto m = static_cast<int32_t>(v.mf.size());
    runtime::ValuePtr mfs = runtime::Value::structure({1, m}, {"name", "type", "params"});
    for (size_t j = 0; j < v.mf.size(); ++j) {
      mfs->setField(j, "name", runtime::Value::charRow(v.mf[j].name));
      mfs->setField(j, "type", runtime::Value::charRow(v.mf[j].type));
      mfs->setField(j, "params", runtime::Value::singleRow(v.mf[j].params));
    }
    value->setField(k, "name", runtime::Value::charRow(v.name));
    value->setField(k, "range", runtime::Value::singleRow(v.range));
    value->setField(k, "mf", mfs);
  }
  return value;
}


// The field names of each structure, in the order the gateway reads them.
const std::vector<std::string> kSystemFields = {"name",      "type",      "andMethod", "orMethod", "defuzzMethod",
                                                "impMethod", "aggMethod", "input",     "output",   "rule"};
// This list and the next two are compared as sets of names and their values are fetched by name,
// so their order does not affect reading. The list above differs: read() takes its first seven
// entries by position.
const std::vector<std::string> kVariableFields = {"name", "range", "mf"};
const std::vector<std::string> kMembershipFields = {"name", "type", "params"};
const std::vector<std::string> kRuleFields = {"antecedent", "consequent", "weight", "connection"};

// Describes a value for the problem messages. Dimensions {1, 3} give "1 x 3", followed by the
// class name, the word "complex" where it applies, and "array".
std::string shapeText(const runtime::Value& v) {
  std::string text;
  for (size_t i = 0; i < v.dims().size(); ++i) text += (i ? " x " : "") + std::to_string(v.dims()[i]);
  return text + " " + std::string(runtime::className(v.cls())) + (v.isComplex() ? " complex" : "") + " array";
}

// A 1 x n value, or an empty 0 x 0 one.
bool isRowShape(const runtime::Value& v) {
  const auto& d = v.dims();
  // The dimension count is tested first so that d[0] and d[1] exist. A 1 x 0 value passes by the
  // first case and 0 x 0 by the second; 0 x 3 and 3 x 1 are refused.
  return d.size() == 2 && (d[0] == 1 || (d[0] == 0 && d[1] == 0));
}

// Reads the host structure, adding a problem for every value the gateway would refuse.
class ValueReader {
 public:
  // Keeps a reference, so the vector must outlive the reader. Problems are appended and entries
  // already there stay.
  explicit ValueReader(std::vector<Problem>& problems) : problems_(problems) {}

  SystemDescription read(const runtime::Value& fis) {
    SystemDescription system;
    // This check guards every field(0, ...) call below: without the one element and the named
    // fields there is nothing to read. One unexpected field is enough to return the whole
    // description unfilled.
    if (!structure(fis, "", "fis", kSystemFields, true)) return system;
    // The order must match the first seven names of kSystemFields, since the loop pairs them by
    // index. Swapping two entries in just one list would silently exchange two texts.
    std::string* texts[] = {&system.name,      &system.type,      &system.andMethod, &system.orMethod,
                            &system.defuzzMethod, &system.impMethod, &system.aggMethod};
    for (size_t i = 0; i < 7; ++i) *texts[i] = text(fis.field(0, kSystemFields[i]), "", kSystemFields[i]);
    system.input = variables(fis.field(0, "input"), "input");
    system.output = variables(fis.field(0, "output"), "output");
    const runtime::ValuePtr rules = fis.field(0, "rule");
    // A rule value that is present but refused has already been reported inside structure(), so
    // the else branch below handles the absent value alone and nothing is reported twice.
    if (rules && structure(*rules, "", "rule", kRuleFields, false)) {
      for (size_t r = 0; r < rules->numel(); ++r) {
        // Locations count from one: the rule at index 0 is reported as "rule 1".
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
  // Gives every problem found here the same identifier; the location and the field name at the
  // front of the message tell them apart.
  void problem(const std::string& location, const std::string& field, const std::string& message) {
    problems_.push_back({"vondrel:system:badField", location, field + ": " + message});
  }
  void missing(const std::string& location, const std::string& field) { problem(location, field, "no value"); }

  // A structure with exactly the fields `names`: 1 x 1 when `scalar`, else 1 x n.
  bool structure(const runtime::Value& v, const std::string& location, const std::string& field,
                 const std::vector<std::string>& names, bool scalar) {
    // Class and shape are decided first and end the check at once, because field names mean
    // nothing on a value that is no structure.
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
    // From here on the check does not stop at the first fault. A misspelled field therefore gives
    // two problems, one for the missing name and one for the unexpected name.
    bool ok = true;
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

  // Returns the characters of a char row, or an empty string after reporting a problem. An empty
  // row also gives an empty string, but without a problem.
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

  // Complex values are refused too, as the readers take one float per element.
  bool isSingle(const runtime::Value& v) { return v.cls() == HostClass::Single && !v.isComplex(); }

  std::vector<float> singleRow(const runtime::ValuePtr& v, const std::string& location, const std::string& field) {
    if (!v) {
      missing(location, field);
    } else if (!isSingle(*v) || !isRowShape(*v)) {
      problem(location, field, "expected a 1 x n single row, found a " + shapeText(*v));
    } else {
      // Copies numel() floats, so the result does not depend on the host value's lifetime. An
      // empty row gives an empty vector.
      return std::vector<float>(v->as<float>(), v->as<float>() + v->numel());
    }
    return {};
  }

  float singleScalar(const runtime::ValuePtr& v, const std::string& location, const std::string& field) {
    if (!v) {
      missing(location, field);
    } else if (!isSingle(*v) || v->dims().size() != 2 || v->dims()[0] != 1 || v->dims()[1] != 1) {
      // Exactly 1 x 1 is required, which guarantees that the element read below exists. An empty
      // value is refused here, although singleRow accepts it.
      problem(location, field, "expected a single scalar, found a " + shapeText(*v));
    } else {
      return v->as<float>()[0];
    }
    return 0.0f;
  }

  // Reads the "input" or "output" structure array; `field` serves both as the name in problems and
  // as the start of each location, such as "input 2" for index 1.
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
        // A refused range leaves both bounds as the new description holds them, and the variable's
        // membership functions are still read.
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
          // Extends the variable's location, for example to "input 2, membership function 1", so
          // that a problem in a nested value can be traced to its element.
          const std::string mfAt = at + ", membership function " + std::to_string(m + 1);
          MembershipDescription mf;
          mf.name = text(mfs->field(m, "name"), mfAt, "name");
          mf.type = text(mfs->field(m, "type"), mfAt, "type");
          mf.params = singleRow(mfs->field(m, "params"), mfAt, "params");
          variable.mf.push_back(std::move(mf));
        }
      }
      // The variable is added even when parts of it were refused. Entry k of the result thus still
      // stands for element k of the structure, and later positions do not shift.
      out.push_back(std::move(variable));
    }
    return out;
  }

  std::vector<Problem>& problems_;
};

}  // namespace

// The field names written out here must stay the same set as kSystemFields: a name changed in one
// place alone would make describeValue refuse what this function builds.
runtime::ValuePtr systemValue(const SystemDescription& system) {
  runtime::ValuePtr fis = runtime::Value::structure(
      {1, 1}, {"name", "type", "andMethod", "orMethod", "defuzzMethod", "impMethod", "aggMethod", "input", "output",
               "rule"});
  fis->setField(0, "name", runtime::Value::charRow(system.name));
  fis->setField(0, "type", runtime::Value::charRow(system.type));
  fis->setField(0, "andMethod", runtime::Value::charRow(system.andMethod));
  fis->setField(0, "orMethod", runtime::Value::charRow(system.orMethod));
  fis->setField(0, "defuzzMethod", runtime::Value::charRow(system.defuzzMethod));
  fis->setField(0, "impMethod", runtime::Value::charRow(system.impMethod));
  fis->setField(0, "aggMethod", runtime::Value::charRow(system.aggMethod));
  fis->setField(0, "input", variablesValue(system.input));
  fis->setField(0, "output", variablesValue(system.output));
  const auto n = static_cast<int32_t>(system.rule.size());
  // Without rules this is a 1 x 0 structure that keeps its field names, so the reader sees an
  // empty rule list and not a missing one.
  runtime::ValuePtr rules = runtime::Value::structure({1, n}, {"antecedent", "consequent", "weight", "connection"});
  for (size_t r = 0; r < system.rule.size(); ++r) {
    rules->setField(r, "antecedent", runtime::Value::singleRow(system.rule[r].antecedent));
    rules->setField(r, "consequent", runtime::Value::singleRow(system.rule[r].consequent));
    rules->setField(r, "weight", singleScalar(system.rule[r].weight));
    rules->setField(r, "connection", singleScalar(system.rule[r].connection));
  }
  fis->setField(0, "rule", rules);
  return fis;
}

SystemDescription describeValue(const runtime::Value& fis, std::vector<Problem>& problems) {
  return ValueReader(problems).read(fis);
}

}  // namespace vondrel::testing
