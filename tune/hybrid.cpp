// Hybrid learning of a Sugeno system: every epoch fits the rule outputs by linear least squares
// with the membership functions held, records the system so made, then moves the membership
// parameters one step down the gradient of the squared error, the step's length adapted to how
// the error went (and a step that made it much worse undone).
#include <algorithm>
#include <cmath>
#include <limits>

#include "tune/tuning.h"

namespace vondrel::tuning {

namespace {

// The step rule: after four epochs in a row that lowered the error the step grows; after four
// that went up and down in turn (two increases, each followed or preceded by a decrease), it
// shrinks.
class StepRule {
 public:
  StepRule(double step, double increase, double decrease) : step_(step), increase_(increase), decrease_(decrease) {}
  double step() const { return step_; }
  // After a step that overshot: a shorter one, and the count of falling epochs starts again.
  void shrink() {
    step_ *= kOvershootShrink;
    moves_.clear();
  }

  void observe(double error) {
    if (!std::isnan(last_)) {
      moves_.push_back(error < last_ ? -1 : 1);
      if (moves_.size() > kWindow) moves_.erase(moves_.begin());
      if (moves_.size() == kWindow) {
        const bool falling = std::all_of(moves_.begin(), moves_.end(), [](int m) { return m < 0; });
        bool alternating = true;
        for (size_t i = 1; i < kWindow; ++i) alternating = alternating && moves_[i] != moves_[i - 1];
        if (falling) step_ *= increase_;
        if (alternating) step_ *= decrease_;
        if (falling || alternating) moves_.clear();
      }
    }
    last_ = error;
  }

 private:
  static constexpr size_t kWindow = 4;
  static constexpr double kOvershootShrink = 0.5;
  double step_, increase_, decrease_;
  double last_ = std::numeric_limits<double>::quiet_NaN();
  std::vector<int> moves_;
};

// A step after which the training error rose by more than this fraction overshot: it is undone
// and the step halved.
constexpr double kOvershoot = 0.1;

// The gradient of the squared error over every row with respect to the membership parameters,
// summed block by block in block order (one block per element of `partial`), so that it is the
// same for every thread count.
void squaredErrorGradient(const SugenoModel& model, const Examples& training, int threads,
                          std::vector<std::vector<double>>& partial, std::vector<double>& gradient) {
  forEachBlock(partial.size(), threads, [&](size_t b) {
    const size_t first = b * kModelBlockRows;
    partial[b].assign(gradient.size(), 0.0);
    model.addGradient(training, first, std::min(kModelBlockRows, training.rows - first), partial[b]);
  });
  std::fill(gradient.begin(), gradient.end(), 0.0);
  for (const std::vector<double>& p : partial)
    for (size_t i = 0; i < gradient.size(); ++i) gradient[i] += p[i];
}

// The gradient in coordinates measured in their scales (a position in its variable's range),
// into `direction`, and its length.
double scaledGradient(const ParameterSpace& space, const SugenoModel& model, const std::vector<double>& gradient,
                      std::vector<double>& direction) {
  const std::vector<Coordinate>& box = space.coordinates();
  double norm = 0;
  for (const TunedRow& row : space.rows()) {
    ParameterSpace::toCoordinates(row, gradient.data() + model.membershipParameterIndex(row.variable, row.function),
                                  direction.data() + row.first);
  }
  for (size_t i = 0; i < direction.size(); ++i) {
    direction[i] *= box[i].scale;
    norm += direction[i] * direction[i];
  }
  return std::sqrt(norm);
}

}  // namespace

void runHybrid(const SystemDescription& start, const Examples& training, const TuneOptions& options, Run& run,
               size_t& parameters) {
  SystemDescription current = start;
  const ParameterSpace space(start, Selection{options.tuneInputs, false, false});
  SugenoModel model(start);
  parameters = space.size() + (options.tuneOutputs ? model.levelParameters() : 0);
  if (parameters == 0) {
    run.stop("converged");
    return;
  }
  const std::vector<Coordinate>& box = space.coordinates();
  std::vector<double> q = space.values();
  StepRule rule(options.stepSize, options.stepIncrease, options.stepDecrease);

  const size_t blocks = (training.rows + kModelBlockRows - 1) / kModelBlockRows;
  std::vector<std::vector<double>> partial(blocks);
  std::vector<double> gradient(model.membershipParameters());
  std::vector<double> direction(space.size());
  // The last system whose step was kept, its coordinates and its training error.
  SystemDescription accepted = current;
  std::vector<double> acceptedPoint = q;
  double acceptedError = std::numeric_limits<double>::infinity();
  for (;;) {
    model.update(current);
    if (options.tuneOutputs) {
      fitLevels(model, training, options.threads, current);
      model.update(current);
    }
    if (!run.record(current, rule.step())) return;
    if (space.size() == 0) {
      // Nothing but the rule outputs to learn: the fit above was the last word.
      run.stop("converged");
      return;
    }
    const double error = run.last().trainingError;
    if (error > acceptedError * (1 + kOvershoot)) {
      // The step overshot: back to the last kept system, and a shorter step from there.
      current = accepted;
      q = acceptedPoint;
      model.update(current);
      rule.shrink();
    } else {
      accepted = current;
      acceptedPoint = q;
      acceptedError = error;
      rule.observe(error);
    }

    // The step moves the length `step` along the steepest descent, in scaled coordinates.
    squaredErrorGradient(model, training, options.threads, partial, gradient);
    const double norm = scaledGradient(space, model, gradient, direction);
    if (!(norm > 0) || !std::isfinite(norm)) {
      run.stop("converged");
      return;
    }
    for (size_t i = 0; i < q.size(); ++i) q[i] -= rule.step() * box[i].scale * direction[i] / norm;
    clampToBox(box, q);
    space.apply(q, current);
  }
}

}  // namespace vondrel::tuning
