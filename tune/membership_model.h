// The built-in membership functions in double precision, with their derivatives with respect to
// their parameters: the model through which hybrid learning computes its gradients. Each formula
// is written once, over a number type that is either double (the value) or Dual (the value and
// its partial derivatives with respect to the function's own parameters, carried exactly through
// every operation: the analytic derivative, not a difference quotient). The branches follow the
// engine's single-precision formulas, so the model is the engine's function of x and the
// parameters up to rounding; the engine alone gives the errors that are reported.
#pragma once

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

namespace vondrel::tuning {

// The most parameters a built-in membership function reads.
inline constexpr int kMaxMembershipParameters = 4;

// A value and its partial derivatives with respect to up to four parameters.
struct Dual {
  double v = 0;
  std::array<double, kMaxMembershipParameters> d{};

  Dual() = default;
  Dual(double value) : v(value) {}  // NOLINT: a constant, every derivative 0
  static Dual variable(double value, int index) {
    Dual x(value);
    x.d[static_cast<size_t>(index)] = 1;
    return x;
  }
};

inline double value(double x) { return x; }
inline double value(const Dual& x) { return x.v; }

inline Dual operator+(const Dual& a, const Dual& b) {
  Dual r(a.v + b.v);
  for (size_t i = 0; i < r.d.size(); ++i) r.d[i] = a.d[i] + b.d[i];
  return r;
}
inline Dual operator-(const Dual& a, const Dual& b) {
  Dual r(a.v - b.v);
  for (size_t i = 0; i < r.d.size(); ++i) r.d[i] = a.d[i] - b.d[i];
  return r;
}
inline Dual operator-(const Dual& a) { return Dual(0.0) - a; }
inline Dual operator*(const Dual& a, const Dual& b) {
  Dual r(a.v * b.v);
  for (size_t i = 0; i < r.d.size(); ++i) r.d[i] = a.d[i] * b.v + a.v * b.d[i];
  return r;
}
inline Dual operator/(const Dual& a, const Dual& b) {
  Dual r(a.v / b.v);
  for (size_t i = 0; i < r.d.size(); ++i) r.d[i] = (a.d[i] - r.v * b.d[i]) / b.v;
  return r;
}
inline Dual exp(const Dual& a) {
  Dual r(std::exp(a.v));
  for (size_t i = 0; i < r.d.size(); ++i) r.d[i] = r.v * a.d[i];
  return r;
}
// t^b for t > 0.
inline Dual pow(const Dual& t, const Dual& b) {
  Dual r(std::pow(t.v, b.v));
  const double dt = b.v * std::pow(t.v, b.v - 1.0);
  const double db = r.v * std::log(t.v);
  for (size_t i = 0; i < r.d.size(); ++i) r.d[i] = dt * t.d[i] + db * b.d[i];
  return r;
}
inline Dual abs(const Dual& a) { return a.v < 0 ? -a : a; }

using std::abs;
using std::exp;
using std::pow;

// The built-in membership function types.
enum class MembershipKind { trimf, trapmf, gaussmf, gbellmf, sigmf, smf, zmf, pimf, gauss2mf, dsigmf, psigmf };

inline constexpr std::array<std::string_view, 11> kMembershipTypeNames = {
    "trimf", "trapmf", "gaussmf", "gbellmf", "sigmf", "smf", "zmf", "pimf", "gauss2mf", "dsigmf", "psigmf"};

inline std::optional<MembershipKind> membershipKind(std::string_view type) {
  for (size_t i = 0; i < kMembershipTypeNames.size(); ++i)
    if (kMembershipTypeNames[i] == type) return static_cast<MembershipKind>(i);
  return std::nullopt;
}

// ---- The formulas, one body each ---------------------------------------------------------------

template <class T>
T triangle(double x, const T& a, const T& b, const T& c) {
  T y = 0.0;
  if (value(a) != value(b) && x > value(a) && x < value(b)) y = (T(x) - a) / (b - a);
  if (value(b) != value(c) && x > value(b) && x < value(c)) y = (c - T(x)) / (c - b);
  if (x == value(b)) y = 1.0;
  return y;
}

template <class T>
T trapezoid(double x, const T& a, const T& b, const T& c, const T& d) {
  T y1 = 0.0;
  if (x >= value(b)) y1 = 1.0;
  if (x < value(a)) y1 = 0.0;
  if (x >= value(a) && x < value(b) && value(a) != value(b)) y1 = (T(x) - a) / (b - a);
  T y2 = 0.0;
  if (x <= value(c)) y2 = 1.0;
  if (x > value(d)) y2 = 0.0;
  if (x > value(c) && x <= value(d) && value(c) != value(d)) y2 = (d - T(x)) / (d - c);
  return value(y2) < value(y1) ? y2 : y1;
}

template <class T>
T gaussian(double x, const T& sigma, const T& c) {
  const T dx = T(x) - c;
  return exp(-(dx * dx) / (sigma * sigma * T(2.0)));
}

template <class T>
T bell(double x, const T& a, const T& b, const T& c) {
  const T u = (T(x) - c) / a;
  const T t = u * u;
  if (value(t) <= 0) {
    if (value(b) == 0) return 0.5;
    if (value(b) < 0) return 0.0;
    return 1.0;  // 1 / (0^b + 1): constant at the centre
  }
  return T(1.0) / (pow(t, b) + T(1.0));
}

template <class T>
T sigmoid(double x, const T& a, const T& c) {
  return T(1.0) / (exp((T(x) - c) * -a) + T(1.0));
}

template <class T>
T sShape(double x, const T& a, const T& b) {
  if (value(a) >= value(b)) return x >= (value(a) + value(b)) / 2 ? 1.0 : 0.0;
  const double m = (value(a) + value(b)) / 2;
  T y = 0.0;
  if (x > value(a) && x <= m) {
    const T t = (T(x) - a) / (b - a);
    y = t * t * T(2.0);
  }
  if (x > m && x <= value(b)) {
    const T t = (b - T(x)) / (b - a);
    y = T(1.0) - t * t * T(2.0);
  }
  if (x >= value(b)) y = 1.0;
  return y;
}

template <class T>
T zShape(double x, const T& a, const T& b) {
  if (value(a) >= value(b)) return x <= (value(a) + value(b)) / 2 ? 1.0 : 0.0;
  const double m = (value(a) + value(b)) / 2;
  T y = 0.0;
  if (x <= value(a)) y = 1.0;
  if (x > value(a) && x <= m) {
    const T t = (T(x) - a) / (a - b);
    y = T(1.0) - t * t * T(2.0);
  }
  if (x > m && x <= value(b)) {
    const T t = (b - T(x)) / (a - b);
    y = t * t * T(2.0);
  }
  if (x >= value(b)) y = 0.0;
  return y;
}

template <class T>
T twoSidedGaussian(double x, const T& s1, const T& c1, const T& s2, const T& c2) {
  const T left = x <= value(c1) ? gaussian(x, s1, c1) : T(1.0);
  const T right = x >= value(c2) ? gaussian(x, s2, c2) : T(1.0);
  return left * right;
}

// The degree of membership of x, from the function's first parameters (as many as it reads).
template <class T>
T membershipDegree(MembershipKind kind, double x, const T* p) {
  switch (kind) {
    case MembershipKind::trimf: return triangle(x, p[0], p[1], p[2]);
    case MembershipKind::trapmf: return trapezoid(x, p[0], p[1], p[2], p[3]);
    case MembershipKind::gaussmf: return gaussian(x, p[0], p[1]);
    case MembershipKind::gbellmf: return bell(x, p[0], p[1], p[2]);
    case MembershipKind::sigmf: return sigmoid(x, p[0], p[1]);
    case MembershipKind::smf: return sShape(x, p[0], p[1]);
    case MembershipKind::zmf: return zShape(x, p[0], p[1]);
    case MembershipKind::pimf: return sShape(x, p[0], p[1]) * zShape(x, p[2], p[3]);
    case MembershipKind::gauss2mf: return twoSidedGaussian(x, p[0], p[1], p[2], p[3]);
    case MembershipKind::dsigmf: return abs(sigmoid(x, p[0], p[1]) - sigmoid(x, p[2], p[3]));
    case MembershipKind::psigmf: return sigmoid(x, p[0], p[1]) * sigmoid(x, p[2], p[3]);
  }
  return 0.0;
}

// The degree and its derivatives with respect to the first `count` parameters.
inline Dual membershipWithGradient(MembershipKind kind, double x, const double* params, int count) {
  std::array<Dual, kMaxMembershipParameters> p{};
  for (int i = 0; i < count; ++i) p[static_cast<size_t>(i)] = Dual::variable(params[i], i);
  return membershipDegree(kind, x, p.data());
}

}  // namespace vondrel::tuning
