// Test support: a fixture that opens the module's per-call context around each test, the record
// builders and result readers of records.h, and comparisons and host functions for tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/records.h"

namespace vondrel::testing {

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
