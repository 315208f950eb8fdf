// Tests of the diagnostic reports: the arguments each mode hands to the host, silence in the
// other modes, the empty-set test, and the number formatting through the host's "sprintf".
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "diagnostics/diagnostics.h"
#include "tests/support/module_test.h"

namespace vondrel {
namespace {

using runtime::Value;
using runtime::ValuePtr;
using testing::Owned;

using testing::kNaN;
constexpr char kReportFailed[] = "test:reportEndedTheCall";

// Options with recognisable pass-through fields: DraxelDiagnostic 7, Model "mdl", Block [1 2].
struct Options {
  // The three modes come from the test; the other fields are fixed so that expectOptionsStructure
  // can recognise them. Model and Block are resized before their elements are written, and Model
  // holds exactly three characters with no terminator, so its length is known from its extents
  // alone.
  Options(uint8_t outOfRange, uint8_t noRuleFired, uint8_t emptyOutput) : owned(outOfRange, noRuleFired, emptyOutput) {
    DiagnosticOptions* o = owned.get();
    o->DraxelDiagnostic = 7;
    resizeArray(o->Model, 1, 3);
    o->Model->data[0] = 'm';
    o->Model->data[1] = 'd';
    o->Model->data[2] = 'l';
    resizeArray(o->Block, 1, 2);
    o->Block->data[0] = 1;
    o->Block->data[1] = 2;
  }
  const DiagnosticOptions* get() { return owned.get(); }
  testing::OwnedDiagnostics owned;
};

// The ASSERT guards the dereferences below, but it returns from this helper only: the calling test
// goes on with its next check. The field name is printed to tell apart failures that share these
// lines.
void expectByte(const ValuePtr& v, uint8_t expected, const char* field) {
  ASSERT_TRUE(v) << field;
  EXPECT_EQ(v->cls(), HostClass::UInt8) << field;
  EXPECT_EQ(v->dims(), (std::vector<int32_t>{1, 1})) << field;
  EXPECT_EQ(v->as<uint8_t>()[0], expected) << field;
}

// Expects a 1 x n row of UInt8. Model is checked here too, so its characters must reach the host
// as bytes and not as a Char value.
void expectBytes(const ValuePtr& v, const std::vector<uint8_t>& expected, const char* field) {
  ASSERT_TRUE(v) << field;
  EXPECT_EQ(v->cls(), HostClass::UInt8) << field;
  EXPECT_EQ(v->dims(), (std::vector<int32_t>{1, static_cast<int32_t>(expected.size())})) << field;
  EXPECT_EQ(std::vector<uint8_t>(v->as<uint8_t>(), v->as<uint8_t>() + v->numel()), expected) << field;
}

// The options structure of a report: 1 x 1, the six fields in order, the modes as given.
void expectOptionsStructure(const ValuePtr& s, uint8_t outOfRange, uint8_t noRuleFired, uint8_t emptyOutput) {
  // A null or non-struct value stops this helper before any field is read. The order of the names
  // is compared as well as the names, so reordering the fields fails here.
  ASSERT_TRUE(s && s->isStruct());
  EXPECT_EQ(s->dims(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(s->fieldNames(), (std::vector<std::string>{"DraxelDiagnostic", "Model", "Block", "OutOfRangeInputValue",
                                                       "NoRuleFired", "EmptyOutputFuzzySet"}));
  expectByte(s->field(0, "DraxelDiagnostic"), 7, "DraxelDiagnostic");
  expectBytes(s->field(0, "Model"), {'m', 'd', 'l'}, "Model");
  expectBytes(s->field(0, "Block"), {1, 2}, "Block");
  expectByte(s->field(0, "OutOfRangeInputValue"), outOfRange, "OutOfRangeInputValue");
  expectByte(s->field(0, "NoRuleFired"), noRuleFired, "NoRuleFired");
  expectByte(s->field(0, "EmptyOutputFuzzySet"), emptyOutput, "EmptyOutputFuzzySet");
}

// The extents must match the text's length exactly: "0.5" has to arrive as 1 x 3, so a terminator
// or padding passed along with the text would fail.
void expectText(const ValuePtr& v, const std::string& text) {
  ASSERT_TRUE(v);
  EXPECT_EQ(v->cls(), HostClass::Char);
  EXPECT_EQ(v->dims(), (std::vector<int32_t>{1, static_cast<int32_t>(text.size())}));
  EXPECT_EQ(v->text(), text);
}

// Compares doubles exactly, which suits the small whole numbers the reports pass as input and
// output indices.
void expectNumber(const ValuePtr& v, double expected) {
  ASSERT_TRUE(v);
  EXPECT_EQ(v->cls(), HostClass::Double);
  EXPECT_EQ(v->dims(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(v->number(), expected);
}

// One input of a report after the options structure: a char row or a 1 x 1 double.
struct Arg {
  // Selects which of the two members below is compared; the other holds a filler.
  bool isText;
  std::string text;
  double number;
};
Arg text(const char* t) { return {true, t, 0}; }
Arg number(double v) { return {false, "", v}; }

// Stand-ins for the host's report functions that record their arguments; the error stand-in
// ends the call as the host's own does.
class DiagnosticsTest : public testing::ModuleTest {
 protected:
  void standInReports() {
    host.returning("throwWarning", {});
    // The return type is spelled out because the body has no return statement; it would otherwise
    // be deduced as void and not fit a host function.
    host.define("throwError", [](std::span<const ValuePtr>) -> std::vector<ValuePtr> {
      runtime::raiseError(kReportFailed, "the report ended the call");
    });
  }
  // Calls are recorded for the functions replaced here. A test that leaves "sprintf" alone gets
  // the host's real formatting, and those calls do not add to the count of recorded calls.
  testing::HostFunctions host;
};

TEST_F(DiagnosticsTest, EachModeHandsTheHostItsFunctionAndArguments) {
  struct Case {
    const char* what;
    uint8_t modes[3];  // OutOfRangeInputValue, NoRuleFired, EmptyOutputFuzzySet
    std::function<void(const DiagnosticOptions*)> report;
    const char* function;
    std::vector<Arg> args;
  };
  const float range[] = {0, 1};
  // Four zero degrees sum to exactly 0, which the empty-set report requires before it calls the
  // host.
  const std::vector<float> empty(4, 0.0f);
  Owned<char> centroid;
  Owned<char> bisector;
  testing::setText(centroid.get(), "centroid");
  testing::setText(bisector.get(), "bisector");
  // Mode 2 leads to "throwWarning" and mode 3 to "throwError". The out-of-range report passes the
  // same inputs in both modes; the other two pass the value's text with the warning only and leave
  // it out of the error. The modes not under test are 0 or 1, which are silent.
  const Case cases[] = {
      {"out of range, warning", {2, 0, 1}, [&](auto o) { throwOutOfRangeDiagnostic(2, -0.25f, range, o); },
       "throwWarning", {text("diagVondrel_OutOfRangeInput"), number(2), text("[0 1]"), text("-0.25")}},
      {"out of range, error", {3, 0, 1}, [&](auto o) { throwOutOfRangeDiagnostic(2, -0.25f, range, o); },
       "throwError", {text("diagVondrel_OutOfRangeInput"), number(2), text("[0 1]"), text("-0.25")}},
      {"no rule fired, warning", {0, 2, 0}, [](auto o) { throwNoRuleFiredDiagnostic(1, 2.5f, o); }, "throwWarning",
       {text("warnVondrel_NoRuleFired"), number(1), text("2.5")}},
      {"no rule fired, error", {0, 3, 0}, [](auto o) { throwNoRuleFiredDiagnostic(1, 2.5f, o); }, "throwError",
       {text("errVondrel_NoRuleFired"), number(1)}},
      {"empty set, warning", {1, 0, 2},
       [&](auto o) { throwEmptyFuzzySetDiagnostic(3, empty.data(), 4, centroid.get(), 0.5f, o); }, "throwWarning",
       {text("warnVondrel_ZeroMembershipValue"), text("centroid"), number(3), text("0.5")}},
      {"empty set, error", {0, 0, 3},
       [&](auto o) { throwEmptyFuzzySetDiagnostic(3, empty.data(), 4, bisector.get(), 0.5f, o); }, "throwError",
       {text("errVondrel_ZeroMembershipValue"), text("bisector"), number(3)}},
  };
  standInReports();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls add up across cases, so without this the check for exactly one call would fail from
    // the second case on.
    host.clearCalls();
    Options options(c.modes[0], c.modes[1], c.modes[2]);
    if (std::string(c.function) == "throwError") {
      testing::expectHostError([&] { c.report(options.get()); }, kReportFailed);
    } else {
      c.report(options.get());
    }
    // Asserted, not just expected, because the lines below index the first call.
    ASSERT_EQ(host.calls().size(), 1u);
    EXPECT_EQ(host.calls()[0].name, c.function);
    const std::vector<ValuePtr>& in = host.calls()[0].inputs;
    // The options structure comes before the listed arguments, so args[k] is compared with in[k +
    // 1]. The trace counts inputs from one: args[0] is in[1] and is reported as "input 2".
    ASSERT_EQ(in.size(), c.args.size() + 1);
    expectOptionsStructure(in[0], c.modes[0], c.modes[1], c.modes[2]);
    for (size_t k = 0; k < c.args.size(); ++k) {
      SCOPED_TRACE("input " + std::to_string(k + 2));
      if (c.args[k].isText) {
        expectText(in[k + 1], c.args[k].text);
      } else {
        expectNumber(in[k + 1], c.args[k].number);
      }
    }
  }
}

// A report function that fails makes the host name the module's call site in the error.
TEST_F(DiagnosticsTest, ReportsAreMadeFromTheirCallSites) {
  struct Case {
    uint8_t modes[3];
    std::function<void(const DiagnosticOptions*)> report;
    const char* site;
  };
  const float range[] = {0, 1};
  const float empty[] = {0};
  Owned<char> centroid;
  testing::setText(centroid.get(), "centroid");
  const auto outOfRange = [&](auto o) { throwOutOfRangeDiagnostic(1, 2, range, o); };
  const auto noRuleFired = [](auto o) { throwNoRuleFiredDiagnostic(1, 0.5f, o); };
  const auto emptySet = [&](auto o) { throwEmptyFuzzySetDiagnostic(1, empty, 1, centroid.get(), 0.5f, o); };
  // Each function has one site for its warning and another for its error, so the line number shows
  // which branch made the call. These texts must be kept in step with the call sites the module
  // records.
  const Case cases[] = {
      {{2, 0, 0}, outOfRange, "(in throwOutOfRangeDiagnostic, line 13, column 13)"},
      {{3, 0, 0}, outOfRange, "(in throwOutOfRangeDiagnostic, line 17, column 13)"},
      {{0, 2, 0}, noRuleFired, "(in throwNoRuleFiredDiagnostic, line 11, column 9)"},
      {{0, 3, 0}, noRuleFired, "(in throwNoRuleFiredDiagnostic, line 14, column 9)"},
      {{0, 0, 2}, emptySet, "(in throwEmptyFuzzySetDiagnostic, line 14, column 13)"},
      {{0, 0, 3}, emptySet, "(in throwEmptyFuzzySetDiagnostic, line 18, column 13)"},
  };
  // Calls a name the host does not define, so the failure starts inside the report function. It
  // serves both report names, which leaves the site in the message as the only thing that tells
  // the cases apart.
  const auto failing = [](std::span<const ValuePtr>) {
    return runtime::Host::instance().call("noSuchReportHelper", 0, {});
  };
  host.define("throwWarning", failing);
  host.define("throwError", failing);
  for (const Case& c : cases) {
    Options options(c.modes[0], c.modes[1], c.modes[2]);
    // A failing "throwWarning" must also end the call: the warning modes are expected to raise
    // here just as the error modes do.
    const std::string message = testing::expectHostError([&] { c.report(options.get()); }, runtime::kUndefinedFunction);
    EXPECT_NE(message.find(c.site), std::string::npos) << message;
  }
  // A "sprintf" that returns nothing fails where the formatting called it.
  host.returning("sprintf", {});
  // The replacement waits until after the loop because the out-of-range and warning cases above
  // still need real formatted texts to reach their report call.
  Owned<char> out;
  const std::string message = testing::expectHostError([&] { formatValue(1, out.get()); }, runtime::kTooFewResults);
  EXPECT_NE(message.find("(in sprintf, line 52, column 14)"), std::string::npos) << message;
}

// With the host's own report functions: the warning returns, the error ends the call, and the
// fixture finds nothing of the module's left allocated.
TEST_F(DiagnosticsTest, HostReportFunctionsWarnOrEndTheCall) {
  const float range[] = {0, 1};
  Options warn(kDiagnosticWarning, 0, 0);
  throwOutOfRangeDiagnostic(1, 2, range, warn.get());
  const std::vector<runtime::Warning> warnings = takeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  // The module hands over the bare message name; the recorded identifier carries the host's prefix
  // in front of it.
  EXPECT_EQ(warnings[0].identifier, std::string(runtime::kDiagnosticPrefix) + "diagVondrel_OutOfRangeInput");
  Options fail(0, kDiagnosticError, 0);
  testing::expectHostError([&] { throwNoRuleFiredDiagnostic(2, 0.5f, fail.get()); },
                           std::string(runtime::kDiagnosticPrefix) + "errVondrel_NoRuleFired");
}

// Through the core entry: one report per row in which the input lies outside its range.
TEST_F(DiagnosticsTest, OutOfRangeInputIsReportedForEachRowItOccursIn) {
  standInReports();
  testing::SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.type = "sugeno";
  blueprint.defuzzMethod = "wtaver";
  // Both triangles peak at 0.5. The rule's connection of 2 joins them with "or", so a row with one
  // input out of range still has a nonzero degree from the other.
  blueprint.input = {{"", {0, 1}, {{"", "trimf", {0, 0.5f, 1}}}}, {"", {0, 1}, {{"", "trimf", {0, 0.5f, 1}}}}};
  blueprint.output = {{"", {0, 1}, {{"", "constant", {0.5f}}}}};
  blueprint.rule = {{{1, 1}, {1}, 1, 2}};
  testing::OwnedFis fis(blueprint);
  Options options(kDiagnosticWarning, 0, 0);
  Owned<float> inputs;
  // Read row by row: (0.5, 0.5), (2, 0.5), (-1, 0.5), (1, 0.5), (0.25, 3). The fourth row lies on
  // the upper bound, which counts as inside the range.
  testing::setMatrix(inputs.get(), 5, 2, {0.5f, 0.5f, 2, 0.5f, -1, 0.5f, 1, 0.5f, 0.25f, 3});
  testing::Results results;

  testing::evaluate(inputs.get(), fis, options.owned.get(), 101, results);

  // The input number and value text of each report in row order, from the second, third and fifth
  // rows. Inputs 0 and 1 of a call are the options and the message name, so these are compared
  // with in[2] and in[4].
  const std::pair<int, const char*> expected[] = {{1, "2"}, {1, "-1"}, {2, "3"}};
  ASSERT_EQ(host.calls().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::vector<ValuePtr>& in = host.calls()[i].inputs;
    ASSERT_EQ(in.size(), 5u);
    expectNumber(in[2], expected[i].first);
    expectText(in[3], "[0 1]");
    expectText(in[4], expected[i].second);
  }
}

// Modes other than 2 and 3: no report, no host call, no host value.
TEST_F(DiagnosticsTest, OtherModesAreSilent) {
  // "sprintf" is replaced along with the report functions so that formatting done in a silent mode
  // would also be recorded and break the empty-calls check.
  standInReports();
  host.returning("sprintf", {Value::charRow("x")});
  const float range[] = {0, 1};
  const float empty[] = {0, 0};
  Owned<char> centroid;
  testing::setText(centroid.get(), "centroid");
  const int64_t handles = runtime::Host::instance().liveHandles();
  // 4 and 255 catch a test such as "2 or more", and 0 and 1 catch a plain nonzero test. The
  // arguments below would all report in mode 2 or 3: 5 is outside [0 1] and the degrees sum to 0.
  for (const uint8_t mode : std::initializer_list<uint8_t>{0, 1, 4, 255}) {
    Options options(mode, mode, mode);
    throwOutOfRangeDiagnostic(1, 5, range, options.get());
    throwNoRuleFiredDiagnostic(1, 0.5f, options.get());
    throwEmptyFuzzySetDiagnostic(1, empty, 2, centroid.get(), 0.5f, options.get());
  }
  EXPECT_TRUE(host.calls().empty());
  EXPECT_EQ(runtime::Host::instance().liveHandles(), handles);
}

// Only exactly "centroid" and "bisector" report, and only when the blocked sum is exactly 0.
TEST_F(DiagnosticsTest, EmptySetNeedsCentroidOrBisectorAndAZeroSum) {
  struct Case {
    const char* method;
    std::vector<float> mu;
    bool reported;
  };
  // The sum decides, not the single degrees: 0.5 and -0.5 cancel to 0 and are reported, while
  // 1e-30 is not 0 and a NaN sum equals nothing. The method must match in case and length, so
  // "Centroid" and "centroid " stay silent.
  const Case cases[] = {
      {"centroid", {0, 0, 0}, true},     {"bisector", {0, 0}, true},         {"centroid", {0.5f, -0.5f}, true},
      {"Centroid", {0, 0, 0}, false},    {"centroid ", {0, 0}, false},       {"mom", {0, 0, 0}, false},
      {"wtaver", {0, 0}, false},         {"centroid", {0, kNaN, 0}, false},  {"centroid", {0, 1e-30f}, false},
  };
  standInReports();
  host.returning("sprintf", {Value::charRow("0")});
  Options options(0, 0, kDiagnosticWarning);
  for (const Case& c : cases) {
    host.clearCalls();
    Owned<char> method;
    testing::setText(method.get(), c.method);
    throwEmptyFuzzySetDiagnostic(1, c.mu.data(), static_cast<int32_t>(c.mu.size()), method.get(), 0, options.get());
    // Counts by name because the replaced "sprintf" is recorded too when a case reports.
    EXPECT_EQ(host.count("throwWarning"), c.reported ? 1 : 0) << '"' << c.method << '"';
  }
}

TEST_F(DiagnosticsTest, FormattingUsesTheHostsPercentG) {
  struct Case {
    float lo;
    float hi;
    const char* value;  // "%g" of lo
    const char* range;  // "[%g %g]" of lo and hi
  };
  // "%g" keeps six significant digits, so 123456789 becomes 1.23457e+08 and the single nearest 0.1
  // prints as 0.1. Exponents below -4 switch to the exponent form, as 2e-5 does.
  const Case cases[] = {
      {0, 1, "0", "[0 1]"},
      {0.1f, 2.5f, "0.1", "[0.1 2.5]"},
      {-1.5f, 2e-5f, "-1.5", "[-1.5 2e-05]"},
      {123456789.0f, 1e10f, "1.23457e+08", "[1.23457e+08 1e+10]"},
  };
  for (const Case& c : cases) {
    // The same array receives both texts, so formatRange must replace the earlier one and its
    // length: "0" gives way to "[0 1]".
    Owned<char> out;
    formatValue(c.lo, out.get());
    EXPECT_EQ(std::string(out->data, textLength(out.get())), c.value);
    formatRange(c.lo, c.hi, out.get());
    EXPECT_EQ(std::string(out->data, textLength(out.get())), c.range);
  }
}

TEST_F(DiagnosticsTest, FormattingPassesEachValueAsASingle) {
  // The fixed answer has nothing to do with the values, so finding it in the output shows that the
  // text is taken from the host's result.
  host.returning("sprintf", {Value::charRow("text")});
  Owned<char> out;
  formatRange(0.5f, 2, out.get());
  EXPECT_EQ(std::string(out->data, textLength(out.get())), "text");
  ASSERT_EQ(host.calls().size(), 1u);
  const std::vector<ValuePtr>& in = host.calls()[0].inputs;
  ASSERT_EQ(in.size(), 3u);
  expectText(in[0], "[%g %g]");
  // Input 0 is the format; the values follow it as 1 x 1 singles, not widened to double.
  for (size_t k = 1; k < 3; ++k) {
    EXPECT_EQ(in[k]->cls(), HostClass::Single);
    EXPECT_EQ(in[k]->dims(), (std::vector<int32_t>{1, 1}));
  }
  EXPECT_EQ(testing::singles(*in[1]), std::vector<float>{0.5f});
  EXPECT_EQ(testing::singles(*in[2]), std::vector<float>{2});
}

// A formatted text must be a char row; otherwise the call ends, and the report that asked for
// it leaks nothing (the fixture checks the module's allocations).
TEST_F(DiagnosticsTest, FormattedTextThatIsNotACharRowEndsTheCall) {
  // The first result has the wrong class; the second is Char but 2 x 1, so the shape has to be
  // checked as well.
  const ValuePtr results[] = {Value::doubleScalar(1), Value::make(HostClass::Char, {2, 1})};
  standInReports();
  const float range[] = {0, 1};
  for (const ValuePtr& result : results) {
    host.returning("sprintf", {result});
    Options options(kDiagnosticWarning, 0, 0);
    try {
      throwOutOfRangeDiagnostic(1, 2, range, options.get());
      ADD_FAILURE() << "a text that is not a char row was accepted";
    } catch (const runtime::HostError& e) {
      // The message must name the value that was rejected; the identifier is not checked, hence
      // the explicit catch.
      EXPECT_NE(e.message().find("tmpStr"), std::string::npos) << e.message();
    }
  }
  // The count covers both rounds, since the calls are not cleared between them: the text is
  // checked before the report is made, so a bad one never reaches "throwWarning".
  EXPECT_EQ(host.count("throwWarning"), 0);
}

}  // namespace
}  // namespace vondrel
