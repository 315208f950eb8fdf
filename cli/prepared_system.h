// The prepared form behind vondrel::System (include/vondrel/vondrel.h), shared by the API's
// sources, the command-line tool and the Python binding: what is made once per system, and the
// evaluation of a prepared system.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel {

namespace detail {
// Fills an Evaluation.
struct EvaluationAccess {
  static void set(Evaluation& e, ResultKind kind, Matrix matrix);
  static std::vector<Warning>& warnings(Evaluation& e);
  static Matrix take(Evaluation& e, ResultKind kind);
};
}  // namespace detail

// Everything about a system that cannot change between evaluations.
struct System::Prepared {
  SystemDescription description;
  std::vector<std::string> inputNames;
  std::vector<std::string> outputNames;
  bool usesHostFunctions = false;
  runtime::ValuePtr fis;  // the host structure, built once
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
inline constexpr const char* kNoSuchResult = "vondrel:api:noSuchResult";      // a result not asked for
inline constexpr const char* kNoSuchVariable = "vondrel:api:noSuchVariable";  // an index past the variables
inline constexpr const char* kReentrantCall = "vondrel:api:reentrantCall";    // an evaluation inside one
inline constexpr const char* kUnsoundSystem = "vondrel:api:unsoundSystem";    // a SystemError without problems

// The lock that keeps evaluations through the plug-in's gateway one at a time (the host's
// registry of functions, its warning list and the module's context slot are shared); the
// Python binding takes it too.
std::mutex& gatewayMutex();

// True while this thread runs an evaluation: one started from inside a host function that
// an evaluation is running is refused (kReentrantCall).
bool evaluatingOnThisThread();

// Checks a description (every problem `vondrel check` finds raises SystemError listing them)
// and prepares it.
std::shared_ptr<const System::Prepared> prepare(SystemDescription description);

// Refuses inputs whose element count is not rows * cols or that exceed the module's 32-bit
// extents ("vondrel:api:badInputs").
void checkInputValues(std::span<const float> values, size_t rows, size_t cols);
// checkInputValues, then refuses a column count other than one per input (the core entry would
// ignore extra columns, which shift nothing only when none was meant): "vondrel:file:columnCount".
void checkInputShape(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols);

// A single host matrix as a result Matrix (a copy of its values).
Matrix matrixOf(const runtime::Value& value);

// System::evaluate.
Evaluation evaluate(const System::Prepared& system, std::span<const float> values, size_t rows, size_t cols,
                    Layout layout, const EvaluateOptions& options);

}  // namespace api

}  // namespace vondrel
