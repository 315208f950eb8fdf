// The standalone host's own membership functions, for the shapes of fuzzylite's term classes that
// the core does not build in: binarymf, concavemf, cosinemf, discretemf and spikemf
// (soundness/host_membership.h names them and their parameters). The core calls them through
// "invoke" as it calls any type it does not build in, with a point (or a row of points) and the
// parameter row, and each returns one degree per point.
//
// Every formula is single precision with one rounding per operation, in the order written here,
// and gives NaN for a NaN point. The break points are exact: a degree of 0, of the height or of a
// point's own value where the shape has its corners.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "runtime/host_state.h"
#include "soundness/host_membership.h"

namespace vondrel::runtime {

namespace {

using Inputs = std::span<const ValuePtr>;
using Results = std::vector<ValuePtr>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// e^v in single precision: the one exponential of these functions.
float exponential(float v) { return std::exp(v); }

// The Taylor polynomials of cos r and sin r for |r| <= pi/4, in double: their first left-out terms
// are below 1e-17, far under the one rounding to single that follows.
double cosPolynomial(double r) {
  const double z = r * r;
  double c = 1.0 / 20922789888000.0;  // 1/16!
  for (double k : {-1.0 / 87178291200.0, 1.0 / 479001600.0, -1.0 / 3628800.0, 1.0 / 40320.0, -1.0 / 720.0,
                   1.0 / 24.0, -0.5, 1.0})
    c = c * z + k;
  return c;
}

double sinPolynomial(double r) {
  const double z = r * r;
  double s = 1.0 / 355687428096000.0;  // 1/17!
  for (double k : {-1.0 / 1307674368000.0, 1.0 / 6227020800.0, -1.0 / 39916800.0, 1.0 / 362880.0, -1.0 / 5040.0,
                   1.0 / 120.0, -1.0 / 6.0, 1.0})
    s = s * z + k;
  return s * r;
}

// cos(pi t) rounded once to single precision, computed with the fixed polynomials above so that
// its bits depend on no math library: exactly 1 at even t, 0 at half-odd t and -1 at odd t.
float cosPi(float t) {
  if (!std::isfinite(t)) return kNaN;
  double a = std::fabs(static_cast<double>(t));
  a -= 2.0 * std::floor(a / 2.0);  // exact: [0, 2)
  if (a > 1.0) a = 2.0 - a;        // cos(pi (2 - a)) = cos(pi a), a in [0, 1]
  double c;
  if (a <= 0.25) c = cosPolynomial(kPi * a);
  else if (a < 0.75) c = sinPolynomial(kPi * (0.5 - a));
  else c = -cosPolynomial(kPi * (1.0 - a));
  return static_cast<float>(c);
}

// binarymf (start, direction): the height on the side of start that direction points to, start
// itself included; 0 elsewhere, and everywhere when direction equals start.
float binaryDegree(float x, std::span<const float> p, float height) {
  const float start = p[0], direction = p[1];
  if ((direction > start && x >= start) || (direction < start && x <= start)) return height;
  return 0.0f;
}

// concavemf (inflection i, end e): rising to the height at e when i <= e, (e - i) / ((e - i) +
// (e - x)) below e; falling from it when i > e, (i - e) / ((i - e) + (x - e)) above e; the
// height beyond e; exactly half the height at x = i.
float concaveDegree(float x, std::span<const float> p, float height) {
  const float i = p[0], e = p[1];
  if (i <= e) {
    if (!(x < e)) return height;
    const float d = e - i;
    return (d / (d + (e - x))) * height;
  }
  if (!(x > e)) return height;
  const float d = i - e;
  return (d / (d + (x - e))) * height;
}

// cosinemf (center c, width w): (1 + cos(pi t)) * 0.5 * height with t = (x - c) * (2 / w) inside
// (c - w/2, c + w/2), 0 from its ends outward; the height at c.
float cosineDegree(float x, std::span<const float> p, float height) {
  const float c = p[0], w = p[1];
  const float half = w * 0.5f;
  if (x <= c - half || x >= c + half) return 0.0f;
  const float t = (x - c) * (2.0f / w);
  return ((1.0f + cosPi(t)) * 0.5f) * height;
}

// spikemf (center c, width w): exp(-|(x - c) * (10 / w)|) * height; the height at c.
float spikeDegree(float x, std::span<const float> p, float height) {
  const float t = (x - p[0]) * (10.0f / p[1]);
  return exponential(-std::fabs(t)) * height;
}

// discretemf (x1, y1, ..., xn, yn): y1 up to x1, yn from xn on, the y of the first point at a
// point's x, and in between the straight line y(k-1) + t * (y(k) - y(k-1)) with t = (x - x(k-1)) /
// (x(k) - x(k-1)); all times the height.
float discreteDegree(float x, std::span<const float> p, float height) {
  const size_t n = soundness::discretePointCount(p.size());
  const auto xAt = [&](size_t k) { return p[2 * k]; };
  const auto yAt = [&](size_t k) { return p[2 * k + 1]; };
  if (x <= xAt(0)) return yAt(0) * height;
  if (x >= xAt(n - 1)) return yAt(n - 1) * height;
  size_t lo = 0, hi = n - 1;  // xAt(lo) < x <= xAt(hi)
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    if (xAt(mid) < x) lo = mid;
    else hi = mid;
  }
  if (xAt(hi) == x) return yAt(hi) * height;
  const float t = (x - xAt(lo)) / (xAt(hi) - xAt(lo));
  return (yAt(lo) + t * (yAt(hi) - yAt(lo))) * height;
}

using Degree = float (*)(float, std::span<const float>, float);

// The function of one type: checks its two inputs, a point row and the parameter row (single
// precision, as the core passes them), and returns one degree per point in the points' shape.
Results evaluateShape(const soundness::HostMembershipType& type, Degree degree, Inputs inputs) {
  const std::string name(type.name);
  if (inputs.size() != 2)
    throw HostError(kBadArgument, name + ": expected the points and the parameters, given " +
                                      std::to_string(inputs.size()) + " inputs");
  for (const ValuePtr& v : inputs)
    if (v->cls() != HostClass::Single || v->isComplex())
      throw HostError(kBadArgument, name + ": expected real single-precision values, found " + describeValue(*v));
  const std::span<const float> params(inputs[1]->as<float>(), inputs[1]->numel());
  if (const std::string problem = soundness::hostMembershipParameterProblem(type, params); !problem.empty())
    throw HostError(kBadArgument, problem);
  const float height = soundness::hasHeight(type, params.size()) ? params.back() : 1.0f;
  const Value& points = *inputs[0];
  ValuePtr out = Value::make(HostClass::Single, points.dims());
  const float* x = points.as<float>();
  float* y = out->as<float>();
  for (size_t k = 0; k < points.numel(); ++k) y[k] = std::isnan(x[k]) ? kNaN : degree(x[k], params, height);
  return {out};
}

template <const std::string_view& Name, Degree degree>
Results shapeFunction(int, Inputs inputs) {
  return evaluateShape(*soundness::hostMembershipType(Name), degree, inputs);
}

}  // namespace

void registerMembershipFunctions(Host& host) {
  host.registerFunction(std::string(soundness::kBinaryType), shapeFunction<soundness::kBinaryType, binaryDegree>);
  host.registerFunction(std::string(soundness::kConcaveType), shapeFunction<soundness::kConcaveType, concaveDegree>);
  host.registerFunction(std::string(soundness::kCosineType), shapeFunction<soundness::kCosineType, cosineDegree>);
  host.registerFunction(std::string(soundness::kDiscreteType), shapeFunction<soundness::kDiscreteType, discreteDegree>);
  host.registerFunction(std::string(soundness::kSpikeType), shapeFunction<soundness::kSpikeType, spikeDegree>);
}

}  // namespace vondrel::runtime
