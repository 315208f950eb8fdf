// Tests of the membership functions: exact formula values, scalar and vector forms agreeing bit
// for bit, the parameter-count warnings, name resolution, host-evaluated functions and the
// sampling of Mamdani outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "membership/membership.h"
#include "tests/support/module_test.h"

namespace vondrel {
namespace {

using testing::bits;
using testing::ModuleTest;
using testing::Owned;

using testing::kNaN;
using testing::kInf;
// Compared whole against a warning's identifier. The core-entry test also uses it as a filter, so
// warnings of other kinds do not enter its counts.
constexpr char kRedundantId[] = "fuzzy:general:warnShape_RedundantParamValues";

// A type name and a parameter row, as a membership function carries them.
struct Mf {
  // Both forms read the same two arrays, filled here once, so a difference between at() and on()
  // can come only from the form of evaluation and not from the parameters.
  Mf(const std::string& type, const std::vector<float>& params) {
    testing::setText(typeName.get(), type);
    testing::setRow(row.get(), params);
  }
  // The float argument selects the scalar overload of evaluateCommonMembershipFcn; on() selects
  // the vector overload by passing arrays. Host errors pass straight through both, which the
  // refusal tests rely on.
  float at(float x) { return evaluateCommonMembershipFcn(typeName.get(), x, row.get()); }
  // Input and output arrays are new for each call, so a result can never show values left by an
  // earlier evaluation. The returned vector has whatever length the evaluation gave the output,
  // which need not be the number of points when a host function answers.
  std::vector<float> on(const std::vector<float>& points) {
    Owned<float> in;
    Owned<float> out;
    testing::setRow(in.get(), points);
    evaluateCommonMembershipFcn(typeName.get(), in.get(), row.get(), out.get());
    return testing::values(out.get());
  }
  Owned<char> typeName;
  Owned<float> row;
};

// Labels a failing case. std::to_string prints six decimals, so neighbouring floats look alike:
// the single just below 2 is printed as 2.000000, and 1e-30 as 0.000000.
std::string describe(const std::string& type, const std::vector<float>& params, float x) {
  std::string text = type + " [";
  for (float p : params) text += std::to_string(p) + " ";
  return text + "] at " + std::to_string(x);
}

class MembershipTest : public ModuleTest {};

// Values the formulas give exactly: breakpoints, degenerate shapes, the reciprocal-then-product
// rule, unguarded widths.
TEST_F(MembershipTest, FormulasGiveTheseExactValues) {
  struct Case {
    const char* type;
    std::vector<float> params;
    float x;
    float expected;
  };
  // The singles next to 2 on either side, 2 - 2^-23 and 2 + 2^-22. They pin a step to one exact
  // value: smf with {2, 2} must already be 1 at 2 and still 0 at below2, while zmf must still be 1
  // at 2 and already 0 at above2.
  const float below2 = std::nextafter(2.0f, 0.0f);
  const float above2 = std::nextafter(2.0f, 3.0f);
  // Some values by hand. smf {0, 4} at 1 is 2 * (1/4)^2 = 0.125, and at 3 it is 1 - 2 * (1/4)^2 =
  // 0.875. With its ends crossed, {3, 1}, it is a step at the midpoint 2. gbellmf {1, 0, 0} at 0
  // is 1 / (1 + 0^0) = 0.5, and with exponent -1 the power is infinite and the result 0. gaussmf
  // with width 0 divides by zero: away from its centre that gives exp(-inf) = 0, at the centre 0/0
  // = NaN.
  const Case cases[] = {
      // The reciprocal of 3 times 2.5; the single quotient 2.5/3 is 0x1.aaaaaap-1.
      {"trimf", {0, 3, 4}, 2.5f, 0x1.aaaaacp-1f},
      {"trimf", {0, 3, 4}, 0.0f, 0.0f},
      {"trimf", {0, 3, 4}, 3.0f, 1.0f},
      {"trimf", {0, 3, 4}, 4.0f, 0.0f},
      {"trimf", {0, 3, 4}, 3.5f, 0.5f},
      {"trimf", {1, 1, 1}, 1.0f, 1.0f},
      {"trimf", {1, 1, 1}, 0.5f, 0.0f},
      {"trimf", {1, 1, 1}, kNaN, 0.0f},
      {"trimf", {1, 1, 3}, 1.0f, 1.0f},
      {"trimf", {0, 3, 3}, 3.0f, 1.0f},
      {"trapmf", {1, 1, 2, 3}, 1.0f, 1.0f},
      {"trapmf", {0, 1, 2, 3}, 0.0f, 0.0f},
      {"trapmf", {0, 1, 2, 3}, 1.0f, 1.0f},
      {"trapmf", {0, 1, 2, 3}, 1.5f, 1.0f},
      {"trapmf", {0, 1, 2, 3}, 2.0f, 1.0f},
      {"trapmf", {0, 1, 2, 3}, 3.0f, 0.0f},
      {"trapmf", {0, 1, 3, 3}, 3.0f, 1.0f},
      {"trapmf", {0, 4, 5, 6}, 3.0f, 0.75f},
      {"trapmf", {0, 1, 2, 3}, kNaN, 0.0f},
      // An infinite foot makes the ramp 0 * inf = NaN; the minimum ignores it.
      {"trapmf", {-kInf, -1, 1, kInf}, -2.0f, 1.0f},
      {"gbellmf", {1, 2, 0}, 0.0f, 1.0f},
      {"gbellmf", {1, 0, 0}, 0.0f, 0.5f},
      {"gbellmf", {1, -1, 0}, 0.0f, 0.0f},
      {"gbellmf", {1, kNaN, 0}, 0.0f, kNaN},
      {"gbellmf", {1, 1, 0}, 1.0f, 0.5f},
      {"gbellmf", {0, 2, 0}, 1.0f, 0.0f},
      {"smf", {2, 2}, 2.0f, 1.0f},
      {"smf", {2, 2}, below2, 0.0f},
      {"smf", {0, 2}, 0.0f, 0.0f},
      {"smf", {0, 2}, 1.0f, 0.5f},
      {"smf", {0, 2}, 2.0f, 1.0f},
      {"smf", {0, 4}, 1.0f, 0.125f},
      {"smf", {0, 4}, 3.0f, 0.875f},
      {"smf", {3, 1}, 2.0f, 1.0f},
      {"smf", {3, 1}, below2, 0.0f},
      {"zmf", {2, 2}, 2.0f, 1.0f},
      {"zmf", {2, 2}, above2, 0.0f},
      {"zmf", {0, 2}, 0.0f, 1.0f},
      {"zmf", {0, 2}, 1.0f, 0.5f},
      {"zmf", {0, 2}, 2.0f, 0.0f},
      {"zmf", {0, 4}, 1.0f, 0.875f},
      {"zmf", {0, 4}, 3.0f, 0.125f},
      {"pimf", {0, 2, 4, 6}, 1.0f, 0.5f},
      {"pimf", {0, 2, 4, 6}, 3.0f, 1.0f},
      {"pimf", {0, 2, 4, 6}, 5.0f, 0.5f},
      {"pimf", {0, 2, 4, 6}, 6.0f, 0.0f},
      {"gaussmf", {0, 1}, 2.0f, 0.0f},
      {"gaussmf", {0, 1}, 1.0f, kNaN},
      {"gaussmf", {3, 1}, 1.0f, 1.0f},
      {"gauss2mf", {0, 1, 1, 2}, 1.0f, kNaN},
      // A NaN flank enters by multiplication even where its selector is 0.
      {"gauss2mf", {1, 0, kNaN, 5}, 0.0f, kNaN},
      {"gauss2mf", {1, 1, 1, 2}, 1.5f, 1.0f},
      {"gauss2mf", {1, 1, 1, 2}, 1.0f, 1.0f},
      {"gauss2mf", {1, 1, 1, 2}, 2.0f, 1.0f},
      {"sigmf", {0, 5}, 100.0f, 0.5f},
      {"sigmf", {0, 5}, -3.0f, 0.5f},
      {"sigmf", {2, 5}, 5.0f, 0.5f},
      {"dsigmf", {2, 1, 2, 1}, 0.3f, 0.0f},
      {"psigmf", {2, 1, -2, 1}, 1.0f, 0.25f},
  };
  for (const Case& c : cases) {
    Mf mf(c.type, c.params);
    const float got = mf.at(c.x);
    // NaN never equals itself and has many bit patterns, so here it is enough that the result is
    // some NaN. Other results are compared by their bits, which also tells -0.0 from 0.0.
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got)) << describe(c.type, c.params, c.x) << " gave " << got;
    } else {
      EXPECT_EQ(bits(got), bits(c.expected)) << describe(c.type, c.params, c.x) << " gave " << got;
    }
  }
  // No row above is longer than its type reads, so nothing may warn, not even the cases whose
  // result is NaN.
  EXPECT_TRUE(takeWarnings().empty());
}

// Values away from the breakpoints, against the mathematical formulas in double precision: the
// single-precision results lie within a few units in the last place.
TEST_F(MembershipTest, SmoothFormulasFollowTheirMathematicalShape) {
  // Reference formulas in double, so that their own rounding is negligible beside that of the
  // single-precision results. The Gaussian squares its width, which is why the row with width -2
  // is compared with a width of 2.
  auto sigmoid = [](double x, double a, double c) { return 1.0 / (1.0 + std::exp(-a * (x - c))); };
  auto gauss = [](double x, double s, double c) { return std::exp(-(x - c) * (x - c) / (2 * s * s)); };
  struct Case {
    const char* type;
    std::vector<float> params;
    float x;
    double expected;
  };
  // For gbellmf the squared quotient is raised to the second parameter: {2, 3, 1} at 2 gives ((2 -
  // 1) / 2)^2 = 0.25, then 1 / (1 + 0.25^3). In gauss2mf {1, 3, 2, 0} the centres are crossed, so
  // x = 1 lies left of the first centre and right of the second; both flanks apply and the value
  // is their product. The two dsigmf rows swap their pairs and expect the same absolute
  // difference.
  const Case cases[] = {
      {"gaussmf", {2, 1}, 2.5f, gauss(2.5, 2, 1)},
      {"gaussmf", {-2, 1}, -0.5f, gauss(-0.5, 2, 1)},
      {"gbellmf", {2, 3, 1}, 2.0f, 1.0 / (1.0 + std::pow(0.25, 3))},
      {"gbellmf", {2, 1.5f, 1}, 4.0f, 1.0 / (1.0 + std::pow(2.25, 1.5))},
      {"sigmf", {2, 1}, 1.5f, sigmoid(1.5, 2, 1)},
      {"sigmf", {-3, 1}, 1.5f, sigmoid(1.5, -3, 1)},
      {"gauss2mf", {1, 0, 2, 3}, -1.0f, gauss(-1, 1, 0)},
      {"gauss2mf", {1, 0, 2, 3}, 4.0f, gauss(4, 2, 3)},
      {"gauss2mf", {1, 3, 2, 0}, 1.0f, gauss(1, 1, 3) * gauss(1, 2, 0)},
      {"dsigmf", {5, 2, 5, 7}, 4.0f, std::fabs(sigmoid(4, 5, 2) - sigmoid(4, 5, 7))},
      {"dsigmf", {5, 7, 5, 2}, 4.0f, std::fabs(sigmoid(4, 5, 7) - sigmoid(4, 5, 2))},
      {"psigmf", {2, 3, -5, 8}, 4.0f, sigmoid(4, 2, 3) * sigmoid(4, -5, 8)},
  };
  for (const Case& c : cases) {
    Mf mf(c.type, c.params);
    // EXPECT_FLOAT_EQ accepts up to four units in the last place. An exact comparison would fail
    // here, since the expected value is rounded once from double while the formula rounds at its
    // single-precision steps.
    EXPECT_FLOAT_EQ(mf.at(c.x), static_cast<float>(c.expected)) << describe(c.type, c.params, c.x);
  }
}

// The points of the comparison grid: a dense sweep, every parameter, its neighbours, zeros,
// infinities and NaN.
std::vector<float> gridAround(const std::vector<float>& params) {
  // The sweep runs from -10 to 10 in steps of 1/200. Dividing an integer counter keeps rounding
  // errors from adding up along the way. A row of three parameters gives 4001 + 12 + 8 = 4021
  // points.
  std::vector<float> points;
  for (int k = -2000; k <= 2000; ++k) points.push_back(static_cast<float>(k) / 200.0f);
  // The neighbours of a parameter reveal a form that compares with < where the other uses <=. For
  // an infinite or NaN parameter some of these points repeat, which does no harm to the
  // comparison.
  for (float p : params) {
    points.push_back(p);
    points.push_back(std::nextafter(p, -kInf));
    points.push_back(std::nextafter(p, kInf));
    points.push_back((p + 1.0f) / 3.0f);
  }
  // Both zeros are included because the comparison is by bits, and the large magnitudes because
  // their squares overflow single precision.
  for (float v : {0.0f, -0.0f, kInf, -kInf, kNaN, 1e30f, -1e30f, 1e-30f}) points.push_back(v);
  return points;
}

TEST_F(MembershipTest, VectorFormGivesTheScalarBitsForEveryType) {
  struct Case {
    const char* type;
    std::vector<float> params;
  };
  // Besides ordinary shapes, the rows hold zero widths, crossed breakpoints, infinite feet and a
  // NaN parameter. These are the inputs where an operation done in another order, or a minimum
  // that treats NaN differently, shows up in the result.
  const Case cases[] = {
      {"trimf", {-1, 0.3f, 2}},        {"trimf", {1, 1, 1}},         {"trimf", {-kInf, 0, kInf}},
      {"trapmf", {-3, -1, 1.7f, 4}},   {"trapmf", {0, 0, 2, 2}},     {"trapmf", {-kInf, -1, 1, kInf}},
      {"gaussmf", {0.7f, -0.2f}},      {"gaussmf", {0, 1}},          {"gbellmf", {1.3f, 2.5f, 0.4f}},
      {"gbellmf", {2, -1, 0}},         {"gbellmf", {0, 0, 1}},       {"sigmf", {4.5f, 1}},
      {"sigmf", {-30, -2}},            {"smf", {-1, 3}},             {"smf", {3, -1}},
      {"zmf", {-1.5f, 2.25f}},         {"zmf", {2, 2}},              {"pimf", {-4, -1, 1, 4}},
      {"pimf", {1, 0, 3, 2}},          {"gauss2mf", {0.5f, -1, 2, 1}}, {"gauss2mf", {0, 1, 1, 0}},
      {"dsigmf", {5, -2, 3, 2}},       {"dsigmf", {1, 0, 1, 0}},     {"psigmf", {2, -1, -7, 3}},
      {"psigmf", {kNaN, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    Mf mf(c.type, c.params);
    const std::vector<float> points = gridAround(c.params);
    const std::vector<float> row = mf.on(points);
    // The loop below indexes both vectors by the same k, so a length mismatch has to end the test
    // first.
    ASSERT_EQ(row.size(), points.size()) << c.type;
    int mismatches = 0;
    // Stops at five mismatches per row of the table; a form that is wrong throughout would
    // otherwise report thousands of points.
    for (size_t k = 0; k < points.size() && mismatches < 5; ++k) {
      const float scalar = mf.at(points[k]);
      // Stricter than the table of exact values: a NaN must match too, including its sign and
      // payload, so both forms have to produce it in the same way.
      if (bits(scalar) != bits(row[k])) {
        ++mismatches;
        ADD_FAILURE() << describe(c.type, c.params, points[k]) << ": scalar " << scalar << ", vector " << row[k];
      }
    }
  }
}

// No points must give no values, rather than one value or an error, although the parameter row
// itself is valid.
TEST_F(MembershipTest, VectorFormOfAnEmptyRowIsEmpty) {
  Mf mf("trimf", {0, 1, 2});
  EXPECT_TRUE(mf.on({}).empty());
}

// The six validated types warn once per evaluation, in either form, when the row holds more
// values than the type reads, and compute from the first values only.
TEST_F(MembershipTest, OverlongRowsWarnOncePerEvaluation) {
  // displayName and count are looked for inside the warning text, so they follow its wording and
  // not the type name passed in.
  struct Case {
    const char* type;
    std::vector<float> params;
    const char* displayName;
    const char* count;
    float x;
  };
  const Case cases[] = {
      {"gaussmf", {1.5f, 0.5f}, "Gaussian", "2", 1.0f},
      {"sigmf", {2, 1}, "Sigmoid", "2", 1.2f},
      {"gauss2mf", {1, 0, 2, 1}, "Two sided Gaussian", "4", 2.0f},
      {"dsigmf", {5, -1, 5, 1}, "Sigmoid difference", "4", 0.5f},
      {"psigmf", {5, -1, -5, 1}, "Sigmoid product", "4", 0.5f},
      {"pimf", {0, 1, 2, 4}, "Pi-shaped curve", "4", 3.0f},
  };
  for (const Case& c : cases) {
    Mf exact(c.type, c.params);
    const float expected = exact.at(c.x);
    // The result is dropped on purpose: this call only gives the vector form a chance to warn
    // about a row of exact length.
    exact.on({c.x, c.x});
    EXPECT_TRUE(takeWarnings().empty()) << c.type << " with exactly as many values as it reads";

    // The surplus value 123 is far from the real parameters, so a formula that read it by mistake
    // would be likely to change the result.
    std::vector<float> longer = c.params;
    longer.push_back(123.0f);
    Mf overlong(c.type, longer);
    EXPECT_EQ(bits(overlong.at(c.x)), bits(expected)) << c.type;
    // Taken before the vector form runs, so that the count after it covers that one evaluation
    // alone.
    std::vector<runtime::Warning> warnings = takeWarnings();
    ASSERT_EQ(warnings.size(), 1u) << c.type;
    EXPECT_EQ(warnings[0].identifier, kRedundantId);
    EXPECT_NE(warnings[0].message.find(c.displayName), std::string::npos) << warnings[0].message;
    EXPECT_NE(warnings[0].message.find(c.count), std::string::npos) << warnings[0].message;

    // Three points and still one warning: the check belongs to the evaluation, not to the point.
    EXPECT_EQ(overlong.on({c.x, c.x, c.x}), std::vector<float>(3, expected)) << c.type;
    EXPECT_EQ(takeWarnings().size(), 1u) << c.type << " vector form";
  }
}

TEST_F(MembershipTest, UnvalidatedTypesIgnoreSurplusValuesSilently) {
  for (const char* type : {"trimf", "trapmf", "gbellmf", "smf", "zmf"}) {
    // Only trapmf reads all four of these values; trimf and gbellmf read three, smf and zmf two.
    // For those the shorter row already has a surplus, so both rows test the silence, and their
    // equality shows that the values behind the first ones are not used.
    Mf shortRow(type, {0, 1, 2, 3});
    Mf longRow(type, {0, 1, 2, 3, 99, -99});
    for (float x : {0.5f, 1.5f, 2.5f}) EXPECT_EQ(bits(longRow.at(x)), bits(shortRow.at(x))) << type << " at " << x;
  }
  EXPECT_TRUE(takeWarnings().empty());
}

TEST_F(MembershipTest, EmptyRowsNeverWarn) {
  Owned<float> empty;
  testing::setRow(empty.get(), {});
  // The validators are called directly because evaluating an empty row is refused as too short,
  // which would hide whether the check itself warns. The list deduces one function pointer type,
  // so all six must keep the same signature.
  for (auto validate : {validateGaussMFParameterValues, validateSigMFParameterValues, validateGauss2MFParameterValues,
                        validateDSigMFParameterValues, validatePSigMFParameterValues, validatePiMFParameterValues}) {
    validate(empty.get());
  }
  EXPECT_TRUE(takeWarnings().empty());
}

// A row shorter than the type reads is refused in both forms before anything is read.
TEST_F(MembershipTest, ShortRowsAreRefused) {
  struct Case {
    const char* type;
    int count;
  };
  const Case cases[] = {{"trimf", 3},   {"trapmf", 4},   {"gaussmf", 2}, {"gbellmf", 3},
                        {"sigmf", 2},   {"smf", 2},      {"zmf", 2},     {"pimf", 4},
                        {"gauss2mf", 4}, {"dsigmf", 4},  {"psigmf", 4}};
  // Tries both ends of the refused range, no values and one too few; for trapmf that is zero and
  // three. The message has to name the type in quotes and the number of values it needs, so that a
  // user can correct the row.
  for (const Case& c : cases) {
    Mf empty(c.type, {});
    const std::string message =
        testing::expectHostError([&] { empty.at(0.5f); }, "vondrel:system:tooFewParameters");
    EXPECT_NE(message.find(std::string("\"") + c.type + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(c.count)), std::string::npos) << message;
    Mf oneShort(c.type, std::vector<float>(static_cast<size_t>(c.count - 1), 1.0f));
    testing::expectHostError([&] { oneShort.at(0.5f); }, "vondrel:system:tooFewParameters");
    testing::expectHostError([&] { oneShort.on({0.5f}); }, "vondrel:system:tooFewParameters");
  }
  EXPECT_TRUE(takeWarnings().empty());
}

TEST_F(MembershipTest, BuiltInNamesResolveExactly) {
  struct Case {
    const char* name;
    int32_t count;
  };
  // A count of -1 means the name is not built in. The refused names differ by case, by a blank at
  // either end, or by being a shorter or longer relative of a real name, so a lookup that trims,
  // folds case or compares only a prefix or the length fails here.
  const Case cases[] = {
      {"trimf", 3},   {"trapmf", 4},  {"gaussmf", 2}, {"gbellmf", 3}, {"sigmf", 2},    {"smf", 2},
      {"zmf", 2},     {"pimf", 4},    {"gauss2mf", 4}, {"dsigmf", 4}, {"psigmf", 4},   {"Trimf", -1},
      {"trimf ", -1}, {" trimf", -1}, {"trim", -1},   {"trimff", -1}, {"", -1},        {"gauss2", -1},
      {"GAUSSMF", -1}, {"constant", -1}, {"linear", -1},
  };
  for (const Case& c : cases) {
    Owned<char> name;
    testing::setText(name.get(), c.name);
    EXPECT_EQ(builtInMembershipParameterCount(name.get()), c.count) << '"' << c.name << '"';
  }
}

TEST_F(MembershipTest, TwoSidedGaussianAndGaussianAreToldApart) {
  // Between the two centres the two-sided Gaussian is 1; the Gaussian on its first pair is not.
  Mf twoSided("gauss2mf", {0.5f, 0, 0.5f, 1});
  // Given the same first pair, width 0.5 and centre 0, the plain Gaussian at 0.5 is exp(-0.25 / (2
  // * 0.25)) = exp(-0.5), about 0.61. If one name were taken for the other, both values could not
  // hold.
  Mf plain("gaussmf", {0.5f, 0});
  EXPECT_EQ(twoSided.at(0.5f), 1.0f);
  EXPECT_FLOAT_EQ(plain.at(0.5f), static_cast<float>(std::exp(-0.5)));
}

// Registers host functions for one test and removes them afterwards.
class HostMembershipTest : public MembershipTest {
 protected:
  // The tests call this repeatedly for the same name, each time expecting the newest function to
  // answer. The name is then listed more than once, so unregisterFunction is also called for a
  // name that is already gone.
  void define(const std::string& name, runtime::HostFunction fn) {
    runtime::Host::instance().registerFunction(name, std::move(fn));
    names_.push_back(name);
  }
  // The host is a single shared instance, so a function left registered would reach later tests.
  // Those made by returning() also hold a pointer to this fixture and must be gone before it is
  // destroyed.
  void TearDown() override {
    for (const std::string& name : names_) runtime::Host::instance().unregisterFunction(name);
    MembershipTest::TearDown();
  }
  // A host function that returns `value` and records what it was given.
  runtime::HostFunction returning(runtime::ValuePtr value) {
    // Captures the fixture itself, so the function may run only while the fixture lives. assign()
    // replaces the earlier inputs, so received shows the latest call, while calls keeps adding up
    // until a test resets it.
    return [this, value](int, std::span<const runtime::ValuePtr> inputs) {
      received.assign(inputs.begin(), inputs.end());
      ++calls;
      return std::vector<runtime::ValuePtr>{value};
    };
  }
  std::vector<runtime::ValuePtr> received;
  int calls = 0;

 private:
  std::vector<std::string> names_;
};

TEST_F(HostMembershipTest, ScalarFormPassesThePointAndParametersAndKeepsTheValue) {
  struct Case {
    runtime::ValuePtr result;
    float expected;
  };
  const std::vector<float> one = {0.75f};
  const Case cases[] = {
      {runtime::Value::doubleScalar(0.1), 0.1f},  // converted to single
      {runtime::Value::singleRow(one), 0.75f},
      {runtime::Value::doubleScalar(1.25), 1.25f},  // not clamped
      {runtime::Value::doubleScalar(-2), -2.0f},
      {runtime::Value::doubleScalar(std::nan("")), kNaN},
  };
  // Compared again after the loop: evaluating through the host must release the handles it
  // creates, whatever class or value the result has.
  const int64_t handlesBefore = runtime::Host::instance().liveHandles();
  for (const Case& c : cases) {
    define("custommf", returning(c.result));
    Mf mf("custommf", {1, 2.5f, 3});
    const float got = mf.at(0.625f);
    if (std::isnan(c.expected)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(bits(got), bits(c.expected));
    }
    ASSERT_EQ(received.size(), 2u);
    // The host function sees singles: the point as 1x1 and the parameters as one 1x3 row, in their
    // stored order.
    EXPECT_EQ(received[0]->cls(), HostClass::Single);
    EXPECT_EQ(received[0]->dims(), (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(received[0]->as<float>()[0], 0.625f);
    EXPECT_EQ(received[1]->cls(), HostClass::Single);
    EXPECT_EQ(received[1]->dims(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(std::vector<float>(received[1]->as<float>(), received[1]->as<float>() + 3),
              (std::vector<float>{1, 2.5f, 3}));
    // Without this, a case that never reached the host function would pass on the inputs recorded
    // by the previous case.
    received.clear();
  }
  EXPECT_EQ(runtime::Host::instance().liveHandles(), handlesBefore);
}

TEST_F(HostMembershipTest, ScalarFormRefusesAResultThatIsNotOneValue) {
  const std::vector<float> two = {0.5f, 0.25f};
  // One result with too many values and one with none; the second shows that an empty array is not
  // read as a scalar. The dimensions also appear in the expected message.
  const std::pair<runtime::ValuePtr, std::string> results[] = {{runtime::Value::singleRow(two), "1x2"},
                                                               {runtime::Value::make(HostClass::Double, {0, 0}), "0x0"}};
  for (const auto& [result, dims] : results) {
    define("custommf", returning(result));
    Mf mf("custommf", {1});
    // A try block instead of expectHostError, because the whole message is compared. The
    // ADD_FAILURE line is reached only if nothing was thrown.
    try {
      mf.at(0.5f);
      ADD_FAILURE() << "a non-scalar result was accepted";
    } catch (const runtime::HostError& e) {
      // The result is checked under "invoke"; the host names the function it ran.
      EXPECT_EQ(e.message(), "user membership function \"custommf\" returned a " + dims + " array; expected 1x1");
    }
  }
}

TEST_F(HostMembershipTest, NamesThatAreNotExactlyBuiltInGoToTheHost) {
  for (const char* name : {"Trimf", "trimf ", "gauss2"}) {
    define(name, returning(runtime::Value::doubleScalar(0.5)));
    Mf mf(name, {0, 1, 2});
    // Reset for each name, so the count of 1 proves that this evaluation went to the host exactly
    // once.
    calls = 0;
    EXPECT_EQ(mf.at(1.0f), 0.5f) << '"' << name << '"';
    EXPECT_EQ(calls, 1) << '"' << name << '"';
  }
  Mf unnamed("", {0, 1, 2});
  testing::expectHostError([&] { unnamed.at(1.0f); }, "vondrel:host:undefinedFunction");
}

TEST_F(HostMembershipTest, VectorFormTakesTheReturnedRowWhateverItsLength) {
  // Five points go in, but the results have three, two, no and one values. The 2.0 and the NaN
  // must come back unchanged, so the vector form neither clamps nor cleans what the host returns.
  const std::vector<float> three = {0.25f, 2.0f, kNaN};
  // A result of doubles, to show that a row is converted to single element by element, as the
  // scalar form does with its one value.
  auto doubleRow = runtime::Value::make(HostClass::Double, {1, 2});
  doubleRow->as<double>()[0] = 0.1;
  doubleRow->as<double>()[1] = 0.2;
  struct Case {
    runtime::ValuePtr result;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {runtime::Value::singleRow(three), three},
      {doubleRow, {0.1f, 0.2f}},
      {runtime::Value::make(HostClass::Single, {1, 0}), {}},
      {runtime::Value::doubleScalar(0.5), {0.5f}},
  };
  const int64_t handlesBefore = runtime::Host::instance().liveHandles();
  for (const Case& c : cases) {
    define("custommf", returning(c.result));
    Mf mf("custommf", {4, 5});
    const std::vector<float> got = mf.on({-1.0f, 0.0f, 1.0f, 2.0f, 3.0f});
    // Ends the test before the loop indexes c.expected with the length of the result.
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t k = 0; k < got.size(); ++k) EXPECT_EQ(bits(got[k]), bits(c.expected[k])) << k;
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0]->cls(), HostClass::Single);
    EXPECT_EQ(received[0]->dims(), (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(received[0]->as<float>()[4], 3.0f);
    EXPECT_EQ(received[1]->dims(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(received[1]->as<float>()[1], 5.0f);
    received.clear();
  }
  EXPECT_EQ(runtime::Host::instance().liveHandles(), handlesBefore);
}

TEST_F(HostMembershipTest, VectorFormRefusesAResultWithMoreThanOneRow) {
  // Three columns match the three points, so the number of rows is the only reason left for
  // refusing this result.
  define("custommf", returning(runtime::Value::make(HostClass::Single, {2, 3})));
  Mf mf("custommf", {});
  try {
    mf.on({1.0f, 2.0f, 3.0f});
    ADD_FAILURE() << "a 2 x 3 result was accepted";
  } catch (const runtime::HostError& e) {
    EXPECT_EQ(e.message(), "user membership function \"custommf\" returned a 2x3 array; expected 1xn");
  }
}

// Builds the outputs of a Mamdani system and samples them.
class SamplingTest : public HostMembershipTest {
 protected:
  // May be called several times in one test: the system is rebuilt, while the two output arrays
  // are kept and written again. numSamples stays a double, so fractions, NaN and infinity reach
  // the sampling function as they are.
  void sample(const std::vector<testing::VariableDescription>& outputs, double numSamples) {
    testing::SystemDescription blueprint = testing::defaultBlueprint();
    blueprint.output = outputs;
    fis = std::make_unique<testing::OwnedFis>(blueprint);
    if (!points) points = std::make_unique<Owned<float>>();
    if (!cache) cache = std::make_unique<Owned<float>>();
    // The cache has one row per membership function over all outputs: outputs with two and three
    // functions give 5.
    double total = 0;
    for (const testing::VariableDescription& v : outputs) total += static_cast<double>(v.mf.size());
    createMamdaniOutputMFCacheNH((*fis)->output, numSamples, total, points->get(), cache->get());
  }
  // Releases the system and the arrays before the base teardown runs; left as members, they would
  // live until the fixture's destructor, which comes after it.
  void TearDown() override {
    fis.reset();
    points.reset();
    cache.reset();
    HostMembershipTest::TearDown();
  }
  std::vector<int32_t> pointExtents() { return testing::extents(points->get()); }
  std::vector<int32_t> cacheExtents() { return testing::extents(cache->get()); }
  // The arrays are stored column by column, so a step to the next sample skips size[0] elements.
  // With two outputs, point(1, 3) reads element 1 + 3 * 2 = 7.
  float point(int32_t output, int32_t k) { return (*points)->data[output + k * (*points)->size[0]]; }
  // m counts functions across all outputs: if the first output has two, the first function of the
  // second output is row 2.
  float degree(int32_t m, int32_t k) { return (*cache)->data[m + k * (*cache)->size[0]]; }
  std::unique_ptr<testing::OwnedFis> fis;
  std::unique_ptr<Owned<float>> points;
  std::unique_ptr<Owned<float>> cache;
};

TEST_F(SamplingTest, HundredAndOnePointsOnTheUnitRange) {
  sample({{"", {0, 1}, {{"", "trimf", {0, 0.5f, 1}}}}}, 101);
  ASSERT_EQ(pointExtents(), (std::vector<int32_t>{1, 101}));
  ASSERT_EQ(cacheExtents(), (std::vector<int32_t>{1, 101}));
  EXPECT_EQ(bits(point(0, 0)), bits(0.0f));
  EXPECT_EQ(point(0, 1), 0x1.47ae14p-7f);  // 1/100
  EXPECT_EQ(point(0, 50), 0.5f);
  EXPECT_EQ(point(0, 100), 1.0f);
  EXPECT_EQ(degree(0, 0), 0.0f);
  EXPECT_EQ(degree(0, 50), 1.0f);
  EXPECT_EQ(degree(0, 100), 0.0f);
}

TEST_F(SamplingTest, TheLastPointNeedNotBeTheRangeEnd) {
  // With two samples the second point is the whole width added back to the start. Neither step is
  // corrected to the range end, so the rounding of both remains visible.
  sample({{"", {-2.3f, 2}, {{"", "trimf", {-3, 0, 3}}}}}, 2);
  ASSERT_EQ(pointExtents(), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(point(0, 0), -2.3f);
  EXPECT_EQ(point(0, 1), 0x1.000002p+1f);  // (2 - (-2.3)) + (-2.3), the next single above 2
}

TEST_F(SamplingTest, AFractionalCountTruncatesButDividesByTheFraction) {
  // 10.7 gives ten columns, but the spacing is 1 / (10.7 - 1). The last point is therefore about
  // 0.928; dividing by the truncated count less one would have given 1.
  sample({{"", {0, 1}, {{"", "trimf", {0, 1, 2}}}}}, 10.7);
  ASSERT_EQ(pointExtents(), (std::vector<int32_t>{1, 10}));
  EXPECT_EQ(point(0, 9), 0x1.db0d32p-1f);  // 9 / 9.7, short of 1
}

TEST_F(SamplingTest, OneSampleIsNaN) {
  // A single sample divides zero by 1 - 1, so its point is NaN. The two functions then differ as
  // they do in the table of exact values: trimf turns NaN into 0, while gaussmf passes it on.
  sample({{"", {0, 1}, {{"", "trimf", {0, 0.5f, 1}}, {"", "gaussmf", {1, 0}}}}}, 1);
  ASSERT_EQ(cacheExtents(), (std::vector<int32_t>{2, 1}));
  EXPECT_TRUE(std::isnan(point(0, 0)));
  EXPECT_EQ(bits(degree(0, 0)), bits(0.0f));
  EXPECT_TRUE(std::isnan(degree(1, 0)));
}

TEST_F(SamplingTest, FewerThanOneSampleGivesNoColumnsButStillEvaluates) {
  // The result must be 1x0, because sampling refuses a row whose length differs from the number of
  // columns.
  define("custommf", returning(runtime::Value::make(HostClass::Single, {1, 0})));
  sample({{"", {0, 1}, {{"", "custommf", {1}}, {"", "gauss2mf", {1, 0, 1, 1, 7}}}}}, 0.5);
  EXPECT_EQ(pointExtents(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(cacheExtents(), (std::vector<int32_t>{2, 0}));
  // Zero columns do not skip the evaluation: the host function is called once with a 1x0 row of
  // points, and the surplus value of gauss2mf still brings its one warning.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0]->dims(), (std::vector<int32_t>{1, 0}));
  EXPECT_EQ(takeWarnings().size(), 1u);
}

TEST_F(SamplingTest, RowsFollowTheOutputsInOrderEachOnItsOwnPoints) {
  // The ranges differ, so a row evaluated on the points of the wrong output gives other values. On
  // the second output the points lie 2.5 apart: smf at 12.5 is 2 * (2.5 / 10)^2 = 0.125, and zmf
  // there is 1 - 0.125 = 0.875.
  sample({{"", {0, 1}, {{"", "trimf", {0, 0, 1}}, {"", "trimf", {0, 1, 1}}}},
          {"", {10, 20}, {{"", "trimf", {10, 10, 20}}, {"", "smf", {10, 20}}, {"", "zmf", {10, 20}}}}},
         5);
  ASSERT_EQ(pointExtents(), (std::vector<int32_t>{2, 5}));
  ASSERT_EQ(cacheExtents(), (std::vector<int32_t>{5, 5}));
  const float expectedPoints[2][5] = {{0, 0.25f, 0.5f, 0.75f, 1}, {10, 12.5f, 15, 17.5f, 20}};
  // Rows 0-1 belong to the first output, rows 2-4 to the second.
  const float expectedDegrees[5][5] = {{1, 0.75f, 0.5f, 0.25f, 0},
                                       {0, 0.25f, 0.5f, 0.75f, 1},
                                       {1, 0.75f, 0.5f, 0.25f, 0},
                                       {0, 0.125f, 0.5f, 0.875f, 1},
                                       {1, 0.875f, 0.5f, 0.125f, 0}};
  for (int32_t k = 0; k < 5; ++k) {
    for (int32_t o = 0; o < 2; ++o) EXPECT_EQ(point(o, k), expectedPoints[o][k]) << "output " << o << ", point " << k;
    for (int32_t m = 0; m < 5; ++m) EXPECT_EQ(degree(m, k), expectedDegrees[m][k]) << "row " << m << ", point " << k;
  }
}

TEST_F(SamplingTest, AnOverlongOutputRowWarnsOncePerCall) {
  // 101 points but one warning, as the function is evaluated once on the whole row of points.
  sample({{"", {0, 1}, {{"", "gauss2mf", {0.1f, 0.2f, 0.1f, 0.8f, 5}}}}}, 101);
  const std::vector<runtime::Warning> warnings = takeWarnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].identifier, kRedundantId);
}

// Through the core entry: an input function warns once per row, an output function once per
// call, whatever the number of rows.
TEST_F(MembershipTest, WarningsFollowWhereTheFunctionIsEvaluated) {
  testing::SystemDescription blueprint = testing::defaultBlueprint();
  // Both functions carry one value too many, three for sigmf and five for gauss2mf, so each
  // evaluation of either leaves a warning that can be counted.
  blueprint.input = {{"", {0, 1}, {{"", "sigmf", {10, 0.5f, 3}}}}};
  blueprint.output = {{"", {0, 1}, {{"", "gauss2mf", {0.1f, 0.4f, 0.1f, 0.6f, 9}}}}};
  blueprint.rule = {{{1}, {1}}};
  testing::OwnedFis fis(blueprint);
  testing::OwnedDiagnostics options;
  // Zero rows separate the two rules: no input is evaluated, so sigmf stays silent, yet the output
  // function is still sampled once and warns.
  for (int32_t rows : {10, 1, 0}) {
    Owned<float> inputs;
    testing::setMatrix(inputs.get(), rows, 1, std::vector<float>(static_cast<size_t>(rows), 0.7f));
    testing::Results results;
    testing::evaluate(inputs.get(), fis, options.get(), 101, results);
    int sigmoid = 0, twoSided = 0;
    for (const runtime::Warning& w : takeWarnings()) {
      // Counts only surplus-value warnings; others that the evaluation may raise have no part in
      // this rule.
      if (w.identifier != kRedundantId) continue;
      if (w.message.find("Two sided Gaussian") != std::string::npos) {
        ++twoSided;
      } else if (w.message.find("Sigmoid") != std::string::npos) {
        ++sigmoid;
      }
    }
    EXPECT_EQ(sigmoid, rows) << rows << " rows";
    EXPECT_EQ(twoSided, 1) << rows << " rows";
  }
}

TEST_F(SamplingTest, AHostResultOfAnotherLengthIsRefused) {
  // One value short and one too many for five points. Evaluated by itself the vector form takes a
  // row of any length, but here the row has to fill the fixed columns of the cache.
  for (int32_t length : {4, 6}) {
    define("custommf", returning(runtime::Value::make(HostClass::Single, {1, length})));
    const std::string message = testing::expectHostError(
        [&] { sample({{"", {0, 1}, {{"", "trimf", {0, 0.5f, 1}}}}, {"", {0, 1}, {{"", "custommf", {}}}}}, 5); },
        "vondrel:system:badMembershipResult");
    EXPECT_NE(message.find("custommf"), std::string::npos) << message;
    // Outputs are numbered from 1 in the message; the first output is valid, so the number must
    // point to the second.
    EXPECT_NE(message.find("output 2"), std::string::npos) << message;
    EXPECT_NE(message.find(std::to_string(length) + " values for 5 sample points"), std::string::npos) << message;
  }
}

TEST_F(SamplingTest, ACountThatIsNoCountIsRefused) {
  // The last value is 2^31, one more than a 32-bit signed integer can hold. Zero columns are not
  // an error in themselves: 0.5 is accepted above, while -1 is refused.
  for (double numSamples : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0, 2147483648.0}) {
    testing::expectHostError([&] { sample({{"", {0, 1}, {{"", "trimf", {0, 0.5f, 1}}}}}, numSamples); },
                             "vondrel:evaluate:badNumSamples");
  }
}

}  // namespace
}  // namespace vondrel
