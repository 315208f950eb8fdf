// The gateway as a host calls it, through the loaded module file: the count errors, the
// argument checks with their paths and order, the results handed over, and what is left after
// calls that succeed and calls that fail.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/host/host_values.h"
#include "tests/support/module_test.h"

namespace vondrel::testing {
namespace {

using runtime::Host;
using runtime::HostError;
using runtime::Value;
using runtime::ValuePtr;

// Loads the module on the first call and keeps that one instance in a function-local static, so
// the tests that come through here share whatever state the module carries from call to call. The
// fixture below takes its baselines around each test, and the cases reach the module through
// call() when results are expected and through callError() when an error is. Arguments start from
// a valid set, which a case then edits in place before the call.
const runtime::Plugin& plugin() {
  static const runtime::Plugin loaded = runtime::Plugin::load(runtime::defaultPluginPath());
  return loaded;
}

// Checks that every call leaves no module allocation and no host handle behind, whether it
// returned results or ended in an error.
class GatewayTest : public ::testing::Test {
 protected:
  // The order matters. Touching plugin() first puts whatever loading allocates into the baseline;
  // otherwise the first test to run would see the load itself as a leak. Warnings are drained so
  // that none from an earlier test stay pending, and the two counts are read last.
  void SetUp() override {
    (void)plugin();
    Host::instance().takeWarnings();
    allocations_ = Host::instance().liveAllocations();
    handles_ = Host::instance().liveHandles();
  }
  // Runs after the test body has returned, so arguments and results held in its locals are already
  // released when the counts are compared. This also holds when a fatal assertion ends the body
  // early. A value stored anywhere that outlives the body would show up here as a leak.
  void TearDown() override {
    EXPECT_EQ(Host::instance().liveAllocations(), allocations_) << "module allocations left behind";
    EXPECT_EQ(Host::instance().liveHandles(), handles_) << "host handles left behind";
  }

  // The list stays in a named local, which keeps the argument values alive until the module has
  // returned.
  static std::vector<ValuePtr> call(int nOut, const GatewayArguments& args) {
    const std::vector<ValuePtr> list = args.list();
    return plugin().call(nOut, list);
  }

 private:
  // Both counts are compared as differences from the start of the test, not with zero, because the
  // loaded module and the host may hold memory of their own throughout.
  int64_t allocations_ = 0;
  int64_t handles_ = 0;
};

// Runs the call, expecting a host error with this identifier; returns its message.
std::string callError(int nOut, const std::vector<ValuePtr>& args, const std::string& identifier) {
  return expectHostError([&] { (void)plugin().call(nOut, args); }, identifier);
}

TEST_F(GatewayTest, CountErrorsComeFirstArgumentCountBeforeResultCount) {
  // Both wrong lists derive from a valid one, so the count is the only thing amiss: one drops
  // numSamples from the end, the other appends an extra scalar.
  const GatewayArguments valid = validArguments();
  std::vector<ValuePtr> three = valid.list();
  three.pop_back();
  std::vector<ValuePtr> five = valid.list();
  five.push_back(Value::doubleScalar(1));
  // Seven is one more than the six results the module can hand over. The rows that combine 3 or 5
  // arguments with 7 results have two faults and expect the argument error, which is what pins the
  // precedence between the two count checks.
  struct Case {
    const char* what;
    std::vector<ValuePtr> args;
    int nOut;
    const char* identifier;
  } cases[] = {
      {"3 arguments", three, 1, "ZELKO:runTime:WrongNumberOfInputs"},
      {"5 arguments", five, 1, "ZELKO:runTime:WrongNumberOfInputs"},
      {"no arguments", {}, 0, "ZELKO:runTime:WrongNumberOfInputs"},
      {"3 arguments, 7 results", three, 7, "ZELKO:runTime:WrongNumberOfInputs"},
      {"5 arguments, 7 results", five, 7, "ZELKO:runTime:WrongNumberOfInputs"},
      {"4 arguments, 7 results", valid.list(), 7, "ZELKO:runTime:TooManyOutputArguments"},
      // Bad arguments are never looked at when a count is wrong.
      {"7 results, bad inputs", {Value::doubleScalar(1), valid.fis, valid.diagnostics, valid.numSamples}, 7,
       "ZELKO:runTime:TooManyOutputArguments"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = callError(c.nOut, c.args, c.identifier);
    // The identifier is already compared inside callError; this adds that the text tells the user
    // which function was called.
    EXPECT_NE(message.find("vondrel"), std::string::npos) << message;
  }
}

TEST_F(GatewayTest, ArgumentCheckFailuresNameTheValueByItsPath) {
  using Edit = std::function<void(GatewayArguments&)>;
  // Reaches a nested struct array through the field of element 0. The edits below work only
  // because the pointer refers to the nested value itself, so a change made through it shows up in
  // the arguments that are passed.
  auto field = [](const ValuePtr& s, const char* name) { return s->field(0, name); };
  // Each case breaks one thing in an otherwise valid set. Paths carry field names but no element
  // index: a fault in the second rule reads "fis.rule.weight", just as one in the first would.
  // Several edits target element 1 on purpose, since a check that looked only at element 0 would
  // let them through.
  struct Case {
    const char* what;
    Edit edit;
    const char* identifier;
    const char* path;
  } cases[] = {
      {"double inputs", [](GatewayArguments& a) { a.inputs = Value::make(HostClass::Double, {2, 1}); },
       runtime::kWrongClass, "inputs"},
      {"complex inputs", [](GatewayArguments& a) { a.inputs->setComplex(true); }, runtime::kComplexValue, "inputs"},
      {"extra fis field", [](GatewayArguments& a) { a.fis->setField(0, "version", Value::charRow("2")); },
       runtime::kWrongFields, "fis"},
      {"missing fis field", [](GatewayArguments& a) { a.fis = withoutField(*a.fis, "rule"); }, runtime::kWrongFields,
       "fis"},
      {"fis as a 1x2 array", [](GatewayArguments& a) { a.fis = reshaped(*a.fis, 1, 2); }, runtime::kWrongSize, "fis"},
      {"2x1 array of inputs",
       [&](GatewayArguments& a) { a.fis->setField(0, "input", reshaped(*field(a.fis, "input"), 2, 1)); },
       runtime::kWrongSize, "fis.input"},
      {"double type text", [](GatewayArguments& a) { a.fis->setField(0, "type", Value::doubleScalar(1)); },
       runtime::kWrongClass, "fis.type"},
      {"3-element range",
       [&](GatewayArguments& a) {
         // The class is the expected one, single, so only the three elements in place of two can
         // cause the failure.
         const float range[] = {0, 5, 10};
         field(a.fis, "input")->setField(0, "range", Value::singleRow(range));
       },
       runtime::kWrongSize, "fis.input.range"},
      {"double params",
       [&](GatewayArguments& a) {
         // Index 1 is the second membership function; the first one stays valid and has to be
         // passed over before the fault is found.
         field(field(a.fis, "input"), "mf")->setField(1, "params", Value::make(HostClass::Double, {1, 3}));
       },
       runtime::kWrongClass, "fis.input.mf.params"},
      {"output mf type as uint8",
       [&](GatewayArguments& a) {
         // One byte has the same extents as a one-letter char row, so this case depends on the
         // class being compared, not just the size.
         field(field(a.fis, "output"), "mf")->setField(0, "type", Value::byteRow(std::vector<uint8_t>{'t'}));
       },
       runtime::kWrongClass, "fis.output.mf.type"},
      {"2x1 antecedent",
       [&](GatewayArguments& a) { field(a.fis, "rule")->setField(1, "antecedent", Value::make(HostClass::Single, {2, 1})); },
       runtime::kWrongSize, "fis.rule.antecedent"},
      {"double weight",
       [&](GatewayArguments& a) { field(a.fis, "rule")->setField(1, "weight", Value::doubleScalar(1)); },
       runtime::kWrongClass, "fis.rule.weight"},
      {"1x2 connection",
       [&](GatewayArguments& a) { field(a.fis, "rule")->setField(0, "connection", Value::make(HostClass::Single, {1, 2})); },
       runtime::kWrongSize, "fis.rule.connection"},
      {"diagnostics without Block", [](GatewayArguments& a) { a.diagnostics = withoutField(*a.diagnostics, "Block"); },
       runtime::kWrongFields, "diagnostics"},
      {"double DraxelDiagnostic",
       [](GatewayArguments& a) { a.diagnostics->setField(0, "DraxelDiagnostic", Value::doubleScalar(0)); },
       runtime::kWrongClass, "diagnostics.DraxelDiagnostic"},
      {"char Model", [](GatewayArguments& a) { a.diagnostics->setField(0, "Model", Value::charRow("model")); },
       runtime::kWrongClass, "diagnostics.Model"},
      {"uint8 row NoRuleFired",
       [](GatewayArguments& a) { a.diagnostics->setField(0, "NoRuleFired", Value::byteRow(std::vector<uint8_t>{1, 2})); },
       runtime::kWrongSize, "diagnostics.NoRuleFired"},
      {"single numSamples", [](GatewayArguments& a) { a.numSamples = Value::scalar(HostClass::Single, 101); },
       runtime::kWrongClass, "numSamples"},
      {"1x2 numSamples", [](GatewayArguments& a) { a.numSamples = Value::make(HostClass::Double, {1, 2}); },
       runtime::kWrongSize, "numSamples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh set for each case, because the edits change nested values in place and would
    // otherwise pile up.
    GatewayArguments args = validArguments();
    c.edit(args);
    const std::string message = callError(1, args.list(), c.identifier);
    // With start position 0, rfind matches only at the beginning of the message. The colon closes
    // the path: an expected "fis" is compared as "fis:", so a message that starts with "fis.rule:"
    // does not pass for it.
    EXPECT_EQ(message.rfind(std::string(c.path) + ":", 0), 0u) << message;
  }
}

// Each case plants two faults that share one identifier, so the path alone shows which check ran
// first. The edits are applied in the reverse of the expected order, so the order of editing
// cannot explain the result.
TEST_F(GatewayTest, TheFirstFailingCheckInArgumentOrderIsReported) {
  struct Case {
    const char* what;
    std::function<void(GatewayArguments&)> edit;
    const char* path;
  } cases[] = {
      {"inputs before numSamples",
       [](GatewayArguments& a) {
         // The last argument is broken first, yet the report has to name the first one.
         a.numSamples = Value::scalar(HostClass::Single, 3);
         a.inputs = Value::make(HostClass::Double, {1, 1});
       },
       "inputs"},
      {"rules before diagnostics",
       [](GatewayArguments& a) {
         // The system is the second argument and diagnostics the third, so a fault deep inside the
         // system is still reported ahead of a shallow one in diagnostics.
         a.diagnostics->setField(0, "Model", Value::charRow("m"));
         a.fis->field(0, "rule")->setField(0, "weight", Value::doubleScalar(1));
       },
       "fis.rule.weight"},
      {"inputs of the system before its outputs",
       [](GatewayArguments& a) {
         // The input fault sits one level deeper than the output fault, which shows that the input
         // branch is walked to its end before the outputs are looked at.
         a.fis->field(0, "output")->setField(0, "name", Value::doubleScalar(1));
         a.fis->field(0, "input")->field(0, "mf")->setField(1, "name", Value::doubleScalar(1));
       },
       "fis.input.mf.name"},
      {"range before membership functions",
       [](GatewayArguments& a) {
         a.fis->field(0, "input")->field(0, "mf")->setField(0, "type", Value::doubleScalar(1));
         // A double scalar is wrong for the range in both class and size. The expected identifier
         // is the class error, so this case also fixes that class is compared before size.
         a.fis->field(0, "input")->setField(0, "range", Value::doubleScalar(1));
       },
       "fis.input.range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GatewayArguments args = validArguments();
    c.edit(args);
    const std::string message = callError(1, args.list(), runtime::kWrongClass);
    EXPECT_EQ(message.rfind(std::string(c.path) + ":", 0), 0u) << message;
  }
}

// The shapes the host sees for the small Mamdani call (1 input, 1 output, 2 rules, 101 samples,
// 2 rows); result 5 arrives as a column.
const std::vector<int32_t> kSmallMamdaniShapes[6] = {{2, 1}, {2, 1}, {101, 2}, {101, 1}, {2, 1}, {1, 1}};

TEST_F(GatewayTest, ReturnsAsManyResultsAsRequestedAndAtLeastOne) {
  // Zero stands for a call whose result is not assigned; one value still comes back, so 0 and 1
  // behave alike.
  const struct {
    int nOut;
    size_t returned;
  } cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 5}, {6, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nOut);
    const std::vector<ValuePtr> results = call(c.nOut, validArguments());
    // Fatal, because the loop below indexes the table of six shapes with k and a longer list would
    // read past its end.
    ASSERT_EQ(results.size(), c.returned);
    for (size_t k = 0; k < results.size(); ++k) {
      EXPECT_EQ(results[k]->cls(), HostClass::Single) << "result " << k + 1;
      EXPECT_EQ(results[k]->dims(), kSmallMamdaniShapes[k]) << "result " << k + 1;
    }
  }
}

// The gateway hands over the core entry's results unchanged: evaluating the same system
// directly on the module's records gives the same bits and extents.
class GatewayAgainstCoreTest : public ModuleTest {};

TEST_F(GatewayAgainstCoreTest, ResultsAreTheCoreEntrysBitForBit) {
  // The second system covers what the small Mamdani one leaves out: weighted-average output,
  // product and probabilistic-or combination, and output functions of two lengths. "constant" has
  // one parameter; "linear" has three, one factor for each of the two inputs and an offset.
  SystemDescription sugeno = testing::defaultBlueprint();
  sugeno.type = "sugeno";
  sugeno.defuzzMethod = "wtaver";
  sugeno.andMethod = "prod";
  sugeno.orMethod = "probor";
  sugeno.input = {{"", {0, 10}, {{"", "gaussmf", {2, 3}}, {"", "gaussmf", {2, 7}}}},
                  {"", {-1, 1}, {{"", "trimf", {-1, 0, 1}}}}};
  sugeno.output = {{"", {0, 1}, {{"", "constant", {0.25f}}, {"", "linear", {0.5f, -1.5f, 0.125f}}}}};
  // The rules vary in form. The second complements an input, has weight 0.75 and connection 2, and
  // so uses the or-method; the third leaves the second input unused with a 0.
  sugeno.rule = {{{1, 1}, {1}}, {{2, -1}, {2}, 0.75f, 2.0f}, {{-1, 0}, {2}}};
  const SystemDescription systems[] = {smallMamdani(), sugeno};
  // Listed row by row: (2.5, 0.25), (7, -0.5), (11, 0). The 11 lies above the first input's range
  // [0 10], so the comparison also covers a value out of range.
  const std::vector<float> rows = {2.5f, 0.25f, 7.0f, -0.5f, 11.0f, 0.0f};
  for (const SystemDescription& blueprint : systems) {
    SCOPED_TRACE(blueprint.type);
    Owned<float> inputs;
    setMatrix(inputs.get(), 3, 2, rows);
    OwnedFis fis(blueprint);
    OwnedDiagnostics diagnostics;
    Results core;
    // The same blueprint, rows and sample count of 33 go into both paths; a difference between the
    // results can then come only from the crossing into and out of the host.
    evaluate(inputs.get(), fis, diagnostics.get(), 33, core);

    GatewayArguments args{inputsValue(3, 2, rows), fisValue(blueprint), diagnosticsValue(), Value::doubleScalar(33)};
    const std::vector<ValuePtr> hosted = plugin().call(6, args.list());
    ASSERT_EQ(hosted.size(), 6u);
    for (int k = 0; k < 6; ++k) {
      SCOPED_TRACE(k + 1);
      std::vector<int32_t> shape = extents(core.r[k]);
      // The module keeps vectors one-dimensional while the host has at least two extents. A core
      // extent of {2} is therefore compared as {2, 1}.
      if (shape.size() == 1) shape.push_back(1);
      EXPECT_EQ(hosted[k]->dims(), shape);
      const std::vector<float> expected = values(core.r[k]);
      const std::vector<float> got = singles(*hosted[k]);
      ASSERT_EQ(got.size(), expected.size());
      // Comparing bits is stricter than comparing floats: +0 and -0 count as different, and equal
      // NaNs count as equal.
      for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(bits(got[i]), bits(expected[i])) << "element " << i;
    }
  }
}

TEST_F(GatewayTest, AnInputMatrixWithNoRowsIsEvaluatedAsNoRows) {
  GatewayArguments args = validArguments();
  // Zero rows but still one column, so the matrix keeps the width that the system's single input
  // asks for.
  args.inputs = Value::make(HostClass::Single, {0, 1});
  const std::vector<ValuePtr> results = call(6, args);
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0]->dims(), (std::vector<int32_t>{0, 1}));
  // Result 5 has one element per rule, not per input row, so it keeps its two elements when there
  // is no row to evaluate. Bit pattern 0 in the loop below means exactly +0, which leaves out -0
  // as well as leftover values.
  EXPECT_EQ(results[4]->dims(), (std::vector<int32_t>{2, 1}));
  for (float v : singles(*results[4])) EXPECT_EQ(bits(v), 0u);
}

TEST_F(GatewayTest, ResultsStayValidAcrossLaterCallsAndEachCallStartsAfresh) {
  const std::vector<ValuePtr> first = call(6, validArguments());
  // The values are copied out before the second call. Reading them only afterwards would compare a
  // possibly overwritten buffer with itself.
  std::vector<std::vector<float>> firstValues;
  for (const ValuePtr& r : first) firstValues.push_back(singles(*r));
  const std::vector<ValuePtr> second = call(6, validArguments());
  for (size_t k = 0; k < 6; ++k) {
    // Both result sets are still alive here, so distinct addresses prove separate buffers; had the
    // first set been released, its memory could have been reused.
    EXPECT_NE(first[k].get(), second[k].get());
    EXPECT_NE(first[k]->data(), second[k]->data());
    EXPECT_EQ(singles(*first[k]), firstValues[k]) << "result " << k + 1 << " changed by a later call";
    EXPECT_EQ(singles(*second[k]), firstValues[k]) << "result " << k + 1;
  }
}

TEST_F(GatewayTest, ErrorsDuringInferenceReleaseEverythingAndTheNextCallWorks) {
  // Two triangles that are both 0 at 5: no rule fires for that row.
  SystemDescription dead = smallMamdani();
  // The first triangle falls to 0 at 5 and the second starts rising there. In the call below, row
  // 1 has x = 1 and fires with degree (5 - 1) / 5 = 0.8; only row 2, at x = 5, fails, so the error
  // arrives after a row has already been worked through.
  dead.input[0].mf = {{"", "trimf", {0, 0, 5}}, {"", "trimf", {5, 10, 10}}};
  HostFunctions functions;
  functions.define("failingAnd", [](std::span<const ValuePtr>) -> std::vector<ValuePtr> {
    runtime::raiseError("test:failingAnd", "the and-method failed");
  });
  SystemDescription failing = smallMamdani();
  failing.andMethod = "failingAnd";
  failing.rule = {{{1}, {1}}};
  // A second input, copied from the first, gives the and-method two degrees to combine: function 1
  // of input 1 and function 2 of input 2.
  failing.input.push_back(failing.input[0]);
  failing.rule[0].antecedent = {1, 2};
  struct Case {
    const char* what;
    GatewayArguments args;
    const char* identifier;
  } cases[] = {
      {"no rule fired in error mode",
       {inputsValue(2, 1, {1, 5}), fisValue(dead), diagnosticsValue(0, 3, 0), Value::doubleScalar(101)},
       "vondrel:diagnostic:errVondrel_NoRuleFired"},
      {"a host and-method raising",
       {inputsValue(1, 2, {1, 2}), fisValue(failing), diagnosticsValue(), Value::doubleScalar(101)},
       "test:failingAnd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    callError(6, c.args.list(), c.identifier);
    // The ordinary call follows directly on the failed one in the same loaded module, so state
    // left half-built by the error would surface here. The fixture's counts at the end then cover
    // both calls.
    EXPECT_EQ(call(1, validArguments()).size(), 1u);
  }
}

}  // namespace
}  // namespace vondrel::testing
