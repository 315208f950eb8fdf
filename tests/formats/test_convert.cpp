// Tests of `vondrel convert`'s library: round trips through FLL, FCL and the JSON writer, FCL and
// FLL as people write them, and every refusal with its message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "formats/convert.h"
#include "formats/fcl.h"
#include "formats/fll.h"
#include "formats/system_file.h"
#include "include/vondrel/vondrel.h"
#include "tests/formats/convert_systems.h"

namespace vondrel::formats {
namespace {


using testing::difference;
using testing::generatedSystems;

// Stands for an open shoulder in the expected trapmf parameters: {-kInf, -kInf, 10, 20} has degree
// 1 everywhere up to 10 and falls to 0 at 20. It compares equal to itself, so plain vector
// equality works on such lists.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Paths are built from the source directory the build passes in as a macro, which must be a string
// literal, so the test does not look the systems up relative to the directory it is started from.
std::vector<std::string> systemFiles() {
  const std::string root = VONDREL_SOURCE_DIR;
  return {root + "/examples/tipper.json", root + "/examples/sugeno.json", root + "/bench/systems/mamdani-small.json",
          root + "/bench/systems/mamdani-large.json", root + "/bench/systems/sugeno-small.json",
          root + "/bench/systems/sugeno-large.json"};
}

// Writes and reads back in one step, both sides adding their remarks to the same `notes`. A
// refusal on either side is thrown to the caller. The 101 is the sample count that the FLL writer
// uses when it widens Mamdani output ranges, the same count eval uses unless told otherwise.
SystemDescription through(const SystemDescription& s, SystemFormat format, ConversionNotes& notes) {
  const std::string text = writeSystemText(s, format, 101, notes);
  return readSystemText(text, "converted", format, notes);
}

TEST(Convert, EveryExampleAndBenchmarkSystemRoundTripsThroughEachFormat) {
  for (const std::string& file : systemFiles()) {
    SCOPED_TRACE(file);
    const SystemDescription s = loadSystemFile(file);
    ConversionNotes notes;
    // JSON is checked on its own path, through systemFileText and parseSystemText, so a failure
    // here points at the JSON writer or parser and not at the two conversions below.
    EXPECT_EQ(difference(s, parseSystemText(systemFileText(s), "written")), "");
    for (SystemFormat f : {SystemFormat::fll, SystemFormat::fcl}) {
      // Both formats share one list, so it is emptied before each trip. Remarks are allowed for
      // these files; what has to match is the system itself, bit for bit.
      notes.clear();
      EXPECT_EQ(difference(s, through(s, f, notes)), "");
    }
  }
}

TEST(Convert, GeneratedSystemsWithEveryTypeAndMethodRoundTripBitForBit) {
  for (const SystemDescription& s : generatedSystems()) {
    // The defuzzification method differs in each of the seven generated systems, so it is enough
    // to tell in a failure message which one was being converted.
    SCOPED_TRACE(s.defuzzMethod);
    EXPECT_EQ(difference(s, parseSystemText(systemFileText(s), "written")), "");
    for (SystemFormat f : {SystemFormat::fll, SystemFormat::fcl}) {
      // Written and read back without a remark: the ranges widened for fuzzylite read back as
      // the ranges they declare.
      ConversionNotes written, read;
      const std::string text = writeSystemText(s, f, 101, written);
      // front() on an empty list would be undefined, but googletest evaluates the streamed part
      // just when the expectation fails, and then the list has an entry.
      EXPECT_TRUE(written.empty()) << written.front();
      EXPECT_EQ(difference(s, readSystemText(text, "converted", f, read)), "");
      EXPECT_TRUE(read.empty()) << read.front();
    }
  }
}

TEST(Convert, NumbersAreTheShortestTextsThatReadBackToTheSameSingle) {
  // front() refers into a temporary vector, so the system is taken by value; a reference would
  // dangle after this statement.
  SystemDescription s = generatedSystems().front();
  // Three kinds of number: one with a short text (0.1), one that needs eight digits to read back
  // to the same single (0.33333334), and the largest finite single.
  s.input[0].mf[0].params = {0.1f, 1.0f / 3.0f, 3.4028235e38f};
  // The smallest positive single and a negative zero. The sign of the zero matters because the
  // comparison looks at bits: -0 and 0 are equal as numbers but count as a difference here.
  s.input[0].mf[2].params = {1e-45f, -0.0f};
  ConversionNotes notes;
  const std::string fll = writeFll(s, 101, notes);
  EXPECT_NE(fll.find("term: tri Triangle 0.1 0.33333334 3.4028235e+38\n"), std::string::npos) << fll;
  // gaussmf holds width then centre, {1e-45, -0}, while the FLL class takes the centre first, so
  // the two numbers appear swapped in the text.
  EXPECT_NE(fll.find("term: gauss Gaussian -0 1e-45\n"), std::string::npos) << fll;
  EXPECT_NE(fll.find("term: low Trapezoid -inf -inf 0.2 0.4\n"), std::string::npos);
  const std::string fcl = writeFcl(s, notes);
  // An open shoulder becomes a point list in FCL. The corners at -inf are left out and the first
  // point's degree, 1 at 0.2, holds for everything left of it; the read back below has to restore
  // both infinite corners from that.
  EXPECT_NE(fcl.find("TERM low := (0.2, 1) (0.4, 0);"), std::string::npos) << fcl;
  EXPECT_NE(fcl.find("TERM high := (0.6, 0) (0.8, 1);"), std::string::npos);
  // This trapezoid also starts at degree 1, but its doubled corner at -5 is finite: it is a
  // vertical edge and not an open shoulder, so it keeps its class name with all four corners.
  EXPECT_NE(fcl.find("TERM trap := Trapezoid -5 -5 -3 -1;"), std::string::npos);
  EXPECT_EQ(difference(s, readFll(fll, "a.fll", notes)), "");
  EXPECT_EQ(difference(s, readFcl(fcl, "a.fcl", notes)), "");
}

// The same controller as the standard writes FCL (lower case, ACCU in the rule block, comments,
// point lists with no RANGE, a rule over two lines) and as fuzzylite writes it (upper case, ACCU
// in DEFUZZIFY, term classes, rules ended by the line).
constexpr const char* kStandardFcl = R"((* a heater, written by hand *)
function_block heater
var_input
  temp, change : real;   (* degrees, and degrees a minute *)
end_var
var_output
  power : real;
end_var
fuzzify temp
  term cold := (0, 1) (10, 1) (20, 0);
  term warm := (10, 0) (20, 1) (30, 0);
  term hot := (20, 0) (30, 1) (40, 1);
end_fuzzify
fuzzify change
  term down := (-1, 1) (0, 0);
  term up := (0, 0) (1, 1);
  range := (-1 .. 1);
end_fuzzify
defuzzify power
  term low := (0,0) (25,1) (50,0);
  term high := (50, 0) (75, 1) (100, 0);
  method : cog;
  default := 50;
  range := (0 .. 100);
end_defuzzify
ruleblock first
  and : min; or : max;
  act : prod;
  accu : max;
  rule 1 : if temp is cold and change is down then power is high;
  rule 2 : if temp is hot
           or change is up then power is low with 0.5;
  rule 3 : if temp is warm then power is low;
end_ruleblock
end_function_block
)";

constexpr const char* kFuzzyliteFcl = R"(// a heater, written by fuzzylite
FUNCTION_BLOCK heater

VAR_INPUT
  temp: REAL;
  change: REAL;
END_VAR

VAR_OUTPUT
  power: REAL;
END_VAR

FUZZIFY temp
  RANGE := (0.000 .. 40.000);
  TERM cold := Trapezoid -inf -inf 10.000 20.000;
  TERM warm := Triangle 10.000 20.000 30.000;
  TERM hot := Trapezoid 20.000 30.000 inf inf;
END_FUZZIFY

FUZZIFY change
  RANGE := (-1.000 .. 1.000);
  TERM down := (-1.000, 1.000) (0.000, 0.000);
  TERM up := Trapezoid 0 1 inf inf 1.0;
END_FUZZIFY

DEFUZZIFY power
  RANGE := (0.000 .. 100.000);
  TERM low := Triangle 0.000 25.000 50.000;
  TERM high := Triangle 50.000 75.000 100.000;
  METHOD : COG;
  ACCU : MAX;
  DEFAULT := nan;
END_DEFUZZIFY

RULEBLOCK first
  AND : MIN;
  OR : MAX;
  ACT : PROD;
  RULE 1 : if temp is cold and change is down then power is high
  RULE 2 : IF temp IS hot OR change IS up THEN power IS low WITH 0.5
  RULE 3 : if temp is warm then power is low
END_RULEBLOCK

END_FUNCTION_BLOCK
)";

TEST(Convert, ReadsFclAsTheStandardAndAsFuzzyliteWriteIt) {
  ConversionNotes standardNotes, peerNotes;
  const SystemDescription standard = readFcl(kStandardFcl, "heater.fcl", standardNotes);
  const SystemDescription peer = readFcl(kFuzzyliteFcl, "heater.fcl", peerNotes);
  // The two texts spell most things differently, yet must give one description. For example
  // \"cold\" is the points (0, 1) (10, 1) (20, 0) in one and Trapezoid -inf -inf 10 20 in the
  // other.
  EXPECT_EQ(difference(standard, peer), "");
  EXPECT_EQ(standard.name, "heater");
  EXPECT_EQ(standard.type, "mamdani");
  EXPECT_EQ(standard.impMethod, "prod");
  EXPECT_EQ(standard.aggMethod, "max");
  // The point at (0, 1) leaves no trace in the parameters: degree 1 holds to the left of the first
  // point anyway, so the flat part from 0 to 10 becomes an open shoulder that ends at 10.
  EXPECT_EQ(standard.input[0].mf[0].params, (std::vector<float>{-kInf, -kInf, 10, 20}));
  EXPECT_EQ(standard.input[0].mf[2].params, (std::vector<float>{20, 30, kInf, kInf}));
  // No RANGE is given for temp in the standard text, so 40 comes from the points themselves:
  // \"cold\" starts at 0 and \"hot\" ends at 40.
  EXPECT_EQ(standard.input[0].range[1], 40.0f);
  EXPECT_EQ(standard.rule[1].connection, 2.0f);
  EXPECT_EQ(standard.rule[1].weight, 0.5f);
  // Entries are term numbers counted from 1, one per input: \"hot\" is the third term of temp and
  // \"up\" the second of change. The rule stands on two lines in the standard text and still reads
  // as one.
  EXPECT_EQ(standard.rule[1].antecedent, (std::vector<float>{3, 2}));
  // The standard file has no RANGE for temp; fuzzylite's gives nan when no rule fires.
  ASSERT_EQ(standardNotes.size(), 1u);
  EXPECT_EQ(standardNotes[0], "input \"temp\" has no RANGE; it is taken as [0 40], the span of its points");
  // The standard text draws no such remark because its DEFAULT of 50 is the middle of 0 .. 100,
  // the value vondrel gives when no rule fires. The nan in this text differs from that, so it is
  // reported.
  ASSERT_EQ(peerNotes.size(), 1u);
  EXPECT_EQ(peerNotes[0], "output \"power\" (line 32): fuzzylite gives nan when no rule fires; vondrel gives the "
                          "middle of the range, 50, and reports that no rule fired");
}

TEST(Convert, ReadsFllWithItsCommentsAndReportsTheResolution) {
  constexpr const char* kFll = R"(# a dimmer
Engine: dimmer
InputVariable: ambient   # light
  enabled: true
  range: 0 1
  lock-range: false
  term: dark Rectangle 0 0.4
  term: bright Discrete 0.3 0 0.6 1 1 1
OutputVariable: power
  enabled: true
  range: 0 2
  lock-range: false
  aggregation: AlgebraicSum
  defuzzifier: Bisector 200
  default: 1
  lock-previous: false
  term: low Bell 0.5 0.25 2
  term: high SigmoidDifference 1.2 8 8 2.5
RuleBlock:
  conjunction: none
  disjunction: none
  implication: Minimum
  activation: General
  rule: if ambient is dark then power is high
  rule: if ambient is bright then power is low with 0.25
)";
  // The text above mixes whole-line and trailing comments, operators set to \"none\", and classes
  // whose parameters stand in another order than in vondrel. Its default of 1 is the middle of the
  // range 0 to 2, so it causes no remark and the resolution is left as the one note.
  ConversionNotes notes;
  const SystemDescription s = readFll(kFll, "dimmer.fll", notes);
  EXPECT_EQ(s.name, "dimmer");
  EXPECT_EQ(s.defuzzMethod, "bisector");
  EXPECT_EQ(s.aggMethod, "probor");
  EXPECT_EQ(s.andMethod, "min");  // the Mamdani default for "none"
  EXPECT_EQ(s.input[0].mf[0].type, "trapmf");
  // A rectangle has no type of its own among the built-in ones. It becomes a trapezoid whose feet
  // coincide with its shoulders, so both edges are vertical.
  EXPECT_EQ(s.input[0].mf[0].params, (std::vector<float>{0, 0, 0.4f, 0.4f}));
  EXPECT_EQ(s.input[0].mf[1].type, "discretemf");  // as written: a Discrete term is always one
  EXPECT_EQ(s.input[0].mf[1].params, (std::vector<float>{0.3f, 0, 0.6f, 1, 1, 1}));
  EXPECT_EQ(s.output[0].mf[0].type, "gbellmf");
  EXPECT_EQ(s.output[0].mf[0].params, (std::vector<float>{0.25f, 2, 0.5f}));  // width, slope, centre
  EXPECT_EQ(s.output[0].mf[1].type, "dsigmf");
  // FLL gives the first sigmoid as inflection then slope and the second as slope then inflection
  // (1.2 8 8 2.5). dsigmf wants slope then inflection for both, so the first pair is swapped and
  // the second is kept.
  EXPECT_EQ(s.output[0].mf[1].params, (std::vector<float>{8, 1.2f, 8, 2.5f}));
  EXPECT_EQ(s.rule[1].weight, 0.25f);
  ASSERT_EQ(notes.size(), 1u);
  // The note is needed since 200 midpoints and 101 end-to-end samples are different points, so the
  // two programs can give slightly different outputs for the same system.
  EXPECT_EQ(notes[0], "output \"power\" (line 14): fuzzylite integrates the defuzzifier over 200 rectangles, at their "
                      "midpoints; vondrel samples the range from end to end at the --num-samples points of eval (101 "
                      "unless given)");
}

// A small FLL system and the line that each case puts in place of one of its lines.
constexpr const char* kBaseFll = R"(Engine: e
InputVariable: x
  enabled: true
  range: 0 10
  lock-range: false
  term: a Triangle 0 5 10
  term: b Triangle 5 10 15
OutputVariable: y
  enabled: true
  range: 0 1
  lock-range: false
  aggregation: Maximum
  defuzzifier: Centroid 100
  default: 0.5
  lock-previous: false
  term: p Triangle 0 0.5 1
RuleBlock: r
  enabled: true
  conjunction: Minimum
  disjunction: Maximum
  implication: Minimum
  activation: General
  rule: if x is a then y is p
)";

// Lines count from 1, as in the error messages, and `line` must exist in the text. The newline
// itself is kept, so a one-line replacement leaves the numbers of all later lines as they were,
// which the expected messages depend on.
std::string replaceLine(std::string text, size_t line, const std::string& replacement) {
  size_t start = 0;
  for (size_t i = 1; i < line; ++i) start = text.find('\n', start) + 1;
  const size_t end = text.find('\n', start);
  return text.replace(start, end - start, replacement);
}

// True when one of the problems of an error (one a line) starts with `expected`.
bool hasProblem(const Error& e, const std::string& expected) {
  // Walks the message as a view, cutting off one line per round, so nothing is copied. Matching a
  // prefix lets a case give just the start of a long message, and other problems in the same error
  // do not disturb it.
  std::string_view rest = e.message();
  while (!rest.empty()) {
    // The last problem has no newline after it, so find gives npos there and the end of the text
    // takes its place.
    const size_t end = std::min(rest.find('\n'), rest.size());
    if (rest.substr(0, end).starts_with(expected)) return true;
    // Skips the newline as well, but never more than what is left: remove_prefix past the end of a
    // view is undefined.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return false;
}

// One case: the line of kBaseFll to replace, its new text, and the identifier and message prefix
// the reader must answer with. The line in the message may differ from the edited one when the
// edit makes another line wrong.
struct Refusal {
  size_t line;
  std::string replacement;
  std::string identifier;
  std::string message;
};

TEST(Convert, RefusesWhatFllCannotBringInExactlyNamingItAndItsLine) {
  const std::string u(kUnsupported), syntax(kSyntax);
  const std::vector<Refusal> cases = {
      {23, "  rule: if x is very a then y is p", u, "e.fll:23:17: rule 1: \"very\" is a hedge; the only hedge a rule can express is \"not\""},
      {23, "  rule: if x is a then y is not p", u, "e.fll:23: rule 1: \"not\" in a conclusion (output \"y\")"},
      {23, "  rule: if (x is a) then y is p", u, "e.fll:23:12: rule 1: parentheses cannot be expressed"},
      {23, "  rule: if x is a and x is b then y is p", u, "e.fll:23:23: rule 1: input \"x\" is named twice"},
      {23, "  rule: if y is p then y is p", u, "e.fll:23: rule 1: the condition reads output \"y\", which fuzzylite takes as the degree its term has in that output when the rules before it have fired"},
      {7, "  term: b Cosine 5", u, "e.fll:7: term \"b\" of input \"x\": a Cosine term: cosinemf takes 2 parameters (center, width) and an optional height, but the row holds 1"},
      {7, "  term: b Ramp 5 inf", u, "e.fll:7: term \"b\" of input \"x\": a Ramp with an end that is not finite"},
      {7, "  term: b Triangle 10 5 15", u, "e.fll:7: term \"b\" of input \"x\": a Triangle with corners that are not finite and in order (a <= b <= c): fuzzylite's formula differs from trimf's there"},
      {7, "  term: b SShape 5 5", u, "e.fll:7: term \"b\" of input \"x\": a SShape with a rising part that is not finite with a < b"},
      {7, "  term: b Trapezoid -inf 0 5 10", u, "e.fll:7: term \"b\" of input \"x\": a Trapezoid with corners that are not in order (a <= b <= c <= d) or a slope with an infinite end"},
      {7, "  term: b Gaussian 10 2 0.5", u, "e.fll:7: term \"b\" of input \"x\": Gaussian with height 0.5"},
      {7, "  term: b Triangle 5 10", u, "e.fll:7: term \"b\" of input \"x\": Triangle takes 3 parameters (and an optional height), found 2"},
      {7, "  term: b Discrete 0 0 5 0.5 4 0", u, "e.fll:7: term \"b\" of input \"x\": a Discrete term: discretemf: x of point 3 is below that of point 2"},
      {7, "  term: b Function x*x", u, "e.fll:7: term \"b\" of input \"x\": a Function term computes a formula"},
      {5, "  lock-range: true", u, "e.fll:5: input \"x\": lock-range clamps values to the range"},
      {15, "  lock-previous: true", u, "e.fll:15: output \"y\": lock-previous keeps the previous row's value"},
      {3, "  enabled: false", u, "e.fll:3: a disabled variable"},
      {22, "  activation: Highest 2", u, "e.fll:22: activation \"Highest 2\": vondrel fires every rule"},
      {19, "  conjunction: DrasticProduct", u, "e.fll:19: conjunction \"DrasticProduct\" has no counterpart"},
      {12, "  aggregation: BoundedSum", u, "e.fll:12: output \"y\": aggregation \"BoundedSum\" has no counterpart"},
      {13, "  defuzzifier: WeightedAverage Tsukamoto", u, "e.fll:13: output \"y\": the Tsukamoto weighting"},
      {13, "  defuzzifier: WeightedAverage TakagiSugeno", u, "e.fll:16: term \"p\" of output \"y\" is a trimf shape"},
      {16, "  term: p Constant 1", u, "e.fll:16: term \"p\" of output \"y\" is a crisp level (Constant)"},
      {4, "  range: 0", syntax, "e.fll:4: range: expected two numbers"},
      {6, "  term: a Triangle 0 five 10", syntax, "e.fll:6: expected a number, found \"five\""},
      {6, "  colour: red", syntax, "e.fll:6: unknown input variable property \"colour\""},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.replacement);
    ConversionNotes notes;
    try {
      readFll(replaceLine(kBaseFll, c.line, c.replacement), "e.fll", notes);
      // Reached when nothing was thrown. It records a failure without leaving the test, so the
      // remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.identifier(), c.identifier);
      EXPECT_TRUE(hasProblem(e, c.message)) << e.message();
    }
  }
}

TEST(Convert, RefusesSeveralRuleBlocksWithDifferentOperatorsButMergesEqualOnes) {
  const std::string second = std::string(kBaseFll) + "RuleBlock: s\n  conjunction: AlgebraicProduct\n  rule: if x is b then y is p\n";
  ConversionNotes notes;
  try {
    readFll(second, "e.fll", notes);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    // The whole message is compared, not a prefix, so this also shows that the differing
    // conjunction is the one problem reported.
    EXPECT_EQ(e.message(), "e.fll:25: conjunction AlgebraicProduct differs from an earlier rule block's (line 19): a "
                           "system has one conjunction for all its rules");
  }
  const std::string same = std::string(kBaseFll) + "RuleBlock: s\n  conjunction: Minimum\n  rule: if x is b then y is p\n";
  // With equal operators the rules of both blocks end up in one list: one from the base text and
  // one from the appended block.
  EXPECT_EQ(readFll(same, "e.fll", notes).rule.size(), 2u);
}

// kFuzzyliteFcl with one piece of its text replaced, which the reader refuses with `message`
// among its problems, under `identifier`.
struct FclEdit {
  // `from` must occur word for word in kFuzzyliteFcl, and its first occurrence is replaced.
  // `message` may be just the beginning of the expected problem.
  std::string from, to, message;
};

void expectFclRefused(const FclEdit& c, std::string_view identifier) {
  SCOPED_TRACE(c.to);
  std::string text = kFuzzyliteFcl;
  const size_t at = text.find(c.from);
  // Catches a case whose text no longer occurs in the fixture. A failed ASSERT returns from this
  // helper, not from the test that called it, so the cases after it are still tried.
  ASSERT_NE(at, std::string::npos);
  text.replace(at, c.from.size(), c.to);
  ConversionNotes notes;
  try {
    readFcl(text, "heater.fcl", notes);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.identifier(), identifier);
    EXPECT_TRUE(hasProblem(e, c.message)) << e.message();
  }
}

TEST(Convert, RefusesWhatFclCannotBringInExactly) {
  const std::string u(kUnsupported);
  const std::vector<FclEdit> cases = {
      {"DEFAULT := nan;", "DEFAULT := NC;", "heater.fcl:32: output \"power\": DEFAULT := NC keeps the previous row's value"},
      {"DEFAULT := nan;", "DEFAULT := nan | NC;", "heater.fcl:32: output \"power\": DEFAULT := NC"},
      {"ACCU : MAX;", "ACCU : BSUM;", "heater.fcl:31: output \"power\": ACCU \"BSUM\" has no counterpart"},
      {"METHOD : COG;", "METHOD : COGS;", "heater.fcl:28: term \"low\" of output \"power\" is a trimf shape"},
      {"AND : MIN;", "AND : BDIF;", "heater.fcl:36: AND \"BDIF\" has no counterpart"},
      {"TERM warm := Triangle 10.000 20.000 30.000;", "TERM warm := (10, 0) (20, 1) (15, 1) (30, 0.5);",
       "heater.fcl:16: term \"warm\" of input \"temp\": a point list term: discretemf: x of point 3 is below that of point 2"},
      {"TERM warm := Triangle 10.000 20.000 30.000;", "TERM warm := Function temp * 2;",
       "heater.fcl:16: term \"warm\" of input \"temp\": a Function term computes a formula"},
      {"  RANGE := (-1.000 .. 1.000);", "  LOCK : RANGE;", "heater.fcl:21: input \"change\": LOCK keeps a value"},
      {"change: REAL;", "change: INT;", "heater.fcl:6: variable \"change\" is of type \"INT\""},
      {"RULE 3 : if temp is warm then power is low", "RULE 3 : if temp is somewhat warm then power is low",
       "heater.fcl:41:23: rule 3: \"somewhat\" is a hedge"},
      {"RULE 3 : if temp is warm then power is low", "RULE 3 : if temp is warm or change is any then power is low",
       "heater.fcl:41: rule 3: \"any\" in a rule joined by \"or\": fuzzylite takes that condition as true"},
      {"RULE 3 : if temp is warm then power is low", "RULE 3 : if temp is warm and change is up or temp is cold then power is low",
       "heater.fcl:41:45: rule 3: a rule cannot mix \"and\" with \"or\""},
      {"RULE 3 : if temp is warm then power is low",
       "RULE 3 : if temp is warm then power is low\nEND_RULEBLOCK\nRULEBLOCK second\n  AND : PROD;",
       "heater.fcl:44: AND PROD differs from an earlier rule block's (line 36)"},
  };
  for (const FclEdit& c : cases) expectFclRefused(c, u);
}

TEST(Convert, RefusesToWriteWhatFllAndFclCannotHoldExactly) {
  // `change` spoils one thing in a system that converts as it stands, so the refusal can come from
  // nothing else. The message is expected from both writers alike.
  struct Case {
    std::function<void(SystemDescription&)> change;
    std::string message;
  };
  // The messages refer to the first generated system: input \"x\" begins with the terms \"tri\"
  // and \"trap\", and \"y\" is input 2. Names are checked because they must read back as names:
  // \"very\" would read as a hedge, and a blank would split a system name in two.
  const std::vector<Case> cases = {
      {[](SystemDescription& s) { s.input[0].mf[0].type = "triangle"; },
       "input \"x\", term 1 \"tri\": type \"triangle\" is neither built in nor one of the host's own"},
      {[](SystemDescription& s) { s.input[0].mf[0].params.push_back(1); },
       "input \"x\", term 1 \"tri\": trimf with 4 parameters; it converts with exactly 3"},
      {[](SystemDescription& s) { s.andMethod = "myAnd"; }, "andMethod: andMethod \"myAnd\" is not one of min, prod"},
      {[](SystemDescription& s) { s.defuzzMethod = "wtaver"; },
       "defuzzMethod: defuzzMethod \"wtaver\" is not one of centroid, bisector, mom, som, lom"},
      {[](SystemDescription& s) { s.rule[0].consequent[0] = -1; }, "rule 1, output \"u\": a complemented conclusion"},
      {[](SystemDescription& s) { s.rule[0].antecedent[0] = 1.5f; },
       "rule 1, input \"x\": entry 1.5 is not the number of one of its terms"},
      {[](SystemDescription& s) { s.rule[0].connection = 3; }, "rule 1: connection 3 is neither 1 (and) nor 2 (or)"},
      {[](SystemDescription& s) { s.rule[0].antecedent = {0, 0}; }, "rule 1: a rule without conditions"},
      {[](SystemDescription& s) { s.input[1].name = "very"; }, "input 2: the name \"very\" is not a name both programs read back"},
      {[](SystemDescription& s) { s.output[0].name = "x"; }, "output 1: the name \"x\" is given to two variables"},
      {[](SystemDescription& s) { s.input[0].mf[1].name = "tri"; }, "input \"x\", term 2: the name \"tri\" is given to two terms"},
      {[](SystemDescription& s) { s.name = "my system"; }, "name: the system name \"my system\" holds a blank"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh copy for each case, so that one change cannot carry over into the next. The same
    // changed system then goes to both writers.
    SystemDescription s = generatedSystems().front();
    c.change(s);
    for (SystemFormat f : {SystemFormat::fll, SystemFormat::fcl}) {
      ConversionNotes notes;
      try {
        writeSystemText(s, f, 101, notes);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_EQ(e.identifier(), kUnsupported);
        EXPECT_TRUE(hasProblem(e, c.message)) << e.message();
      }
    }
  }
  // A Sugeno weighted average over several outputs needs every rule to set every output.
  SystemDescription sugeno = generatedSystems()[5];
  // A 0 means that the third rule leaves the second output unset. That is refused for the weighted
  // average but accepted for the weighted sum, which the same system is switched to below with the
  // 0 still in place.
  sugeno.rule[2].consequent[1] = 0;
  ConversionNotes notes;
  EXPECT_THROW(writeFll(sugeno, 101, notes), Error);
  sugeno.defuzzMethod = "wtsum";
  EXPECT_NO_THROW(writeFll(sugeno, 101, notes));
}

TEST(Convert, FormatsComeFromTheExtensionOrTheirName) {
  EXPECT_EQ(formatFromPath("a/b.FLL"), SystemFormat::fll);
  EXPECT_EQ(formatFromPath("b.fcl"), SystemFormat::fcl);
  EXPECT_EQ(formatFromPath("b.json"), SystemFormat::json);
  // The dot belongs to the directory; the file name itself has no extension, so no format is
  // assumed.
  EXPECT_EQ(formatFromPath("dir.fll/b"), std::nullopt);
  EXPECT_EQ(formatFromName("Json"), SystemFormat::json);
  EXPECT_EQ(formatFromName("fis"), std::nullopt);
}


// ---- Every term class, every refusal at once, the structure of the formats -----------------------

// The term of line 7 of kBaseFll as FLL writes it, and as FCL does (a class or a point list).
struct TermCase {
  // What follows the term's name, in the writing of the format. The expected type and parameters
  // below are in vondrel's order.
  std::string written;
  std::string type;
  std::vector<float> params;
};

TEST(Convert, ReadsEveryTermClassOfOneVariableAsTheFunctionItIs) {
  // A height below 1 turns straight-sided shapes into points: Triangle 5 10 15 0.5 becomes (5, 0)
  // (10, 0.5) (15, 0). A Ramp runs from degree 0 to degree 1, so 10 5 is a falling one, and its
  // corners come out in rising order. Centre-first classes such as Gaussian 10 2 are turned round
  // to {2, 10}.
  const std::vector<TermCase> classes = {
      {"Ramp 5 10", "trapmf", {5, 10, kInf, kInf}},
      {"Ramp 10 5", "trapmf", {-kInf, -kInf, 5, 10}},
      {"Ramp 5 5", "binarymf", {5, 5}},  // 0 everywhere, as fuzzylite's is
      {"Ramp 5 10 0.5", "discretemf", {5, 0, 10, 0.5f}},
      {"Ramp 10 5 0.5", "discretemf", {5, 0.5f, 10, 0}},
      {"Triangle 5 10 15 0.5", "discretemf", {5, 0, 10, 0.5f, 15, 0}},
      {"Triangle 5 5 15", "trimf", {5, 5, 15}},
      {"Trapezoid 5 6 8 10 0.5", "discretemf", {5, 0, 6, 0.5f, 8, 0.5f, 10, 0}},
      {"Trapezoid -inf -inf 8 10", "trapmf", {-kInf, -kInf, 8, 10}},
      {"Rectangle 5 10", "trapmf", {5, 5, 10, 10}},
      {"Gaussian 10 2", "gaussmf", {2, 10}},
      {"GaussianProduct 1 2 3 4", "gauss2mf", {2, 1, 4, 3}},
      {"Bell 10 2 3", "gbellmf", {2, 3, 10}},
      {"Sigmoid 10 2", "sigmf", {2, 10}},
      {"SigmoidDifference 1 2 3 4", "dsigmf", {2, 1, 3, 4}},
      {"SigmoidProduct 1 2 -3 4", "psigmf", {2, 1, -3, 4}},
      {"PiShape 1 2 3 4", "pimf", {1, 2, 3, 4}},
      {"SShape 1 2", "smf", {1, 2}},
      {"ZShape 2 2", "zmf", {2, 2}},
      {"Binary 5 inf", "binarymf", {5, kInf}},
      {"Concave 5 10", "concavemf", {5, 10}},
      {"Cosine 10 4 0.5", "cosinemf", {10, 4, 0.5f}},
      {"Spike 10 2", "spikemf", {10, 2}},
      {"Discrete 0 0.2 5 1 10 0.4", "discretemf", {0, 0.2f, 5, 1, 10, 0.4f}},
      {"Discrete 0 0 5 1 10 0", "discretemf", {0, 0, 5, 1, 10, 0}},  // a Discrete term is always one
  };
  // Written this way in FCL alone. Points that form a triangle of height 1 with feet at 0 read as
  // trimf, whereas the Discrete class with such points stays discretemf. Raised ends keep a list a
  // discretemf, and two points may share an x, as at 5, for a vertical step.
  const std::vector<TermCase> pointLists = {
      {"(0, 0) (5, 1) (10, 0)", "trimf", {0, 5, 10}},
      {"(0, 0.2) (5, 1) (10, 0.4)", "discretemf", {0, 0.2f, 5, 1, 10, 0.4f}},
      {"(0, 1) (5, 1) (5, 0) (10, 0)", "discretemf", {0, 1, 5, 1, 5, 0, 10, 0}},
  };
  for (const TermCase& c : classes) {
    SCOPED_TRACE(c.written);
    ConversionNotes notes;
    const SystemDescription fll = readFll(replaceLine(kBaseFll, 7, "  term: b " + c.written), "e.fll", notes);
    EXPECT_EQ(fll.input[0].mf[1].type, c.type);
    // Inside vondrel::formats the name testing means this project's namespace of helpers, not
    // googletest's. The bit comparison also tells -0 from 0, which == on the vectors would not.
    EXPECT_TRUE(testing::sameBits(fll.input[0].mf[1].params, c.params));
  }
  // FCL takes the term classes as well as point lists, so it is tried with both. The edited term
  // \"warm\" is the second of temp, which is why index 1 is checked here as in FLL.
  std::vector<TermCase> inFcl = classes;
  inFcl.insert(inFcl.end(), pointLists.begin(), pointLists.end());
  for (const TermCase& c : inFcl) {
    SCOPED_TRACE(c.written);
    std::string text = kFuzzyliteFcl;
    const std::string line = "TERM warm := Triangle 10.000 20.000 30.000;";
    text.replace(text.find(line), line.size(), "TERM warm := " + c.written + ";");
    ConversionNotes notes;
    const SystemDescription fcl = readFcl(text, "heater.fcl", notes);
    EXPECT_EQ(fcl.input[0].mf[1].type, c.type);
    EXPECT_TRUE(testing::sameBits(fcl.input[0].mf[1].params, c.params));
  }
}

TEST(Convert, ReportsEveryRefusalOfAFileAtOnceInTheOrderOfItsLines) {
  std::string text = replaceLine(kBaseFll, 23, "  rule: if x is very a then y is p");
  text = replaceLine(text, 7, "  term: b Function x + 1");
  text = replaceLine(text, 3, "  enabled: false");
  ConversionNotes notes;
  try {
    readFll(text, "e.fll", notes);
    ADD_FAILURE() << "accepted";
  } catch (const SystemError& e) {
    // Must be an ASSERT, since the lines below index the first three problems.
    ASSERT_EQ(e.problems().size(), 3u) << e.message();
    EXPECT_EQ(e.problems()[0].location, "e.fll:3");
    EXPECT_EQ(e.problems()[1].location, "e.fll:7");
    EXPECT_EQ(e.problems()[2].location, "e.fll:23:17");
    EXPECT_EQ(e.identifier(), kUnsupported);
  }
}

// A Takagi-Sugeno output aggregated with an operator fuzzylite does not use for a weighted
// average reads as the Sugeno system it is, with a note.
TEST(Convert, ReadsATakagiSugenoAggregationWithANote) {
  std::string text = replaceLine(kBaseFll, 13, "  defuzzifier: WeightedAverage Automatic");
  text = replaceLine(text, 16, "  term: p Constant 0.25");
  ConversionNotes notes;
  const SystemDescription s = readFll(text, "e.fll", notes);
  EXPECT_EQ(s.type, "sugeno");
  // Maximum in the text does not become \"max\": a Sugeno system gets \"sum\", whatever
  // aggregation was written.
  EXPECT_EQ(s.aggMethod, "sum");
  ASSERT_FALSE(notes.empty());
  EXPECT_EQ(notes[0], "output \"y\" (line 12): aggregation Maximum plays no part in a weighted average or sum, in "
                      "fuzzylite as in vondrel: the outputs are those of none");
  // Any aggregation of fuzzylite's, also one without a counterpart among the built-in methods.
  notes.clear();
  EXPECT_EQ(readFll(replaceLine(text, 12, "  aggregation: EinsteinSum"), "e.fll", notes).type, "sugeno");
  EXPECT_NE(notes[0].find("aggregation EinsteinSum plays no part"), std::string::npos) << notes[0];
}

// The text of a system cut after line `line` (counted from 1).
std::string cutAfterLine(const std::string& text, size_t line) {
  size_t end = 0;
  for (size_t i = 0; i < line; ++i) end = text.find('\n', end) + 1;
  return text.substr(0, end);
}

// The system a cut text reads as, if it reads and check takes it.
std::optional<SystemDescription> readAndChecked(const std::string& text, SystemFormat format) {
  // Folds two kinds of refusal into an empty result: an Error thrown by the reader, and a system
  // that reads but that check does not pass. The caller need not know which of them stopped a cut
  // file.
  try {
    ConversionNotes notes;
    SystemDescription s = readSystemText(text, "cut", format, notes);
    if (!check(s).ok()) return std::nullopt;
    return s;
  } catch (const Error&) {
    return std::nullopt;
  }
}

// Our fixtures cut at every line end are refused, or read as the whole system: FCL closes every
// block, so a cut one is always refused; FLL has no end, so a cut after a rule reads as the rules
// before it, as the format allows, and every other cut is refused.
TEST(Convert, AFileCutShortIsRefusedOrReadsAsTheWholeSystem) {
  ConversionNotes notes;
  std::vector<std::pair<std::string, SystemFormat>> fixtures = {
      {kStandardFcl, SystemFormat::fcl}, {kFuzzyliteFcl, SystemFormat::fcl}, {kBaseFll, SystemFormat::fll}};
  // The first generated system is a Mamdani one and the one at index 5 a Sugeno one, so the
  // writers' own texts of both kinds are cut too. The notes are collected but not looked at in
  // this test.
  for (const SystemDescription& s : {generatedSystems()[0], generatedSystems()[5]})
    for (SystemFormat f : {SystemFormat::fll, SystemFormat::fcl}) fixtures.emplace_back(writeSystemText(s, f, 101, notes), f);
  for (const auto& [text, format] : fixtures) {
    const SystemDescription whole = readSystemText(text, "whole", format, notes);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    // Starts at 0, the empty file, and stops one short of the last line, so the complete text is
    // never counted as a cut.
    for (size_t line = 0; line < lines; ++line) {
      const std::string cut = cutAfterLine(text, line);
      SCOPED_TRACE("cut after line " + std::to_string(line) + " of:\n" + text.substr(0, 200));
      const std::optional<SystemDescription> read = readAndChecked(cut, format);
      if (!read) continue;
      SystemDescription expected = whole;
      // An FLL file cut after a rule: the rules before the cut.
      if (format == SystemFormat::fll && read->rule.size() < whole.rule.size()) {
        // The cut ends with a newline, so the search starts one character before it to find the
        // end of the previous line. When there is no previous line, npos + 1 is 0 and the whole
        // cut is taken.
        const std::string lastLine = cut.substr(cut.rfind('\n', cut.size() - 2) + 1);
        EXPECT_TRUE(trimBlanks(lastLine).starts_with("rule:")) << lastLine;
        // Dropping the later rules from the whole system leaves what the cut must read as.
        // Variables, terms and methods still have to match in full, so a cut that lost any of
        // those fails the comparison.
        expected.rule.resize(read->rule.size());
      }
      EXPECT_EQ(testing::difference(expected, *read), "") << cut;
    }
  }
}

TEST(Convert, FclNeedsItsBlocksClosedAndItsCommentsEnded) {
  const std::vector<FclEdit> cases = {
      {"END_FUZZIFY\n\nFUZZIFY change", "\nFUZZIFY change",
       "heater.fcl:19: FUZZIFY (line 13) is not closed by END_FUZZIFY before FUZZIFY"},
      {"END_RULEBLOCK\n", "", "heater.fcl:43: RULEBLOCK (line 35) is not closed by END_RULEBLOCK before END_FUNCTION_BLOCK"},
      {"END_FUNCTION_BLOCK\n", "", "heater.fcl:42: the file ends inside FUNCTION_BLOCK (line 2): END_FUNCTION_BLOCK is missing"},
      {"END_VAR\n\nVAR_OUTPUT", "END_FUZZIFY\n\nVAR_OUTPUT", "heater.fcl:7: END_FUZZIFY closes no open block; the block open is VAR_INPUT (line 4)"},
      {"RULE 3 : if temp is warm then power is low", "RULE 3 : if temp is warm then power is low (* the last rule",
       "heater.fcl:41: a comment opened with \"(*\" is never closed with \"*)\""},
      {"END_FUNCTION_BLOCK\n", "END_FUNCTION_BLOCK\nFUNCTION_BLOCK second\nEND_FUNCTION_BLOCK\n",
       "heater.fcl:45: a second FUNCTION_BLOCK: a file holds one system"},
  };
  for (const FclEdit& c : cases) expectFclRefused(c, kSyntax);
  ConversionNotes notes;
  // A text without any system in it is refused, not read as an empty system; a file with just a
  // comment counts the same.
  EXPECT_THROW(readFcl("", "empty.fcl", notes), SystemError);
  EXPECT_THROW(readFll("# nothing\n", "empty.fll", notes), SystemError);
}

// A rule with one condition joined by "or" has no text of its own in either format: it is written
// with a comment that reads it back so (and that fuzzylite skips), for FLL and FCL alike.
TEST(Convert, KeepsAOneConditionRuleJoinedByOrWithAComment) {
  SystemDescription s = generatedSystems().front();
  // The last generated rule has 0 for x, so y is its one condition. \"and\" and \"or\" give the
  // same degree there, but the comparison includes the connection, so the 2 must survive the trip.
  s.rule.back().connection = 2.0f;  // "if y is high then ...", one condition
  ConversionNotes notes;
  const std::string fll = writeFll(s, 101, notes), fcl = writeFcl(s, notes);
  EXPECT_NE(fll.find("  rule: if y is high then u is tri and v is pos with 0.8  # joined by or\n"), std::string::npos) << fll;
  // The search starts at the colon, so the rule's number in the FCL text is not tied down here.
  // The comment sign differs between the formats: # in FLL, // in FCL.
  EXPECT_NE(fcl.find(" : if y is high then u is tri and v is pos with 0.8;  // joined by or\n"), std::string::npos) << fcl;
  EXPECT_EQ(difference(s, readFll(fll, "s.fll", notes)), "");
  EXPECT_EQ(difference(s, readFcl(fcl, "s.fcl", notes)), "");
  // On a rule of several conditions the comment is only a comment: its joiners decide.
  const std::string marked = replaceLine(kBaseFll, 23, "  rule: if x is a then y is p # joined by or");
  // The comment decides when a rule has a single condition. Without it the same rule would read
  // with connection 1.
  EXPECT_EQ(readFll(marked, "e.fll", notes).rule[0].connection, 2.0f);
  const std::string twoConditions = std::string(kBaseFll) + "  rule: if x is a and x is a then y is p # joined by or\n";
  EXPECT_THROW(readFll(twoConditions, "e.fll", notes), Error);
}

// A Mamdani output's range is written half a sample step wider at each end, with vondrel's own
// range in a comment: fuzzylite's rectangles then have vondrel's sample points as their midpoints.
TEST(Convert, WritesFllRangesWhoseRectanglesHaveVondrelsSamplePointsAsMidpoints) {
  SystemDescription s = generatedSystems().front();
  // Adding half a step to 1e-30 gives the same single as adding it to 0, so the bounds alone
  // cannot bring this end back; the range in the comment has to.
  s.output[0].range[0] = 1e-30f;  // an end that the widened range cannot tell from 0
  ConversionNotes notes;
  const std::string fll = writeFll(s, 101, notes);
  // With 101 samples over 0 to 5 the step is 5 / 100 = 0.05, so each end moves out by 0.025. The
  // 5.05 between the new ends, cut into 101 rectangles, gives a width of 0.05 again, and the first
  // midpoint is -0.025 + 0.025 = 0, the first sample.
  EXPECT_NE(fll.find("  range: -0.025 5.025  # vondrel range: 1e-30 5\n"), std::string::npos) << fll;
  EXPECT_NE(fll.find("  range: -1.01 1.01  # vondrel range: -1 1\n"), std::string::npos) << fll;
  EXPECT_EQ(difference(s, readFll(fll, "s.fll", notes)), "");
  EXPECT_TRUE(notes.empty());
  // A range edited after it was written reads as written; so does one written for other samples.
  std::string edited = fll;
  // Once an end is changed, the range no longer is the one in the comment widened, so the comment
  // is ignored and -1.02 is taken as it stands.
  edited.replace(edited.find("-1.01 1.01"), 10, "-1.02 1.01");
  EXPECT_EQ(readFll(edited, "s.fll", notes).output[1].range[0], -1.02f);
  const std::string other = writeFll(s, 201, notes);
  std::string resolution = other;
  // Changes the resolution but leaves the ranges widened for 201 samples. For -1 to 1 that is half
  // of 2 / 200, so the end is 1.005, while 101 samples would give 1.01. The two disagree, so the
  // written range is kept. Both texts are five characters long, and the loop ends when no 201 is
  // left.
  for (size_t at = resolution.find(" 201\n"); at != std::string::npos; at = resolution.find(" 201\n"))
    resolution.replace(at, 5, " 101\n");
  EXPECT_EQ(readFll(resolution, "s.fll", notes).output[1].range[1], 1.005f);
  // Two cases with nothing to widen: a range of no width, and a single sample, for which there is
  // no step between points.
  EXPECT_EQ(widenedRange(0.0f, 0.0f, 101), std::nullopt);
  EXPECT_EQ(widenedRange(0.0f, 1.0f, 1), std::nullopt);
}

// --fuzzylite-points: a Mamdani output range of a file vondrel did not write is read as the span
// of the midpoints of fuzzylite's rectangles.
TEST(Convert, ReadsRangesAtFuzzylitesIntegrationPointsWhenAsked) {
  ConversionNotes notes;
  // The last argument asks for the midpoints. Cutting 0 to 1 into 100 rectangles makes each 0.01
  // wide, so the first midpoint is 0.005 and the last 0.995.
  const SystemDescription fll = readFll(kBaseFll, "e.fll", notes, true);  // Centroid 100 over [0, 1]
  EXPECT_EQ(fll.output[0].range[0], 0.005f);
  EXPECT_EQ(fll.output[0].range[1], 0.995f);
  EXPECT_EQ(fll.input[0].range[1], 10.0f);  // inputs as written
  // The new range alone is not enough: end-to-end sampling meets the midpoints just when it takes
  // as many samples as there are rectangles, so the note names the count to use.
  EXPECT_NE(notes.back().find("evaluate with --num-samples 100 to sample where fuzzylite integrates"), std::string::npos)
      << notes.back();
  const SystemDescription fcl = readFcl(kFuzzyliteFcl, "heater.fcl", notes, true);
  // The FCL text gives no resolution. The ends 0.5 and 99.5 are those of 100 rectangles, each 1
  // wide, over 0 to 100.
  EXPECT_EQ(fcl.output[0].range[0], 0.5f);
  EXPECT_EQ(fcl.output[0].range[1], 99.5f);
}

// The readers take time linear in the file: 10^5 rules of each format read in well under the
// time a reader quadratic in them would need (minutes).
TEST(Convert, ReadsALargeFileOfEachFormatInLinearTime) {
  SystemDescription s = generatedSystems().front();
  // Copied out before the list is refilled, because assign must not be given a reference to an
  // element of the vector it overwrites.
  const RuleDescription first = s.rule.front();
  s.rule.assign(100'000, first);
  // Goes through the terms of x in turn, 1 to 19 and again from 1, so the rules are not all alike
  // and each entry stays a valid term number.
  for (size_t r = 0; r < s.rule.size(); ++r) s.rule[r].antecedent[0] = static_cast<float>(r % s.input[0].mf.size() + 1);
  ConversionNotes notes;
  for (SystemFormat f : {SystemFormat::json, SystemFormat::fll, SystemFormat::fcl}) {
    const std::string text = writeSystemText(s, f, 101, notes);
    // Started after the text is written, so just the reading is timed. A steady clock is used
    // because changes of the system time would spoil the measurement.
    const auto start = std::chrono::steady_clock::now();
    const SystemDescription read = readSystemText(text, "large", f, notes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(read.rule.size(), s.rule.size());
    // The limit is deliberately wide: it has to tell seconds from minutes on slow or busy
    // machines, not measure speed.
    EXPECT_LT(seconds, 30.0) << text.size() << " bytes";
  }
}

}  // namespace
}  // namespace vondrel::formats
