// The prepared form behind vondrel::System (include/vondrel/vondrel.h), shared by the library's
// sources: what is made once per system, the access to the public types' compact warnings, and
// the evaluation of a prepared system through the plug-in's core entry.
#pragma once

#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "api/core_records.h"
#include "api/workspace.h"
#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel {

namespace api {
// The names the system file gives its variables (empty for an unnamed one), which the messages
// of an evaluation add to the numbers the core's own messages name them by.
struct GivenNames {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};

// A diagnostic's message with the names of the variables it numbers added: "input 1 is 11, ..."
// becomes "input 1 (\"service\") is 11, ..."; the core's words are kept, and any other message,
// or one of an unnamed variable, is left as it is.
std::string namedMessage(std::string_view identifier, std::string message, const GivenNames* names);
}  // namespace api

namespace detail {
// The warnings of an evaluation or an error: the host's compact list, and the Warning values
// formed from it when first asked for, with the variables' names (when they are known).
// Shared by copies; never changed once made but for that.
struct WarningStore {
  explicit WarningStore(runtime::WarningList warnings) : list(std::move(warnings)) {}
  const std::vector<Warning>& formed();
  std::vector<WarningGroup> groups(size_t shown, bool rowsOnly) const;
  std::vector<Warning> outsideRows() const;
  // Warning i with its message formed.
  Warning at(size_t i) const;

  runtime::WarningList list;
  std::shared_ptr<const api::GivenNames> names;  // set before the first message is formed

 private:
  std::once_flag once_;
  std::vector<Warning> formed_;
};

// Fills an Evaluation.
struct EvaluationAccess {
  static void set(Evaluation& e, ResultKind kind, Matrix matrix);
  static void setWarnings(Evaluation& e, runtime::WarningList warnings);
  static const runtime::WarningList& warnings(const Evaluation& e);
  // Gives the evaluation's warnings the names of the system's variables.
  static void name(Evaluation& e, std::shared_ptr<const api::GivenNames> names);
};

// An Error over the host's compact list of warnings, and that list.
struct ErrorAccess {
  static Error make(std::string identifier, std::string message, runtime::WarningList warnings, int64_t row,
                    std::exception_ptr cause = nullptr);
  static const runtime::WarningList& warnings(const Error& e);
  // The same error, its message and its warnings naming the system's variables.
  static Error named(const Error& e, std::shared_ptr<const api::GivenNames> names);
};
}  // namespace detail

// Everything about a system that cannot change between evaluations.
struct System::Prepared {
  SystemDescription description;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  bool usesHostFunctions = false;
  std::vector<Warning> warnings;              // found while it was prepared (System::warnings)
  std::shared_ptr<const api::GivenNames> givenNames;
  std::unique_ptr<api::CoreRecords> records;  // the record tree the core entry reads, built once
  // The prepared calls of the core entry its evaluations run; they read the records, so they go
  // first.
  mutable api::WorkspacePool workspaces;
};

namespace detail {
// The prepared form of a System, and a System of a prepared form.
struct SystemAccess {
  static const System::Prepared& prepared(const System& s) { return *s.prepared_; }
  static System make(std::shared_ptr<const System::Prepared> p) { return System(std::move(p)); }
};
}  // namespace detail

namespace api {

// Identifiers of the API's own refusals.
inline constexpr const char* kBadInputs = "vondrel:api:badInputs";            // values and shape disagree
inline constexpr const char* kBadOptions = "vondrel:api:badOptions";          // an option out of its range
inline constexpr const char* kBadOutputs = "vondrel:api:badOutputs";          // an output span of the wrong size
inline constexpr const char* kInterrupted = "vondrel:api:interrupted";        // stopped at the caller's request
inline constexpr const char* kNoSuchResult = "vondrel:api:noSuchResult";      // a result not asked for
inline constexpr const char* kNoSuchVariable = "vondrel:api:noSuchVariable";  // an index past the variables
inline constexpr const char* kReentrantCall = "vondrel:api:reentrantCall";    // an evaluation inside one
inline constexpr const char* kUnsoundSystem = "vondrel:api:unsoundSystem";    // a SystemError without problems

// The plug-in module built beside the runtime, loaded on first use and kept for the process.
// Throws Error "vondrel:host:badPlugin" when it cannot be loaded.
const runtime::Plugin& defaultPlugin();

// The API's Error for a host error that ended a call, with the warnings raised before it; its row
// (counted in the call) moved by `firstRow`.
Error errorOf(const runtime::HostError& error, runtime::WarningList warnings, int64_t firstRow = 0);

// Rows of every block of a batch (0: sized by the measured cost of a row, the default); tests
// set it to place blocks' edges among a few rows.
void setBlockRows(size_t rows);

// The threads an evaluation may use when `threads` were asked for (0: every core): one for a
// system whose host functions are not declared safe on several threads.
int threadsAllowed(const System::Prepared& system, const EvaluateOptions& options);

// True while this thread runs an evaluation: one started from inside a host function that
// an evaluation is running is refused (kReentrantCall).
bool evaluatingOnThisThread();

// Checks a description (every problem `vondrel check` finds raises SystemError listing them)
// and prepares it.
std::shared_ptr<const System::Prepared> prepare(SystemDescription description);
// Prepares a description without the checks: the core entry refuses its first problem when it is
// evaluated, as the gateway's callers see it.
std::shared_ptr<const System::Prepared> prepareUnchecked(SystemDescription description);

// True when some membership function or method of the system is neither built in nor one of the
// host's own membership functions.
bool usesHostFunctions(const SystemDescription& system);
// The membership function types and methods a system names that are neither built in nor a
// function the host has for this thread's evaluation, as `vondrel check` lists them.
std::vector<Problem> unknownHostNames(const SystemDescription& system);
// Refuses a system that names a membership function type or method which is neither built in
// nor a function the host has for this thread's evaluation, with the first problem `vondrel
// check` lists for it ("vondrel:system:unknownMembershipType", "vondrel:system:unknownMethod"),
// so that the host's own "undefined function" with its call site never reaches the caller.
void requireHostFunctions(const SystemDescription& system);

// Refuses inputs whose element count is not rows * cols or that exceed the module's 32-bit
// extents ("vondrel:api:badInputs").
void checkInputValues(std::span<const float> values, size_t rows, size_t cols);
// checkInputValues, then refuses a column count other than one per input (the core entry would
// ignore extra columns, which shift nothing only when none was meant): "vondrel:file:columnCount".
void checkInputShape(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols);

// Identifier of an allocation that failed.
inline constexpr const char* kOutOfMemory = "vondrel:host:outOfMemory";

// Runs `body` for a public function, a failed allocation (std::bad_alloc, or a std::length_error
// of a container asked for too much) raised as Error kOutOfMemory naming `what` ("evaluating
// the system"), so that no other exception leaves the library.
template <class F>
decltype(auto) withinMemory(const char* what, F&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfMemory, std::string("not enough memory for ") + what);
  } catch (const std::length_error&) {
    throw Error(kOutOfMemory, std::string("not enough memory for ") + what);
  }
}

// System::evaluate.
Evaluation evaluate(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                    Layout layout, const EvaluateOptions& options);
// System::evaluateInto: the crisp outputs into `outputs` (rows x outputs, in `outputLayout` order).
Evaluation evaluateInto(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                        Layout layout, std::span<float> outputs, Layout outputLayout, const EvaluateOptions& options);

}  // namespace api

}  // namespace vondrel
