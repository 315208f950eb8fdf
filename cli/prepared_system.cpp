// vondrel::System, the public API's prepared system: made once from a file, JSON text or a
// description, checked once, and evaluated through the plug-in module.
#include <algorithm>
#include <atomic>
#include <optional>
#include <system_error>
#include <thread>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "cli/core_records.h"
#include "cli/evaluate.h"
#include "cli/matrix_io.h"
#include "cli/prepared_system.h"
#include "cli/system_file.h"
#include "cli/system_json.h"
#include "cli/tool_error.h"
#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel {

// ---- Errors and results --------------------------------------------------------------------------

namespace {

// Turns the API's warnings into the runtime's list, the reverse of what formed() does, so that an
// Error built from a vector is stored the same way as one built from a list.
runtime::WarningList hostList(const std::vector<Warning>& warnings) {
  runtime::WarningList list;
  for (const Warning& w : warnings) list.push_back({w.identifier, w.message, w.row});
  return list;
}

// The function-local static gives callers a reference that stays valid after the call, for results
// and errors that carry no store.
const std::vector<Warning>& noWarnings() {
  static const std::vector<Warning> none;
  return none;
}

}  // namespace

// Builds the public Warning objects on first request, so an evaluation whose warnings nobody reads
// pays nothing for the strings. call_once lets threads sharing the store ask together. The vector
// is formed from `list` a single time, so a later change to `list` would not show in it, and the
// returned reference lives as long as the store.
const std::vector<Warning>& detail::WarningStore::formed() {
  std::call_once(once_, [&] {
    formed_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      formed_.push_back({std::string(list.identifier(i)), list.message(i), list.row(i)});
  });
  return formed_;
}

// Groups straight from the compact list without calling formed(): the message and row are looked
// up for the first warning of a group, however many warnings the group counts.
std::vector<WarningGroup> detail::WarningStore::groups() const {
  std::vector<WarningGroup> out;
  for (runtime::WarningList::Group& g : list.groups(1)) {
    const size_t first = g.first.front();
    out.push_back({std::move(g.identifier), g.count, list.message(first), list.row(first), std::move(g.rows)});
  }
  return out;
}

// The base class copies `message` before the member initializer moves it, which holds because
// bases are initialized first. An empty warning vector leaves `warnings_` null, and the accessors
// below treat null as no warnings.
Error::Error(std::string identifier, std::string message, std::vector<Warning> warnings, int64_t row)
    : std::runtime_error(message),
      identifier_(std::move(identifier)),
      message_(std::move(message)),
      warnings_(warnings.empty() ? nullptr : std::make_shared<detail::WarningStore>(hostList(warnings))),
      row_(row) {}

const std::vector<Warning>& Error::warnings() const { return warnings_ ? warnings_->formed() : noWarnings(); }

std::vector<WarningGroup> Error::warningGroups() const {
  return warnings_ ? warnings_->groups() : std::vector<WarningGroup>{};
}

// Hands a runtime list to the error by moving it into a store, where the public constructor would
// need a Warning vector and convert it back again. The error is therefore made without warnings
// and given its store afterwards.
Error detail::ErrorAccess::make(std::string identifier, std::string message, runtime::WarningList warnings,
                                int64_t row) {
  Error e(std::move(identifier), std::move(message), {}, row);
  if (!warnings.empty()) e.warnings_ = std::make_shared<WarningStore>(std::move(warnings));
  return e;
}

const runtime::WarningList& detail::ErrorAccess::warnings(const Error& e) {
  static const runtime::WarningList none;
  return e.warnings_ ? e.warnings_->list : none;
}

const std::vector<Warning>& Evaluation::warnings() const { return warnings_ ? warnings_->formed() : noWarnings(); }

size_t Evaluation::warningCount() const { return warnings_ ? warnings_->list.size() : 0; }

std::vector<WarningGroup> Evaluation::warningGroups() const {
  return warnings_ ? warnings_->groups() : std::vector<WarningGroup>{};
}

namespace {

// Joins the problems with newlines and leaves none at the end. A problem with location "x" and
// message "bad" gives "x: bad"; one without a location gives the message alone.
std::string problemsText(const std::vector<Problem>& problems) {
  std::string text;
  for (const Problem& p : problems) {
    if (!text.empty()) text += '\n';
    text += p.location.empty() ? p.message : p.location + ": " + p.message;
  }
  return text;
}

}  // namespace

// The error takes the identifier of the first problem and a text listing them all. The base
// initializer reads `problems` before the member moves it away, so the move has to stay in the
// member.
SystemError::SystemError(std::vector<Problem> problems)
    : Error(problems.empty() ? std::string(api::kUnsoundSystem) : problems.front().identifier, problemsText(problems)),
      problems_(std::move(problems)) {}

// Groups stand in the order their identifiers first appear and keep the message and row of that
// first warning. Warnings A at row 3, B at row -1 and A at row 7 give A with count 2 and rows {3,
// 7}, then B with count 1 and no rows.
std::vector<WarningGroup> groupWarnings(const std::vector<Warning>& warnings) {
  std::vector<WarningGroup> groups;
  for (const Warning& w : warnings) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const WarningGroup& g) { return g.identifier == w.identifier; });
    if (group == groups.end()) {
      groups.push_back({w.identifier, 0, w.message, w.row, {}});
      // push_back may move the vector's storage and invalidate the iterator, so it is taken again
      // before the count is raised.
      group = groups.end() - 1;
    }
    ++group->count;
    // A negative row means the warning belongs to no row: it is counted but adds no entry, so
    // `count` can be larger than rows.size().
    if (w.row >= 0) group->rows.push_back(w.row);
  }
  return groups;
}

const Matrix& Evaluation::result(ResultKind kind) const {
  const auto k = static_cast<size_t>(kind);
  // The bound is tested first because `present_[k]` must not be read for a kind cast from a number
  // out of range; the message makes the same test before it reads the name.
  if (k >= kResultKinds || !present_[k]) {
    throw Error(api::kNoSuchResult, "the evaluation holds no result \"" +
                                        std::string(k < kResultKinds ? kResultNames[k] : "?") +
                                        "\"; ask for it in EvaluateOptions::intermediates");
  }
  return results_[k];
}

// A known name goes through the overload above, so a result that exists but is not held gives that
// overload's message, while an unknown name is answered with the list of valid ones.
const Matrix& Evaluation::result(std::string_view name) const {
  for (size_t k = 0; k < kResultKinds; ++k) {
    if (kResultNames[k] == name) return result(static_cast<ResultKind>(k));
  }
  std::string known;
  for (std::string_view n : kResultNames) known += (known.empty() ? "" : ", ") + std::string(n);
  throw Error(api::kNoSuchResult, "no result is named \"" + std::string(name) + "\"; the results are " + known);
}

// The kind indexes both arrays unchecked, so callers must pass one below kResultKinds. Setting the
// flag is what makes the matrix visible to result().
void detail::EvaluationAccess::set(Evaluation& e, ResultKind kind, Matrix matrix) {
  e.results_[static_cast<size_t>(kind)] = std::move(matrix);
  e.present_[static_cast<size_t>(kind)] = true;
}

// An empty list is stored as null, which spares the allocation and keeps "no store" and "no
// warnings" the same state for the readers.
void detail::EvaluationAccess::setWarnings(Evaluation& e, runtime::WarningList warnings) {
  e.warnings_ = warnings.empty() ? nullptr : std::make_shared<WarningStore>(std::move(warnings));
}

const runtime::WarningList& detail::EvaluationAccess::warnings(const Evaluation& e) {
  static const runtime::WarningList none;
  return e.warnings_ ? e.warnings_->list : none;
}

// Moves the list out when this evaluation is the store's one owner and copies it otherwise, since
// another holder may still read it. Afterwards the evaluation reports no warnings.
runtime::WarningList detail::EvaluationAccess::takeWarnings(Evaluation& e) {
  if (!e.warnings_) return {};
  runtime::WarningList out = e.warnings_.use_count() == 1 ? std::move(e.warnings_->list) : e.warnings_->list;
  e.warnings_.reset();
  return out;
}

Matrix detail::EvaluationAccess::take(Evaluation& e, ResultKind kind) {
  (void)e.result(kind);
  // The call to result() above is made for its checks: it throws if the kind is out of range or
  // not held. Clearing the flag before the move makes a second take of the same kind throw instead
  // of returning an emptied matrix.
  e.present_[static_cast<size_t>(kind)] = false;
  return std::move(e.results_[static_cast<size_t>(kind)]);
}

// ---- The prepared system ---------------------------------------------------------------------

namespace {

// Built-in names; any other name is evaluated by the host.
constexpr std::string_view kBuiltInMembershipTypes[] = {"trimf",  "trapmf",   "gaussmf", "gbellmf",
                                                        "sigmf",  "smf",      "zmf",     "gauss2mf",
                                                        "dsigmf", "psigmf",   "pimf"};
constexpr std::string_view kBuiltInAndMethods[] = {"min", "prod"};
constexpr std::string_view kBuiltInOrMethods[] = {"max", "probor", "sum"};
constexpr std::string_view kBuiltInImplications[] = {"min", "prod"};
constexpr std::string_view kBuiltInAggregations[] = {"max", "probor", "sum"};
constexpr std::string_view kBuiltInDefuzzifications[] = {"centroid", "bisector", "mom", "som",
                                                         "lom",      "wtaver",   "wtsum"};

template <size_t N>
bool isOneOf(const std::string& name, const std::string_view (&names)[N]) {
  // The comparison is exact and case-sensitive, so "Min" does not match "min" and counts as a host
  // function.
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// One name outside the built-in tables is enough to answer true, and threadCount then keeps the
// system on one thread unless the options declare its functions thread-safe. An unlisted name is
// thus treated as a host function, so a new built-in has to be added to its table to run in
// parallel.
bool needsHost(const SystemDescription& s) {
  const bool mamdani = s.type == tool::kMamdaniType;
  if (!isOneOf(s.andMethod, kBuiltInAndMethods) || !isOneOf(s.orMethod, kBuiltInOrMethods) ||
      !isOneOf(s.defuzzMethod, kBuiltInDefuzzifications))
    return true;
  // Implication and aggregation names are looked at for Mamdani systems alone; in another system
  // an unlisted name there does not make it a host-function system.
  if (mamdani && (!isOneOf(s.impMethod, kBuiltInImplications) || !isOneOf(s.aggMethod, kBuiltInAggregations)))
    return true;
  for (const VariableDescription& v : s.input)
    for (const MembershipDescription& mf : v.mf)
      if (!isOneOf(mf.type, kBuiltInMembershipTypes)) return true;
  // Sugeno output functions are constant or linear levels, never evaluated by the host.
  if (mamdani)
    for (const VariableDescription& v : s.output)
      for (const MembershipDescription& mf : v.mf)
        if (!isOneOf(mf.type, kBuiltInMembershipTypes)) return true;
  return false;
}

// An unnamed variable is named by its position among all the variables, not among the unnamed
// ones: with {"speed", ""} and the stem "input" the names are "speed" and "input2". No check is
// made that a made-up name differs from a given one.
std::vector<std::string> variableNames(const std::vector<VariableDescription>& variables, const char* stem) {
  std::vector<std::string> names;
  for (size_t i = 0; i < variables.size(); ++i)
    names.push_back(variables[i].name.empty() ? stem + std::to_string(i + 1) : variables[i].name);
  return names;
}

std::vector<std::string> termNames(const VariableDescription& v) {
  std::vector<std::string> names;
  for (size_t j = 0; j < v.mf.size(); ++j) names.push_back(v.mf[j].name.empty() ? "mf" + std::to_string(j + 1) : v.mf[j].name);
  return names;
}

// Indexes count from 0 but the message counts from 1: index 2 in a system with two inputs reads
// "input 3 does not exist; the system has 2 inputs".
const VariableDescription& variableAt(const std::vector<VariableDescription>& variables, size_t index,
                                      const char* kind) {
  if (index >= variables.size()) {
    throw Error(api::kNoSuchVariable, std::string(kind) + " " + std::to_string(index + 1) + " does not exist; the system has " +
                                          std::to_string(variables.size()) + " " + kind + (variables.size() == 1 ? "" : "s"));
  }
  return variables[index];
}

// Runs a tool-library call, turning its refusals into the API's Error.
template <class F>
decltype(auto) translated(F&& body) {
  try {
    return body();
  } catch (const tool::ToolError& e) {
    throw Error(e.identifier(), e.message());
  } catch (const runtime::HostError& e) {
    throw Error(e.identifier(), e.message());
  }
}

}  // namespace

System::System(std::shared_ptr<const Prepared> prepared) : prepared_(std::move(prepared)) {}

System::System(const SystemDescription& description)
    : prepared_(translated([&] { return api::prepare(description); })) {}

// Loading happens inside the translated call together with the preparation, so a file that cannot
// be loaded and a system that cannot be prepared both surface as the API's Error.
System System::fromFile(const std::string& path) {
  return System(translated([&] { return api::prepare(tool::loadSystemFile(path)); }));
}

System System::fromJson(std::string_view text, const std::string& sourceName) {
  return System(translated([&] { return api::prepare(tool::parseSystemText(text, sourceName)); }));
}

// The references handed out here and by the name accessors point into the shared prepared form and
// stay valid as long as something still owns it.
const SystemDescription& System::description() const { return prepared_->description; }
size_t System::numInputs() const { return prepared_->description.input.size(); }
size_t System::numOutputs() const { return prepared_->description.output.size(); }
size_t System::numRules() const { return prepared_->description.rule.size(); }
const std::vector<std::string>& System::inputNames() const { return prepared_->inputNames; }
const std::vector<std::string>& System::outputNames() const { return prepared_->outputNames; }

std::array<float, 2> System::inputRange(size_t index) const {
  const VariableDescription& v = variableAt(prepared_->description.input, index, "input");
  return {v.range[0], v.range[1]};
}

std::array<float, 2> System::outputRange(size_t index) const {
  const VariableDescription& v = variableAt(prepared_->description.output, index, "output");
  return {v.range[0], v.range[1]};
}

std::vector<std::string> System::inputTermNames(size_t index) const {
  return termNames(variableAt(prepared_->description.input, index, "input"));
}

std::vector<std::string> System::outputTermNames(size_t index) const {
  return termNames(variableAt(prepared_->description.output, index, "output"));
}

bool System::usesHostFunctions() const { return prepared_->usesHostFunctions; }

std::string System::toJson() const { return tool::systemJson(prepared_->description); }

// A single row has the same element order in both layouts, so naming it row-major costs nothing:
// evaluate lends a one-row matrix without copying.
Evaluation System::evaluate(std::span<const float> row, const EvaluateOptions& options) const {
  return evaluate(row, 1, row.size(), Layout::rowMajor, options);
}

Evaluation System::evaluate(std::span<const float> values, size_t rows, size_t cols, Layout layout,
                            const EvaluateOptions& options) const {
  return api::evaluate(*prepared_, values, rows, cols, layout, options);
}

Evaluation System::evaluate(std::span<const float> values, size_t rows, const std::vector<std::string>& columnNames,
                            Layout layout, const EvaluateOptions& options) const {
  const size_t cols = columnNames.size();
  // Checked before any element is read: the copying loop below indexes `values` by rows and cols
  // and relies on their product matching the span's size.
  api::checkInputValues(values, rows, cols);
  std::vector<size_t> order;
  try {
    order = tool::matchColumns(&columnNames, cols, prepared_->inputNames, {}, "inputs", "",
                               "name the columns after the inputs");
  } catch (const tool::ToolError& e) {
    throw Error(e.identifier(), e.message());
  }
  // The chosen columns in the inputs' order, column-major.
  const size_t n = order.size();
  std::vector<float> selected(rows * n);
  // `order[k]` is the given column that feeds input k. For inputs {a, b} and columns named {b, a}
  // the order is {1, 0}, so the first selected column is read from given column 1. The result is
  // column-major whatever the layout was, which lets a one-thread evaluation lend it without a
  // second copy.
  for (size_t k = 0; k < n; ++k)
    for (size_t r = 0; r < rows; ++r)
      selected[r + k * rows] = layout == Layout::columnMajor ? values[r + order[k] * rows] : values[r * cols + order[k]];
  return api::evaluate(*prepared_, selected, rows, n, Layout::columnMajor, options);
}

namespace api {

// Collects all the problems before throwing, so the caller sees them in one SystemError instead of
// one at a time.
std::shared_ptr<const System::Prepared> prepare(SystemDescription description) {
  std::vector<Problem> problems;
  for (tool::SystemProblem& p : tool::checkSystem(description))
    problems.push_back({std::move(p.identifier), std::move(p.location), std::move(p.message)});
  if (!problems.empty()) throw SystemError(std::move(problems));
  return prepareUnchecked(std::move(description));
}

// Skips checkSystem, so a caller must pass a description that is already known to be sound or
// accept that problems show up later, during evaluation.
std::shared_ptr<const System::Prepared> prepareUnchecked(SystemDescription description) {
  auto prepared = std::make_shared<System::Prepared>();
  prepared->inputNames = variableNames(description.input, "input");
  prepared->outputNames = variableNames(description.output, "output");
  prepared->usesHostFunctions = needsHost(description);
  prepared->records = std::make_unique<tool::CoreRecords>(description);
  // Moved last, because the names, the host-function test and the records are all made from the
  // parameter above.
  prepared->description = std::move(description);
  return prepared;
}

void checkInputShape(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols) {
  // The size check comes first so that matchColumns is given a column count already known to be
  // within 32 bits.
  checkInputValues(values, rows, cols);
  try {
    (void)tool::matchColumns(nullptr, cols, system.inputNames, {}, "inputs", "",
                             "give one column per input, in the inputs' order");
  } catch (const tool::ToolError& e) {
    throw Error(e.identifier(), e.message());
  }
}

void checkInputValues(std::span<const float> values, size_t rows, size_t cols) {
  // Compares by division so that the test itself cannot overflow, with `cols != 0` guarding the
  // divisor. For 70000 rows of 40000 columns the quotient is 53687, less than 70000, and the input
  // is refused.
  if (rows > static_cast<size_t>(INT32_MAX) || cols > static_cast<size_t>(INT32_MAX) ||
      (cols != 0 && rows > static_cast<size_t>(INT32_MAX) / cols)) {
    throw Error(kBadInputs, "inputs: " + std::to_string(rows) + " rows of " + std::to_string(cols) +
                                " values exceed the limit of 2147483647 elements");
  }
  // The product cannot overflow here, since the test above bounded it. Zero rows or zero columns
  // are accepted as long as the span is empty.
  if (values.size() != rows * cols) {
    throw Error(kBadInputs, "inputs: " + std::to_string(rows) + " rows of " + std::to_string(cols) + " values need " +
                                std::to_string(rows * cols) + " elements; " + std::to_string(values.size()) +
                                " were given");
  }
}

namespace {
// One flag per thread: evaluations on different threads do not refuse one another, but a helper
// thread does not see its caller's flag and has to set its own.
thread_local bool evaluating = false;

// Marks this thread as evaluating for its lifetime.
struct EvaluatingMark {
  EvaluatingMark() { evaluating = true; }
  // Clears the flag instead of restoring an earlier value, so marks must not be nested on a
  // thread. evaluate keeps to this by testing the flag before it makes its mark.
  ~EvaluatingMark() { evaluating = false; }
};
}  // namespace

bool evaluatingOnThisThread() { return evaluating; }

namespace {

// Rows of one block of a batch: enough that a block's own preparation (the per-call tables, the
// sampled output sets) costs little beside its rows, few enough that every thread gets several.
constexpr size_t kDefaultMinBlockRows = 4096;
// Atomic because setMinimumBlockRows may be called while other threads evaluate. It is never 0,
// which the divisions by it and by the block size depend on.
std::atomic<size_t> minBlockRows{kDefaultMinBlockRows};
// Bounds the column-major copy a thread holds at a time, and is also the largest row-major input
// that is copied whole for a single call. A larger minimum set by setMinimumBlockRows overrides
// it.
constexpr size_t kMaxBlockRows = 65536;
// Several blocks per thread even out the load: a thread that finishes early takes another block
// instead of waiting for a slow one.
constexpr size_t kBlocksPerThread = 4;

// The results of the core entry for one call, freed however the call ends.
struct CoreResults {
  int32_t extents[kResultKinds][2] = {};
  SingleArray results[kResultKinds];
  CoreResults() {
    for (size_t k = 0; k < kResultKinds; ++k)
      runtime::initCoreResult(results[k], extents[k], k == static_cast<size_t>(ResultKind::ruleFiringStrengths) ? 1 : 2);
  }
  // Covers the calls that end before `consume` has run. After a normal call the results were
  // already released there, so freeCoreResult has to accept a result that is released already.
  ~CoreResults() {
    for (SingleArray& r : results) runtime::freeCoreResult(r);
  }
  // A copy would release the same buffers a second time.
  CoreResults(const CoreResults&) = delete;
  CoreResults& operator=(const CoreResults&) = delete;

  // Result k as the host sees it: the firing strengths as a rules x 1 column.
  Matrix matrix(size_t k) const {
    const SingleArray& r = results[k];
    Matrix m;
    m.rows = r.size[0];
    m.cols = r.dimCount == 1 ? 1 : r.size[1];
    const size_t n = static_cast<size_t>(m.rows) * static_cast<size_t>(m.cols);
    // An empty result leaves `values` empty and its data pointer unread.
    if (n > 0) m.values.assign(r.data, r.data + n);
    return m;
  }
};

const runtime::Plugin& plugin() { return tool::defaultPlugin(); }

// What one call of the core entry on a block of rows gave.
struct BlockOutcome {
  runtime::WarningList warnings;  // rows counted in the block
  std::optional<Error> error;     // its row counted in the whole batch
};

// One call of the core entry on `rows` rows, column-major with `cols` columns at `inputs`; the
// crisp outputs go to `crisp` (a column-major matrix of `crispRows` rows, starting at row
// `firstRow`); with `keep`, the intermediate results asked for go to `evaluation`.
BlockOutcome evaluateCall(const System::Prepared& system, const float* inputs, int32_t rows, int32_t cols,
                          const EvaluateOptions& options, int64_t firstRow, float* crisp, int64_t crispRows,
                          Evaluation* keep) {
  BlockOutcome outcome;
  int32_t inputExtents[2] = {rows, cols};
  // The 32-bit product holds because evaluate checks the whole input against the 32-bit limit
  // first, and a block is no larger than the whole. The const_cast fits the argument's type; the
  // input is lent, not copied.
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
    // Result 0 holds the crisp outputs of this block, one column per output. With 2 block rows, 5
    // batch rows and firstRow 3, output 1 is read from elements 2 and 3 and written to 8 and 9 of
    // `crisp`. Blocks cover different rows, so threads can write to the shared matrix without a
    // lock.
    const SingleArray& out = results.results[0];
    const int32_t numOutputs = out.size[1];
    for (int32_t o = 0; o < numOutputs; ++o)
      std::copy(out.data + static_cast<int64_t>(o) * rows, out.data + static_cast<int64_t>(o + 1) * rows,
                crisp + static_cast<int64_t>(o) * crispRows + firstRow);
    if (keep != nullptr) {
      // Starts at 1 because result 0 was copied to `crisp` above, and the caller stores it once
      // all rows are done.
      for (size_t k = 1; k < kResultKinds; ++k)
        if (options.intermediates.contains(static_cast<ResultKind>(k)))
          detail::EvaluationAccess::set(*keep, static_cast<ResultKind>(k), results.matrix(k));
    }
    for (SingleArray& r : results.results) runtime::freeCoreResult(r);
  };
  try {
    plugin().callCore(arguments, consume);
  } catch (const runtime::HostError& e) {
    // Warnings raised before the failure are kept beside the error. The error's row becomes a
    // batch row at this point: row 10 of a block starting at 4096 is reported as 4106, while a
    // negative row stays -1. The warnings' rows are left as the block counted them.
    outcome.warnings = capture.take();
    outcome.error.emplace(e.identifier(), e.message(), std::vector<Warning>{}, e.row() < 0 ? -1 : e.row() + firstRow);
    return outcome;
  }
  outcome.warnings = capture.take();
  return outcome;
}

// Rows [first, first + count) of the input matrix, column-major, into `block`.
void copyBlock(std::span<const float> values, size_t rows, size_t cols, Layout layout, size_t first, size_t count,
               std::vector<float>& block) {
  // The buffer is reused between the blocks of one thread, so resizing seldom allocates after the
  // first block.
  block.resize(count * cols);
  if (layout == Layout::columnMajor) {
    for (size_t j = 0; j < cols; ++j)
      std::copy(values.begin() + static_cast<ptrdiff_t>(j * rows + first),
                values.begin() + static_cast<ptrdiff_t>(j * rows + first + count), block.begin() + static_cast<ptrdiff_t>(j * count));
  } else {
    // Transposes while copying. With 3 columns, first 4 and count 2, the element at i = 1, j = 2
    // goes from values[17] to block[5].
    for (size_t i = 0; i < count; ++i)
      for (size_t j = 0; j < cols; ++j) block[i + j * count] = values[(first + i) * cols + j];
  }
}

}  // namespace

// Zero restores the default rather than setting a minimum of no rows.
void setMinimumBlockRows(size_t rows) { minBlockRows = rows == 0 ? kDefaultMinBlockRows : rows; }

int threadCount(const System::Prepared& system, const EvaluateOptions& options, size_t rows) {
  // Comes before the host-function shortcut, so a negative count is refused even for a system that
  // would run on one thread anyway.
  if (options.threads < 0) throw Error(kBadOptions, "threads: expected 0 (every core) or a count of threads, found " +
                                                        std::to_string(options.threads));
  // Functions the host evaluates by name run on one thread unless they are declared safe.
  if (system.usesHostFunctions && !options.hostFunctionsThreadSafe) return 1;
  // Read once: the count comes from a file of the system.
  static const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  const int asked = options.threads == 0 ? cores : options.threads;
  // Rounds down, so that a thread is added only for a full minimum block: with the default of
  // 4096, 10000 rows allow 2 threads however many were asked for, and fewer than 8192 rows stay on
  // one. Zero rows still count as one block.
  const size_t blocks = std::max<size_t>(1, rows / minBlockRows.load());
  return static_cast<int>(std::min<size_t>(static_cast<size_t>(asked), blocks));
}

// Takes one of two routes after the checks: a single call writing all rows, or blocks shared among
// threads and joined in row order. Both fill the same `crisp` matrix and attach the warnings, and
// both throw an error with a batch row and the warnings gathered up to it.
Evaluation evaluate(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                    Layout layout, const EvaluateOptions& options) {
  checkInputShape(system, values, rows, cols);
  // Has to come before the mark below: a nested call that made its own mark would clear the outer
  // evaluation's flag on leaving.
  if (evaluating) {
    throw Error(kReentrantCall, "an evaluation cannot be started from inside a function that an evaluation is running");
  }
  const int threads = threadCount(system, options, rows);
  const EvaluatingMark mark;
  const size_t numOutputs = system.description.output.size();
  Evaluation evaluation;
  Matrix crisp;
  crisp.rows = static_cast<int32_t>(rows);
  crisp.cols = static_cast<int32_t>(numOutputs);
  // Sized in full before any call, because the calls write through a raw pointer into this storage
  // and it must not move while they run.
  crisp.values.resize(rows * numOutputs);

  // One call over the whole matrix when it can be lent as it is: column-major (or a single row),
  // on one thread, or too few rows to share.
  const bool lendable = layout == Layout::columnMajor || rows <= 1;
  // A row-major input of more than 65536 rows goes on to the blocks even with one thread, so that
  // the transposed copy stays one block in size. A column-major input on one thread needs no copy
  // and is passed whole at any size.
  if (threads == 1 && (lendable || rows <= kMaxBlockRows)) {
    std::vector<float> block;
    const float* inputs = values.data();
    if (!lendable) {
      copyBlock(values, rows, cols, layout, 0, rows, block);
      inputs = block.data();
    }
    BlockOutcome outcome = evaluateCall(system, inputs, static_cast<int32_t>(rows), static_cast<int32_t>(cols), options,
                                        0, crisp.values.data(), static_cast<int64_t>(rows), &evaluation);
    if (outcome.error) {
      throw detail::ErrorAccess::make(outcome.error->identifier(), outcome.error->message(),
                                      std::move(outcome.warnings), outcome.error->row());
    }
    detail::EvaluationAccess::set(evaluation, ResultKind::crispOutputs, std::move(crisp));
    detail::EvaluationAccess::setWarnings(evaluation, std::move(outcome.warnings));
    return evaluation;
  }

  // Blocks of rows, evaluated by `threads` threads (the calling one among them), each block one
  // call of the core entry on a column-major copy of its rows, joined in row order.
  const size_t smallest = minBlockRows.load();
  // Aims at four blocks per thread, rounded up, within the limits. 100000 rows on 4 threads give
  // 6250 rows and 16 blocks; 20000 rows give 1250, raised to 4096, so 5 blocks with 3616 rows in
  // the last. The upper limit is at least `smallest`, because std::clamp requires ordered bounds.
  const size_t blockRows = std::clamp<size_t>((rows + threads * kBlocksPerThread - 1) / (threads * kBlocksPerThread),
                                              smallest, std::max(smallest, kMaxBlockRows));
  const size_t blockCount = (rows + blockRows - 1) / blockRows;
  // One slot per block, allocated before the threads start: a block's outcome is written by the
  // thread that took it, so the slots need no lock.
  std::vector<BlockOutcome> outcomes(blockCount);
  std::atomic<size_t> nextBlock{0};
  // Blocks after the first that failed need not run: their outcome is never used.
  std::atomic<size_t> firstFailed{blockCount};
  const auto work = [&] {
    std::vector<float> block;
    // The atomic increment hands out a block once, in rising order, to whichever thread asks next.
    for (size_t b = nextBlock++; b < blockCount; b = nextBlock++) {
      if (b > firstFailed.load()) continue;
      const size_t first = b * blockRows;
      const size_t count = std::min(blockRows, rows - first);
      copyBlock(values, rows, cols, layout, first, count, block);
      // Intermediate results are kept from the last block alone, so a single thread writes to
      // `evaluation`. If that block is skipped, an earlier one failed and the evaluation is thrown
      // away.
      outcomes[b] = evaluateCall(system, block.data(), static_cast<int32_t>(count), static_cast<int32_t>(cols), options,
                                 static_cast<int64_t>(first), crisp.values.data(), static_cast<int64_t>(rows),
                                 b + 1 == blockCount ? &evaluation : nullptr);
      if (outcomes[b].error) {
        size_t seen = firstFailed.load();
        // Lowers the mark to the smallest failed index; a failed exchange reloads `seen` and tries
        // again. If block 5 fails and then block 3, it ends at 3. Blocks below the final mark are
        // never skipped, so the join below meets the same first failure whatever the timing.
        while (b < seen && !firstFailed.compare_exchange_weak(seen, b)) {
        }
      }
    }
  };
  {
    // Leaving this scope joins the helpers, and only then may the outcomes and `crisp` be read.
    // The vector is declared inside it so that the join also happens if the calling thread's own
    // work throws.
    std::vector<std::jthread> helpers;
    // The helpers call the functions of the calling thread's evaluation, if it has its own.
    const runtime::FunctionScope* functions = runtime::FunctionScope::current();
    try {
      // Counts from 1 because the calling thread is one of `threads`. The helper sets its own mark
      // so that a host function running there is refused a nested evaluation just as on the
      // calling thread.
      for (int t = 1; t < threads; ++t) helpers.emplace_back([&] {
        const EvaluatingMark helperMark;
        const runtime::FunctionScope::Use use(functions);
        work();
      });
    } catch (const std::system_error&) {
      // No more threads to be had: the blocks are shared among those that started.
    }
    work();
  }

  // The joined warnings: every block's, in row order, each block's list taken over where it is;
  // the warnings raised before the first row (while a call prepares) are the same in every block
  // and are kept once, from the first.
  runtime::WarningList warnings;
  for (size_t b = 0; b < blockCount; ++b) {
    // Block 0's rows are already batch rows. Later lists are shifted by the block's first row: row
    // 10 of block 2, with 4096 rows to a block, becomes 8202.
    if (b == 0) warnings = std::move(outcomes[b].warnings);
    else warnings.append(std::move(outcomes[b].warnings), static_cast<int64_t>(b * blockRows), true);
    // Throws at the first failed block in row order, with the warnings up to and including that
    // block. The error's row is not shifted here because evaluateCall has done it.
    if (outcomes[b].error) {
      const Error& e = *outcomes[b].error;
      throw detail::ErrorAccess::make(e.identifier(), e.message(), std::move(warnings), e.row());
    }
  }
  detail::EvaluationAccess::set(evaluation, ResultKind::crispOutputs, std::move(crisp));
  detail::EvaluationAccess::setWarnings(evaluation, std::move(warnings));
  return evaluation;
}

}  // namespace api

namespace tool {

// Runs the tool's one-off evaluation through the API's evaluator: it prepares the description
// unchecked, evaluates, and converts results, warnings and errors back to the runtime's types.
Evaluation evaluatePrepared(const SystemDescription& system, const runtime::Value& inputs,
                            const EvaluationOptions& options, int threads) {
  const std::shared_ptr<const System::Prepared> prepared = api::prepareUnchecked(system);
  EvaluateOptions apiOptions;
  apiOptions.numSamples = options.numSamples;
  apiOptions.diagnostics = options.diagnostics;
  // The results form a prefix of the kinds: a resultCount of 3 asks for kinds 1 and 2, and kind 0,
  // the crisp outputs, comes without asking.
  for (int k = 1; k < options.resultCount && k < static_cast<int>(kResultKinds); ++k)
    apiOptions.intermediates = apiOptions.intermediates | static_cast<ResultKind>(k);
  apiOptions.threads = threads;
  const auto rows = static_cast<size_t>(inputs.rows());
  const auto cols = static_cast<size_t>(inputs.cols());
  const std::span<const float> values(inputs.as<float>(), rows * cols);
  // Qualified because a plain `Evaluation` in this namespace is the tool's own type, the one
  // returned below.
  vondrel::Evaluation e;
  try {
    e = api::evaluate(*prepared, values, rows, cols, Layout::columnMajor, apiOptions);
  } catch (const vondrel::Error& error) {
    // The row and the warnings are carried over separately, since HostError's constructor receives
    // just the identifier and message.
    runtime::HostError host(error.identifier(), error.message());
    host.setRow(error.row());
    throw EvaluationError(host, detail::ErrorAccess::warnings(error));
  }
  Evaluation evaluation;
  // Covers the same kinds as the request loop above plus kind 0; take throws for a kind that was
  // not stored, so the two bounds must stay alike.
  for (int k = 0; k < options.resultCount && k < static_cast<int>(kResultKinds); ++k) {
    // The host value lends the result's own buffer.
    auto held = std::make_shared<Matrix>(detail::EvaluationAccess::take(e, static_cast<ResultKind>(k)));
    // `held` is passed along as the owner of the lent buffer, so the matrix outlives this loop
    // without its values being copied.
    evaluation.results.push_back(
        runtime::Value::wrap(HostClass::Single, {held->rows, held->cols}, held->values.data(), held));
  }
  evaluation.warnings = detail::EvaluationAccess::takeWarnings(e);
  return evaluation;
}

}  // namespace tool

}  // namespace vondrel
