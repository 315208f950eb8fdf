// The derivative-free search: an NLopt local algorithm moves the tuned coordinates inside their
// box, and every point it asks about is written into the system and evaluated by the engine on
// the training rows. Every evaluationsPerEpoch evaluations the best system so far is recorded as
// an epoch; when the algorithm converges before the epochs are spent, it starts again from the
// best point with a fresh step, until a restart no longer improves on it.
#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>

#include "tune/tuning.h"

namespace vondrel::tuning {

namespace {

inline constexpr std::string_view kSearchFailed = "vondrel:tune:searchFailed";
// NLopt stops once a step changes every coordinate by less than this, relative to its size.
constexpr double kRelativeTolerance = 1e-9;
// A restart must lower the error by at least this, relative to it, to earn another.
constexpr double kRestartGain = 1e-9;

nlopt_algorithm nloptAlgorithm(SearchAlgorithm a, size_t n) {
  switch (a) {
    // BOBYQA's quadratic model needs at least two coordinates.
    case SearchAlgorithm::bobyqa: return n >= 2 ? NLOPT_LN_BOBYQA : NLOPT_LN_SBPLX;
    case SearchAlgorithm::subplex: return NLOPT_LN_SBPLX;
    case SearchAlgorithm::nelderMead: return NLOPT_LN_NELDERMEAD;
    case SearchAlgorithm::cobyla: return NLOPT_LN_COBYLA;
  }
  return NLOPT_LN_SBPLX;
}

struct Search {
  Search(const ParameterSpace& s, Run& r, const SystemDescription& start) : space(s), run(r), work(start) {}

  const ParameterSpace& space;
  Run& run;
  SystemDescription work;
  size_t perEpoch = 1;
  size_t inEpoch = 0;
  double best = std::numeric_limits<double>::infinity();
  std::vector<double> bestPoint;
  std::vector<double> point;
  nlopt_opt opt = nullptr;
  bool stopped = false;
  std::exception_ptr failure;

  // Records the best point so far as an epoch; false when the run stops there.
  bool recordBest() {
    space.apply(bestPoint, work);
    if (run.record(work, std::numeric_limits<double>::quiet_NaN())) return true;
    stopped = true;
    return false;
  }

  double evaluate(const double* x) {
    point.assign(x, x + space.size());
    clampToBox(space.coordinates(), point);  // every point asked about is a valid system
    space.apply(point, work);
    const std::vector<float> predictions = run.trainingRows().predict(System(work));
    run.countEvaluations(1);
    double error = rootMeanSquareError(predictions, run.trainingRows().target());
    if (!std::isfinite(error)) error = std::numeric_limits<double>::max();
    if (error < best) {
      best = error;
      bestPoint = point;
    }
    if (++inEpoch == perEpoch) {
      inEpoch = 0;
      if (!recordBest()) nlopt_force_stop(opt);
    }
    return error;
  }

  static double objective(unsigned, const double* x, double*, void* data) {
    auto* self = static_cast<Search*>(data);
    try {
      return self->evaluate(x);
    } catch (...) {
      // Nothing may unwind through NLopt's C frames: the failure is raised once it returned.
      self->failure = std::current_exception();
      self->stopped = true;
      nlopt_force_stop(self->opt);
      return std::numeric_limits<double>::max();
    }
  }
};

}  // namespace

void runSearch(const SystemDescription& start, const TuneOptions& options, Run& run, size_t& parameters) {
  const ParameterSpace space(start, Selection{options.tuneInputs, options.tuneOutputs, options.tuneWeights});
  const size_t n = space.size();
  parameters = n;
  if (n == 0) {
    run.stop("converged");
    return;
  }
  Search search(space, run, start);
  search.perEpoch = options.evaluationsPerEpoch > 0 ? static_cast<size_t>(options.evaluationsPerEpoch) : n + 1;
  search.bestPoint = space.values();
  search.best = run.last().trainingError;

  const std::unique_ptr<nlopt_opt_s, decltype(&nlopt_destroy)> opt(
      nlopt_create(nloptAlgorithm(options.algorithm, n), static_cast<unsigned>(n)), &nlopt_destroy);
  if (!opt) fail(kSearchFailed, "the search could not be set up (out of memory)");
  search.opt = opt.get();
  const std::vector<Coordinate>& box = space.coordinates();
  std::vector<double> lower(n), upper(n), step(n);
  for (size_t i = 0; i < n; ++i) {
    lower[i] = box[i].lower;
    upper[i] = box[i].upper;
    const double room = (upper[i] - lower[i]) / 2;
    step[i] = std::max(std::min(options.searchStep * box[i].scale, room), std::numeric_limits<double>::min());
  }
  nlopt_set_lower_bounds(opt.get(), lower.data());
  nlopt_set_upper_bounds(opt.get(), upper.data());
  nlopt_set_min_objective(opt.get(), &Search::objective, &search);
  nlopt_set_xtol_rel(opt.get(), kRelativeTolerance);
  nlopt_set_initial_step(opt.get(), step.data());

  for (;;) {
    std::vector<double> x = search.bestPoint;
    const double before = search.best;
    double value = 0;
    const nlopt_result result = nlopt_optimize(opt.get(), x.data(), &value);
    if (search.failure) std::rethrow_exception(search.failure);
    if (search.stopped) return;
    if (result < 0 && result != NLOPT_ROUNDOFF_LIMITED)
      fail(kSearchFailed, "the search stopped with NLopt's code " + std::to_string(static_cast<int>(result)));
    // Converged before the epochs were spent: start again from the best point while that helps.
    if (!(search.best < before - kRestartGain * std::fabs(before))) {
      if (search.inEpoch > 0 && !search.recordBest()) return;
      run.stop("converged");
      return;
    }
  }
}

}  // namespace vondrel::tuning
