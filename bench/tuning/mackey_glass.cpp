// The Mackey-Glass series by the fourth-order Runge-Kutta method. The delay is a whole number of
// steps, so the delayed value is a grid point at the start and the end of a step; at its middle
// it is the cubic through the four nearest grid points, which keeps the method of fourth order
// (the mean of the two neighbours would make it second order).
#include "bench/tuning/mackey_glass.h"

#include <cmath>
#include <ostream>
#include <stdexcept>

#include "io/float_text.h"

namespace vondrel::bench {

namespace {

constexpr double kStep = 0.1;
constexpr int kStepsPerUnit = 10;
constexpr int kDelaySteps = 170;  // the delay of 17 time units
constexpr double kStart = 1.2;

double slope(double x, double delayed) { return 0.2 * delayed / (1 + std::pow(delayed, 10)) - 0.1 * x; }

}  // namespace

std::vector<double> mackeyGlassSeries(int last) {
  const size_t steps = static_cast<size_t>(last) * kStepsPerUnit;
  std::vector<double> x(steps + 1);
  x[0] = kStart;
  // x at grid point n, 0 before the start.
  const auto at = [&](long n) { return n < 0 ? 0.0 : x[static_cast<size_t>(n)]; };
  for (size_t n = 0; n < steps; ++n) {
    const long back = static_cast<long>(n) - kDelaySteps;
    const double d0 = at(back), d1 = at(back + 1);
    const double dh = (9 * (d0 + d1) - at(back - 1) - at(back + 2)) / 16;
    const double k1 = slope(x[n], d0);
    const double k2 = slope(x[n] + kStep / 2 * k1, dh);
    const double k3 = slope(x[n] + kStep / 2 * k2, dh);
    const double k4 = slope(x[n] + kStep * k3, d1);
    x[n + 1] = x[n] + kStep / 6 * (k1 + 2 * k2 + 2 * k3 + k4);
  }
  std::vector<double> series(static_cast<size_t>(last) + 1);
  for (size_t t = 0; t < series.size(); ++t) series[t] = x[t * kStepsPerUnit];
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
