// vondrel::System, the public API's prepared system: made once from a file, JSON text or a
// description, checked once, and looked at through its names, ranges and text.
#include <algorithm>
#include <string>
#include <utility>

#include "api/prepared.h"
#include "formats/convert.h"
#include "formats/description.h"
#include "formats/system_check.h"
#include "formats/system_file.h"
#include "formats/system_json.h"
#include "formats/system_lint.h"
#include "include/vondrel/vondrel.h"
#include "io/columns.h"
#include "soundness/built_in_names.h"
#include "soundness/host_membership.h"

namespace vondrel {

namespace {

using soundness::isOneOf;

// The reference points into the caller's vector, so it lives only as long as that description
// does. `kind` must be a noun that takes a plain "s", because the message builds its plural that
// way.
const VariableDescription& variableAt(const std::vector<VariableDescription>& variables, size_t index,
                                      const char* kind) {
  // An empty list refuses every index here, 0 included, so the access below stays within the
  // vector.
  if (index >= variables.size()) {
    // The index as given, from 0: any index, even the largest, is shown as it is.
    throw Error(api::kNoSuchVariable, std::string(kind) + " index " + std::to_string(index) +
                                          " (from 0) does not exist; the system has " + std::to_string(variables.size()) +
                                          " " + kind + (variables.size() == 1 ? "" : "s"));
  }
  return variables[index];
}

// System::evaluate with named columns: the chosen columns in the inputs' order, evaluated.
Evaluation evaluateNamed(const System::Prepared& prepared, std::span<const float> values, size_t rows,
                         const std::vector<std::string>& columnNames, Layout layout, const EvaluateOptions& options) {
  const size_t cols = columnNames.size();
  // The copy loop indexes `values` without bounds checks, so the size must be proved first. `cols`
  // counts all the named columns, which means `values` has to hold the unselected ones too.
  api::checkInputValues(values, rows, cols);
  // order[k] is the position among the caller's columns of the one that feeds input k. With inputs
  // a, b and columns named b, a it is {1, 0}.
  const std::vector<size_t> order = io::matchColumns(&columnNames, cols, prepared.inputNames, {}, "inputs", "",
                                                     "name the columns after the inputs");
  // The chosen columns in the inputs' order, column-major.
  const size_t n = order.size();
  std::vector<float> selected(rows * n);
  // With order {1, 0}, 3 rows and 2 columns, input 0 of row 0 comes from values[0 * 2 + 1] =
  // values[1] in row-major data and from values[0 + 1 * 3] = values[3] in column-major data. Both
  // land in selected[0].
  for (size_t k = 0; k < n; ++k)
    for (size_t r = 0; r < rows; ++r)
      selected[r + k * rows] = layout == Layout::columnMajor ? values[r + order[k] * rows] : values[r * cols + order[k]];
  // The copy is column-major whichever layout the caller used, so passing `layout` on here would
  // scramble row-major requests.
  return api::evaluate(prepared, selected, rows, n, Layout::columnMajor, options);
}

}  // namespace

// One name outside the built-in lists is enough for true. Preparation stores the answer, so
// evaluations need not search the names again.
bool api::usesHostFunctions(const SystemDescription& s) {
  const bool mamdani = s.type == formats::kMamdaniType;
  if (!isOneOf(s.andMethod, soundness::kAndMethods) || !isOneOf(s.orMethod, soundness::kOrMethods) ||
      !isOneOf(s.defuzzMethod, soundness::kDefuzzificationMethods))
    return true;
  // Implication and aggregation count for Mamdani systems only: a Sugeno system with an unlisted
  // impMethod can still give false.
  if (mamdani && (!isOneOf(s.impMethod, soundness::kImplicationMethods) ||
                  !isOneOf(s.aggMethod, soundness::kAggregationMethods)))
    return true;
  // A type counts as the host's only when it is neither built in nor known to hostMembershipType.
  // Variables without membership functions add nothing.
  const auto anyHostType = [](const std::vector<VariableDescription>& variables) {
    for (const VariableDescription& v : variables)
      for (const MembershipDescription& mf : v.mf)
        if (!soundness::isBuiltInMembershipType(mf.type) && soundness::hostMembershipType(mf.type) == nullptr)
          return true;
    return false;
  };
  // Sugeno output functions are constant or linear levels, never evaluated by the host.
  return anyHostType(s.input) || (mamdani && anyHostType(s.output));
}

// The pointer must not be null, since the accessors dereference it untested.
System::System(std::shared_ptr<const Prepared> prepared) : prepared_(std::move(prepared)) {}

// Preparation runs in the initializer, so a refused description throws before any System exists.
System::System(const SystemDescription& description)
    : prepared_(api::withinMemory("preparing the system", [&] { return api::prepare(description); })) {}

System System::fromFile(const std::string& path) {
  // The notes are collected and dropped here; a caller who wants them uses the overload below.
  std::vector<std::string> notes;
  return fromFile(path, notes);
}

System System::fromFile(const std::string& path, std::vector<std::string>& notes) {
  return api::withinMemory("reading the system",
                           [&] { return System(api::prepare(formats::loadSystem(path, std::nullopt, notes))); });
}

System System::fromJson(std::string_view text, const std::string& sourceName) {
  return api::withinMemory("reading the system",
                           [&] { return System(api::prepare(formats::parseSystemText(text, sourceName))); });
}

// The reference reaches into the prepared data and must not outlive it.
const SystemDescription& System::description() const { return prepared_->description; }
size_t System::numInputs() const { return prepared_->description.input.size(); }
size_t System::numOutputs() const { return prepared_->description.output.size(); }
size_t System::numRules() const { return prepared_->description.rule.size(); }
// These are the shown names made at preparation, which need not equal the `name` fields in
// description().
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
  return formats::shownTermNames(variableAt(prepared_->description.input, index, "input"));
}

std::vector<std::string> System::outputTermNames(size_t index) const {
  return formats::shownTermNames(variableAt(prepared_->description.output, index, "output"));
}

bool System::usesHostFunctions() const { return prepared_->usesHostFunctions; }

// Found once while preparing; warnings raised by a run belong to its Evaluation instead.
const std::vector<Warning>& System::warnings() const { return prepared_->warnings; }

std::string System::toJson() const {
  return api::withinMemory("the system's text", [&] { return formats::systemJson(prepared_->description); });
}

Evaluation System::evaluate(std::span<const float> row, const EvaluateOptions& options) const {
  // The column count is taken from the row itself, so the element count always fits and a row of
  // the wrong length can only show up as a wrong number of columns.
  return evaluate(row, 1, row.size(), Layout::rowMajor, options);
}

Evaluation System::evaluate(std::span<const float> values, size_t rows, size_t cols, Layout layout,
                            const EvaluateOptions& options) const {
  return api::withinMemory("evaluating the system",
                           [&] { return api::evaluate(*prepared_, values, rows, cols, layout, options); });
}

Evaluation System::evaluateInto(std::span<const float> values, size_t rows, size_t cols, Layout layout,
                                std::span<float> outputs, const EvaluateOptions& options) const {
  // `layout` is passed twice: the outputs are written in the same layout as the inputs. The next
  // overload separates the two.
  return api::evaluateInto(*prepared_, values, rows, cols, layout, outputs, layout, options);
}

Evaluation System::evaluateInto(std::span<const float> values, size_t rows, size_t cols, Layout layout,
                                std::span<float> outputs, Layout outputLayout, const EvaluateOptions& options) const {
  return api::evaluateInto(*prepared_, values, rows, cols, layout, outputs, outputLayout, options);
}

Evaluation System::evaluateInto(std::span<const float> row, std::span<float> outputs,
                                const EvaluateOptions& options) const {
  // With a single row both layouts put element k at index k, so row-major is as good as either.
  return api::evaluateInto(*prepared_, row, 1, row.size(), Layout::rowMajor, outputs, Layout::rowMajor, options);
}

Evaluation System::evaluate(std::span<const float> values, size_t rows, const std::vector<std::string>& columnNames,
                            Layout layout, const EvaluateOptions& options) const {
  return api::withinMemory("evaluating the system",
                           [&] { return evaluateNamed(*prepared_, values, rows, columnNames, layout, options); });
}


namespace api {

std::shared_ptr<const System::Prepared> prepare(SystemDescription description) {
  std::vector<Problem> problems = formats::checkSystem(description);
  // All the problems found travel in one exception, so a caller can report them together.
  if (!problems.empty()) throw SystemError(std::move(problems));
  return prepareUnchecked(std::move(description));
}

// For descriptions already known to be sound, such as the membership probes; everyone else goes
// through prepare, which runs checkSystem first.
std::shared_ptr<const System::Prepared> prepareUnchecked(SystemDescription description) {
  auto prepared = std::make_shared<System::Prepared>();
  prepared->inputNames = formats::shownVariableNames(description, false);
  prepared->outputNames = formats::shownVariableNames(description, true);
  prepared->usesHostFunctions = usesHostFunctions(description);
  // The names as written in the description are kept beside the shown ones, in the variables'
  // order.
  auto given = std::make_shared<GivenNames>();
  for (const VariableDescription& v : description.input) given->inputs.push_back(v.name);
  for (const VariableDescription& v : description.output) given->outputs.push_back(v.name);
  prepared->givenNames = std::move(given);
  // These warnings concern the system and not a row of data, hence the row -1.
  for (const Problem& p : formats::levelTypeWarnings(description))
    prepared->warnings.push_back({p.identifier, p.location + ": " + p.message, -1});
  // The records must be built before the move on the next line, which leaves `description` without
  // its contents.
  prepared->records = std::make_unique<CoreRecords>(description);
  prepared->description = std::move(description);
  return prepared;
}

void checkInputShape(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols) {
  // Size comes before column count: the matching below sees only `cols`, never the values.
  checkInputValues(values, rows, cols);
  // The matching forms the refusal of another column count.
  if (cols == system.inputNames.size()) return;
  (void)io::matchColumns(nullptr, cols, system.inputNames, {}, "inputs", "",
                         "give one column per input, in the inputs' order");
}

void checkInputValues(std::span<const float> values, size_t rows, size_t cols) {
  // Dividing avoids a product that could wrap: for 70000 rows of 40000 columns, 2147483647 / 40000
  // = 53687, and 70000 is more, so it is refused. Zero columns skip the division.
  if (rows > static_cast<size_t>(INT32_MAX) || cols > static_cast<size_t>(INT32_MAX) ||
      (cols != 0 && rows > static_cast<size_t>(INT32_MAX) / cols)) {
    throw Error(kBadInputs, "inputs: " + std::to_string(rows) + " rows of " + std::to_string(cols) +
                                " values exceed the limit of 2147483647 elements");
  }
  // The limits above keep this product from overflowing. The match is exact, so surplus elements
  // are refused too: 3 rows of 2 need 6, and 7 fail. Zero rows or columns require an empty span.
  if (values.size() != rows * cols) {
    throw Error(kBadInputs, "inputs: " + std::to_string(rows) + " rows of " + std::to_string(cols) + " values need " +
                                std::to_string(rows * cols) + " elements; " + std::to_string(values.size()) +
                                " were given");
  }
}

}  // namespace api

}  // namespace vondrel
