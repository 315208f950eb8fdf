// Test support: the per-test context, record builders and result readers.
#include "tests/support/module_test.h"

#include <cmath>
#include <cstring>

#include "engine/vondrel.h"
#include "host/gateway.h"
#include "boundary/module_context.h"

namespace vondrel::testing {

// Surrounds each test with a fresh module context and an allocation check, and supplies the
// helpers tests use to expect host errors, stand in for host functions and compare floats. SetUp
// discards warnings left from before, then counts live allocations before initializing, so
// whatever the context allocates must be gone again by the end of TearDown.
void ModuleTest::SetUp() {
  runtime::Host::instance().takeWarnings();
  allocationsAtStart_ = runtime::Host::instance().liveAllocations();
  vondrel_initialize();
}

void ModuleTest::TearDown() {
  // Terminating is skipped when no context is open. It comes before the count below, so memory
  // that the context releases on closing is not reported as leaked.
  if (moduleContext() != nullptr) vondrel_terminate();
  EXPECT_EQ(runtime::Host::instance().liveAllocations(), allocationsAtStart_) << "module allocations leaked";
}

std::vector<runtime::Warning> ModuleTest::takeWarnings() { return runtime::Host::instance().takeWarnings(); }

std::vector<std::string> ModuleTest::takeWarningIds() {
  std::vector<std::string> ids;
  for (const runtime::Warning& w : takeWarnings()) ids.push_back(w.identifier);
  return ids;
}

std::string expectHostError(const std::function<void()>& fn, const std::string& identifier) {
  try {
    fn();
  } catch (const runtime::HostError& e) {
    // A wrong identifier fails the test but does not stop it, and the message is still returned.
    // Exceptions of other types pass through to the caller.
    EXPECT_EQ(e.identifier(), identifier) << e.message();
    return e.message();
  }
  ADD_FAILURE() << "expected host error " << identifier;
  return {};
}

HostFunctions::~HostFunctions() {
  // The registered functions hold a pointer to this object, so they must be gone before it is.
  for (const std::string& name : names_) runtime::Host::instance().unregisterFunction(name);
}

void HostFunctions::define(const std::string& name, Answer answer) {
  runtime::Host::instance().registerFunction(
      name, [this, name, answer](int nOut, std::span<const runtime::ValuePtr> inputs) {
        // The call is recorded before it is answered, so one whose answer throws still counts. The
        // span is only a view, hence the copy of the inputs.
        calls_.push_back({name, nOut, std::vector<runtime::ValuePtr>(inputs.begin(), inputs.end())});
        return answer(inputs);
      });
  names_.push_back(name);
}

void HostFunctions::returning(const std::string& name, std::vector<runtime::ValuePtr> results) {
  define(name, [results](std::span<const runtime::ValuePtr>) { return results; });
}

int HostFunctions::count(const std::string& name) const {
  int n = 0;
  for (const HostCallRecord& call : calls_) n += call.name == name ? 1 : 0;
  return n;
}

std::vector<float> singles(const runtime::Value& value) {
  return std::vector<float>(value.as<float>(), value.as<float>() + value.numel());
}

::testing::AssertionResult sameFloat(float got, float expected) {
  const bool same = std::isnan(expected) ? std::isnan(got) : bits(got) == bits(expected);
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::hexfloat << got << ", expected " << expected;
}

::testing::AssertionResult sameFloats(const std::vector<float>& got, const std::vector<float>& expected) {
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << got.size() << " values, expected " << expected.size();
  }
  for (size_t i = 0; i < got.size(); ++i) {
    ::testing::AssertionResult one = sameFloat(got[i], expected[i]);
    if (!one) return ::testing::AssertionFailure() << "element " << i << " is " << one.message();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace vondrel::testing
