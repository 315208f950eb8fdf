// Tests of the names resolved before evaluation and of the likely mistakes `check` warns about,
// where the command-line tests do not reach: methods that the evaluation would never call, names
// a host registers, Sugeno levels, a type the loader would refuse.
#include <gtest/gtest.h>

#include <string>

#include "formats/system_lint.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::formats {
namespace {


SystemDescription sugeno() {
  SystemDescription s;
  s.type = "sugeno";
  s.andMethod = "prod";
  s.orMethod = "probor";
  s.defuzzMethod = "wtaver";
  s.impMethod = "myImplication";  // Sugeno inference never calls these two
  s.aggMethod = "myAggregation";
  s.input.push_back({"x", {0, 1}, {{"a", "trimf", {0, 0.5f, 1}}}});
  s.output.push_back({"y", {0, 1}, {{"c", "constant", {1, 2}}, {"l", "Linear", {1, 0}}}});
  s.rule.push_back({{1}, {1}, 1, 1});
  s.rule.push_back({{1}, {2}, 1, 1});
  return s;
}

TEST(SystemNames, OnlyNamesTheEvaluationWouldCallAreResolved) {
  SystemDescription s = sugeno();
  EXPECT_TRUE(unknownNames(s).empty());
  s.orMethod = "myOr";  // no rule joins with or
  s.output[0].mf[1].type = "anything";  // a Sugeno level is linear whatever its name
  EXPECT_TRUE(unknownNames(s).empty());
  s.rule[0].connection = 2;
  s.input[0].mf[0].type = "myShape";
  const std::vector<Problem> unknown = unknownNames(s);
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].location, "input \"x\", term \"a\"");
  EXPECT_EQ(unknown[1].location, "orMethod");
  EXPECT_EQ(unknown[1].message, "unknown or method \"myOr\"; built-in or methods are max, probor, sum");
  // A name the host has a function for is not a problem.
  EXPECT_TRUE(unknownNames(s, [](std::string_view n) { return n == "myOr" || n == "myShape"; }).empty());
}

TEST(SystemNames, TheClosestNameIsOfferedOnlyWhenItIsClose) {
  const std::vector<std::string_view> types = {"trimf", "trapmf", "gaussmf", "gbellmf", "gauss2mf"};
  EXPECT_EQ(closestName("triangle", types), "trimf");
  EXPECT_EQ(closestName("Trimf", types), "trimf");
  EXPECT_EQ(closestName("trimf ", types), "trimf");
  EXPECT_EQ(closestName("gaussian", types), "gaussmf");
  EXPECT_EQ(closestName("gauss2", types), "gauss2mf");
  EXPECT_EQ(closestName("myShape", types), "");
  EXPECT_EQ(closestName("", types), "");
}

TEST(SystemLint, SugenoLevelsAndTheTypeAreCheckedToo) {
  SystemDescription s = sugeno();
  s.type = "Sugeno";
  const std::vector<Problem> warnings = lintSystem(s);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].identifier, "vondrel:lint:type");
  EXPECT_EQ(warnings[0].message, "type \"Sugeno\" is not exactly \"mamdani\" or \"sugeno\"; it is evaluated as Sugeno");
  EXPECT_EQ(warnings[1].location, "output \"y\", term \"c\"");
  EXPECT_EQ(warnings[1].message, "2 parameters, but a constant level reads 1; the rest are ignored");
  EXPECT_EQ(warnings[2].location, "output \"y\", term \"l\"");
  EXPECT_EQ(warnings[2].message, "type \"Linear\" is not a Sugeno output type (\"constant\" or \"linear\"); it is "
                                 "evaluated as a linear level: 1*x + 0");
}

TEST(SystemLint, ATidySystemHasNoWarningsAndARulelessOneOnePerVariable) {
  SystemDescription s = sugeno();
  s.output[0].mf[0].params = {1};
  s.output[0].mf[1].type = "linear";
  EXPECT_TRUE(lintSystem(s).empty());
  s.rule.clear();
  const std::vector<Problem> warnings = lintSystem(s);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, "no rule reads this input");
  EXPECT_EQ(warnings[1].message, "no rule sets this output");
}

}  // namespace
}  // namespace vondrel::formats
