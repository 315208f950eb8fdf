// The Mackey-Glass series, the tuning benchmark of the hybrid-learning literature: the delay
// equation dx/dt = 0.2 x(t-17) / (1 + x(t-17)^10) - 0.1 x(t) with x(0) = 1.2 and x(t) = 0 for
// t < 0, integrated by the fourth-order Runge-Kutta method with step 0.1, and the prediction
// pairs [x(t-18), x(t-12), x(t-6), x(t)] -> x(t+6) taken from it.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <vector>
#include <vondrel/tune.h>

namespace vondrel::bench {

// x(0), x(1), ..., x(last): the series at whole times, integrated with `stepsPerUnit` steps per
// time unit (the benchmark's step is 0.1).
std::vector<double> mackeyGlassSeries(int last, int stepsPerUnit = 10);

// The pairs for t = first, first + 1, ..., first + count - 1: inputs "x_t_minus_18",
// "x_t_minus_12", "x_t_minus_6", "x_t" and target "x_t_plus_6", each rounded once to single.
Dataset mackeyGlassPairs(int first, int count);

// Writes a dataset as CSV: a header of the input names and the target's name, then one line per
// row, each value as the shortest text that reads back to the same single.
void writeDatasetCsv(std::ostream& out, const Dataset& data);

// The benchmark's split: t = 118 ... 617 for training, t = 618 ... 1117 for checking.
inline constexpr int kMackeyGlassFirst = 118;
inline constexpr int kMackeyGlassHalf = 500;

}  // namespace vondrel::bench
