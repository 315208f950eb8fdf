// The vondrel C++ API: a fuzzy inference system prepared once (`vondrel::System`) and evaluated
// many times, from one thread or many, with the bits the plug-in module's core entry gives.
// This is the only header an embedding program needs (it includes functions.h, the functions of
// the embedding program that a system may name); link the library target vondrel::vondrel.
//
//   vondrel::System system = vondrel::System::fromFile("tipper.json");
//   vondrel::Evaluation e = system.evaluate(std::vector<float>{3.0f, 8.0f});   // one row
//   float tip = e.crispOutputs()(0, 0);
//
// A System is checked when it is made and never changes afterwards: copies share it, and any
// number of threads may evaluate one System at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "functions.h"

namespace vondrel {

// ---- A system in plain values ------------------------------------------------------------------

// Field for field the host structure "fis": what a system file holds once read, defaults filled.
struct MembershipDescription {
  std::string name;  // may be empty
  std::string type;
  std::vector<float> params;
};

struct VariableDescription {
  std::string name;  // may be empty
  float range[2] = {0.0f, 0.0f};
  std::vector<MembershipDescription> mf;
};

// Antecedent and consequent entries count membership functions from 1; 0 means the variable
// takes no part, a negative entry the complement.
struct RuleDescription {
  std::vector<float> antecedent;
  std::vector<float> consequent;
  float weight = 1.0f;
  float connection = 1.0f;  // 1: and, 2: or
};

struct SystemDescription {
  std::string name;
  std::string type;  // "mamdani"; any other text means Sugeno inference
  std::string andMethod;
  std::string orMethod;
  std::string defuzzMethod;
  std::string impMethod;
  std::string aggMethod;
  std::vector<VariableDescription> input;
  std::vector<VariableDescription> output;
  std::vector<RuleDescription> rule;
};

// ---- Errors and warnings -----------------------------------------------------------------------

// A warning raised during an evaluation: an input out of range, a row in which no rule fired,
// an empty output set, surplus membership parameters.
struct Warning {
  std::string identifier;  // "vondrel:diagnostic:diagVondrel_OutOfRangeInput"
  std::string message;
  int64_t row = -1;  // the input row (from 0) being evaluated when it was raised; -1 outside the rows
};

// The warnings of one identifier, for a summary: how many, the first one's message and row, the
// row (from 0) of every one raised in a row, in order, and the first few warnings themselves (as
// many as were asked for).
struct WarningGroup {
  std::string identifier;
  size_t count = 0;
  std::string firstMessage;
  int64_t firstRow = -1;
  std::vector<int64_t> rows;
  std::vector<Warning> first;
};
// Warnings grouped by identifier, the groups in the order of each identifier's first warning.
std::vector<WarningGroup> groupWarnings(const std::vector<Warning>& warnings);

namespace detail {
struct WarningStore;
struct ErrorAccess;
}  // namespace detail

// Every error the library raises, reading a file, checking a system or evaluating it (no other
// exception leaves the library; running out of memory is "vondrel:host:outOfMemory"): a stable
// identifier ("vondrel:file:parse", "vondrel:diagnostic:errVondrel_NoRuleFired",
// "vondrel:api:badInputs") and a message that names the place. An evaluation that fails returns
// nothing; the warnings raised before the error, in order, come with it, with the row being
// evaluated, and the exception a function raised when that ended it (its cause).
class Error : public std::runtime_error {
 public:
  Error(std::string identifier, std::string message, std::vector<Warning> warnings = {}, int64_t row = -1,
        std::exception_ptr cause = nullptr);
  const std::string& identifier() const noexcept { return identifier_; }
  const std::string& message() const noexcept { return message_; }
  // The warnings raised before the error, their messages formed on the first call.
  const std::vector<Warning>& warnings() const;
  // The same grouped by identifier (groupWarnings), forming only the first `shown` messages of
  // each group; with `rowsOnly` the warnings raised outside the rows are left out.
  std::vector<WarningGroup> warningGroups(size_t shown = 1, bool rowsOnly = false) const;
  // The warnings raised outside the rows, in order (as Evaluation::warningsOutsideRows).
  std::vector<Warning> warningsOutsideRows() const;
  // The input row (from 0) being evaluated when the error was raised; -1 outside the rows.
  int64_t row() const noexcept { return row_; }
  // The exception a function (a host function of the embedding program) raised, or null.
  std::exception_ptr cause() const noexcept { return cause_; }

 private:
  friend struct detail::ErrorAccess;
  std::string identifier_;
  std::string message_;
  std::shared_ptr<detail::WarningStore> warnings_;  // null: none
  int64_t row_ = -1;
  std::exception_ptr cause_;
};

// One problem that keeps a system from being evaluated, as `vondrel check` lists it.
struct Problem {
  std::string identifier;  // "vondrel:system:badAntecedent"
  std::string location;    // "rule 3, input 2"; empty for the system as a whole
  std::string message;
};

// A system refused when it was made: every problem found, in the order of the structure. The
// identifier is the first problem's; the message lists them all, one per line
// ("rule 3, input 2: antecedent 4 refers to membership function 4, but input 2 has 3").
class SystemError : public Error {
 public:
  explicit SystemError(std::vector<Problem> problems);
  const std::vector<Problem>& problems() const noexcept { return problems_; }

 private:
  std::vector<Problem> problems_;
};

// ---- Options and results -----------------------------------------------------------------------

// How a diagnostic condition is reported: not at all, as a warning, or as an error that ends
// the evaluation.
enum class DiagnosticMode : uint8_t { off = 0, warn = 2, error = 3 };

struct DiagnosticModes {
  DiagnosticMode outOfRange = DiagnosticMode::warn;   // an input outside its range
  DiagnosticMode noRuleFired = DiagnosticMode::warn;  // a row in which no rule fired
  DiagnosticMode emptyOutput = DiagnosticMode::warn;  // an empty aggregated output set
};

// The six results of an evaluation, by name. The crisp outputs are always returned; the other
// five describe the last row evaluated and are returned when asked for.
enum class ResultKind : uint8_t {
  crispOutputs,         // rows x outputs
  fuzzifiedInputs,      // rules x inputs
  ruleOutputs,          // Mamdani: numSamples x (rules * outputs); Sugeno: rules x outputs
  aggregatedOutputs,    // Mamdani: numSamples x outputs; Sugeno: 1 x outputs
  ruleFiringStrengths,  // rules x 1
  ruleOutputLevels,     // Sugeno: rules x outputs; Mamdani: 1 x 1 holding 0
};
inline constexpr size_t kResultKinds = 6;
inline constexpr std::array<std::string_view, kResultKinds> kResultNames = {
    "crispOutputs", "fuzzifiedInputs", "ruleOutputs", "aggregatedOutputs", "ruleFiringStrengths", "ruleOutputLevels"};

// A set of result kinds, as a bit mask.
class ResultSet {
 public:
  constexpr ResultSet() = default;
  constexpr ResultSet(ResultKind kind) : bits_(1u << static_cast<unsigned>(kind)) {}  // NOLINT: a set of one
  static constexpr ResultSet all() { return ResultSet(0x3fu); }
  constexpr bool contains(ResultKind kind) const { return (bits_ >> static_cast<unsigned>(kind)) & 1u; }
  constexpr ResultSet operator|(ResultSet other) const { return ResultSet(bits_ | other.bits_); }
  constexpr bool operator==(const ResultSet&) const = default;

 private:
  constexpr explicit ResultSet(unsigned bits) : bits_(bits) {}
  unsigned bits_ = 0;
};
constexpr ResultSet operator|(ResultKind a, ResultKind b) { return ResultSet(a) | ResultSet(b); }

// The number of points at which each Mamdani output range is sampled, unless told otherwise.
inline constexpr double kDefaultNumSamples = 101;

struct EvaluateOptions {
  double numSamples = kDefaultNumSamples;
  DiagnosticModes diagnostics;
  // The results beside the crisp outputs (which always come back).
  ResultSet intermediates;
  // Threads that evaluate blocks of rows at once: 0 means every core of the machine, 1 the
  // calling thread only. The result is the same bits whatever the count.
  int threads = 0;
  // A system whose membership functions or methods the host evaluates by name (not built in)
  // is evaluated on one thread, unless those functions are declared safe to call from several
  // threads at once.
  bool hostFunctionsThreadSafe = false;
  // Asked on the calling thread between blocks of rows (each a few milliseconds of work) while an
  // evaluation of many rows runs: returning true stops the evaluation, which then raises Error
  // "vondrel:api:interrupted" and returns nothing. Empty: never asked.
  std::function<bool()> interrupted;
};

// A result matrix: single-precision values in column-major order (element (r, c) at
// values[r + c * rows]).
struct Matrix {
  int32_t rows = 0;
  int32_t cols = 0;
  std::vector<float> values;

  float operator()(int32_t r, int32_t c) const { return values[static_cast<size_t>(r) + static_cast<size_t>(c) * rows]; }
};

namespace detail {
struct EvaluationAccess;
struct SystemAccess;
}  // namespace detail

// What an evaluation returns: the results asked for, by name, and the warnings in the order
// they were raised (for a batch, in row order).
class Evaluation {
 public:
  const Matrix& crispOutputs() const { return result(ResultKind::crispOutputs); }
  bool has(ResultKind kind) const { return present_[static_cast<size_t>(kind)]; }
  // The result of that kind; one not asked for raises Error "vondrel:api:noSuchResult".
  const Matrix& result(ResultKind kind) const;
  // The same by name ("ruleFiringStrengths"); an unknown name raises "vondrel:api:noSuchResult".
  const Matrix& result(std::string_view name) const;
  // The result of that kind moved out of the evaluation, which holds it no longer (no copy is
  // made); one not held raises "vondrel:api:noSuchResult".
  Matrix take(ResultKind kind);
  // The warnings are kept compactly: their messages are formed on the first call of warnings(),
  // and warningGroups() and warningCount() form none but each group's first.
  const std::vector<Warning>& warnings() const;
  size_t warningCount() const;
  // The warnings grouped by identifier (as groupWarnings groups them), forming only the first
  // `shown` messages of each group; with `rowsOnly` the warnings raised outside the rows are
  // left out.
  std::vector<WarningGroup> warningGroups(size_t shown = 1, bool rowsOnly = false) const;
  // The warnings raised outside the rows (row -1: while the evaluation prepared), in order,
  // forming no other message: those that every block of a batch raises once.
  std::vector<Warning> warningsOutsideRows() const;

 private:
  friend struct detail::EvaluationAccess;
  std::array<Matrix, kResultKinds> results_;
  std::array<bool, kResultKinds> present_{};
  std::shared_ptr<detail::WarningStore> warnings_;  // null: none
};

// How the values of an input matrix are laid out: one row after another (C order), or one
// column after another (Fortran order).
enum class Layout : uint8_t { rowMajor, columnMajor };

// ---- Looking at a system -----------------------------------------------------------------------

// A term's membership degrees at some points, with the warnings raised while they were evaluated
// (each distinct one once: surplus parameters).
struct Degrees {
  std::vector<float> values;  // one per point
  std::vector<Warning> warnings;
};

// Points per axis of a control surface, unless told otherwise.
inline constexpr size_t kDefaultSurfaceGrid = 51;

// The grid of a control surface: per axis, a count of points over the input's range (from the
// lower bound to exactly the upper one), or the points themselves when they are given.
struct SurfaceGrid {
  size_t countA = kDefaultSurfaceGrid;
  size_t countB = kDefaultSurfaceGrid;
  std::vector<float> pointsA;  // used instead of countA when not empty
  std::vector<float> pointsB;  // used instead of countB when not empty
};

// The crisp outputs over a grid of two inputs, the others held fixed.
struct Surface {
  std::string inputA, inputB;  // the inputs' names
  std::vector<float> pointsA, pointsB;
  std::vector<float> fixed;  // one value per input (those of A and B unused)
  Matrix rows;               // (|A|·|B|) x inputs, evaluated as one batch: row j·|A| + i is (A[i], B[j])
  Matrix crispOutputs;       // one row per grid row, one column per output
  std::vector<Warning> warnings;

  // Output `output` at (pointsA[i], pointsB[j]).
  float at(size_t output, size_t i, size_t j) const {
    return crispOutputs(static_cast<int32_t>(j * pointsA.size() + i), static_cast<int32_t>(output));
  }
};

// Every intermediate result of one input row: the results of an evaluation whose last row it is.
struct Explanation {
  std::vector<float> row;  // the input values
  Evaluation results;      // all six results, by name; its warnings are the row's
  // Mamdani: outputs x numSamples, row o the points at which output o's sets (the rule outputs
  // and the aggregated outputs) are sampled; Sugeno: 1 x 1 holding 0.
  Matrix outputSamplePoints;
};

// ---- Standalone C ------------------------------------------------------------------------------

// How System::toC writes a controller.
struct CExportOptions {
  // The points at which each Mamdani output range is sampled, fixed in the generated code: a
  // whole number from 2 to 1,000,000 (unused for a Sugeno system).
  double numSamples = kDefaultNumSamples;
  // The report also carries every rule's firing strength.
  bool firingStrengths = false;
  // Where the system came from, named in the files' opening comment (a file name; may be empty).
  std::string source;
};

// The two files of a controller named NAME: NAME.h and NAME.c.
struct CFiles {
  std::string header;
  std::string source;
};

// ---- The prepared system -----------------------------------------------------------------------

class System {
 public:
  // Reads a system file: JSON, or fuzzylite's FLL (.fll) or FCL (.fcl), converted on the way in.
  // Refuses a file that cannot be read with Error ("vondrel:file:notFound", "vondrel:file:parse",
  // ...), an FLL or FCL file with what has no exact counterpart with SystemError
  // ("vondrel:convert:..."), and an unsound system with SystemError.
  static System fromFile(const std::string& path);
  // The same, adding to `notes` what an FLL or FCL file converts to but behaves differently in
  // fuzzylite ("output "tip" (line 20): fuzzylite gives nan when no rule fires; ...").
  static System fromFile(const std::string& path, std::vector<std::string>& notes);
  // Reads the JSON text of a system file; `sourceName` stands for the file in messages.
  static System fromJson(std::string_view text, const std::string& sourceName = "<string>");
  // Prepares a system given in plain values; refuses an unsound one with SystemError.
  explicit System(const SystemDescription& description);
  // A System is never empty: copies share the prepared system, and moving one copies it too, so
  // that the System moved from stays the system it was.
  System(const System& other) = default;
  System(System&& other) noexcept : prepared_(other.prepared_) {}
  System& operator=(const System& other) = default;
  System& operator=(System&& other) noexcept {
    prepared_ = other.prepared_;
    return *this;
  }
  ~System() = default;

  // Evaluates `rows` input rows of `cols` values each, one column per input in the inputs'
  // order: any other column count is refused ("vondrel:file:columnCount": "row 1 has 3
  // columns, the system has 2 inputs: service, food"), so that an extra column cannot shift the
  // values. `values` holds rows * cols elements in `layout` order and is only read. Raises
  // Error for inputs of the wrong size and for an evaluation that fails (a diagnostic in error
  // mode, a host function that failed); nothing is returned then.
  Evaluation evaluate(std::span<const float> values, size_t rows, size_t cols, Layout layout,
                      const EvaluateOptions& options = {}) const;
  // The same with named columns, matched with the input names in any order: every name must be
  // an input's and every input named once ("vondrel:file:columnNames" names the unknown and the
  // missing ones).
  Evaluation evaluate(std::span<const float> values, size_t rows, const std::vector<std::string>& columnNames,
                      Layout layout, const EvaluateOptions& options = {}) const;
  // One row: one value per input.
  Evaluation evaluate(std::span<const float> row, const EvaluateOptions& options = {}) const;
  // evaluate, the crisp outputs written into `outputs` (rows x outputs, in `layout` order like
  // the inputs) instead of a new matrix; the evaluation returned holds the warnings and the
  // intermediate results asked for, not the crisp outputs. Refuses `outputs` of another size
  // ("vondrel:api:badOutputs"); when the evaluation fails, every output is NaN. What a system
  // prepares before its first row is kept for its options, so once the system has been evaluated
  // with them, a call of one row makes no allocation unless it warns, fails, returns
  // intermediate results or calls membership functions the host evaluates (the embedding
  // program's, or the host's own such as "cosinemf"), which take their values through the host.
  Evaluation evaluateInto(std::span<const float> values, size_t rows, size_t cols, Layout layout,
                          std::span<float> outputs, const EvaluateOptions& options = {}) const;
  // The same with the outputs in `outputLayout` order, whatever the inputs' layout.
  Evaluation evaluateInto(std::span<const float> values, size_t rows, size_t cols, Layout layout,
                          std::span<float> outputs, Layout outputLayout, const EvaluateOptions& options = {}) const;
  // One row: one value per input in, one per output out.
  Evaluation evaluateInto(std::span<const float> row, std::span<float> outputs,
                          const EvaluateOptions& options = {}) const;

  // The degrees of one term of a variable (an input, or an output of a Mamdani system) at
  // `points`: exactly those with which an evaluation fuzzifies an input value with that term.
  // Variables and terms go by name ("input2", "mf3" for unnamed ones). Points outside the range
  // are evaluated as they are. Refuses an unknown name with Error "vondrel:name:unknownVariable"
  // or "vondrel:name:unknownTerm", listing the valid names, and a Sugeno output's term with
  // "vondrel:name:noMembershipFunctions".
  Degrees membership(std::string_view variable, std::string_view term, std::span<const float> points) const;
  // The crisp outputs over a grid of inputs A and B, the other inputs held at `fixed` (by name)
  // or else at the middle of their ranges ((lo + hi) / 2), evaluated as one batch with `options`
  // (every core by default): the bits System::evaluate gives for Surface::rows. Refuses an
  // unknown or output name, equal inputs ("vondrel:surface:sameInput"), a value in `fixed` for
  // input A or B ("vondrel:surface:fixedAxis"), an empty axis and a grid
  // of more than 2147483647 points ("vondrel:surface:badGrid"), the counts before any point is
  // made.
  Surface surface(std::string_view inputA, std::string_view inputB, const SurfaceGrid& grid = {},
                  const std::vector<std::pair<std::string, float>>& fixed = {},
                  const EvaluateOptions& options = {}) const;
  // Every intermediate result of one row (one value per input; "vondrel:explain:badRow" for
  // another count), equal to the last-row results of an evaluation whose last row it is.
  Explanation explain(std::span<const float> row, const EvaluateOptions& options = {}) const;
  // `count` points over the range of a variable (an input or an output, by name), as surface()
  // lays out an axis: from the lower bound to exactly the upper one, point k the single nearest
  // to lo + (hi - lo)·k/(count - 1); one point is the middle of the range. Refuses a count of 0
  // or above 2147483647 ("vondrel:surface:badGrid").
  std::vector<float> gridPoints(std::string_view variable, size_t count) const;

  // The system as it was prepared.
  const SystemDescription& description() const;
  size_t numInputs() const;
  size_t numOutputs() const;
  size_t numRules() const;
  // Names of the inputs and outputs; an unnamed variable is "input1", "output2" (counted from 1).
  const std::vector<std::string>& inputNames() const;
  const std::vector<std::string>& outputNames() const;
  // The range [lo, hi] of input or output `index` (from 0).
  std::array<float, 2> inputRange(size_t index) const;
  std::array<float, 2> outputRange(size_t index) const;
  // Names of the membership functions (terms) of input or output `index`; an unnamed one is
  // "mf1", "mf2" ... as `vondrel info` shows it.
  std::vector<std::string> inputTermNames(size_t index) const;
  std::vector<std::string> outputTermNames(size_t index) const;
  // True when some membership function or method is not built in, so the host evaluates it by
  // name (a function registered by the embedding program). The host's own membership functions
  // (cosinemf, discretemf, ...) do not count: they need no registration and are safe on any
  // thread.
  bool usesHostFunctions() const;
  // The warnings found when the system was prepared, which do not stop its evaluation (row -1,
  // the message naming the place): a Sugeno output's term whose type is neither "constant" nor
  // "linear", which is evaluated as a linear level ("vondrel:lint:type"). The tool prints them
  // and Python issues them when a system is loaded.
  const std::vector<Warning>& warnings() const;
  // The system as the JSON text of a system file; reading it back gives the same system, bit
  // for bit.
  std::string toJson() const;
  // The system as standalone C99 (docs/export-c.md): NAME_evaluate(inputs, outputs, report)
  // gives, row by row, the bits evaluate gives with options.numSamples, and reports the three
  // diagnostics as flags; no allocation, no library beyond four standard headers. `name` is
  // the controller's identifier prefix (a C identifier). Refuses a name that is no identifier
  // ("vondrel:export:badName"), a system without outputs ("vondrel:export:noOutputs") and a
  // sample count out of range ("vondrel:export:badNumSamples").
  CFiles toC(std::string_view name, const CExportOptions& options = {}) const;

  struct Prepared;  // the library's prepared form

 private:
  friend struct detail::SystemAccess;
  explicit System(std::shared_ptr<const Prepared> prepared);
  std::shared_ptr<const Prepared> prepared_;
};

// The plug-in module file that every evaluation runs, found from the library's own place (beside
// it in a build tree or the Python package, or in the "vondrel" folder beside it when installed).
// Raises Error "vondrel:host:badPlugin" when there is none.
std::string pluginPath();

// Module allocations not yet freed and host arrays alive in this process: for leak tests, which
// see both return to their earlier counts once an evaluation has ended, however it ended, and the
// systems it evaluated are gone (a System keeps what it prepared for its evaluations).
struct HostCounts {
  int64_t moduleAllocations = 0;
  int64_t arrayHandles = 0;
};
HostCounts hostCounts();

// ---- A system built in code ---------------------------------------------------------------------

// A system built one variable, term and rule at a time, each checked as it is added; build()
// prepares it as an ordinary System (checked once more as a whole).
//
//   vondrel::SystemBuilder builder("mamdani");
//   builder.addInput("service", 0, 10).addTerm("service", "poor", "gaussmf", {1.5f, 0});
//   builder.addOutput("tip", 0, 30).addTerm("tip", "cheap", "trimf", {0, 5, 10});
//   builder.addRule("if service is poor then tip is cheap");
//   vondrel::System system = builder.build();
//
// Refusals are Error values: "vondrel:build:badName" (an empty name, one with a blank or a
// parenthesis, or a rule keyword, which no rule text could name), "vondrel:build:duplicateName"
// (a variable name given twice, or a term name twice in one variable), "vondrel:build:badRange"
// (a range that is not finite or whose lower end is not below its upper one),
// "vondrel:build:badType" (a system type other than "mamdani" or "sugeno", an empty membership
// type, a Sugeno output level other than "constant" or "linear"), "vondrel:build:badParameters"
// (a built-in type or a constant level with another number of parameters than it reads),
// "vondrel:name:unknownVariable" (a term for a variable not added), "vondrel:build:badRule" (a
// rule text that does not read, with where). A term's type that is not built in names a
// function of the embedding program, given when the system is evaluated.
class SystemBuilder {
 public:
  // type: "mamdani" or "sugeno"; the methods are the type's defaults until set.
  explicit SystemBuilder(std::string_view type = "mamdani", std::string name = {});

  SystemBuilder& addInput(std::string name, float lo, float hi);
  SystemBuilder& addOutput(std::string name, float lo, float hi);
  // A term of the input or output named `variable`. For a Sugeno output, type "constant"
  // (params {c}) or "linear" (params {a1, ..., an, c}, one per input then the constant).
  SystemBuilder& addTerm(std::string_view variable, std::string name, std::string type, std::vector<float> params);
  // A rule as text, on the variables and terms added so far: "if service is poor or food is
  // rancid then tip is cheap with 0.5" (as the system file reads it).
  SystemBuilder& addRule(std::string_view text);

  // The methods by name: a built-in one or a function of the embedding program.
  SystemBuilder& andMethod(std::string name);
  SystemBuilder& orMethod(std::string name);
  SystemBuilder& impMethod(std::string name);
  SystemBuilder& aggMethod(std::string name);
  SystemBuilder& defuzzMethod(std::string name);

  // The system so far, every rule with one entry per variable (0 for those added after it).
  SystemDescription description() const;
  // The System of the description; refuses an unsound one with SystemError listing every problem
  // (no inputs, a Mamdani system without rules, a linear level with too few parameters, ...).
  System build() const;

 private:
  SystemDescription system_;
};

// ---- Checking a system ------------------------------------------------------------------------

// What `vondrel check` reports of a system: every problem that keeps it from being evaluated, in
// the order of the structure, and the warnings of the one row that confirms a sound system.
struct CheckReport {
  std::vector<Problem> problems;
  std::vector<Warning> warnings;  // raised by the confirming row (their row is -1: it is not the user's)
  bool ok() const { return problems.empty(); }
};

// The full check of a system, as `vondrel check` makes it: the rules of a sound system (every
// problem a System would be refused with), then every membership function type or method that
// is neither built in nor a function the host has (registered, or given to this thread's
// evaluations), with the closest built-in name; a system without problems is then confirmed by
// one row through the core entry, every input at the middle of its range, each Mamdani output
// sampled at 2 points (which keeps the row's rule outputs small) and the diagnostics off, whose
// error, if any, is the one problem ("evaluation of one row").
CheckReport check(const SystemDescription& system);

}  // namespace vondrel
