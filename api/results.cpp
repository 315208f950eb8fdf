// The public API's errors and results: Error and SystemError, the warnings they and an
// Evaluation keep compactly, and an evaluation's results by kind and by name.
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "api/prepared.h"
#include "include/vondrel/vondrel.h"
#include "io/text.h"

namespace vondrel {

namespace {

// The variable a diagnostic's message numbers: "input" for the out-of-range report, "output"
// for the others; null for any other message.
const char* numberedVariable(std::string_view identifier) {
  // Identifiers outside this prefix give null, which namedMessage takes as "leave the message
  // alone".
  if (!identifier.starts_with("vondrel:diagnostic:")) return nullptr;
  // The trailing space belongs to the search key: the number must follow it directly, and a word
  // such as "inputs" does not match.
  return identifier.ends_with("OutOfRangeInput") ? "input " : "output ";
}

runtime::WarningList hostList(const std::vector<Warning>& warnings) {
  runtime::WarningList list;
  for (const Warning& w : warnings) list.push_back({w.identifier, w.message, w.row});
  return list;
}

const std::vector<Warning>& noWarnings() {
  // A static, because callers hand out a reference that must outlive the call.
  static const std::vector<Warning> none;
  return none;
}

const runtime::WarningList& noWarningList() {
  static const runtime::WarningList none;
  return none;
}

std::string problemsText(const std::vector<Problem>& problems) {
  std::string text;
  for (const Problem& p : problems) {
    if (!text.empty()) text += '\n';
    // Problems are joined by line breaks with none at the end; one without a location is given by
    // its message alone.
    text += p.location.empty() ? p.message : p.location + ": " + p.message;
  }
  return text;
}

}  // namespace

// ---- Warnings ----------------------------------------------------------------------------------

std::string api::namedMessage(std::string_view identifier, std::string message, const GivenNames* names) {
  const char* kind = numberedVariable(identifier);
  if (names == nullptr || kind == nullptr) return message;
  // The two kinds differ in their first letter, so that letter picks the list the number indexes.
  const std::vector<std::string>& given = kind[0] == 'i' ? names->inputs : names->outputs;
  // The first "input K" (or "output K") of the message, K a whole number of a named variable.
  for (size_t at = message.find(kind); at != std::string::npos; at = message.find(kind, at + 1)) {
    size_t end = at + std::strlen(kind), k = 0;
    // The bound on k ends the loop once the number is past the last name, so a long run of digits
    // cannot overflow it. With 3 names, "input 42" stops at k = 4, which the range check below
    // then leaves unnamed.
    while (end < message.size() && message[end] >= '0' && message[end] <= '9' && k <= given.size())
      k = k * 10 + static_cast<size_t>(message[end++] - '0');
    // Skips a match with no digit after it, or one that does not start the message or follow a
    // space, and searches on from the next character.
    if (end == at + std::strlen(kind) || (at > 0 && message[at - 1] != ' ')) continue;
    // Numbers count from 1. For "input 2 is 11" with the names service and food, end is 7 and the
    // second name goes in between "2" and " is". Only the first numbered variable is handled: the
    // function returns even when that one has no name.
    if (k >= 1 && k <= given.size() && !given[k - 1].empty()) message.insert(end, " (" + io::quotedName(given[k - 1]) + ")");
    return message;
  }
  return message;
}

Warning detail::WarningStore::at(size_t i) const {
  return {std::string(list.identifier(i)), api::namedMessage(list.identifier(i), list.message(i), names.get()), list.row(i)};
}

const std::vector<Warning>& detail::WarningStore::formed() {
  // Copies of an error or evaluation share this store, so several threads may ask first at once;
  // call_once lets one of them form the list while the others wait. Names set after this no longer
  // reach the formed messages.
  std::call_once(once_, [&] {
    formed_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) formed_.push_back(at(i));
  });
  return formed_;
}

std::vector<WarningGroup> detail::WarningStore::groups(size_t shown, bool rowsOnly) const {
  std::vector<WarningGroup> out;
  // At least one index per group is requested even when shown is 0, since the group's message and
  // row are read from its first warning. The loop below still honours shown, so the examples then
  // stay empty.
  for (runtime::WarningList::Group& g : list.groups(std::max<size_t>(shown, 1), rowsOnly)) {
    const size_t first = g.first.front();
    WarningGroup group{std::move(g.identifier), g.count, at(first).message, list.row(first), std::move(g.rows), {}};
    for (size_t k = 0; k < g.first.size() && k < shown; ++k) group.first.push_back(at(g.first[k]));
    out.push_back(std::move(group));
  }
  return out;
}

std::vector<Warning> detail::WarningStore::outsideRows() const {
  std::vector<Warning> out;
  // A negative row marks a warning that belongs to no row.
  for (size_t i = 0; i < list.size(); ++i)
    if (list.row(i) < 0) out.push_back(at(i));
  return out;
}

std::vector<WarningGroup> groupWarnings(const std::vector<Warning>& warnings) {
  std::vector<WarningGroup> groups;
  for (const Warning& w : warnings) {
    // Groups keep the order in which their identifiers first appear.
    auto group = std::find_if(groups.begin(), groups.end(), [&](const WarningGroup& g) { return g.identifier == w.identifier; });
    if (group == groups.end()) {
      // The count starts at 0 because the increment below also counts this warning. Only this
      // first warning is kept as an example.
      groups.push_back({w.identifier, 0, w.message, w.row, {}, {w}});
      // push_back may have moved the elements, so the iterator is taken again.
      group = groups.end() - 1;
    }
    ++group->count;
    // A warning without a row is counted but not listed: rows 4, -1 and 7 under one identifier
    // give a count of 3 and the rows 4 and 7.
    if (w.row >= 0) group->rows.push_back(w.row);
  }
  return groups;
}

// ---- Errors ------------------------------------------------------------------------------------

Error::Error(std::string identifier, std::string message, std::vector<Warning> warnings, int64_t row,
             std::exception_ptr cause)
    : std::runtime_error(message),
      identifier_(std::move(identifier)),
      message_(std::move(message)),
      warnings_(warnings.empty() ? nullptr : std::make_shared<detail::WarningStore>(hostList(warnings))),
      row_(row),
      cause_(std::move(cause)) {}

const std::vector<Warning>& Error::warnings() const { return warnings_ ? warnings_->formed() : noWarnings(); }

std::vector<WarningGroup> Error::warningGroups(size_t shown, bool rowsOnly) const {
  return warnings_ ? warnings_->groups(shown, rowsOnly) : std::vector<WarningGroup>{};
}

std::vector<Warning> Error::warningsOutsideRows() const {
  return warnings_ ? warnings_->outsideRows() : std::vector<Warning>{};
}

Error detail::ErrorAccess::make(std::string identifier, std::string message, runtime::WarningList warnings,
                                int64_t row, std::exception_ptr cause) {
  Error e(std::move(identifier), std::move(message), {}, row, std::move(cause));
  // A null store stands for "no warnings", which the accessors test for.
  if (!warnings.empty()) e.warnings_ = std::make_shared<WarningStore>(std::move(warnings));
  return e;
}

Error detail::ErrorAccess::named(const Error& e, std::shared_ptr<const api::GivenNames> names) {
  Error out(e.identifier_, api::namedMessage(e.identifier_, e.message_, names.get()), {}, e.row_, e.cause_);
  if (e.warnings_) {
    // A new store is built from the list, because the old one is shared with copies of e and may
    // already have formed its messages without names.
    out.warnings_ = std::make_shared<WarningStore>(e.warnings_->list);
    out.warnings_->names = std::move(names);
  }
  return out;
}

const runtime::WarningList& detail::ErrorAccess::warnings(const Error& e) {
  return e.warnings_ ? e.warnings_->list : noWarningList();
}

// A row of 3 in a call that began at row 1000 becomes 1003, while a negative row stays -1 and is
// not shifted.
Error api::errorOf(const runtime::HostError& error, runtime::WarningList warnings, int64_t firstRow) {
  return detail::ErrorAccess::make(error.identifier(), error.message(), std::move(warnings),
                                   error.row() < 0 ? -1 : error.row() + firstRow, error.cause());
}

// The base is initialised first, so the problems are read for the identifier and message before
// they are moved into the member. The first problem gives the identifier; the message lists them
// all.
SystemError::SystemError(std::vector<Problem> problems)
    : Error(problems.empty() ? std::string(api::kUnsoundSystem) : problems.front().identifier, problemsText(problems)),
      problems_(std::move(problems)) {}

// ---- Results -----------------------------------------------------------------------------------

const std::vector<Warning>& Evaluation::warnings() const { return warnings_ ? warnings_->formed() : noWarnings(); }

size_t Evaluation::warningCount() const { return warnings_ ? warnings_->list.size() : 0; }

std::vector<WarningGroup> Evaluation::warningGroups(size_t shown, bool rowsOnly) const {
  return warnings_ ? warnings_->groups(shown, rowsOnly) : std::vector<WarningGroup>{};
}

std::vector<Warning> Evaluation::warningsOutsideRows() const {
  return warnings_ ? warnings_->outsideRows() : std::vector<Warning>{};
}

const Matrix& Evaluation::result(ResultKind kind) const {
  const auto k = static_cast<size_t>(kind);
  // The range test comes first, as it guards the index into present_; the message repeats it
  // before reading the name.
  if (k >= kResultKinds || !present_[k]) {
    throw Error(api::kNoSuchResult, "the evaluation holds no result \"" +
                                        std::string(k < kResultKinds ? kResultNames[k] : "?") +
                                        "\"; ask for it in EvaluateOptions::intermediates");
  }
  return results_[k];
}

const Matrix& Evaluation::result(std::string_view name) const {
  for (size_t k = 0; k < kResultKinds; ++k) {
    // A known name whose result is absent is refused by the overload called here; the error below
    // is for unknown names only.
    if (kResultNames[k] == name) return result(static_cast<ResultKind>(k));
  }
  std::string known;
  for (std::string_view n : kResultNames) {
    if (!known.empty()) known += ", ";
    known += n;
  }
  throw Error(api::kNoSuchResult, "no result is named \"" + std::string(name) + "\"; the results are " + known);
}

void detail::EvaluationAccess::set(Evaluation& e, ResultKind kind, Matrix matrix) {
  e.results_[static_cast<size_t>(kind)] = std::move(matrix);
  e.present_[static_cast<size_t>(kind)] = true;
}

void detail::EvaluationAccess::setWarnings(Evaluation& e, runtime::WarningList warnings) {
  e.warnings_ = warnings.empty() ? nullptr : std::make_shared<WarningStore>(std::move(warnings));
}

void detail::EvaluationAccess::name(Evaluation& e, std::shared_ptr<const api::GivenNames> names) {
  // Names are set in the shared store itself, so copies of the evaluation see them too, and this
  // has to happen before warnings() first forms the messages.
  if (e.warnings_) e.warnings_->names = std::move(names);
}

const runtime::WarningList& detail::EvaluationAccess::warnings(const Evaluation& e) {
  return e.warnings_ ? e.warnings_->list : noWarningList();
}

// The call to result is made for its check alone: it throws when the kind is out of range or
// absent, before anything changes.
Matrix Evaluation::take(ResultKind kind) {
  (void)result(kind);
  // Clearing the flag makes a second take of the same kind throw instead of returning a moved-from
  // matrix.
  present_[static_cast<size_t>(kind)] = false;
  return std::move(results_[static_cast<size_t>(kind)]);
}

}  // namespace vondrel
