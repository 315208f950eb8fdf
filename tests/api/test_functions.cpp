// The embedding program's functions through the installed header alone: a function given to the
// evaluations of one thread or registered for the process is called with the host's arrays in
// its role's shapes, its result reaches the evaluation unchanged, its failures end the
// evaluation with their identifiers, and the host's own names cannot be taken.
#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <vondrel/functions.h>
#include <vondrel/vondrel.h>

namespace {

using vondrel::Array;
using vondrel::ArrayClass;

// One input whose only term is the function `type`, one rule to a constant output: the rule's
// firing strength is the function's degree, and the weighted average is the constant whenever
// that degree is not zero.
vondrel::System systemOf(const std::string& type) {
  return vondrel::System::fromJson(R"({
    "type": "sugeno",
    "input": [{"name": "x", "range": [0, 1], "mf": [{"name": "t", "type": ")" +
                                   type + R"(", "params": [1, 2, 3]}]}],
    "output": [{"name": "y", "range": [0, 10], "mf": [{"name": "c", "type": "constant", "params": [7.5]}]}],
    "rule": [{"antecedent": [1], "consequent": [1]}]
  })");
}

vondrel::Evaluation evaluateOne(const vondrel::System& system, float x) {
  vondrel::EvaluateOptions options;
  options.intermediates = vondrel::ResultKind::ruleFiringStrengths;
  const std::vector<float> row = {x};
  return system.evaluate(row, 1, 1, vondrel::Layout::rowMajor, options);
}

// The identifier of the Error that evaluating `system` at x raises, or "" when none is raised;
// `message` receives its message.
std::string errorOf(const vondrel::System& system, float x, std::string* message = nullptr) {
  try {
    (void)evaluateOne(system, x);
  } catch (const vondrel::Error& e) {
    if (message != nullptr) *message = e.message();
    return e.identifier();
  }
  return "";
}

// A membership function's degree, recorded with the arrays it was given.
struct Seen {
  ArrayClass xClass = ArrayClass::structure;
  std::vector<int32_t> xDims, paramDims;
  float x = 0.0f;
  std::vector<float> params;
  std::string changeRefused;
};

vondrel::Function recording(Seen& seen, double degree) {
  return [&seen, degree](std::span<const Array> in, int) {
    seen.xClass = in[0].elementClass();
    seen.xDims.assign(in[0].dims().begin(), in[0].dims().end());
    seen.x = in[0].as<float>()[0];
    seen.paramDims.assign(in[1].dims().begin(), in[1].dims().end());
    seen.params.assign(in[1].as<float>(), in[1].as<float>() + in[1].size());
    Array passed = in[0];
    try {
      (void)passed.mutableData();
    } catch (const vondrel::Error& e) {
      seen.changeRefused = e.identifier();
    }
    return std::vector<Array>{Array::scalar(degree)};
  };
}

TEST(Functions, AScopesFunctionIsCalledWithItsRolesArraysAndItsDegreeReachesTheRule) {
  const vondrel::System system = systemOf("quartermf");
  Seen seen;
  {
    const vondrel::FunctionScope functions({{"quartermf", recording(seen, 0.25)}});
    const vondrel::Evaluation e = evaluateOne(system, 0.3f);
    EXPECT_EQ(e.result("ruleFiringStrengths")(0, 0), 0.25f);
    EXPECT_EQ(e.crispOutputs()(0, 0), 7.5f);
  }
  EXPECT_EQ(seen.xClass, ArrayClass::float32);
  EXPECT_EQ(seen.xDims, (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(seen.x, 0.3f);
  EXPECT_EQ(seen.paramDims, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(seen.params, (std::vector<float>{1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(seen.changeRefused, "vondrel:api:readOnly");
  // Once the scope has ended, the name is unknown again, refused as check refuses it (without the
  // host's call site).
  std::string message;
  EXPECT_EQ(errorOf(system, 0.3f, &message), "vondrel:system:unknownMembershipType");
  EXPECT_TRUE(message.starts_with("input \"x\", term \"t\": unknown membership function type \"quartermf\"; built-in"))
      << message;
  EXPECT_EQ(message.find("evaluateCommonMembershipFcn"), std::string::npos);
}

vondrel::Function constantDegree(double degree) {
  return [degree](std::span<const Array>, int) { return std::vector<Array>{Array::scalar(degree)}; };
}

std::unique_ptr<vondrel::FunctionScope> scopeOf(const std::string& name, double degree) {
  return std::make_unique<vondrel::FunctionScope>(
      std::vector<std::pair<std::string, vondrel::Function>>{{name, constantDegree(degree)}});
}

// Scopes end in any order and on any thread, each taking only its own functions away; the
// latest begun that has not ended is the one seen.
TEST(Functions, ScopesEndInAnyOrderAndOnAnyThread) {
  const vondrel::System system = systemOf("ordermf");
  const auto strength = [&] { return evaluateOne(system, 0.5f).result("ruleFiringStrengths")(0, 0); };
  auto first = scopeOf("ordermf", 0.25), second = scopeOf("ordermf", 0.5);
  EXPECT_EQ(strength(), 0.5f);
  first.reset();  // the outer one ends first
  EXPECT_EQ(strength(), 0.5f);
  second.reset();
  EXPECT_EQ(errorOf(system, 0.5f), "vondrel:system:unknownMembershipType");

  auto third = scopeOf("ordermf", 0.75), fourth = scopeOf("ordermf", 1.0);
  std::thread([&] { fourth.reset(); }).join();  // the inner one ends on another thread
  EXPECT_EQ(strength(), 0.75f);
  std::thread([&] { third.reset(); }).join();
  EXPECT_EQ(errorOf(system, 0.5f), "vondrel:system:unknownMembershipType");
}

TEST(Functions, ARegisteredFunctionServesEveryEvaluationAndAScopeComesFirst) {
  const vondrel::System system = systemOf("registeredmf");
  Seen registered, scoped;
  vondrel::registerFunction("registeredmf", recording(registered, 0.5));
  EXPECT_TRUE(vondrel::isHostFunction("registeredmf"));
  EXPECT_EQ(evaluateOne(system, 0.1f).result("ruleFiringStrengths")(0, 0), 0.5f);
  {
    const vondrel::FunctionScope functions({{"registeredmf", recording(scoped, 0.125)}});
    EXPECT_EQ(evaluateOne(system, 0.2f).result("ruleFiringStrengths")(0, 0), 0.125f);
  }
  EXPECT_EQ(registered.x, 0.1f);
  EXPECT_EQ(scoped.x, 0.2f);
  vondrel::unregisterFunction("registeredmf");
  EXPECT_FALSE(vondrel::isHostFunction("registeredmf"));
  EXPECT_EQ(errorOf(system, 0.1f), "vondrel:system:unknownMembershipType");
}

TEST(Functions, AFunctionsFailureEndsTheEvaluation) {
  const vondrel::System system = systemOf("failingmf");
  struct Case {
    const char* name;
    vondrel::Function function;
    const char* identifier;
    bool keepsCause;
  };
  const Case cases[] = {
      // An Error the function raises ends the evaluation with its identifier.
      {"changes its input",
       [](std::span<const Array> in, int) {
         Array x = in[0];
         x.mutableAs<float>()[0] = 1.0f;
         return std::vector<Array>{x};
       },
       "vondrel:api:readOnly", false},
      // Any other exception ends it as a failed function, and is kept.
      {"throws its own exception",
       [](std::span<const Array>, int) -> std::vector<Array> { throw std::logic_error("no degree today"); },
       "vondrel:host:functionFailed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vondrel::FunctionScope functions({{"failingmf", c.function}});
    try {
      (void)evaluateOne(system, 0.5f);
      ADD_FAILURE() << "no error";
    } catch (const vondrel::Error& e) {
      EXPECT_EQ(e.identifier(), c.identifier);
      EXPECT_EQ(e.cause() != nullptr, c.keepsCause);
      if (c.keepsCause) {
        EXPECT_THROW(std::rethrow_exception(e.cause()), std::logic_error);
      }
    }
  }
}

TEST(Functions, TheHostsOwnNamesCannotBeTaken) {
  EXPECT_TRUE(vondrel::isHostFunction("invoke"));
  EXPECT_FALSE(vondrel::isHostFunction("quartermf"));
  const vondrel::Function zero = [](std::span<const Array>, int) { return std::vector<Array>{Array::scalar(0)}; };
  try {
    const vondrel::FunctionScope functions({{"invoke", zero}});
    ADD_FAILURE() << "a scope took the host's own name";
  } catch (const vondrel::Error& e) {
    EXPECT_EQ(e.identifier(), "vondrel:api:reservedName");
  }
  try {
    vondrel::registerFunction("sprintf", zero);
    ADD_FAILURE() << "the process took the host's own name";
  } catch (const vondrel::Error& e) {
    EXPECT_EQ(e.identifier(), "vondrel:api:reservedName");
  }
}

TEST(Functions, ArraysShareTheirElementsAndKeepTheirClass) {
  const int32_t dims[] = {2, 3};
  Array a = Array::make(ArrayClass::float32, dims);
  EXPECT_EQ(a.elementClass(), ArrayClass::float32);
  EXPECT_EQ(a.rows(), 2);
  EXPECT_EQ(a.cols(), 3);
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a.as<float>()[5], 0.0f);
  const Array copy = a;
  a.mutableAs<float>()[5] = 4.5f;
  EXPECT_EQ(copy.as<float>()[5], 4.5f);
  EXPECT_EQ(copy.number(5), 4.5);

  EXPECT_EQ(Array::text("mybell").text(), "mybell");
  EXPECT_EQ(Array::scalar(0.25).number(), 0.25);
  const Array empty;
  EXPECT_EQ(empty.size(), 0u);
  EXPECT_EQ(empty.rows(), 0);
  EXPECT_THROW((void)Array::make(ArrayClass::text, dims), vondrel::Error);
  EXPECT_THROW((void)empty.number(0), vondrel::Error);
}

}  // namespace
