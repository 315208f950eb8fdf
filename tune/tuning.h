// What the tuner's parts share: its error identifiers, blocks of rows worked on by several
// threads, the double-precision Sugeno model with its least-squares fit and gradient, the
// engine-evaluated errors, and the two methods.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "include/vondrel/tune.h"
#include "include/vondrel/vondrel.h"
#include "tune/coordinates.h"
#include "tune/membership_model.h"

namespace vondrel::tuning {

inline constexpr std::string_view kBadStart = "vondrel:tune:badStart";
inline constexpr std::string_view kBadData = "vondrel:tune:badData";
inline constexpr std::string_view kBadMethod = "vondrel:tune:badMethod";
inline constexpr std::string_view kBadOptions = "vondrel:tune:badOptions";
inline constexpr std::string_view kMissingInput = "vondrel:tune:missingInput";

[[noreturn]] void fail(std::string_view identifier, const std::string& message);

// ---- Rows in blocks ----------------------------------------------------------------------------

// Rows per block of the double-precision model's work. Fixed, so that sums over blocks, taken
// in block order, are the same whatever the number of threads.
inline constexpr size_t kModelBlockRows = 2048;

// Runs work(block) for every block 0 .. blocks-1 on up to `threads` threads (0: every core).
// The blocks must write to places of their own.
void forEachBlock(size_t blocks, int threads, const std::function<void(size_t)>& work);

// ---- Examples matched with a system ------------------------------------------------------------

// A dataset's columns in the order of a system's inputs, column-major.
struct Examples {
  size_t rows = 0;
  size_t inputs = 0;
  std::vector<float> values;  // rows x inputs, column-major
  std::vector<float> target;

  float at(size_t row, size_t input) const { return values[row + input * rows]; }
};

// The columns of `data` named as the system's inputs. Refuses a missing column with
// "vondrel:tune:missingInput" and a table whose sizes disagree or that holds a NaN or an
// infinity with "vondrel:tune:badData"; `role` names the table ("training data").
Examples matchExamples(const Dataset& data, const std::vector<std::string>& inputNames, std::string_view role);

// Checks the sizes and values of a whole dataset (every column).
void checkDataset(const Dataset& data, std::string_view role);

// ---- The Sugeno model --------------------------------------------------------------------------

// Why hybrid learning cannot tune the system, or nothing when it can: a Sugeno system with one
// output, built-in input membership functions, "min" or "prod" and "max", "probor" or "sum",
// and "wtaver" or "wtsum".
std::optional<std::string> hybridProblem(const SystemDescription& system);

// A Sugeno system in double precision: its firing strengths, its predictions, the design matrix
// of its rule outputs (linear in their parameters) and the gradient of its squared error with
// respect to its input membership parameters. Made once per run; the parameters are read again
// by update().
class SugenoModel {
 public:
  explicit SugenoModel(const SystemDescription& system);
  void update(const SystemDescription& system);

  // The number of parameters of the rule outputs, the columns of the design matrix.
  size_t levelParameters() const { return levelColumns_; }
  // The number of input membership parameters, the length of the gradient.
  size_t membershipParameters() const { return membershipParameterCount_; }
  // Index of the first parameter of input k's function m in the gradient.
  size_t membershipParameterIndex(size_t k, size_t m) const { return parameterIndex_[mfOffset_[k] + m]; }

  // Rows [first, first + count) of the design matrix (count x levelParameters(), row-major),
  // and their targets; a row in which no rule fires (the engine gives it the middle of the
  // range, whatever the levels) is left out. Returns the rows written.
  size_t designRows(const Examples& data, size_t first, size_t count, std::vector<double>& matrix,
                    std::vector<double>& rhs) const;
  // Writes the parameters of the rule outputs from the solution of the fit (single precision).
  void writeLevels(const std::vector<double>& solution, SystemDescription& system) const;

  // The model's prediction for one row.
  double predict(const Examples& data, size_t row) const;
  // Adds the gradient of the sum of squared errors over rows [first, first + count) with
  // respect to the input membership parameters to `gradient`, and returns that sum.
  double addGradient(const Examples& data, size_t first, size_t count, std::vector<double>& gradient) const;

 private:
  struct Function {
    MembershipKind kind;
    int count;
    double params[kMaxMembershipParameters];
  };
  struct RuleTerm {
    int function = -1;  // global index into functions_, -1 for an input the rule leaves out
    bool complement = false;
  };
  struct Rule {
    std::vector<RuleTerm> terms;  // one per input
    bool isAnd = true;
    double weight = 1;
    int level = -1;  // the output function it selects, -1 for none
  };
  enum class Combine : uint8_t { min, prod, max, probor, sum };

  // The row's degrees, firing strengths and their total; with `gradients`, also the degrees'
  // derivatives.
  struct RowState {
    std::vector<Dual> degrees;
    std::vector<double> strengths;
    double total = 0;
  };
  void forward(const Examples& data, size_t row, bool gradients, RowState& state) const;
  // The degrees a rule combines, one per input: a term's degree, its complement, or the
  // combination's neutral value for an input the rule leaves out.
  void ruleDegrees(const Rule& rule, const RowState& state, std::vector<double>& d) const;
  double level(const Examples& data, size_t row, int function) const;
  double combine(Combine method, const std::vector<double>& d) const;
  // d(combination)/d(degree k), for each k.
  void combineGradient(Combine method, const std::vector<double>& d, std::vector<double>& out) const;

  size_t inputs_ = 0;
  std::vector<size_t> mfOffset_;
  std::vector<Function> functions_;
  std::vector<size_t> parameterIndex_;
  size_t membershipParameterCount_ = 0;
  std::vector<Rule> rules_;
  Combine and_ = Combine::prod;
  Combine or_ = Combine::probor;
  bool average_ = true;  // wtaver; else wtsum
  double middle_ = 0;    // the output when no rule fires
  std::vector<bool> constantLevel_;
  std::vector<double> levelParams_;  // each output function's parameters, from levelColumn_
  std::vector<size_t> levelColumn_;  // first column of each output function
  size_t levelColumns_ = 0;
};

// The least-squares solution of A x = b over blocks of rows, by Householder QR merged block by
// block (never the normal equations), then a complete orthogonal decomposition of the triangle:
// the minimum-norm solution when the columns are dependent (rules that never fire).
class LeastSquares {
 public:
  explicit LeastSquares(size_t columns);
  // Adds `rows` rows of A (row-major) and b.
  void addRows(const std::vector<double>& matrix, const std::vector<double>& rhs, size_t rows);
  std::vector<double> solve() const;

 private:
  size_t columns_;
  std::vector<double> triangle_;  // the R of the rows so far, columns_ x columns_, column-major
  std::vector<double> rotated_;   // Q^T b of the rows so far
  size_t height_ = 0;             // rows of the triangle held (at most columns_)
};

// Fits the rule outputs of `system` to the examples by least squares, in place.
void fitLevels(const SugenoModel& model, const Examples& data, int threads, SystemDescription& system);

// ---- The engine's errors -----------------------------------------------------------------------

// The number of cores this process may run on.
int usableCores();

// Threads that work on the parts of a job at once, started on the first job with more than one
// part and kept for the next (a run asks for one evaluation after another).
class RowPool {
 public:
  explicit RowPool(int threads);  // 0: every core
  ~RowPool();
  size_t threads() const { return threads_; }
  // Runs job(part) for every part 0 .. parts-1; the parts must write to places of their own.
  void run(size_t parts, const std::function<void(size_t)>& job);

 private:
  class Threads;
  size_t threads_;
  std::unique_ptr<Threads> pool_;
};

// Evaluates systems on a fixed table of rows with the engine, cut into parts that the pool
// evaluates at once, every diagnostic off (a row out of range or without a fired rule counts as
// the engine computes it).
class EngineRows {
 public:
  EngineRows(const Examples& data, RowPool& pool, double numSamples);
  size_t rows() const { return rows_; }
  const std::vector<float>& target() const { return target_; }
  // The engine's predictions of the system's (single) output for every row.
  std::vector<float> predict(const System& system) const;

 private:
  size_t rows_ = 0;
  size_t inputs_ = 0;
  std::vector<float> values_;  // rows x inputs, row-major
  std::vector<float> target_;
  EvaluateOptions options_;
  size_t parts_ = 1;
  RowPool& pool_;
};

// ---- The runs ----------------------------------------------------------------------------------

// The state of a run that both methods share: the rows, the clock, the history and the best
// epoch so far, and the decision to stop.
class Run {
 public:
  Run(const TuneOptions& options, const Examples& training, const Examples* validation);

  // Evaluates `system` with the engine on the training and validation rows and records it as
  // the next epoch. Returns false when the run should stop (stopReason() says why).
  bool record(const SystemDescription& system, double stepSize);
  // Counts engine evaluations made outside record() (those of the search).
  void countEvaluations(int64_t n) { evaluations_ += n; }
  int64_t evaluations() const { return evaluations_; }
  const EngineRows& trainingRows() const { return training_; }
  int epoch() const { return static_cast<int>(history_.size()); }
  const EpochRecord& last() const { return history_.back(); }
  void stop(std::string reason) { stopReason_ = std::move(reason); }
  // The result: the best epoch's system with its predictions.
  TuneResult result(const SystemDescription& start, TuneMethod method, size_t parameters);

 private:
  const TuneOptions& options_;
  RowPool pool_;
  EngineRows training_;
  std::optional<EngineRows> validation_;
  std::vector<EpochRecord> history_;
  int64_t evaluations_ = 0;
  double startTime_ = 0;
  int bestEpoch_ = 0;
  double bestScore_ = 0;
  int sinceBest_ = 0;
  std::optional<SystemDescription> best_;
  std::vector<float> bestTraining_, bestValidation_;
  std::string stopReason_;
};

// Hybrid learning of a Sugeno system (hybridProblem is empty), from `start` on.
void runHybrid(const SystemDescription& start, const Examples& training, const TuneOptions& options, Run& run,
               size_t& parameters);
// The derivative-free search from `start` on.
void runSearch(const SystemDescription& start, const TuneOptions& options, Run& run, size_t& parameters);

// Seconds on a steady clock.
double now();

}  // namespace vondrel::tuning
