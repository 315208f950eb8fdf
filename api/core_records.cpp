// A system's records in the layout the core entry takes, built once from its description.
#include "api/core_records.h"

#include <map>
#include <utility>

namespace vondrel::api {

template <class T>
VarArray<T>* CoreRecords::row(std::vector<T> elements) {
  Rows<T>& rows = std::get<Rows<T>>(rows_);
  const auto n = static_cast<int32_t>(elements.size());
  T* data = rows.elements.emplace_back(std::move(elements)).data();
  // A 1 x n row whose buffer is borrowed: the core entry never frees or grows it.
  int32_t* extents = extents_.emplace_back(std::vector<int32_t>{1, n}).data();
  return &rows.arrays.emplace_back(VarArray<T>{data, extents, n, 2, false});
}

CharArray* CoreRecords::text(const std::string& chars) { return row(std::vector<char>(chars.begin(), chars.end())); }

VariableArray* CoreRecords::variables(const std::vector<VariableDescription>& described) {
  std::vector<FuzzyVariable> records;
  for (const VariableDescription& v : described) {
    std::vector<MembershipFunction> functions;
    for (const MembershipDescription& mf : v.mf) functions.push_back({text(mf.name), text(mf.type), row(mf.params)});
    records.push_back({text(v.name), {v.range[0], v.range[1]}, row(std::move(functions))});
  }
  return row(std::move(records));
}

RuleArray* CoreRecords::rules(const std::vector<RuleDescription>& described) {
  size_t entries = 0;
  for (const RuleDescription& r : described) entries += r.antecedent.size() + r.consequent.size();
  // Reserved whole, so that the rows can point into the buffers as they are filled.
  ruleEntries_.reserve(entries);
  ruleRows_.reserve(2 * described.size());
  std::map<size_t, int32_t*> extentsOfLength;
  const auto rowOf = [&](const std::vector<float>& values) {
    const auto n = static_cast<int32_t>(values.size());
    int32_t*& extents = extentsOfLength[values.size()];
    if (extents == nullptr) extents = extents_.emplace_back(std::vector<int32_t>{1, n}).data();
    float* data = ruleEntries_.data() + ruleEntries_.size();
    ruleEntries_.insert(ruleEntries_.end(), values.begin(), values.end());
    // A 1 x n row whose buffer is borrowed: the core entry never frees or grows it.
    return &ruleRows_.emplace_back(SingleArray{data, extents, n, 2, false});
  };
  std::vector<FuzzyRule> records;
  records.reserve(described.size());
  for (const RuleDescription& r : described)
    records.push_back({rowOf(r.antecedent), rowOf(r.consequent), r.weight, r.connection});
  return row(std::move(records));
}

CoreRecords::CoreRecords(const SystemDescription& s) {
  fis_.name = text(s.name);
  fis_.type = text(s.type);
  fis_.andMethod = text(s.andMethod);
  fis_.orMethod = text(s.orMethod);
  fis_.defuzzMethod = text(s.defuzzMethod);
  fis_.impMethod = text(s.impMethod);
  fis_.aggMethod = text(s.aggMethod);
  fis_.input = variables(s.input);
  fis_.output = variables(s.output);
  fis_.rule = rules(s.rule);
  emptyBytes_ = row(std::vector<uint8_t>{});
}

DiagnosticOptions CoreRecords::diagnostics(uint8_t outOfRange, uint8_t noRuleFired, uint8_t emptyOutput) const {
  return DiagnosticOptions{0, emptyBytes_, emptyBytes_, outOfRange, noRuleFired, emptyOutput};
}

}  // namespace vondrel::api
