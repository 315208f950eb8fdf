// The evaluation of a prepared system: its rows in blocks, each block a run of a prepared call of
// the core entry that the system keeps for the options (or, for a system whose calls cannot be
// kept, a call of the core entry of its own), on the calling thread and the pool's threads, the
// crisp outputs written straight to their places, the warnings and errors joined in row order:
// the same bits, warnings and errors however the rows are split.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "api/prepared.h"
#include "io/parallel.h"

namespace vondrel::api {

namespace {

thread_local bool evaluating = false;

// Marks this thread as evaluating for its lifetime.
struct EvaluatingMark {
  EvaluatingMark() { evaluating = true; }
  ~EvaluatingMark() { evaluating = false; }
  EvaluatingMark(const EvaluatingMark&) = delete;
  EvaluatingMark& operator=(const EvaluatingMark&) = delete;
};

// ---- Blocks ------------------------------------------------------------------------------------

// Rows of the first block of an evaluation whose cost per row is not yet known: it is timed, and
// the time sizes the blocks after it.
constexpr size_t kProbeRows = 256;
// The longest a block should take: the calling thread looks for an interruption between its
// blocks, and the threads finish within about this of each other.
constexpr double kLongestBlockSeconds = 2e-3;
// The shortest: what a block costs beside its rows (a context, the capture of its warnings, about
// a microsecond) stays a few percent.
constexpr double kShortestBlockSeconds = 5e-5;
// Blocks per thread where the rows allow, so that a thread that was held up is made up for and
// the threads finish within a small block of each other (a call of 10^7 rows on 15 threads lasts
// some tens of milliseconds: 8 blocks a thread left a tenth of it to the last blocks).
constexpr size_t kBlocksPerThread = 32;
constexpr size_t kFewestBlockRows = 16;
// Rows of every block when set (tests).
std::atomic<size_t> fixedBlockRows{0};

// Where the rows of an evaluation are read and its crisp outputs written (boundary/core_entry.h's
// strides), and how many there are.
struct Rows {
  const float* inputs = nullptr;
  int64_t inputRowStride = 0, inputColumnStride = 0;
  float* crisp = nullptr;
  int64_t crispRowStride = 0, crispColumnStride = 0;
  size_t count = 0;
  size_t columns = 0;
  size_t outputs = 0;
};

// Element strides of a matrix of `rows` x `cols` in `layout`: along a column, along a row.
std::pair<int64_t, int64_t> stridesOf(Layout layout, size_t rows, size_t cols) {
  if (layout == Layout::columnMajor) return {1, static_cast<int64_t>(rows)};
  return {static_cast<int64_t>(cols), 1};
}

Rows rowsOf(std::span<const float> values, size_t rows, size_t cols, Layout layout, float* crisp, Layout crispLayout,
            size_t outputs) {
  Rows r;
  r.inputs = values.data();
  std::tie(r.inputRowStride, r.inputColumnStride) = stridesOf(layout, rows, cols);
  r.crisp = crisp;
  std::tie(r.crispRowStride, r.crispColumnStride) = stridesOf(crispLayout, rows, outputs);
  r.count = rows;
  r.columns = cols;
  r.outputs = outputs;
  return r;
}

CoreBlock blockOf(const Rows& rows, size_t first, size_t count) {
  const auto at = static_cast<int64_t>(first);
  return {rows.inputs == nullptr ? nullptr : rows.inputs + at * rows.inputRowStride,
          rows.inputRowStride,
          rows.inputColumnStride,
          static_cast<int32_t>(count),
          rows.crisp == nullptr ? nullptr : rows.crisp + at * rows.crispRowStride,
          rows.crispRowStride,
          rows.crispColumnStride};
}

CallKey keyOf(const EvaluateOptions& options) {
  return {options.numSamples, static_cast<uint8_t>(options.diagnostics.outOfRange),
          static_cast<uint8_t>(options.diagnostics.noRuleFired), static_cast<uint8_t>(options.diagnostics.emptyOutput)};
}

// A result of the core entry as the host sees it: the firing strengths as a rules x 1 column.
Matrix matrixOf(const SingleArray& r) {
  Matrix m;
  m.rows = r.size[0];
  m.cols = r.dimCount == 1 ? 1 : r.size[1];
  const size_t n = static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols);
  if (n > 0) m.values.assign(r.data, r.data + n);
  return m;
}

// The intermediate results asked for, of the last row a call evaluated.
void keepIntermediates(Evaluation& keep, const SingleArray* const* results, ResultSet asked) {
  if (asked == ResultSet()) return;
  for (size_t k = 1; k < kResultKinds; ++k)
    if (asked.contains(static_cast<ResultKind>(k)))
      detail::EvaluationAccess::set(keep, static_cast<ResultKind>(k), matrixOf(*results[k]));
}

// The results of a call of the core entry of its own, freed however the call ends.
struct CoreResults {
  int32_t extents[kResultKinds][2] = {};
  SingleArray results[kResultKinds];
  CoreResults() {
    for (size_t k = 0; k < kResultKinds; ++k)
      runtime::initCoreResult(results[k], extents[k], k == static_cast<size_t>(ResultKind::ruleFiringStrengths) ? 1 : 2);
  }
  ~CoreResults() {
    for (SingleArray& r : results) runtime::freeCoreResult(r);
  }
  CoreResults(const CoreResults&) = delete;
  CoreResults& operator=(const CoreResults&) = delete;
};

// Rows [first, first + count) through a call of the core entry of their own, for a system whose
// calls cannot be kept: the rows copied column-major, the crisp outputs copied to their places.
void runAfresh(const System::Prepared& system, const Rows& rows, size_t first, size_t count,
               const EvaluateOptions& options, Evaluation* keep) {
  const CoreBlock from = blockOf(rows, first, count);
  std::vector<float> block(count * rows.columns);
  for (size_t j = 0; j < rows.columns; ++j)
    for (size_t i = 0; i < count; ++i)
      block[i + j * count] = from.inputs[static_cast<int64_t>(i) * from.inputRowStride +
                                         static_cast<int64_t>(j) * from.inputColumnStride];
  int32_t inputExtents[2] = {static_cast<int32_t>(count), static_cast<int32_t>(rows.columns)};
  const SingleArray inputArray{block.data(), inputExtents, inputExtents[0] * inputExtents[1], 2, false};
  const DiagnosticOptions diagnostics = system.records->diagnostics(
      static_cast<uint8_t>(options.diagnostics.outOfRange), static_cast<uint8_t>(options.diagnostics.noRuleFired),
      static_cast<uint8_t>(options.diagnostics.emptyOutput));
  CoreResults results;
  runtime::CoreArguments arguments;
  arguments.inputs = &inputArray;
  arguments.fis = system.records->fis();
  arguments.diagnostics = &diagnostics;
  arguments.numSamples = options.numSamples;
  for (size_t k = 0; k < kResultKinds; ++k) arguments.results[k] = &results.results[k];
  // The results are read while the call's context is open, and released in it.
  const auto consume = [&] {
    const float* crisp = results.results[0].data;
    for (size_t o = 0; o < rows.outputs; ++o)
      for (size_t i = 0; i < count; ++i)
        from.crisp[static_cast<int64_t>(i) * from.crispRowStride + static_cast<int64_t>(o) * from.crispColumnStride] =
            crisp[i + o * count];
    if (keep != nullptr) {
      const SingleArray* kept[kResultKinds];
      for (size_t k = 0; k < kResultKinds; ++k) kept[k] = &results.results[k];
      keepIntermediates(*keep, kept, options.intermediates);
    }
    for (SingleArray& r : results.results) runtime::freeCoreResult(r);
  };
  defaultPlugin().callCore(arguments, consume);
}

// What one block gave.
struct BlockOutcome {
  size_t first = 0;               // its first row in the whole batch
  runtime::WarningList warnings;  // rows counted in the block
  std::optional<Error> error;     // its row counted in the whole batch
};

// Rows [first, first + count) through the prepared call (or a call of their own when it is
// null); with `keep`, the intermediate results asked for go to it.
BlockOutcome runBlock(const System::Prepared& system, CorePreparedCall* call, const Rows& rows, size_t first,
                      size_t count, const EvaluateOptions& options, Evaluation* keep) {
  BlockOutcome outcome;
  outcome.first = first;
  runtime::WarningCapture capture;
  try {
    if (call != nullptr) {
      const auto consume = [&] {
        if (keep != nullptr) keepIntermediates(*keep, call->results, options.intermediates);
      };
      defaultPlugin().runPrepared(call, blockOf(rows, first, count), consume);
    } else {
      runAfresh(system, rows, first, count, options, keep);
    }
  } catch (const runtime::HostError& e) {
    outcome.error.emplace(errorOf(e, {}, static_cast<int64_t>(first)));
  }
  if (!capture.empty()) outcome.warnings = capture.take();
  return outcome;
}

// runBlock, its time per row told to the workspace.
BlockOutcome runTimedBlock(const System::Prepared& system, Workspace& workspace, CorePreparedCall* call,
                           const Rows& rows, size_t first, size_t count, const EvaluateOptions& options,
                           Evaluation* keep) {
  const auto start = std::chrono::steady_clock::now();
  BlockOutcome outcome = runBlock(system, call, rows, first, count, options, keep);
  workspace.measured(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), count);
  return outcome;
}

// Every row as one block on this thread, into the evaluation: the path of a call of one row,
// which takes no lock and makes no allocation when nothing warns and nothing fails. A single row
// is not timed: its time would say little of a row in a block.
void evaluateOneBlock(const System::Prepared& system, Workspace& workspace, CorePreparedCall* call, const Rows& rows,
                      const EvaluateOptions& options, Evaluation& evaluation) {
  if (rows.count > 1 || call == nullptr) {
    BlockOutcome outcome = runTimedBlock(system, workspace, call, rows, 0, rows.count, options, &evaluation);
    if (outcome.error) {
      const Error& e = *outcome.error;
      throw detail::ErrorAccess::make(e.identifier(), e.message(), std::move(outcome.warnings), e.row(), e.cause());
    }
    if (!outcome.warnings.empty()) detail::EvaluationAccess::setWarnings(evaluation, std::move(outcome.warnings));
    return;
  }
  runtime::WarningCapture capture;
  const auto consume = [&] { keepIntermediates(evaluation, call->results, options.intermediates); };
  try {
    defaultPlugin().runPrepared(call, blockOf(rows, 0, rows.count), consume);
  } catch (const runtime::HostError& e) {
    const Error error = errorOf(e, {});
    throw detail::ErrorAccess::make(error.identifier(), error.message(), capture.take(), error.row(), error.cause());
  }
  if (!capture.empty()) detail::EvaluationAccess::setWarnings(evaluation, capture.take());
}

// Rows per block for `rows` rows shared by up to `threads` threads, a row costing `secondsPerRow`.
size_t blockRowsFor(double secondsPerRow, size_t rows, int threads) {
  if (const size_t fixed = fixedBlockRows.load(); fixed != 0) return fixed;
  const auto rowsIn = [secondsPerRow](double seconds) {
    const double n = seconds / secondsPerRow;
    return n >= 1e12 ? size_t{1} << 40 : static_cast<size_t>(n);
  };
  const size_t shortest = std::max(kFewestBlockRows, rowsIn(kShortestBlockSeconds));
  const size_t longest = std::max(shortest, rowsIn(kLongestBlockSeconds));
  const size_t shares = static_cast<size_t>(threads) * kBlocksPerThread;
  return std::clamp((rows + shares - 1) / shares, shortest, longest);
}

// The evaluation's warnings, or its error thrown with the warnings before it: the blocks in row
// order, each block's list taken over where it is; the warnings raised before the first row
// (while a call prepares) are the same in every block and are kept once, from the first.
void join(std::vector<BlockOutcome>& outcomes, Evaluation& evaluation) {
  runtime::WarningList warnings;
  for (size_t b = 0; b < outcomes.size(); ++b) {
    BlockOutcome& outcome = outcomes[b];
    if (b == 0) warnings = std::move(outcome.warnings);
    else warnings.append(std::move(outcome.warnings), static_cast<int64_t>(outcome.first), true);
    if (outcome.error) {
      const Error& e = *outcome.error;
      throw detail::ErrorAccess::make(e.identifier(), e.message(), std::move(warnings), e.row(), e.cause());
    }
  }
  detail::EvaluationAccess::setWarnings(evaluation, std::move(warnings));
}

// What a thread taking part in an evaluation of many blocks uses for them.
struct Share {
  Workspace* workspace = nullptr;
  CorePreparedCall* call = nullptr;
};
thread_local Share* currentShare = nullptr;

// Rows [done, rows.count) in blocks of `size` rows on up to `threads` threads, their outcomes
// after those already in `outcomes`. The calling thread asks options.interrupted between its
// blocks; a block after the first that failed is not run.
void runBlocks(const System::Prepared& system, Share& own, const Rows& rows, size_t done, size_t size, int threads,
               const EvaluateOptions& options, Evaluation& evaluation, std::vector<BlockOutcome>& outcomes) {
  const size_t before = outcomes.size();
  const size_t count = (rows.count - done + size - 1) / size;
  outcomes.resize(before + count);
  std::atomic<size_t> firstFailed{count};
  std::atomic<bool> interrupted{false};
  const std::thread::id caller = std::this_thread::get_id();
  const CallKey key = keyOf(options);
  const auto work = [&](size_t b) {
    if (b > firstFailed.load() || interrupted.load()) return;
    if (options.interrupted && std::this_thread::get_id() == caller && options.interrupted()) {
      interrupted = true;
      return;
    }
    Share& share = *currentShare;
    const size_t first = done + b * size;
    const size_t n = std::min(size, rows.count - first);
    BlockOutcome& outcome = outcomes[before + b] = runTimedBlock(
        system, *share.workspace, share.call, rows, first, n, options, first + n == rows.count ? &evaluation : nullptr);
    if (outcome.error) {
      size_t seen = firstFailed.load();
      while (b < seen && !firstFailed.compare_exchange_weak(seen, b)) {
      }
    }
  };
  // The helpers call the functions of the calling thread's evaluation, if it has its own, and
  // each takes a workspace of the system for its share.
  const runtime::FunctionScope* functions = runtime::FunctionScope::current();
  const int32_t columns = static_cast<int32_t>(rows.columns);
  currentShare = &own;
  io::parallelFor(count, threads, work, [&](const auto& loop) {
    const EvaluatingMark helperMark;
    const runtime::FunctionScope::Use use(functions);
    const WorkspaceLease lease(system.workspaces);
    Share share{&*lease, lease->call(*system.records, columns, key)};
    currentShare = &share;
    loop();
    currentShare = nullptr;
  });
  currentShare = nullptr;
  if (interrupted) throw Error(kInterrupted, "the evaluation was interrupted before it was done");
  // Outcomes of blocks that were not run (after the first failed) are left out.
  if (const size_t failed = firstFailed.load(); failed < count) outcomes.resize(before + failed + 1);
}

// The evaluation's warnings naming the variables the core's words number.
void nameWarnings(const System::Prepared& system, Evaluation& evaluation) {
  if (evaluation.warningCount() != 0) detail::EvaluationAccess::name(evaluation, system.givenNames);
}

// Evaluates the rows into their places: the evaluation's intermediate results and warnings, or
// its error thrown.
Evaluation evaluateRows(const System::Prepared& system, const Rows& rows, const EvaluateOptions& options) {
  if (evaluating) {
    throw Error(kReentrantCall, "an evaluation cannot be started from inside a function that an evaluation is running");
  }
  if (system.usesHostFunctions) requireHostFunctions(system.description);
  const int allowed = threadsAllowed(system, options);
  const EvaluatingMark mark;
  Evaluation evaluation;
  const WorkspaceLease own(system.workspaces);
  Share share{&*own, own->call(*system.records, static_cast<int32_t>(rows.columns), keyOf(options))};
  const double cost = own->secondsPerRow();
  const size_t fixed = fixedBlockRows.load();
  // One block for few rows, and for a call made afresh on one thread (which then prepares once).
  const bool one = fixed != 0 ? rows.count <= fixed
                              : rows.count <= 1 || (share.call == nullptr && allowed == 1) ||
                                    (cost == 0 ? rows.count <= kProbeRows
                                               : allowed == 1 && static_cast<double>(rows.count) * cost <= kLongestBlockSeconds);
  if (one) {
    evaluateOneBlock(system, *own, share.call, rows, options, evaluation);
    nameWarnings(system, evaluation);
    return evaluation;
  }
  std::vector<BlockOutcome> outcomes;
  size_t done = 0;
  if (fixed == 0 && cost == 0) {
    outcomes.push_back(runTimedBlock(system, *own, share.call, rows, 0, kProbeRows, options, nullptr));
    done = kProbeRows;
  }
  if (outcomes.empty() || !outcomes.back().error) {
    const size_t size = blockRowsFor(own->secondsPerRow(), rows.count - done, allowed);
    const size_t blocks = (rows.count - done + size - 1) / size;
    const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(allowed), blocks));
    runBlocks(system, share, rows, done, size, threads, options, evaluation, outcomes);
  }
  join(outcomes, evaluation);
  nameWarnings(system, evaluation);
  return evaluation;
}

}  // namespace

bool evaluatingOnThisThread() { return evaluating; }

namespace {

// Never unloaded: the workspaces of a system destroyed while the process ends still release
// their calls through it.
const runtime::Plugin& loadedPlugin() {
  static const runtime::Plugin* plugin = new runtime::Plugin(runtime::Plugin::load(runtime::defaultPluginPath()));
  return *plugin;
}

}  // namespace

const runtime::Plugin& defaultPlugin() {
  try {
    return loadedPlugin();
  } catch (const runtime::HostError& e) {
    throw Error(e.identifier(), e.message());
  }
}

}  // namespace vondrel::api

std::string vondrel::pluginPath() {
  try {
    return runtime::defaultPluginPath();
  } catch (const runtime::HostError& e) {
    throw Error(e.identifier(), e.message());
  }
}

namespace vondrel::api {

void setBlockRows(size_t rows) { fixedBlockRows = rows; }

int threadsAllowed(const System::Prepared& system, const EvaluateOptions& options) {
  if (options.threads < 0) throw Error(kBadOptions, "threads: expected 0 (every core) or a count of threads, found " +
                                                        std::to_string(options.threads));
  // Functions the host evaluates by name run on one thread unless they are declared safe.
  if (system.usesHostFunctions && !options.hostFunctionsThreadSafe) return 1;
  return io::threadsAsked(options.threads);
}

namespace {

Evaluation evaluateUnnamed(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                           Layout layout, const EvaluateOptions& options) {
  checkInputShape(system, values, rows, cols);
  const size_t outputs = system.description.output.size();
  Matrix crisp;
  crisp.rows = static_cast<int32_t>(rows);
  crisp.cols = static_cast<int32_t>(outputs);
  crisp.values.resize(rows * outputs);
  Evaluation evaluation =
      evaluateRows(system, rowsOf(values, rows, cols, layout, crisp.values.data(), Layout::columnMajor, outputs), options);
  detail::EvaluationAccess::set(evaluation, ResultKind::crispOutputs, std::move(crisp));
  return evaluation;
}

Evaluation evaluateIntoUnnamed(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                               Layout layout, std::span<float> outputs, Layout outputLayout,
                               const EvaluateOptions& options) {
  checkInputShape(system, values, rows, cols);
  const size_t numOutputs = system.description.output.size();
  if (outputs.size() != rows * numOutputs) {
    throw Error(kBadOutputs, "outputs: " + std::to_string(rows) + " rows of " + std::to_string(numOutputs) +
                                 " outputs need " + std::to_string(rows * numOutputs) + " elements; " +
                                 std::to_string(outputs.size()) + " were given");
  }
  try {
    return evaluateRows(system, rowsOf(values, rows, cols, layout, outputs.data(), outputLayout, numOutputs), options);
  } catch (...) {
    // Nothing of an evaluation that failed is left to be taken for its result.
    std::fill(outputs.begin(), outputs.end(), std::numeric_limits<float>::quiet_NaN());
    throw;
  }
}

// The evaluation that `evaluate` gives, or its error, its message naming the variables the
// core's words number (evaluateRows names the warnings).
template <class Evaluate>
Evaluation named(const System::Prepared& system, Evaluate&& evaluate) {
  try {
    return evaluate();
  } catch (const SystemError&) {
    throw;
  } catch (const Error& e) {
    throw detail::ErrorAccess::named(e, system.givenNames);
  }
}

}  // namespace

Evaluation evaluate(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                    Layout layout, const EvaluateOptions& options) {
  return named(system, [&] { return evaluateUnnamed(system, values, rows, cols, layout, options); });
}

Evaluation evaluateInto(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                        Layout layout, std::span<float> outputs, Layout outputLayout, const EvaluateOptions& options) {
  return named(system, [&] {
    return evaluateIntoUnnamed(system, values, rows, cols, layout, outputs, outputLayout, options);
  });
}

}  // namespace vondrel::api
