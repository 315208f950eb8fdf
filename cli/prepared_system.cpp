// vondrel::System, the public API's prepared system: made once from a file, JSON text or a
// description, checked once, and evaluated through the plug-in module.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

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

Error::Error(std::string identifier, std::string message, std::vector<Warning> warnings, int64_t row)
    : std::runtime_error(message),
      identifier_(std::move(identifier)),
      message_(std::move(message)),
      warnings_(std::move(warnings)),
      row_(row) {}

namespace {

std::string problemsText(const std::vector<Problem>& problems) {
  std::string text;
  for (const Problem& p : problems) {
    if (!text.empty()) text += '\n';
    text += p.location.empty() ? p.message : p.location + ": " + p.message;
  }
  return text;
}

}  // namespace

SystemError::SystemError(std::vector<Problem> problems)
    : Error(problems.empty() ? std::string(api::kUnsoundSystem) : problems.front().identifier, problemsText(problems)),
      problems_(std::move(problems)) {}

std::vector<WarningGroup> groupWarnings(const std::vector<Warning>& warnings) {
  std::vector<WarningGroup> groups;
  for (const Warning& w : warnings) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const WarningGroup& g) { return g.identifier == w.identifier; });
    if (group == groups.end()) {
      groups.push_back({w.identifier, 0, w.message, w.row, {}});
      group = groups.end() - 1;
    }
    ++group->count;
    if (w.row >= 0) group->rows.push_back(w.row);
  }
  return groups;
}

const Matrix& Evaluation::result(ResultKind kind) const {
  const auto k = static_cast<size_t>(kind);
  if (k >= kResultKinds || !present_[k]) {
    throw Error(api::kNoSuchResult, "the evaluation holds no result \"" +
                                        std::string(k < kResultKinds ? kResultNames[k] : "?") +
                                        "\"; ask for it in EvaluateOptions::intermediates");
  }
  return results_[k];
}

const Matrix& Evaluation::result(std::string_view name) const {
  for (size_t k = 0; k < kResultKinds; ++k) {
    if (kResultNames[k] == name) return result(static_cast<ResultKind>(k));
  }
  std::string known;
  for (std::string_view n : kResultNames) known += (known.empty() ? "" : ", ") + std::string(n);
  throw Error(api::kNoSuchResult, "no result is named \"" + std::string(name) + "\"; the results are " + known);
}

void detail::EvaluationAccess::set(Evaluation& e, ResultKind kind, Matrix matrix) {
  e.results_[static_cast<size_t>(kind)] = std::move(matrix);
  e.present_[static_cast<size_t>(kind)] = true;
}

std::vector<Warning>& detail::EvaluationAccess::warnings(Evaluation& e) { return e.warnings_; }

Matrix detail::EvaluationAccess::take(Evaluation& e, ResultKind kind) {
  (void)e.result(kind);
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
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

bool needsHost(const SystemDescription& s) {
  const bool mamdani = s.type == tool::kMamdaniType;
  if (!isOneOf(s.andMethod, kBuiltInAndMethods) || !isOneOf(s.orMethod, kBuiltInOrMethods) ||
      !isOneOf(s.defuzzMethod, kBuiltInDefuzzifications))
    return true;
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

System System::fromFile(const std::string& path) {
  return System(translated([&] { return api::prepare(tool::loadSystemFile(path)); }));
}

System System::fromJson(std::string_view text, const std::string& sourceName) {
  return System(translated([&] { return api::prepare(tool::parseSystemText(text, sourceName)); }));
}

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
  for (size_t k = 0; k < n; ++k)
    for (size_t r = 0; r < rows; ++r)
      selected[r + k * rows] = layout == Layout::columnMajor ? values[r + order[k] * rows] : values[r * cols + order[k]];
  return api::evaluate(*prepared_, selected, rows, n, Layout::columnMajor, options);
}

namespace api {

std::shared_ptr<const System::Prepared> prepare(SystemDescription description) {
  std::vector<Problem> problems;
  for (tool::SystemProblem& p : tool::checkSystem(description))
    problems.push_back({std::move(p.identifier), std::move(p.location), std::move(p.message)});
  if (!problems.empty()) throw SystemError(std::move(problems));
  auto prepared = std::make_shared<System::Prepared>();
  prepared->inputNames = variableNames(description.input, "input");
  prepared->outputNames = variableNames(description.output, "output");
  prepared->usesHostFunctions = needsHost(description);
  prepared->fis = tool::systemValue(description);
  prepared->description = std::move(description);
  return prepared;
}

void checkInputShape(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols) {
  checkInputValues(values, rows, cols);
  try {
    (void)tool::matchColumns(nullptr, cols, system.inputNames, {}, "inputs", "",
                             "give one column per input, in the inputs' order");
  } catch (const tool::ToolError& e) {
    throw Error(e.identifier(), e.message());
  }
}

void checkInputValues(std::span<const float> values, size_t rows, size_t cols) {
  if (rows > static_cast<size_t>(INT32_MAX) || cols > static_cast<size_t>(INT32_MAX) ||
      (cols != 0 && rows > static_cast<size_t>(INT32_MAX) / cols)) {
    throw Error(kBadInputs, "inputs: " + std::to_string(rows) + " rows of " + std::to_string(cols) +
                                " values exceed the limit of 2147483647 elements");
  }
  if (values.size() != rows * cols) {
    throw Error(kBadInputs, "inputs: " + std::to_string(rows) + " rows of " + std::to_string(cols) + " values need " +
                                std::to_string(rows * cols) + " elements; " + std::to_string(values.size()) +
                                " were given");
  }
}

namespace {
thread_local bool evaluating = false;

// Marks this thread as evaluating for its lifetime.
struct EvaluatingMark {
  EvaluatingMark() { evaluating = true; }
  ~EvaluatingMark() { evaluating = false; }
};
}  // namespace

bool evaluatingOnThisThread() { return evaluating; }

std::mutex& gatewayMutex() {
  static std::mutex mutex;
  return mutex;
}

Matrix matrixOf(const runtime::Value& value) {
  Matrix m;
  m.rows = value.rows();
  m.cols = value.cols();
  const float* data = value.as<float>();
  m.values.assign(data, data + value.numel());
  return m;
}

Evaluation evaluate(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                    Layout layout, const EvaluateOptions& options) {
  checkInputShape(system, values, rows, cols);
  if (evaluating) {
    throw Error(kReentrantCall, "an evaluation cannot be started from inside a function that an evaluation is running");
  }
  const EvaluatingMark mark;
  const auto r = static_cast<int32_t>(rows);
  const auto c = static_cast<int32_t>(cols);
  runtime::ValuePtr inputs;
  if (layout == Layout::columnMajor) {
    inputs = runtime::Value::wrap(HostClass::Single, {r, c}, const_cast<float*>(values.data()), nullptr);
  } else {
    inputs = runtime::Value::make(HostClass::Single, {r, c});
    float* to = inputs->as<float>();
    for (size_t i = 0; i < rows; ++i)
      for (size_t j = 0; j < cols; ++j) to[i + j * rows] = values[i * cols + j];
  }
  tool::EvaluationOptions gatewayOptions;
  gatewayOptions.numSamples = options.numSamples;
  gatewayOptions.diagnostics = options.diagnostics;
  gatewayOptions.resultCount = 1;
  for (size_t k = 1; k < kResultKinds; ++k)
    if (options.intermediates.contains(static_cast<ResultKind>(k))) gatewayOptions.resultCount = static_cast<int>(k) + 1;

  tool::Evaluation outcome;
  {
    std::lock_guard<std::mutex> lock(gatewayMutex());
    try {
      outcome = tool::evaluateSystem(tool::defaultPlugin(), inputs, system.fis, gatewayOptions);
    } catch (const tool::EvaluationError& e) {
      std::vector<Warning> warnings;
      for (const runtime::Warning& w : e.warnings()) warnings.push_back({w.identifier, w.message, w.row});
      throw Error(e.identifier(), e.message(), std::move(warnings), e.row());
    } catch (const runtime::HostError& e) {
      throw Error(e.identifier(), e.message());
    }
  }
  Evaluation evaluation;
  detail::EvaluationAccess::set(evaluation, ResultKind::crispOutputs, matrixOf(*outcome.results[0]));
  for (size_t k = 1; k < outcome.results.size(); ++k) {
    const auto kind = static_cast<ResultKind>(k);
    if (options.intermediates.contains(kind)) detail::EvaluationAccess::set(evaluation, kind, matrixOf(*outcome.results[k]));
  }
  for (runtime::Warning& w : outcome.warnings)
    detail::EvaluationAccess::warnings(evaluation).push_back({std::move(w.identifier), std::move(w.message), w.row});
  return evaluation;
}

}  // namespace api

}  // namespace vondrel
