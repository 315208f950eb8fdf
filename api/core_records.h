// A system's records in the layout the core entry takes (boundary/core_entry.h), built once from
// its description and only read afterwards: the record tree a prepared system hands the core
// entry on every evaluation, instead of marshalling a host structure each time.
#pragma once

#include <cstdint>
#include <deque>
#include <tuple>
#include <vector>

#include "boundary/core_entry.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::api {

class CoreRecords {
 public:
  explicit CoreRecords(const SystemDescription& system);
  CoreRecords(const CoreRecords&) = delete;
  CoreRecords& operator=(const CoreRecords&) = delete;

  // The record tree; the core entry only reads it.
  const FuzzySystem* fis() const { return &fis_; }
  // The options record with the three modes (DraxelDiagnostic 0, Model and Block 1 x 0 rows).
  DiagnosticOptions diagnostics(uint8_t outOfRange, uint8_t noRuleFired, uint8_t emptyOutput) const;

 private:
  // Every array points into storage held here; deques keep their elements in place as they grow.
  template <class T>
  VarArray<T>* row(std::vector<T> elements);
  CharArray* text(const std::string& chars);
  VariableArray* variables(const std::vector<VariableDescription>& variables);
  RuleArray* rules(const std::vector<RuleDescription>& rules);

  // The elements of every row of one element type, and the rows' arrays.
  template <class T>
  struct Rows {
    std::deque<std::vector<T>> elements;
    std::deque<VarArray<T>> arrays;
  };
  std::deque<std::vector<int32_t>> extents_;
  // The rules' entries in one buffer and their rows in another, each row's extents shared with
  // the rows of its length: a system of many rules takes some tens of bytes a rule.
  std::vector<float> ruleEntries_;
  std::vector<SingleArray> ruleRows_;
  std::tuple<Rows<char>, Rows<float>, Rows<uint8_t>, Rows<MembershipFunction>, Rows<FuzzyVariable>, Rows<FuzzyRule>>
      rows_;
  FuzzySystem fis_{};
  ByteArray* emptyBytes_ = nullptr;
};

}  // namespace vondrel::api
