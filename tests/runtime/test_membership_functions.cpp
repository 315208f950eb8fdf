// Tests of the host's own membership functions: the degrees at the break points, exactly; the
// degrees between them against the formulas in double precision; NaN points; heights; and the
// parameter rows each one refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "runtime/host_state.h"
#include "soundness/host_membership.h"

namespace vondrel::runtime {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The degrees of the host's function `type` at `points`, called as the core calls it.
std::vector<float> degrees(const std::string& type, const std::vector<float>& params, const std::vector<float>& points) {
  const std::vector<ValuePtr> inputs = {Value::singleRow(points), Value::singleRow(params)};
  const std::vector<ValuePtr> out = Host::instance().call(type, 1, inputs);
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]->cls(), HostClass::Single);
  EXPECT_EQ(out[0]->numel(), points.size());
  return std::vector<float>(out[0]->as<float>(), out[0]->as<float>() + out[0]->numel());
}

struct Exact {
  const char* type;
  std::vector<float> params;
  float x;
  float expected;
};

TEST(HostMembershipFunctions, BreakPointsAreExact) {
  const Exact cases[] = {
      // binarymf: the height from start on, on the side direction points to
      {"binarymf", {1, 2}, 1, 1}, {"binarymf", {1, 2}, std::nextafter(1.0f, 0.0f), 0}, {"binarymf", {1, kInf}, 5, 1},
      {"binarymf", {1, -kInf}, 1, 1}, {"binarymf", {1, -kInf}, 1.5f, 0}, {"binarymf", {1, 1}, 1, 0},
      {"binarymf", {1, 2, 0.25f}, 3, 0.25f},
      // concavemf: half at the inflection, the height from the end on
      {"concavemf", {0.25f, 0.85f}, 0.25f, 0.5f}, {"concavemf", {0.25f, 0.85f}, 0.85f, 1}, {"concavemf", {0.25f, 0.85f}, 9, 1},
      {"concavemf", {0.85f, 0.25f}, 0.85f, 0.5f}, {"concavemf", {0.85f, 0.25f}, 0.25f, 1}, {"concavemf", {0.85f, 0.25f}, -9, 1},
      {"concavemf", {1, 1}, 0, 0}, {"concavemf", {1, 1}, 1, 1}, {"concavemf", {0, 1, 0.5f}, 0, 0.25f},
      {"concavemf", {0, 1}, -kInf, 0},
      // cosinemf: the height at the centre, half at a quarter width, 0 from the ends outward
      {"cosinemf", {0, 2}, 0, 1}, {"cosinemf", {0, 2}, 0.5f, 0.5f}, {"cosinemf", {0, 2}, -0.5f, 0.5f},
      {"cosinemf", {0, 2}, 1, 0}, {"cosinemf", {0, 2}, -1, 0}, {"cosinemf", {0, 2}, 7, 0},
      {"cosinemf", {3.25f, 0.65f}, 3.25f, 1}, {"cosinemf", {3.25f, 0.65f}, 3.25f + 0.325f, 0},
      {"cosinemf", {3.25f, 0.65f}, 3.25f - 0.325f, 0}, {"cosinemf", {0, 0}, 0, 0}, {"cosinemf", {0, -2}, 0, 0},
      {"cosinemf", {0, 2, 0.5f}, 0, 0.5f},
      // spikemf: the height at the centre
      {"spikemf", {3.64f, 1.04f}, 3.64f, 1}, {"spikemf", {0, 1, 0.5f}, 0, 0.5f}, {"spikemf", {0, 1}, kInf, 0},
      // discretemf: a point's own y at its x (the first of equal x), the end values beyond the ends
      {"discretemf", {0, 0, 1, 1, 2, 0.5f, 3, 0}, 2, 0.5f}, {"discretemf", {0, 0, 1, 1, 2, 0.5f, 3, 0}, -1, 0},
      {"discretemf", {0, 0.25f, 1, 1}, -kInf, 0.25f}, {"discretemf", {0, 0.25f, 1, 0.75f}, 5, 0.75f},
      {"discretemf", {0, 0, 1, 0.5f, 1, 0.7f, 1, 1, 2, 1}, 1, 0.5f}, {"discretemf", {0, 0, 1, 1, 1, 0, 2, 1}, 1, 1},
      {"discretemf", {0, 0.5f, 0, 1, 1, 1}, 0, 0.5f}, {"discretemf", {0, 0, 1, 0.5f, 1, 1}, 1, 1},
      {"discretemf", {1, 0.3f}, 0, 0.3f}, {"discretemf", {0, 0, 1, 1, 2, 0, 0.5f}, 1, 0.5f},
  };
  for (const Exact& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " at " + std::to_string(c.x));
    EXPECT_EQ(degrees(c.type, c.params, {c.x})[0], c.expected);
  }
}

// Between the break points, each formula in double precision, which single precision follows
// within a few units in the last place.
TEST(HostMembershipFunctions, DegreesBetweenTheBreakPointsFollowTheFormulas) {
  struct Formula {
    const char* type;
    std::vector<float> params;
    float from, to;  // the points, inside the break points
    double (*degree)(double x, const double* p);  // p: the parameters, exactly
  };
  const Formula formulas[] = {
      {"concavemf", {0.25f, 0.85f}, -1.0f, 0.84f, [](double x, const double* p) { return (p[1] - p[0]) / (2 * p[1] - p[0] - x); }},
      {"concavemf", {0.85f, 0.25f}, 0.26f, 2.0f, [](double x, const double* p) { return (p[0] - p[1]) / (-2 * p[1] + p[0] + x); }},
      {"cosinemf", {3.25f, 0.65f}, 2.93f, 3.57f,
       [](double x, const double* p) { return 0.5 * (1 + std::cos(2 / p[1] * M_PI * (x - p[0]))); }},
      {"spikemf", {3.64f, 1.04f}, 2.0f, 5.0f, [](double x, const double* p) { return std::exp(-std::fabs(10 / p[1] * (x - p[0]))); }},
      {"discretemf", {2, 0, 2.25f, 1, 2.5f, 0.5f, 2.75f, 1, 3, 0}, 2.001f, 2.999f, [](double x, const double* p) {
         size_t k = 1;
         while (p[2 * k] < x) ++k;
         return p[2 * k - 1] + (x - p[2 * k - 2]) / (p[2 * k] - p[2 * k - 2]) * (p[2 * k + 1] - p[2 * k - 1]);
       }},
  };
  constexpr int kPoints = 200;
  for (const Formula& f : formulas) {
    SCOPED_TRACE(f.type);
    std::vector<float> points;
    for (int i = 0; i < kPoints; ++i)
      points.push_back(f.from + (f.to - f.from) * static_cast<float>(i) / static_cast<float>(kPoints - 1));
    const std::vector<float> ours = degrees(f.type, f.params, points);
    const std::vector<double> p(f.params.begin(), f.params.end());
    for (size_t k = 0; k < points.size(); ++k) {
      const double exact = f.degree(points[k], p.data());
      EXPECT_NEAR(ours[k], exact, 4e-7 + 4e-7 * std::fabs(exact)) << "x = " << points[k];
    }
  }
}

TEST(HostMembershipFunctions, ANaNPointGivesNaNAndThePointsShapeIsKept) {
  for (const soundness::HostMembershipType& t : soundness::kHostMembershipTypes) {
    SCOPED_TRACE(std::string(t.name));
    const std::vector<float> params = t.parameterCount == 0 ? std::vector<float>{0, 0, 1, 1} : std::vector<float>{0, 1};
    const std::vector<float> out = degrees(std::string(t.name), params, {kNaN, 0.5f, kNaN});
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[2]));
    EXPECT_FALSE(std::isnan(out[1]));
    EXPECT_TRUE(degrees(std::string(t.name), params, {}).empty());
  }
}

TEST(HostMembershipFunctions, RefuseTheParameterRowsTheirTypeDoesNotTake) {
  struct Case {
    const char* type;
    std::vector<float> params;
    const char* message;
  };
  const Case cases[] = {
      {"cosinemf", {1}, "cosinemf takes 2 parameters (center, width) and an optional height, but the row holds 1"},
      {"spikemf", {1, 2, 3, 4}, "spikemf takes 2 parameters (center, width) and an optional height, but the row holds 4"},
      {"discretemf", {1}, "discretemf takes points x y (and an optional height last), but the row holds 1 number"},
      {"discretemf", {0, 0, 2, 1, 1, 0}, "discretemf: x of point 3 is below that of point 2; the points go in the order of x"},
      {"discretemf", {0, 0, kNaN, 1}, "discretemf: x of point 2 is NaN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      degrees(c.type, c.params, {0.5f});
      ADD_FAILURE() << "accepted";
    } catch (const HostError& e) {
      EXPECT_EQ(e.identifier(), kBadArgument);
      EXPECT_EQ(e.message(), c.message);
    }
  }
  // The core passes single-precision values; anything else is refused, not misread.
  const std::vector<ValuePtr> doubles = {Value::doubleScalar(0.5), Value::singleRow(std::vector<float>{0, 1})};
  EXPECT_THROW(Host::instance().call("cosinemf", 1, doubles), HostError);
}

TEST(HostMembershipFunctions, AreTheHostsOwnAndCannotBeReplaced) {
  for (const soundness::HostMembershipType& t : soundness::kHostMembershipTypes) {
    EXPECT_TRUE(Host::instance().hasFunction(std::string(t.name)));
    EXPECT_TRUE(Host::instance().hasBuiltInFunction(std::string(t.name)));
  }
}

}  // namespace
}  // namespace vondrel::runtime
