// vondrel::tune: the checks of a run's system, data and options, the engine-evaluated errors,
// the epochs' record with early stopping, and the choice of method.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "formats/description.h"
#include "io/text.h"
#include "tune/tuning.h"

namespace vondrel {

using namespace tuning;

// Takes a tuning run from its checks to its result. tune() checks the options, the system and the
// data, settles the method, records the start as epoch 0 and passes the same Run on to the chosen
// method. Each Run::record() measures a system with the engine, extends the history, updates the
// best epoch and decides whether to stop; Run::result() moves that state out, so it comes last.
// Refusals leave through fail() as exceptions. forEachBlock() stands apart and spreads independent
// blocks over threads.
double rootMeanSquareError(const std::vector<float>& predictions, const std::vector<float>& target) {
  if (predictions.size() != target.size() || predictions.empty()) return std::numeric_limits<double>::quiet_NaN();
  double sum = 0;
  for (size_t i = 0; i < predictions.size(); ++i) {
    const double e = static_cast<double>(predictions[i]) - static_cast<double>(target[i]);
    sum += e * e;
  }
  const double rmse = std::sqrt(sum / static_cast<double>(predictions.size()));
  // An overflow or a NaN prediction becomes infinity, so the error still compares in order: a
  // later finite error is smaller and can replace it as the best. A NaN would lose every
  // comparison and block that.
  return std::isfinite(rmse) ? rmse : std::numeric_limits<double>::infinity();
}

std::string methodName(TuneMethod method) {
  switch (method) {
    case TuneMethod::automatic: return "auto";
    case TuneMethod::hybrid: return "hybrid";
    case TuneMethod::search: return "search";
  }
  return "auto";
}

std::string algorithmName(SearchAlgorithm algorithm) {
  switch (algorithm) {
    case SearchAlgorithm::bobyqa: return "bobyqa";
    case SearchAlgorithm::subplex: return "subplex";
    case SearchAlgorithm::nelderMead: return "neldermead";
    case SearchAlgorithm::cobyla: return "cobyla";
  }
  return "bobyqa";
}

namespace tuning {

void fail(std::string_view identifier, const std::string& message) { throw Error(std::string(identifier), message); }

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void forEachBlock(size_t blocks, int threads, const std::function<void(size_t)>& work) {
  // Never more threads than blocks, and a negative thread count is treated as 1.
  const size_t count = std::min<size_t>(blocks, static_cast<size_t>(threads == 0 ? usableCores() : std::max(threads, 1)));
  // With one worker the blocks run in order on the calling thread, and an exception leaves at
  // once. With several workers the remaining blocks still run before the exception is rethrown.
  if (count <= 1) {
    for (size_t b = 0; b < blocks; ++b) work(b);
    return;
  }
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  const auto worker = [&] {
    // The atomic increment hands each block number to exactly one worker, so a slow block does not
    // hold up the others. Which thread gets which block varies between runs.
    for (size_t b = next++; b < blocks; b = next++) {
      try {
        work(b);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failureLock);
        // An exception that escaped a thread's function would end the program, so it is kept here
        // for the caller. Only the first one caught survives.
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    // The caller acts as a worker too, so only count - 1 helpers start. Leaving this scope joins
    // them, which must happen before failure is read without the lock and before the variables
    // they refer to go away.
    std::vector<std::jthread> helpers;
    for (size_t t = 1; t < count; ++t) helpers.emplace_back(worker);
    worker();
  }
  if (failure) std::rethrow_exception(failure);
}

void checkDataset(const Dataset& data, std::string_view role) {
  const std::string what(role);
  // Negative sizes are clamped to 0 before the cast, which would otherwise turn them into huge
  // counts.
  const auto rows = static_cast<size_t>(std::max(data.inputs.rows, 0));
  const auto cols = static_cast<size_t>(std::max(data.inputs.cols, 0));
  if (cols != data.inputNames.size())
    fail(kBadData, what + ": " + std::to_string(data.inputNames.size()) + " input names for " +
                       std::to_string(cols) + " columns");
  if (data.inputs.values.size() != rows * cols)
    fail(kBadData, what + ": the input matrix holds " + std::to_string(data.inputs.values.size()) +
                       " values, not rows x columns = " + std::to_string(rows * cols));
  if (data.target.size() != rows)
    fail(kBadData, what + ": " + std::to_string(data.target.size()) + " targets for " + std::to_string(rows) + " rows");
  if (rows == 0) fail(kBadData, what + ": no rows");
  // matchExamples() looks columns up by name and takes the first match, so a repeated name would
  // be ambiguous.
  std::set<std::string> seen;
  for (const std::string& name : data.inputNames)
    if (!seen.insert(name).second) fail(kBadData, what + ": the column " + io::quotedName(name) + " is named twice");
  // Safe to index only after the size checks above. Only targets are tested here; matchExamples()
  // tests the input columns the system uses, so an unused column may hold a NaN. Messages count
  // rows from 1.
  for (size_t r = 0; r < rows; ++r)
    if (!std::isfinite(data.target[r]))
      fail(kBadData, what + ", row " + std::to_string(r + 1) + ": the target is " +
                         (std::isnan(data.target[r]) ? "NaN" : "infinite") + "; every target must be a finite number");
}

Examples matchExamples(const Dataset& data, const std::vector<std::string>& inputNames, std::string_view role) {
  checkDataset(data, role);
  Examples ex;
  ex.rows = static_cast<size_t>(data.inputs.rows);
  ex.inputs = inputNames.size();
  ex.target = data.target;
  ex.values.resize(ex.rows * ex.inputs);
  for (size_t k = 0; k < inputNames.size(); ++k) {
    // Columns are matched by name, not position. If the system's inputs are b, a and the table's
    // columns a, b, input 0 reads column 1. Extra columns are ignored.
    const auto at = std::find(data.inputNames.begin(), data.inputNames.end(), inputNames[k]);
    if (at == data.inputNames.end())
      fail(kMissingInput, std::string(role) + " has no column " + io::quotedName(inputNames[k]) + " for input " +
                              std::to_string(k + 1) + " of the system (its columns: " +
                              formats::nameList(data.inputNames) + ")");
    const auto column = static_cast<size_t>(at - data.inputNames.begin());
    for (size_t r = 0; r < ex.rows; ++r) {
      const float v = data.inputs.values[r + column * ex.rows];
      if (!std::isfinite(v))
        fail(kBadData, std::string(role) + ", row " + std::to_string(r + 1) + ", column " + io::quotedName(inputNames[k]) +
                           ": " + (std::isnan(v) ? "NaN" : "an infinity") + "; every input must be a finite number");
      ex.values[r + k * ex.rows] = v;
    }
  }
  return ex;
}

// Keeps a reference to options, which must outlive the run. The pool is declared before the row
// tables that use it, so it is built before them and destroyed after them.
Run::Run(const TuneOptions& options, const Examples& training, const Examples* validation)
    : options_(options), pool_(options.threads), training_(training, pool_, options.numSamples), startTime_(now()) {
  if (validation != nullptr) validation_.emplace(*validation, pool_, options.numSamples);
}

bool Run::record(const SystemDescription& system, double stepSize) {
  const System prepared(system);
  std::vector<float> trained = training_.predict(prepared);
  ++evaluations_;
  EpochRecord rec;
  // Taken before the record is appended, so the epoch number is also its index in history_, which
  // result() relies on. The start is epoch 0.
  rec.epoch = static_cast<int>(history_.size());
  rec.trainingError = rootMeanSquareError(trained, training_.target());
  rec.validationError = std::numeric_limits<double>::quiet_NaN();
  std::vector<float> validated;
  if (validation_) {
    validated = validation_->predict(prepared);
    ++evaluations_;
    rec.validationError = rootMeanSquareError(validated, validation_->target());
  }
  rec.stepSize = stepSize;
  rec.evaluations = evaluations_;
  rec.seconds = now() - startTime_;
  history_.push_back(rec);

  // With validation data the best epoch is the one with the lowest validation error, even if its
  // training error is higher than another's.
  const double score = validation_ ? rec.validationError : rec.trainingError;
  // The first record always becomes the best. After that only a strictly lower score does, so a
  // tie keeps the earlier epoch and counts towards patience.
  if (!best_ || score < bestScore_) {
    best_ = system;
    bestScore_ = score;
    bestEpoch_ = rec.epoch;
    bestTraining_ = std::move(trained);
    bestValidation_ = std::move(validated);
    sinceBest_ = 0;
  } else {
    ++sinceBest_;
  }

  // Called once the record and the best epoch are stored, so stopping from the callback loses
  // nothing. When several stop conditions hold at once, the order of these tests decides the
  // reason reported.
  if (options_.progress && !options_.progress(rec)) {
    stop("stopped");
    return false;
  }
  // The goal is compared with the training error, even when validation data picks the best epoch.
  if (rec.trainingError <= options_.goal) {
    stop("goal");
    return false;
  }
  // With patience 3 and the best at epoch 4, the run stops at epoch 7 if epochs 5, 6 and 7 bring
  // no lower score.
  if (options_.patience > 0 && sinceBest_ >= options_.patience) {
    stop("patience");
    return false;
  }
  // The start does not count as a trained epoch: epochs = 10 allows 11 records, 0 to 10, and
  // epochs = 0 stops after measuring the start.
  if (rec.epoch >= options_.epochs) {
    stop("epochs");
    return false;
  }
  return true;
}

// Needs at least one record() before it and can be called only once, as the history and the
// predictions are moved out. An empty stop reason means that the method ended by itself and is
// reported as "converged".
TuneResult Run::result(const SystemDescription& start, TuneMethod method, size_t parameters) {
  // Copied, because history_ is moved into the result before the errors of this record are read.
  const EpochRecord best = history_[static_cast<size_t>(bestEpoch_)];
  return TuneResult{
      .system = System(best_ ? *best_ : start),
      .history = std::move(history_),
      .bestEpoch = bestEpoch_,
      .method = method,
      .parameters = parameters,
      .stopReason = stopReason_.empty() ? "converged" : stopReason_,
      .trainingError = best.trainingError,
      .validationError = best.validationError,
      .trainingPredictions = std::move(bestTraining_),
      .validationPredictions = std::move(bestValidation_),
  };
}

namespace {

void checkOptions(const TuneOptions& o) {
  const auto refuse = [](const std::string& what) { fail(kBadOptions, what); };
  if (o.epochs < 0) refuse("epochs: expected 0 or more, found " + std::to_string(o.epochs));
  if (o.patience < 0) refuse("patience: expected 0 (never stop early) or more, found " + std::to_string(o.patience));
  if (o.threads < 0) refuse("threads: expected 0 (every core) or a count of threads, found " + std::to_string(o.threads));
  // Written as a negated comparison so that NaN, which fails every comparison, is refused too. The
  // tests below use the same form.
  if (!(o.stepSize > 0) || !std::isfinite(o.stepSize)) refuse("stepSize: expected a positive number");
  if (!(o.stepIncrease >= 1) || !std::isfinite(o.stepIncrease)) refuse("stepIncrease: expected a number of at least 1");
  if (!(o.stepDecrease > 0 && o.stepDecrease <= 1)) refuse("stepDecrease: expected a number above 0 and at most 1");
  if (!(o.searchStep > 0) || !std::isfinite(o.searchStep)) refuse("searchStep: expected a positive number");
  if (o.evaluationsPerEpoch < 0) refuse("evaluationsPerEpoch: expected 0 (the parameters plus one) or more");
  // A NaN goal would never be reached, without any sign of it. A negative goal is accepted and
  // simply never met, since the error cannot be below 0.
  if (std::isnan(o.goal)) refuse("goal: expected a number, found NaN");
}

}  // namespace

}  // namespace tuning

TuneResult tune(const SystemDescription& start, const Dataset& training, const TuneOptions& options) {
  checkOptions(options);
  const System prepared(start);  // refuses an unsound start with SystemError
  if (prepared.numOutputs() != 1)
    fail(kBadStart, "tuning fits one output, but the system has " + std::to_string(prepared.numOutputs()));
  const Examples train = matchExamples(training, prepared.inputNames(), "the training data");
  std::optional<Examples> check;
  if (options.validation != nullptr)
    check = matchExamples(*options.validation, prepared.inputNames(), "the validation data");

  const SystemDescription& description = prepared.description();
  TuneMethod method = options.method;
  const std::optional<std::string> problem = hybridProblem(description);
  // The same finding has two uses: the automatic choice turns to the search without an error,
  // while an explicit request for hybrid learning is refused with the reason.
  if (method == TuneMethod::automatic) method = problem ? TuneMethod::search : TuneMethod::hybrid;
  if (method == TuneMethod::hybrid && problem) fail(kBadMethod, *problem + "; the search method tunes any system");

  Run run(options, train, check ? &*check : nullptr);
  size_t parameters = 0;
  // Measures the untouched start first, so the result is never worse than it by the score. The
  // step size is NaN because no step has been taken yet.
  if (run.record(description, std::numeric_limits<double>::quiet_NaN())) {
    if (method == TuneMethod::hybrid) runHybrid(description, train, options, run, parameters);
    else runSearch(description, options, run, parameters);
  } else {
    // Stopped at the start: still say how many parameters the method would have tuned.
    parameters = 0;
  }
  return run.result(description, method, parameters);
}

}  // namespace vondrel
