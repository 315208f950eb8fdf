// A system built in code: the System it builds is the one its system file makes, bit for bit;
// every variable, term and rule is refused as it is added when it cannot be part of a system,
// and the system as a whole when it is built.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <vondrel/vondrel.h>

namespace {

// The example tipper, built in code; its fourth rule is added before food's terms are.
vondrel::SystemBuilder tipperBuilder() {
  // Every add call returns the builder, so the calls chain; addTerm names its variable each time
  // and does not depend on which one was added last.
  vondrel::SystemBuilder b("mamdani", "tipper");
  b.addInput("service", 0, 10)
      .addTerm("service", "poor", "gaussmf", {1.5f, 0})
      .addTerm("service", "good", "gaussmf", {1.5f, 5})
      .addTerm("service", "excellent", "gaussmf", {1.5f, 10});
  b.addOutput("tip", 0, 30)
      .addTerm("tip", "cheap", "trimf", {0, 5, 10})
      .addTerm("tip", "average", "trimf", {10, 15, 20})
      .addTerm("tip", "generous", "trimf", {20, 25, 30});
  // The system has one input at this point, so the rule is stored with a one-entry antecedent.
  // Adding food below has to widen it, which the test that builds from here checks as {2, 0}: good
  // is service's term 2, and 0 stands for food.
  b.addRule("if service is good then tip is average");  // rule 2 of the file, added first
  b.addInput("food", 0, 10)
      .addTerm("food", "rancid", "trapmf", {0, 0, 1, 3})
      .addTerm("food", "delicious", "trapmf", {7, 9, 10, 10});
  return b;
}

// Compares the two systems twice, as JSON text and by the outputs they compute, then builds a
// small Sugeno system to check named methods and defaults.
TEST(Builder, BuildsTheSystemItsFileMakesBitForBit) {
  vondrel::SystemBuilder b = tipperBuilder();
  // With the rule added in tipperBuilder, the builder now holds the file's rules in the order 2,
  // 1, 3, 4. That is why swapping the first two of the file's description is enough to line both
  // up.
  b.addRule("if service is poor or food is rancid then tip is cheap")
      .addRule("if service is excellent or food is delicious then tip is generous")
      .addRule("if service is not poor and food is not rancid then tip is average with 0.5");
  const vondrel::System built = b.build();
  const vondrel::System file = vondrel::System::fromFile(VONDREL_EXAMPLES_DIR "/tipper.json");
  // The file's rules in the builder's order: the second first.
  vondrel::SystemDescription expected = file.description();
  std::swap(expected.rule[0], expected.rule[1]);
  // The expected side is built from its description too, so both texts are written by toJson of a
  // System and differ only if the systems do. Rule order shows in the text, so the swap has to
  // come first.
  EXPECT_EQ(built.toJson(), vondrel::System(expected).toJson());
  // A rule added before an input leaves it out: entry 0.
  EXPECT_EQ(built.description().rule[0].antecedent, (std::vector<float>{2, 0}));

  // Eleven rows of two values, (0, 10), (1, 9) up to (10, 0), laid out row after row. They take
  // service up its range while food goes down, so different rules lead along the way.
  std::vector<float> rows;
  for (int k = 0; k <= 10; ++k) rows.insert(rows.end(), {static_cast<float>(k), static_cast<float>(10 - k)});
  const vondrel::Matrix a = built.evaluate(rows, 11, 2, vondrel::Layout::rowMajor).crispOutputs();
  const vondrel::Matrix e = vondrel::System(expected).evaluate(rows, 11, 2, vondrel::Layout::rowMajor).crispOutputs();
  // Exact equality of the float vectors, with no tolerance. A NaN on either side would fail as
  // well, since NaN equals nothing.
  EXPECT_EQ(a.values, e.values);

  // Sugeno levels, and the methods by name.
  vondrel::SystemBuilder s("sugeno");
  s.addInput("x", -1, 1).addTerm("x", "low", "zmf", {-1, 1}).addTerm("x", "high", "smf", {-1, 1});
  // A linear level lists one coefficient for each input and then the constant, so with the single
  // input x, {2, 1} is 2x + 1. A constant level takes just its one value.
  s.addOutput("y", 0, 4).addTerm("y", "flat", "constant", {1}).addTerm("y", "rising", "linear", {2, 1});
  s.addRule("if x is low then y is flat").addRule("if x is high then y is rising").defuzzMethod("wtsum");
  const vondrel::SystemDescription d = s.build().description();
  EXPECT_EQ(d.defuzzMethod, "wtsum");
  // No and method was set, so this is the default for a Sugeno system; only the defuzzification
  // method was chosen by name above.
  EXPECT_EQ(d.andMethod, "prod");
  // Consequents hold term numbers counted from 1: rising is the second term of y, hence 2.
  EXPECT_EQ(d.rule[1].consequent, (std::vector<float>{2}));
}

// Each case makes one bad addition to a fresh builder and expects the exact identifier and the
// whole message. The messages quote the variables and terms already present, so changing the
// starting system below changes the expected texts too.
TEST(Builder, RefusesWhatCannotBePartOfASystemAsItIsAdded) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    // The builder is passed in by reference, so one table can hold additions of different kinds
    // and each acts on the builder of its own case.
    std::function<void(vondrel::SystemBuilder&)> add;
    const char* identifier;
    const char* message;
  };
  // Positions in rule messages count characters from 1: in "if service is bad then tip is cheap"
  // the b of bad is character 15. The rule is number 1 because the builder has no rule yet.
  const Case cases[] = {
      {"input named twice", [](auto& b) { b.addOutput("service", 0, 1); }, "vondrel:build:duplicateName",
       "the system has a variable named \"service\" already"},
      {"blank in a name", [](auto& b) { b.addInput("food quality", 0, 1); }, "vondrel:build:badName",
       "input \"food quality\": a name that rules can name has no blank or parenthesis and is not one of the words "
       "if, is, not, and, or, then, with, any"},
      {"keyword name", [](auto& b) { b.addTerm("tip", "Any", "trimf", {0, 1, 2}); }, "vondrel:build:badName",
       "output \"tip\", term \"Any\": a name that rules can name has no blank or parenthesis and is not one of "
       "the words if, is, not, and, or, then, with, any"},
      {"empty name", [](auto& b) { b.addInput("", 0, 1); }, "vondrel:build:badName", "an input needs a name"},
      {"reversed range", [](auto& b) { b.addInput("x", 1, 0); }, "vondrel:build:badRange",
       "input \"x\": range [1 0] must be finite, its lower end below its upper one"},
      {"infinite range", [inf](auto& b) { b.addOutput("y", 0, inf); }, "vondrel:build:badRange",
       "output \"y\": range [0 Inf] must be finite, its lower end below its upper one"},
      {"unknown variable", [](auto& b) { b.addTerm("food", "rancid", "trimf", {0, 1, 2}); },
       "vondrel:name:unknownVariable", "the system has no variable \"food\" (inputs: service; outputs: tip)"},
      {"term named twice", [](auto& b) { b.addTerm("service", "poor", "trimf", {0, 1, 2}); },
       "vondrel:build:duplicateName", "input \"service\" has a term named \"poor\" already"},
      {"parameter count", [](auto& b) { b.addTerm("service", "fair", "trimf", {0, 5}); },
       "vondrel:build:badParameters", "input \"service\", term \"fair\": trimf takes 3 parameters, found 2"},
      {"no type", [](auto& b) { b.addTerm("service", "fair", "", {0, 5}); }, "vondrel:build:badType",
       "input \"service\", term \"fair\": a membership function needs a type"},
      {"unknown term in a rule", [](auto& b) { b.addRule("if service is bad then tip is cheap"); },
       "vondrel:build:badRule",
       "rule 1: input \"service\" has no term \"bad\" (terms: poor), at character 15 of "
       "\"if service is bad then tip is cheap\""},
      {"system type", [](auto&) { vondrel::SystemBuilder("Mamdani"); }, "vondrel:build:badType",
       "a system's type is \"mamdani\" or \"sugeno\", found \"Mamdani\""},
      {"method without a name", [](auto& b) { b.aggMethod(""); }, "vondrel:build:badName",
       "the aggregation method needs a name"},
  };
  for (const Case& c : cases) {
    vondrel::SystemBuilder b;
    // One input and one output with a term each is the least that the closing rule of every case
    // needs in order to build.
    b.addInput("service", 0, 10).addTerm("service", "poor", "gaussmf", {1.5f, 0});
    b.addOutput("tip", 0, 30).addTerm("tip", "cheap", "trimf", {0, 5, 10});
    try {
      c.add(b);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.what;
    } catch (const vondrel::Error& e) {
      EXPECT_EQ(e.identifier(), c.identifier) << c.what;
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
    // What was refused was not added: the rest still builds.
    b.addRule("if service is poor then tip is cheap");
    // An input left behind by a refused addInput would make this 2.
    EXPECT_EQ(b.build().numInputs(), 1u) << c.what;
  }
}

// The terms of a Sugeno output are checked against the two output level types as they are added,
// while input terms may name a type the library does not know.
TEST(Builder, ASugenoOutputTakesOutputLevelsOnly) {
  vondrel::SystemBuilder b("sugeno");
  b.addInput("x", 0, 1).addOutput("y", 0, 100);
  try {
    // Three ordered parameters within the range of y would suit a trimf, so the type alone is the
    // reason for the refusal.
    b.addTerm("y", "half", "trimf", {40, 50, 60});
    ADD_FAILURE() << "a trimf Sugeno output term was accepted";
  } catch (const vondrel::Error& e) {
    EXPECT_EQ(e.identifier(), "vondrel:build:badType");
    EXPECT_EQ(e.message(), "output \"y\", term \"half\": the terms of a Sugeno output are output levels, "
                           "\"constant\" [c] or \"linear\" [a1 ... an c]; found \"trimf\"");
  }
  // The type is right here but a constant takes one parameter, so the count is what is refused.
  EXPECT_THROW(b.addTerm("y", "half", "constant", {40, 50}), vondrel::Error);
  // A custom membership function is a name of the embedding program, taken as it is.
  b.addTerm("x", "ramp", "myramp", {0, 1});
  // Read from the builder's description without building, which this system could not pass: it has
  // no rule.
  EXPECT_EQ(b.description().input[0].mf[0].type, "myramp");
}

// Additions that are each acceptable can still leave an incomplete system. That shows only in
// build, which throws a SystemError carrying a list of problems.
TEST(Builder, BuildingAnUnsoundSystemListsEveryProblem) {
  vondrel::SystemBuilder b;
  b.addInput("x", 0, 1).addOutput("y", 0, 1).addTerm("y", "some", "trimf", {0, 0.5f, 1});
  try {
    (void)b.build();
    ADD_FAILURE() << "a system without rules was built";
  } catch (const vondrel::SystemError& e) {
    // Has to be an ASSERT, which leaves the test: front() on an empty list is undefined.
    ASSERT_FALSE(e.problems().empty());
    EXPECT_EQ(e.problems().front().identifier, "vondrel:system:noRules");
  }
}

}  // namespace
