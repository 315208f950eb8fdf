// Records for the core entry from plain descriptions, and readers of its results: what the tests,
// the benchmarks and the platform driver build systems with. The C++ standard library, the module,
// the standalone host and the public API's plain descriptions alone (no test framework, no
// libvondrel), so that every platform builds it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "diagnostics/diagnostics.h"
#include "model/fis_record.h"

namespace vondrel::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// Systems are described as the public API describes them (vondrel::SystemDescription and its
// parts).
using vondrel::MembershipDescription;
using vondrel::RuleDescription;
using vondrel::SystemDescription;
using vondrel::VariableDescription;

// A description with nothing in it but the type and methods the tests take unless they say
// otherwise: "mamdani" with "min", "max", "centroid", "min", "max", named "test".
SystemDescription defaultBlueprint();

// Owns a FuzzySystem built from a description (not registered with any scope).
class OwnedFis {
 public:
  explicit OwnedFis(const SystemDescription& blueprint);
  ~OwnedFis();
  OwnedFis(const OwnedFis&) = delete;
  OwnedFis& operator=(const OwnedFis&) = delete;
  FuzzySystem* get() { return &fis_; }
  const FuzzySystem* operator->() const { return &fis_; }

 private:
  FuzzySystem fis_{};
};

// Owns diagnostics options (Model and Block empty by default).
class OwnedDiagnostics {
 public:
  OwnedDiagnostics(uint8_t outOfRange = 0, uint8_t noRuleFired = 0, uint8_t emptyOutput = 0);
  ~OwnedDiagnostics();
  DiagnosticOptions* get() { return &options_; }

 private:
  DiagnosticOptions options_{};
};

// Owns a VarArray (any element type), destroyed at scope exit.
template <class T>
class Owned {
 public:
  explicit Owned(int32_t dimCount = 2) : array_(createArray<T>(dimCount)) {}
  ~Owned() { destroyArray(&array_); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  VarArray<T>* get() { return array_; }
  VarArray<T>* operator->() { return array_; }

 private:
  VarArray<T>* array_;
};

// Arrays from values: a 1 x n single row, a rows x cols matrix from row-major values (stored
// column-major), a 1 x n char row.
void setRow(SingleArray* array, const std::vector<float>& values);
void setMatrix(SingleArray* array, int32_t rows, int32_t cols, const std::vector<float>& rowMajor);
void setText(CharArray* array, const std::string& text);

// Element values of an array, in storage order.
std::vector<float> values(const SingleArray* array);
std::vector<int32_t> extents(const SingleArray* array);

// The six results of the core entry, owned.
struct Results {
  Results();
  ~Results();
  SingleArray* r[6];
  SingleArray* crisp() { return r[0]; }
};

// Calls the core entry.
void evaluate(const SingleArray* inputs, OwnedFis& fis, DiagnosticOptions* options, double numSamples,
              Results& results);

// Bit pattern of a float, for exact comparisons that distinguish -0 and NaN payloads.
uint32_t bits(float v);

}  // namespace vondrel::testing
