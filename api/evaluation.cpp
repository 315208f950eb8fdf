// The evaluation of a prepared system: one call of the plug-in's core entry over the whole
// matrix, or blocks of rows evaluated by several threads and joined in row order, with the same
// bits, warnings and errors either way.
#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <utility>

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

// Rows of one block of a batch: enough that a block's own preparation (the per-call tables, the
// sampled output sets) costs little beside its rows, few enough that every thread gets several.
constexpr size_t kDefaultMinBlockRows = 4096;
std::atomic<size_t> minBlockRows{kDefaultMinBlockRows};
constexpr size_t kMaxBlockRows = 65536;
constexpr size_t kBlocksPerThread = 4;

// The results of the core entry for one call, freed however the call ends.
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

  // Result k as the host sees it: the firing strengths as a rules x 1 column.
  Matrix matrix(size_t k) const {
    const SingleArray& r = results[k];
    Matrix m;
    m.rows = r.size[0];
    m.cols = r.dimCount == 1 ? 1 : r.size[1];
    const size_t n = static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols);
    if (n > 0) m.values.assign(r.data, r.data + n);
    return m;
  }
};

// What one call of the core entry on a block of rows gave.
struct BlockOutcome {
  runtime::WarningList warnings;  // rows counted in the block
  std::optional<Error> error;     // its row counted in the whole batch
};

// Where one call of the core entry puts its crisp outputs: the column-major matrix `crisp` of
// `crispRows` rows, from row `firstRow`; with `keep`, the intermediate results asked for go to it.
struct CallTarget {
  int64_t firstRow = 0;
  float* crisp = nullptr;
  int64_t crispRows = 0;
  Evaluation* keep = nullptr;
};

// One call of the core entry on `rows` rows, column-major with `cols` columns at `inputs`.
BlockOutcome evaluateCall(const System::Prepared& system, const float* inputs, int32_t rows, int32_t cols,
                          const EvaluateOptions& options, const CallTarget& target) {
  BlockOutcome outcome;
  int32_t inputExtents[2] = {rows, cols};
  const SingleArray inputArray{const_cast<float*>(inputs), inputExtents, rows * cols, 2, false};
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

  runtime::WarningCapture capture;
  // The results are read while the call's context is open, and released in it.
  const auto consume = [&] {
    const SingleArray& out = results.results[0];
    const int32_t numOutputs = out.size[1];
    for (int32_t o = 0; o < numOutputs; ++o)
      std::copy(out.data + static_cast<int64_t>(o) * rows, out.data + static_cast<int64_t>(o + 1) * rows,
                target.crisp + static_cast<int64_t>(o) * target.crispRows + target.firstRow);
    if (target.keep != nullptr) {
      for (size_t k = 1; k < kResultKinds; ++k)
        if (options.intermediates.contains(static_cast<ResultKind>(k)))
          detail::EvaluationAccess::set(*target.keep, static_cast<ResultKind>(k), results.matrix(k));
    }
    for (SingleArray& r : results.results) runtime::freeCoreResult(r);
  };
  try {
    defaultPlugin().callCore(arguments, consume);
  } catch (const runtime::HostError& e) {
    outcome.error.emplace(errorOf(e, {}, target.firstRow));
  }
  outcome.warnings = capture.take();
  return outcome;
}

// Rows [first, first + count) of the input matrix, column-major, into `block`.
void copyBlock(std::span<const float> values, size_t rows, size_t cols, Layout layout, size_t first, size_t count,
               std::vector<float>& block) {
  block.resize(count * cols);
  if (layout == Layout::columnMajor) {
    for (size_t j = 0; j < cols; ++j)
      std::copy(values.begin() + static_cast<ptrdiff_t>(j * rows + first),
                values.begin() + static_cast<ptrdiff_t>(j * rows + first + count),
                block.begin() + static_cast<ptrdiff_t>(j * count));
  } else {
    for (size_t i = 0; i < count; ++i)
      for (size_t j = 0; j < cols; ++j) block[i + j * count] = values[(first + i) * cols + j];
  }
}

// The evaluation's crisp outputs and warnings set, or its error thrown with the warnings before it.
Evaluation finish(Evaluation evaluation, Matrix crisp, runtime::WarningList warnings, const std::optional<Error>& error) {
  if (error) {
    throw detail::ErrorAccess::make(error->identifier(), error->message(), std::move(warnings), error->row(),
                                    error->cause());
  }
  detail::EvaluationAccess::set(evaluation, ResultKind::crispOutputs, std::move(crisp));
  detail::EvaluationAccess::setWarnings(evaluation, std::move(warnings));
  return evaluation;
}

// One call over the whole matrix, lent as it is when it is column-major (or a single row).
Evaluation evaluateWhole(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                         Layout layout, const EvaluateOptions& options, Matrix crisp) {
  Evaluation evaluation;
  std::vector<float> block;
  const float* inputs = values.data();
  if (layout != Layout::columnMajor && rows > 1) {
    copyBlock(values, rows, cols, layout, 0, rows, block);
    inputs = block.data();
  }
  BlockOutcome outcome =
      evaluateCall(system, inputs, static_cast<int32_t>(rows), static_cast<int32_t>(cols), options,
                   CallTarget{0, crisp.values.data(), static_cast<int64_t>(rows), &evaluation});
  return finish(std::move(evaluation), std::move(crisp), std::move(outcome.warnings), outcome.error);
}

// Blocks of rows, evaluated by `threads` threads (the calling one among them), each block one
// call of the core entry on a column-major copy of its rows, joined in row order.
Evaluation evaluateBlocks(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                          Layout layout, const EvaluateOptions& options, Matrix crisp, int threads) {
  Evaluation evaluation;
  const size_t smallest = minBlockRows.load();
  const auto perThread = static_cast<size_t>(threads) * kBlocksPerThread;
  const size_t blockRows = std::clamp<size_t>((rows + perThread - 1) / perThread, smallest, std::max(smallest, kMaxBlockRows));
  const size_t blockCount = (rows + blockRows - 1) / blockRows;
  std::vector<BlockOutcome> outcomes(blockCount);
  // Blocks after the first that failed need not run: their outcome is never used.
  std::atomic<size_t> firstFailed{blockCount};
  const auto work = [&](size_t b) {
    if (b > firstFailed.load()) return;
    std::vector<float> block;
    const size_t first = b * blockRows;
    const size_t count = std::min(blockRows, rows - first);
    copyBlock(values, rows, cols, layout, first, count, block);
    outcomes[b] = evaluateCall(system, block.data(), static_cast<int32_t>(count), static_cast<int32_t>(cols), options,
                               CallTarget{static_cast<int64_t>(first), crisp.values.data(), static_cast<int64_t>(rows),
                                          b + 1 == blockCount ? &evaluation : nullptr});
    if (outcomes[b].error) {
      size_t seen = firstFailed.load();
      while (b < seen && !firstFailed.compare_exchange_weak(seen, b)) {
      }
    }
  };
  // The helpers call the functions of the calling thread's evaluation, if it has its own.
  const runtime::FunctionScope* functions = runtime::FunctionScope::current();
  io::parallelFor(blockCount, threads, work, [functions](const auto& loop) {
    const EvaluatingMark helperMark;
    const runtime::FunctionScope::Use use(functions);
    loop();
  });

  // The joined warnings: every block's, in row order, each block's list taken over where it is;
  // the warnings raised before the first row (while a call prepares) are the same in every block
  // and are kept once, from the first.
  runtime::WarningList warnings;
  for (size_t b = 0; b < blockCount; ++b) {
    if (b == 0) warnings = std::move(outcomes[b].warnings);
    else warnings.append(std::move(outcomes[b].warnings), static_cast<int64_t>(b * blockRows), true);
    if (outcomes[b].error) return finish(std::move(evaluation), std::move(crisp), std::move(warnings), outcomes[b].error);
  }
  return finish(std::move(evaluation), std::move(crisp), std::move(warnings), std::nullopt);
}

}  // namespace

bool evaluatingOnThisThread() { return evaluating; }

namespace {

const runtime::Plugin& loadedPlugin() {
  static const runtime::Plugin plugin = runtime::Plugin::load(runtime::defaultPluginPath());
  return plugin;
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

void setMinimumBlockRows(size_t rows) { minBlockRows = rows == 0 ? kDefaultMinBlockRows : rows; }

int threadCount(const System::Prepared& system, const EvaluateOptions& options, size_t rows) {
  if (options.threads < 0) throw Error(kBadOptions, "threads: expected 0 (every core) or a count of threads, found " +
                                                        std::to_string(options.threads));
  // Functions the host evaluates by name run on one thread unless they are declared safe.
  if (system.usesHostFunctions && !options.hostFunctionsThreadSafe) return 1;
  const int asked = io::threadsAsked(options.threads);
  const size_t blocks = std::max<size_t>(1, rows / minBlockRows.load());
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(asked), blocks));
}

namespace {

Evaluation evaluateUnnamed(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                           Layout layout, const EvaluateOptions& options) {
  checkInputShape(system, values, rows, cols);
  if (evaluating) {
    throw Error(kReentrantCall, "an evaluation cannot be started from inside a function that an evaluation is running");
  }
  if (system.usesHostFunctions) requireHostFunctions(system.description);
  const int threads = threadCount(system, options, rows);
  const EvaluatingMark mark;
  Matrix crisp;
  crisp.rows = static_cast<int32_t>(rows);
  crisp.cols = static_cast<int32_t>(system.description.output.size());
  crisp.values.resize(rows * system.description.output.size());
  // One call over the whole matrix when it can be lent as it is, on one thread, or too few rows
  // to share.
  const bool lendable = layout == Layout::columnMajor || rows <= 1;
  if (threads == 1 && (lendable || rows <= kMaxBlockRows))
    return evaluateWhole(system, values, rows, cols, layout, options, std::move(crisp));
  return evaluateBlocks(system, values, rows, cols, layout, options, std::move(crisp), threads);
}

}  // namespace

Evaluation evaluate(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                    Layout layout, const EvaluateOptions& options) {
  // The messages name the variables the core's words number.
  try {
    Evaluation evaluation = evaluateUnnamed(system, values, rows, cols, layout, options);
    detail::EvaluationAccess::name(evaluation, system.givenNames);
    return evaluation;
  } catch (const SystemError&) {
    throw;
  } catch (const Error& e) {
    throw detail::ErrorAccess::named(e, system.givenNames);
  }
}

}  // namespace vondrel::api
