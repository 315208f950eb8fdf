// The Mackey-Glass series by the fourth-order Runge-Kutta method. The delay is a whole number of
// steps, so the delayed value is a grid point at the start and the end of a step; at its middle
// it is the cubic through four grid points on which the solution is smooth, which keeps the
// method of fourth order.
#include "bench/tuning/mackey_glass.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "io/float_text.h"

namespace vondrel::bench {

namespace {

constexpr long kDelay = 17;
constexpr double kStart = 1.2;
// The history jumps from 0 to x(0) at t = 0, so x' jumps at t = 17, x'' at 34 and x''' at 51: a
// cubic through points on both sides of one of these is no better than a straight line there.
constexpr long kBreaks = 4;

double slope(double x, double delayed) { return 0.2 * delayed / (1 + std::pow(delayed, 10)) - 0.1 * x; }

}  // namespace

std::vector<double> mackeyGlassSeries(int last, int stepsPerUnit) {
  if (last < 0 || stepsPerUnit < 1) throw std::invalid_argument("Mackey-Glass series: expected last >= 0, steps >= 1");
  const double h = 1.0 / stepsPerUnit;
  const long delaySteps = kDelay * stepsPerUnit;
  const size_t steps = static_cast<size_t>(last) * static_cast<size_t>(stepsPerUnit);
  std::vector<double> x(steps + 1);
  x[0] = kStart;
  const auto at = [&](long n) { return x[static_cast<size_t>(n)]; };
  const auto isBreak = [&](long n) { return n % delaySteps == 0 && n / delaySteps < kBreaks; };
  // The delayed value at the middle of grid interval [b, b + 1], b >= 0: the cubic through two
  // points either side, or, next to a break, through four points on the interval's smooth side.
  const auto middle = [&](long b) {
    if (isBreak(b)) return (5 * at(b) + 15 * at(b + 1) - 5 * at(b + 2) + at(b + 3)) / 16;
    if (isBreak(b + 1)) return (5 * at(b + 1) + 15 * at(b) - 5 * at(b - 1) + at(b - 2)) / 16;
    return (9 * (at(b) + at(b + 1)) - at(b - 1) - at(b + 2)) / 16;
  };
  for (size_t n = 0; n < steps; ++n) {
    const long back = static_cast<long>(n) - delaySteps;
    // While the delayed time runs over t < 0 the delayed value is 0, up to the end of the step
    // before t = 0: x is 0 on all of that step's interval, the jump to x(0) comes after it.
    double d0 = 0, dh = 0, d1 = 0;
    if (back >= 0) {
      d0 = at(back);
      dh = middle(back);
      d1 = at(back + 1);
    }
    const double k1 = slope(x[n], d0);
    const double k2 = slope(x[n] + h / 2 * k1, dh);
    const double k3 = slope(x[n] + h / 2 * k2, dh);
    const double k4 = slope(x[n] + h * k3, d1);
    x[n + 1] = x[n] + h / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
  }
  std::vector<double> series(static_cast<size_t>(last) + 1);
  for (size_t t = 0; t < series.size(); ++t) series[t] = x[t * static_cast<size_t>(stepsPerUnit)];
  return series;
}

Dataset mackeyGlassPairs(int first, int count) {
  if (first < 18 || count < 1) throw std::invalid_argument("Mackey-Glass pairs start at t = 18 or later");
  const std::vector<double> x = mackeyGlassSeries(first + count - 1 + 6);
  Dataset d;
  d.inputNames = {"x_t_minus_18", "x_t_minus_12", "x_t_minus_6", "x_t"};
  d.targetName = "x_t_plus_6";
  d.inputs.rows = count;
  d.inputs.cols = 4;
  d.inputs.values.resize(static_cast<size_t>(count) * 4);
  static constexpr int kLags[] = {-18, -12, -6, 0};
  for (int i = 0; i < count; ++i) {
    const int t = first + i;
    for (int k = 0; k < 4; ++k)
      d.inputs.values[static_cast<size_t>(i + k * count)] = static_cast<float>(x[static_cast<size_t>(t + kLags[k])]);
    d.target.push_back(static_cast<float>(x[static_cast<size_t>(t + 6)]));
  }
  return d;
}

void writeDatasetCsv(std::ostream& out, const Dataset& data) {
  for (const std::string& name : data.inputNames) out << name << ',';
  out << data.targetName << '\n';
  const auto rows = static_cast<size_t>(data.inputs.rows);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < data.inputNames.size(); ++k) out << io::floatText(data.inputs.values[r + k * rows]) << ',';
    out << io::floatText(data.target[r]) << '\n';
  }
}

}  // namespace vondrel::bench
