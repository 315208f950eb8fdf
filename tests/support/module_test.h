// Test support: a fixture that opens the module's per-call context around each test, builders
// for records from system descriptions (the public API's), and readers of results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "diagnostics/diagnostics.h"
#include "model/fis_record.h"
#include "runtime/runtime.h"

namespace vondrel::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// Opens a context in the module's slot before each test and closes it after (also after a
// test whose call ended in a host error). Collects the warnings raised meanwhile.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Warnings raised since the test started (or since the last call).
  std::vector<runtime::Warning> takeWarnings();
  // The identifiers of those warnings, in order.
  std::vector<std::string> takeWarningIds();
  int64_t allocationsAtStart_ = 0;
};

// Runs fn, expecting a host error with this identifier; returns its message.
std::string expectHostError(const std::function<void()>& fn, const std::string& identifier);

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

// Equal bit for bit (so -0 differs from 0), or both NaN (the sign and payload of a NaN are not
// compared). The failure names the first element that differs, in hexadecimal.
::testing::AssertionResult sameFloat(float got, float expected);
::testing::AssertionResult sameFloats(const std::vector<float>& got, const std::vector<float>& expected);

// One call of a host function that a test registered, as the function received it.
struct HostCallRecord {
  std::string name;
  int nOut;
  std::vector<runtime::ValuePtr> inputs;
};

// Host functions registered for one test (stand-ins for host-evaluated methods or for the
// host's own functions) and unregistered when the object goes away. Every call is recorded.
class HostFunctions {
 public:
  using Answer = std::function<std::vector<runtime::ValuePtr>(std::span<const runtime::ValuePtr> inputs)>;
  HostFunctions() = default;
  ~HostFunctions();
  HostFunctions(const HostFunctions&) = delete;
  HostFunctions& operator=(const HostFunctions&) = delete;
  // Registers `name`; each call is recorded, then answered.
  void define(const std::string& name, Answer answer);
  // Registers `name` answering every call with these results.
  void returning(const std::string& name, std::vector<runtime::ValuePtr> results);
  const std::vector<HostCallRecord>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  // Number of recorded calls of `name`.
  int count(const std::string& name) const;

 private:
  std::vector<std::string> names_;
  std::vector<HostCallRecord> calls_;
};

// Values of a single host array, in storage order.
std::vector<float> singles(const runtime::Value& value);

}  // namespace vondrel::testing
