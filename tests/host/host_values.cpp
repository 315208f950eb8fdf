// Host values for the gateway's arguments and small edits of structures.
#include "tests/host/host_values.h"

namespace vondrel::testing {

namespace {

using runtime::Value;
using runtime::ValuePtr;

ValuePtr byteScalar(uint8_t v) { return Value::scalar(HostClass::UInt8, v); }
ValuePtr singleScalar(float v) { return Value::scalar(HostClass::Single, v); }

// Builds a 1 x n structure array whose "mf" field holds another structure array, 1 x k, per
// variable. An empty list gives a 1 x 0 array that still carries its field names, so a system
// without variables or functions keeps its shape.
ValuePtr variablesValue(const std::vector<VariableDescription>& variables) {
  ValuePtr vars = Value::structure({1, static_cast<int32_t>(variables.size())}, {"name", "range", "mf"});
  for (size_t i = 0; i < variables.size(); ++i) {
    const VariableDescription& v = variables[i];
    // Created inside the loop so that variables do not share one function array, and filled
    // completely before it is stored in its variable below.
    ValuePtr mfs = Value::structure({1, static_cast<int32_t>(v.mf.size())}, {"name", "type", "params"});
    for (size_t m = 0; m < v.mf.size(); ++m) {
      mfs->setField(m, "name", Value::charRow(v.mf[m].name));
      mfs->setField(m, "type", Value::charRow(v.mf[m].type));
      mfs->setField(m, "params", Value::singleRow(v.mf[m].params));
    }
    vars->setField(i, "name", Value::charRow(v.name));
    vars->setField(i, "range", Value::singleRow(v.range));
    vars->setField(i, "mf", mfs);
  }
  return vars;
}

}  // namespace

ValuePtr fisValue(const SystemDescription& blueprint) {
  // This list fixes the field order. The assignments below go by name, so rearranging them has no
  // effect on the structure.
  ValuePtr fis = Value::structure({1, 1}, {"name", "type", "andMethod", "orMethod", "defuzzMethod", "impMethod",
                                           "aggMethod", "input", "output", "rule"});
  fis->setField(0, "name", Value::charRow(blueprint.name));
  fis->setField(0, "type", Value::charRow(blueprint.type));
  fis->setField(0, "andMethod", Value::charRow(blueprint.andMethod));
  fis->setField(0, "orMethod", Value::charRow(blueprint.orMethod));
  fis->setField(0, "defuzzMethod", Value::charRow(blueprint.defuzzMethod));
  fis->setField(0, "impMethod", Value::charRow(blueprint.impMethod));
  fis->setField(0, "aggMethod", Value::charRow(blueprint.aggMethod));
  fis->setField(0, "input", variablesValue(blueprint.input));
  fis->setField(0, "output", variablesValue(blueprint.output));
  ValuePtr rules = Value::structure({1, static_cast<int32_t>(blueprint.rule.size())},
                                    {"antecedent", "consequent", "weight", "connection"});
  // Antecedent and consequent keep whatever length the description gives them, so rows that are
  // too short or too long reach the gateway unchanged. Weight and connection become single
  // scalars.
  for (size_t r = 0; r < blueprint.rule.size(); ++r) {
    rules->setField(r, "antecedent", Value::singleRow(blueprint.rule[r].antecedent));
    rules->setField(r, "consequent", Value::singleRow(blueprint.rule[r].consequent));
    rules->setField(r, "weight", singleScalar(blueprint.rule[r].weight));
    rules->setField(r, "connection", singleScalar(blueprint.rule[r].connection));
  }
  fis->setField(0, "rule", rules);
  return fis;
}

ValuePtr diagnosticsValue(uint8_t outOfRange, uint8_t noRuleFired, uint8_t emptyOutput) {
  ValuePtr d = Value::structure(
      {1, 1}, {"DraxelDiagnostic", "Model", "Block", "OutOfRangeInputValue", "NoRuleFired", "EmptyOutputFuzzySet"});
  d->setField(0, "DraxelDiagnostic", byteScalar(0));
  // An empty list still produces a value of class uint8, which differs from leaving the field
  // unset.
  d->setField(0, "Model", Value::byteRow({}));
  d->setField(0, "Block", Value::byteRow({}));
  d->setField(0, "OutOfRangeInputValue", byteScalar(outOfRange));
  d->setField(0, "NoRuleFired", byteScalar(noRuleFired));
  d->setField(0, "EmptyOutputFuzzySet", byteScalar(emptyOutput));
  return d;
}

// Reorders rows into the column-major layout of host matrices: value (i, j) moves from i * cols +
// j to i + j * rows, so a 2 x 3 input 1 2 3 4 5 6 is stored as 1 4 2 5 3 6. The caller has to pass
// exactly rows * cols values, as the buffer takes its length from rowMajor.
ValuePtr inputsValue(int32_t rows, int32_t cols, const std::vector<float>& rowMajor) {
  std::vector<float> columnMajor(rowMajor.size());
  for (int32_t i = 0; i < rows; ++i)
    for (int32_t j = 0; j < cols; ++j)
      columnMajor[static_cast<size_t>(i + j * rows)] = rowMajor[static_cast<size_t>(i * cols + j)];
  return Value::singleMatrix(rows, cols, columnMajor);
}

SystemDescription smallMamdani() {
  SystemDescription blueprint = defaultBlueprint();
  // A repeated corner makes a vertical edge: "low" is 1 at 0 and falls to 0 at 10, and "high"
  // mirrors it. For x = 2.5 the degrees are 0.75 and 0.25, so both rules fire for the two rows of
  // validArguments().
  blueprint.input = {{"x", {0, 10}, {{"low", "trimf", {0, 0, 10}}, {"high", "trimf", {0, 10, 10}}}}};
  blueprint.output = {{"y", {0, 10}, {{"small", "trimf", {0, 0, 10}}, {"large", "trimf", {0, 10, 10}}}}};
  blueprint.rule = {{{1}, {1}}, {{2}, {2}, 0.5f}};
  return blueprint;
}

// Builds all four values anew on each call, so a test can replace or edit one argument without
// affecting another test.
GatewayArguments validArguments() {
  return {inputsValue(2, 1, {2.5f, 7.0f}), fisValue(smallMamdani()), diagnosticsValue(), Value::doubleScalar(101)};
}

// Copies the structure under a reduced name list, because the field set is fixed when the array is
// created. A name that does not occur gives a copy with all fields.
ValuePtr withoutField(const Value& structure, const std::string& name) {
  std::vector<std::string> names;
  for (const std::string& n : structure.fieldNames()) {
    if (n != name) names.push_back(n);
  }
  ValuePtr out = Value::structure(structure.dims(), names);
  for (size_t e = 0; e < structure.numel(); ++e) {
    for (const std::string& n : names) {
      // An unset field reads as a null pointer and is left unset in the copy.
      if (ValuePtr v = structure.field(e, n)) out->setField(e, n, v);
    }
  }
  return out;
}

// Unless the requested size is zero, the source needs at least one element, since element 0
// supplies all the values. With 0 rows or columns the loop does not run and an empty array with
// the same fields results.
ValuePtr reshaped(const Value& structure, int32_t rows, int32_t cols) {
  ValuePtr out = Value::structure({rows, cols}, structure.fieldNames());
  for (size_t e = 0; e < static_cast<size_t>(rows) * static_cast<size_t>(cols); ++e) {
    for (const std::string& n : structure.fieldNames()) {
      if (ValuePtr v = structure.field(0, n)) out->setField(e, n, v);
    }
  }
  return out;
}

}  // namespace vondrel::testing
