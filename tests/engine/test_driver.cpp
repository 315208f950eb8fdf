// Tests of the core entry's driver: work done once per call, variant and type selection by
// exact name.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/vondrel.h"
#include "tests/support/module_test.h"

namespace vondrel {
namespace {

using testing::SystemDescription;
using testing::ModuleTest;
using testing::Owned;
using testing::OwnedDiagnostics;
using testing::OwnedFis;
using testing::Results;

SystemDescription twoInputSystem(const std::string& type, const std::string& defuzz) {
  SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.type = type;
  blueprint.defuzzMethod = defuzz;
  const bool mamdani = type == "mamdani";
  if (!mamdani) {
    blueprint.andMethod = "prod";
    blueprint.orMethod = "probor";
    blueprint.impMethod = "prod";
    blueprint.aggMethod = "sum";
  }
  blueprint.input = {{"", {0, 10},
                      {{"", "trimf", {-5, 0, 5}}, {"", "gaussmf", {2.5f, 5}}, {"", "trapmf", {5, 8, 12, 15}}}},
                     {"", {-1, 1}, {{"", "sigmf", {4, 0}}, {"", "gbellmf", {0.5f, 2, 0}}}}};
  if (mamdani) {
    blueprint.output = {
        {"", {0, 30}, {{"", "trimf", {-15, 0, 15}}, {"", "trimf", {0, 15, 30}}, {"", "trimf", {15, 30, 45}}}}};
  } else {
    blueprint.output = {{"", {0, 30}, {{"", "constant", {5}}, {"", "linear", {1, 2, 3}}, {"", "constant", {25}}}}};
  }
  blueprint.rule = {{{1, 1}, {1}}, {{2, -2}, {2}, 0.5f}, {{3, 0}, {3}, 1, 2}, {{-1, 2}, {2}}};
  return blueprint;
}

// The number of module allocations one call makes for a batch of `rows` rows.
int64_t allocationsOfCall(const SystemDescription& blueprint, int32_t rows) {
  OwnedFis fis(blueprint);
  OwnedDiagnostics diagnostics;
  Owned<float> inputs;
  std::vector<float> values;
  for (int32_t r = 0; r < rows; ++r) {
    values.push_back(static_cast<float>(r % 11));
    values.push_back(static_cast<float>(r % 7) / 3.5f - 1.0f);
  }
  testing::setMatrix(inputs.get(), rows, 2, values);
  Results results;
  const int64_t before = runtime::Host::instance().allocationsMade();
  testing::evaluate(inputs.get(), fis, diagnostics.get(), 101, results);
  return runtime::Host::instance().allocationsMade() - before;
}

class DriverTest : public ModuleTest {};

TEST_F(DriverTest, AllocationsDoNotDependOnTheRowCount) {
  for (const char* type : {"mamdani", "sugeno"}) {
    for (const char* defuzz : {"centroid", "bisector", "mom", "som", "lom", "wtsum"}) {
      const SystemDescription blueprint = twoInputSystem(type, defuzz);
      // The first call's allocations of the results are the same for every row count, as the
      // results are created empty and grown once.
      const int64_t one = allocationsOfCall(blueprint, 1);
      EXPECT_EQ(allocationsOfCall(blueprint, 1000), one) << type << " " << defuzz;
    }
  }
  const SystemDescription sugeno = twoInputSystem("sugeno", "wtaver");
  EXPECT_EQ(allocationsOfCall(sugeno, 1000), allocationsOfCall(sugeno, 1));
}

TEST_F(DriverTest, TypeAndMethodNamesAreMatchedExactly) {
  // "Mamdani" is not "mamdani": the system is evaluated as a Sugeno system, whose outputs are
  // the rule levels; a Sugeno evaluation of Mamdani-shaped outputs reads their first parameter.
  SystemDescription blueprint = twoInputSystem("mamdani", "centroid");
  blueprint.type = "Mamdani";
  OwnedFis fis(blueprint);
  OwnedDiagnostics diagnostics;
  Owned<float> inputs;
  testing::setMatrix(inputs.get(), 1, 2, {5, 0});
  Results results;
  testing::evaluate(inputs.get(), fis, diagnostics.get(), 101, results);
  EXPECT_EQ(testing::extents(results.r[5]), (std::vector<int32_t>{4, 1}));  // Sugeno levels
  EXPECT_EQ(testing::extents(results.r[2]), (std::vector<int32_t>{4, 1}));

  // "Centroid" is not a built-in method: the host function of that name is called.
  SystemDescription custom = twoInputSystem("mamdani", "Centroid");
  OwnedFis customFis(custom);
  Results customResults;
  testing::expectHostError(
      [&] { testing::evaluate(inputs.get(), customFis, diagnostics.get(), 101, customResults); },
      runtime::kUndefinedFunction);
}

TEST_F(DriverTest, ASugenoSystemWithoutRulesOrOutputFunctionsGivesTheMidpoints) {
  SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.type = "sugeno";
  blueprint.defuzzMethod = "wtaver";
  blueprint.input = {{"", {0, 1}, {{"", "trimf", {0, 0.5f, 1}}}}};
  blueprint.output = {{"", {-2, 6}, {}}};
  OwnedFis fis(blueprint);
  OwnedDiagnostics diagnostics;
  Owned<float> inputs;
  testing::setMatrix(inputs.get(), 3, 1, {0.1f, 0.5f, 0.9f});
  Results results;
  testing::evaluate(inputs.get(), fis, diagnostics.get(), 101, results);
  EXPECT_EQ(testing::values(results.crisp()), (std::vector<float>{2, 2, 2}));
}

}  // namespace
}  // namespace vondrel
