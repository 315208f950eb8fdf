// Tests of evaluation through the plug-in from the tool library: the gateway's arguments, the
// results, and the warnings of each call, also when the call ends in an error.
#include <gtest/gtest.h>

#include <string>

#include "api/prepared.h"
#include "formats/system_file.h"
#include "tests/support/gateway.h"
#include "tests/support/host_structure.h"

namespace vondrel::testing {
namespace {

SystemDescription system(const char* name) { return formats::loadSystemFile(std::string(VONDREL_TEST_DATA_DIR) + "/" + name); }

// Values come column by column, and the number of columns is their count divided by n, so n must
// not be zero and should divide it. For example, 3 rows of {11, 5, -1, 5, 5, 5} make two columns,
// input 1 being 11, 5, -1 and input 2 being 5 throughout.
runtime::ValuePtr rows(int32_t n, std::vector<float> byColumn) {
  return runtime::Value::singleMatrix(n, static_cast<int32_t>(byColumn.size()) / n, byColumn);
}

TEST(Evaluate, TheDiagnosticsStructureHoldsTheModes) {
  // The three modes are given in the order out of range input, no rule fired, empty output set.
  // Being all different, they show a swap: the fields below must read 0, 2 and 3.
  const runtime::ValuePtr d = diagnosticsValue({DiagnosticMode::off, DiagnosticMode::warn, DiagnosticMode::error});
  EXPECT_EQ(d->fieldNames(), (std::vector<std::string>{"DraxelDiagnostic", "Model", "Block", "OutOfRangeInputValue",
                                                       "NoRuleFired", "EmptyOutputFuzzySet"}));
  EXPECT_EQ(d->field(0, "Model")->cls(), HostClass::UInt8);
  EXPECT_EQ(d->field(0, "Model")->dims(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(d->field(0, "OutOfRangeInputValue")->cls(), HostClass::UInt8);
  EXPECT_EQ(d->field(0, "OutOfRangeInputValue")->number(), 0);
  EXPECT_EQ(d->field(0, "NoRuleFired")->number(), 2);
  EXPECT_EQ(d->field(0, "EmptyOutputFuzzySet")->number(), 3);
  EXPECT_EQ(numSamplesValue(11)->cls(), HostClass::Double);
}

// Two calls share the plug-in, the system and the options object; the second shows that neither
// the result count nor the warnings of the first carry over.
TEST(Evaluate, ReturnsTheRequestedResultsAndEachCallsOwnWarnings) {
  const runtime::ValuePtr fis = systemValue(system("sugeno.json"));
  GatewayOptions options;
  options.resultCount = kMaxResults;
  // Input 1 is out of range in rows 1 and 3.
  const GatewayEvaluation first = evaluateSystem(api::defaultPlugin(), rows(3, {11, 5, -1, 5, 5, 5}), fis, options);
  ASSERT_EQ(first.results.size(), 6u);
  EXPECT_EQ(first.results[0]->dims(), (std::vector<int32_t>{3, 2}));
  // One row for each input row, and a single column of firing strengths.
  EXPECT_EQ(first.results[kRuleFiringStrengthsResult]->dims(), (std::vector<int32_t>{3, 1}));
  EXPECT_EQ(first.results[5]->dims(), (std::vector<int32_t>{3, 2}));
  // One warning for each offending row, in row order: 11 and then -1. Row 2 is within range and
  // adds none.
  ASSERT_EQ(first.warnings.size(), 2u);
  EXPECT_EQ(first.warnings[0].identifier, "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  EXPECT_NE(first.warnings[0].message.find("11"), std::string::npos) << first.warnings[0].message;
  EXPECT_NE(first.warnings[1].message.find("-1"), std::string::npos) << first.warnings[1].message;

  options.resultCount = 1;
  const GatewayEvaluation second = evaluateSystem(api::defaultPlugin(), rows(1, {5, 5}), fis, options);
  EXPECT_EQ(second.results.size(), 1u);
  EXPECT_TRUE(second.warnings.empty());
}

TEST(Evaluate, AnErrorCarriesTheWarningsRaisedBeforeIt) {
  const runtime::ValuePtr fis = systemValue(system("sugeno.json"));
  GatewayOptions options;
  options.diagnostics.noRuleFired = DiagnosticMode::error;
  try {
    // By columns this is row 1 = (5, 5) and row 2 = (1000, 1000). Row 2 first raises a warning for
    // each input and then fires no rule, which the option above turns into the error.
    evaluateSystem(api::defaultPlugin(), rows(2, {5, 1000, 5, 1000}), fis, options);
    ADD_FAILURE() << "no error";
  } catch (const GatewayError& e) {
    EXPECT_EQ(e.identifier(), "vondrel:diagnostic:errVondrel_NoRuleFired");
    ASSERT_EQ(e.warnings().size(), 2u);  // both inputs of row 2 are out of range
    EXPECT_EQ(e.warnings()[1].identifier, "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  }
  // The gateway still checks what it is given: a double input matrix is refused.
  try {
    // The 1 by 2 shape is one this system accepts, so the class alone is wrong. The refusal
    // carries no warnings.
    evaluateSystem(api::defaultPlugin(), runtime::Value::make(HostClass::Double, {1, 2}), fis, {});
    ADD_FAILURE() << "no error";
  } catch (const GatewayError& e) {
    EXPECT_TRUE(e.warnings().empty());
  }
}

}  // namespace
}  // namespace vondrel::testing
