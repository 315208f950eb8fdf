// Systems from data: an initial system made from a table of examples (a grid partition of the
// inputs, or one rule per cluster), and tuning of a system's membership functions, rule outputs
// and rule weights to fit the examples. Every error the tuner reports, and every error it
// minimises by search, is that of the system evaluated by the engine itself, so the system
// returned gives exactly the predictions and the errors of its history.
//
//   vondrel::Dataset data = ...;                        // inputs by name, and a target column
//   vondrel::SystemDescription start = vondrel::gridSystem(data, {.terms = {2}, .type = "gbellmf"});
//   vondrel::TuneResult r = vondrel::tune(start, data, {.epochs = 200});
//   r.system.toJson();                                  // the tuned system, r.history its epochs
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include "vondrel.h"

namespace vondrel {

// ---- Examples ----------------------------------------------------------------------------------

// A table of examples: the values of named inputs, one row per example, and the target each
// row should give. Columns are matched with a system's inputs by name, in any order; columns
// the system does not use are ignored.
struct Dataset {
  std::vector<std::string> inputNames{};  // one per column of `inputs`
  Matrix inputs{};                        // rows x inputNames.size(), column-major
  std::vector<float> target{};            // one per row
  std::string targetName = "output";    // the output's name in a system made from the table
};

// The root-mean-square difference of predictions and targets, in double precision: sqrt of the
// mean of (prediction - target)^2. Infinite when a prediction is NaN or infinite; NaN for no
// rows.
double rootMeanSquareError(const std::vector<float>& predictions, const std::vector<float>& target);

// ---- Initial systems ---------------------------------------------------------------------------

// The rule outputs of a Sugeno system made from data: a constant, or a linear function of the
// inputs (coefficients in input order, then the constant term).
enum class ConsequentKind : uint8_t { constant, linear };

struct GridOptions {
  // Terms per input: one count for every input, or one count per input; 0 leaves an input out
  // of the rules (it still enters linear rule outputs).
  std::vector<int> terms = {2};
  // Their type: "trimf", "trapmf", "gaussmf", "gbellmf", "gauss2mf", "pimf", "psigmf" or
  // "dsigmf", spread evenly over each input's range, neighbours crossing at about 0.5.
  std::string type = "gbellmf";
  ConsequentKind consequent = ConsequentKind::linear;
  // The rules, each the term (from 1) of every input, 0 for an input the rule leaves out;
  // empty: one rule for every combination of terms.
  std::vector<std::vector<int>> rules{};
};

// A Sugeno system (prod, probor, wtaver) whose input ranges are the ranges of the data's
// columns, whose output range is that of the target, with a grid partition of every input and
// one output function per rule, fitted to the data by linear least squares. Refuses a type
// outside the list, a bad count or rule, and data too small to fit with "vondrel:tune:badStart";
// bad data with "vondrel:tune:badData".
SystemDescription gridSystem(const Dataset& data, const GridOptions& options = {});

enum class ClusterMethod : uint8_t {
  fuzzyCMeans,  // `clusters` clusters, from memberships drawn from the seed
  subtractive,  // as many clusters as the data's density peaks within `radius`
};

struct ClusterOptions {
  ClusterMethod method = ClusterMethod::fuzzyCMeans;
  int clusters = 4;           // fuzzy c-means: the number of clusters (rules)
  double exponent = 2.0;      // fuzzy c-means: the partition exponent, above 1
  int iterations = 100;       // fuzzy c-means: at most this many updates
  double tolerance = 1e-6;    // fuzzy c-means: stop once the objective improves by less (relative)
  double radius = 0.5;        // subtractive: the radius of a cluster, a fraction of each range
  uint64_t seed = 0;
  ConsequentKind consequent = ConsequentKind::linear;
};

// A Sugeno system with one rule per cluster of the examples (inputs and target together, each
// scaled to its range): a gaussmf per input at the cluster's centre, with the cluster's spread
// as its width, and the rule outputs fitted by linear least squares. Refuses bad options with
// "vondrel:tune:badStart" and bad data with "vondrel:tune:badData".
SystemDescription clusterSystem(const Dataset& data, const ClusterOptions& options = {});

// A start made from data as the tool's --start names it: "grid:K,TYPE" (K terms of TYPE per
// input, every combination of them; K may be "3x2x2", a count per input, 0 leaving an input out
// of the rules; ",constant" after the type for constant rule outputs, else linear),
// "cluster:N" (fuzzy c-means, N clusters) or "subclust:R" (subtractive clustering, radius R).
// isStartText tells such a text from a system file's name; startSystem refuses a malformed one
// with "vondrel:tune:badStart".
bool isStartText(std::string_view start);
SystemDescription startSystem(std::string_view start, const Dataset& data);

// The system with every membership parameter moved by a uniform draw from [-fraction,
// +fraction] of its variable's range (slopes and the bell's exponent by that fraction of
// themselves), kept valid as tuning keeps it (corners in order, widths positive). For tests of
// a tuner's reach: start from a perturbed copy of the system that made the data.
SystemDescription perturb(const SystemDescription& system, double fraction, uint64_t seed);

// ---- Tuning ------------------------------------------------------------------------------------

enum class TuneMethod : uint8_t {
  automatic,  // hybrid when the system allows it, else search
  // Sugeno: the rule outputs by linear least squares on the normalised firing strengths,
  // alternating with the membership parameters by gradient descent with an adaptive step.
  hybrid,
  // Any system: a derivative-free local search (NLopt) over the membership parameters, the
  // Sugeno rule outputs and, when asked, the rule weights, minimising the engine's error.
  search,
};

// The derivative-free algorithms of the search, from NLopt.
enum class SearchAlgorithm : uint8_t { bobyqa, subplex, nelderMead, cobyla };

// One epoch of a tuning run. An epoch of hybrid learning is one least-squares fit and one
// gradient step; an epoch of the search is a fixed number of the engine's evaluations
// (TuneOptions::evaluationsPerEpoch), after which the best system so far is recorded.
struct EpochRecord {
  int epoch = 0;                 // from 1
  double trainingError = 0;      // RMSE on the training rows of the system at this epoch
  double validationError = 0;    // RMSE on the validation rows; NaN without them
  double stepSize = 0;           // hybrid: the gradient step (a fraction of each range); search: NaN
  int64_t evaluations = 0;       // the engine's evaluations so far
  double seconds = 0;            // time since the run started
};

struct TuneOptions {
  TuneMethod method = TuneMethod::automatic;
  int epochs = 100;
  // Validation rows: each epoch's system is also evaluated on them, and the system returned is
  // the one of the epoch with the lowest validation error (without them, the lowest training
  // error). Not copied: must outlive the call.
  const Dataset* validation = nullptr;
  // Stop once this many epochs in a row have not lowered the validation error (the training
  // error without validation rows); 0 never stops early.
  int patience = 0;
  // Stop once the training error is at most this.
  double goal = 0;
  // Everything random in a run (the search's random steps) is drawn from this seed: the same
  // seed, data and options give the same history and the same system, bit for bit.
  uint64_t seed = 0;
  // Threads that evaluate the rows (0: every core). The result is the same for every count.
  int threads = 0;
  // Hybrid: the first gradient step, as a fraction of each range; increased by stepIncrease
  // after four epochs in a row that lowered the training error, decreased by stepDecrease after
  // four that went up and down in turn; a step after which the training error rose by more
  // than a tenth is undone and halved.
  double stepSize = 0.01;
  double stepIncrease = 1.1;
  double stepDecrease = 0.9;
  // Search: the algorithm, the engine's evaluations per epoch (0: the number of parameters plus
  // one) and the first step, as a fraction of each parameter's scale (its variable's range).
  SearchAlgorithm algorithm = SearchAlgorithm::bobyqa;
  int evaluationsPerEpoch = 0;
  double searchStep = 0.1;
  // What is tuned: the input membership functions; the output functions (Mamdani sets, Sugeno
  // levels); the rule weights (search only, each kept in [0, 1]).
  bool tuneInputs = true;
  bool tuneOutputs = true;
  bool tuneWeights = false;
  // The Mamdani output sampling of every evaluation.
  double numSamples = kDefaultNumSamples;
  // Called after every epoch, on the calling thread; returning false ends the run there (the
  // result is then that of the epochs so far).
  std::function<bool(const EpochRecord&)> progress{};
};

struct TuneResult {
  System system;  // the tuned system: the best epoch's
  std::vector<EpochRecord> history{};
  int bestEpoch = 0;                      // the epoch of `system`; 0: the start system
  TuneMethod method = TuneMethod::hybrid; // the method used
  size_t parameters = 0;                  // the number of parameters tuned
  std::string stopReason{};               // "epochs", "patience", "goal", "converged" or "stopped"
  double trainingError = 0;               // of `system`
  double validationError = 0;             // of `system`; NaN without validation rows
  // The engine's predictions of `system` for the training and validation rows:
  // system.evaluate(...) gives exactly these.
  std::vector<float> trainingPredictions{};
  std::vector<float> validationPredictions{};
};

// Tunes `start` to fit `training`. The system must have one output; its inputs are the
// dataset's columns of the same names. Refuses a system the method cannot tune (hybrid: a
// Sugeno system with wtaver or wtsum, min or prod and built-in membership functions) with
// "vondrel:tune:badMethod", a start whose parameters tuning cannot keep valid (corners out of
// order, a zero width) with "vondrel:tune:badStart", a dataset without a column the system
// needs with "vondrel:tune:missingInput", and bad options with "vondrel:tune:badOptions".
TuneResult tune(const SystemDescription& start, const Dataset& training, const TuneOptions& options = {});

// The names of the methods and algorithms as the tool and the binding take them ("hybrid",
// "search", "auto"; "bobyqa", "subplex", "neldermead", "cobyla").
std::string methodName(TuneMethod method);
std::string algorithmName(SearchAlgorithm algorithm);

}  // namespace vondrel
