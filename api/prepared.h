// The prepared form behind vondrel::System (include/vondrel/vondrel.h), shared by the library's
// sources: what is made once per system, the access to the public types' compact warnings, and
// the evaluation of a prepared system through the plug-in's core entry.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "api/core_records.h"
#include "api/workspace.h"
#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel {

namespace detail {
// The warnings of an evaluation or an error: the host's compact list, and the Warning values
// formed from it when first asked for. Shared by copies; never changed once made but for that.
struct WarningStore {
  explicit WarningStore(runtime::WarningList warnings) : list(std::move(warnings)) {}
  const std::vector<Warning>& formed();
  std::vector<WarningGroup> groups(size_t shown, bool rowsOnly) const;
  std::vector<Warning> outsideRows() const;

  runtime::WarningList list;

 private:
  std::once_flag once_;
  std::vector<Warning> formed_;
};

// Fills an Evaluation.
struct EvaluationAccess {
  static void set(Evaluation& e, ResultKind kind, Matrix matrix);
  static void setWarnings(Evaluation& e, runtime::WarningList warnings);
  static const runtime::WarningList& warnings(const Evaluation& e);
};

// An Error over the host's compact list of warnings, and that list.
struct ErrorAccess {
  static Error make(std::string identifier, std::string message, runtime::WarningList warnings, int64_t row,
                    std::exception_ptr cause = nullptr);
  static const runtime::WarningList& warnings(const Error& e);
};
}  // namespace detail

// Everything about a system that cannot change between evaluations.
struct System::Prepared {
  SystemDescription description;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  bool usesHostFunctions = false;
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

// True when some membership function or method of the system is not built in.
bool usesHostFunctions(const SystemDescription& system);

// Refuses inputs whose element count is not rows * cols or that exceed the module's 32-bit
// extents ("vondrel:api:badInputs").
void checkInputValues(std::span<const float> values, size_t rows, size_t cols);
// checkInputValues, then refuses a column count other than one per input (the core entry would
// ignore extra columns, which shift nothing only when none was meant): "vondrel:file:columnCount".
void checkInputShape(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols);

// System::evaluate.
Evaluation evaluate(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                    Layout layout, const EvaluateOptions& options);
// System::evaluateInto: the crisp outputs into `outputs` (rows x outputs, in `outputLayout` order).
Evaluation evaluateInto(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                        Layout layout, std::span<float> outputs, Layout outputLayout, const EvaluateOptions& options);

}  // namespace api

}  // namespace vondrel
