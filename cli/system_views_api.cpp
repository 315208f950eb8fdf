// System::membership, System::surface and System::explain: the tool library's views of a
// system, evaluated with the prepared system (and, for membership, with prepared probes).
#include <memory>
#include <utility>

#include "cli/prepared_system.h"
#include "cli/system_file.h"
#include "cli/system_views.h"
#include "include/vondrel/vondrel.h"

namespace vondrel {

namespace {

// Each public call resolves names against the prepared system's description, runs a view of the
// tool library and copies the outcome into the API's own types. Membership and surface give the
// view an Evaluator that runs the prepared system or a prepared probe, while explain calls
// api::evaluate directly. Errors are translated in both directions: the evaluator turns an API
// Error into an EvaluationError that a view can extend with its context, and asApiErrors turns
// tool and host errors back into an Error.
std::vector<Warning> apiWarnings(const std::vector<runtime::Warning>& warnings) {
  std::vector<Warning> out;
  for (const runtime::Warning& w : warnings) out.push_back({w.identifier, w.message, w.row});
  return out;
}

// Copies the elements in their stored, column-major order, so the result does not depend on the
// lifetime of `value`, which must hold singles.
Matrix matrixOf(const runtime::Value& value) {
  Matrix m;
  m.rows = value.rows();
  m.cols = value.cols();
  const float* data = value.as<float>();
  m.values.assign(data, data + value.numel());
  return m;
}

// The views' evaluator over a prepared system: the system itself when the views give no probe,
// else the probe, prepared without the checks (it is sound by construction) and kept for the next
// chunk of the same probe. `base` supplies the options the views do not set (threads).
tool::Evaluator preparedEvaluator(const System::Prepared& system, const EvaluateOptions& base) {
  // `system` is captured by reference, so the evaluator must not outlive it; `base` is copied.
  struct LastProbe {
    SystemDescription probe;
    std::shared_ptr<const System::Prepared> prepared;
  };
  // Every evaluator starts with an empty slot of its own, so separate calls on a System share no
  // kept probe.
  auto last = std::make_shared<LastProbe>();
  return [&system, base, last](const runtime::ValuePtr& inputs, const SystemDescription* probe,
                               const tool::EvaluationOptions& asked) {
    // sameProbe is consulted only once a probe has been prepared. Full chunks of one membership
    // call therefore prepare once, and a shorter last chunk prepares again.
    if (probe != nullptr && (!last->prepared || !tool::sameProbe(last->probe, *probe)))
      *last = {*probe, api::prepareUnchecked(*probe)};
    EvaluateOptions options = base;
    options.numSamples = asked.numSamples;
    options.diagnostics = asked.diagnostics;
    options.intermediates = {};
    // Starts at 1 because the crisp outputs, result 0, are read below without being requested. A
    // count of 1 leaves the set empty and a count of 2 adds kind 1 alone. This relies on
    // ResultKind being numbered like the result positions.
    for (int k = 1; k < asked.resultCount; ++k) options.intermediates = options.intermediates | static_cast<ResultKind>(k);
    const auto rows = static_cast<size_t>(inputs->rows()), cols = static_cast<size_t>(inputs->cols());
    Evaluation evaluation;
    try {
      evaluation = api::evaluate(probe ? *last->prepared : system,
                                 std::span<const float>(inputs->as<float>(), rows * cols), rows, cols,
                                 Layout::columnMajor, options);
    } catch (const Error& e) {
      // membershipDegrees catches EvaluationError to add the variable and term, so the API's Error
      // is converted here, with its row and warnings carried along.
      runtime::HostError error(e.identifier(), e.message());
      error.setRow(e.row());
      throw tool::EvaluationError(error, detail::ErrorAccess::warnings(e));
    }
    tool::Evaluation out;
    for (int k = 0; k < asked.resultCount; ++k) {
      const Matrix& m = evaluation.result(static_cast<ResultKind>(k));
      out.results.push_back(runtime::Value::singleMatrix(m.rows, m.cols, m.values));
    }
    out.warnings = detail::EvaluationAccess::takeWarnings(evaluation);
    return out;
  };
}

// The result count is left to the views, which set it themselves. Threads do not pass through here
// but reach the evaluation through the `base` of preparedEvaluator.
tool::EvaluationOptions viewOptions(const EvaluateOptions& options) {
  tool::EvaluationOptions o;
  o.numSamples = options.numSamples;
  o.diagnostics = options.diagnostics;
  return o;
}

// Runs a view, giving the API's Error for the tool library's refusals and failed evaluations.
template <class F>
decltype(auto) asApiErrors(F&& body) {
  try {
    return body();
  } catch (const tool::ToolError& e) {
    throw Error(e.identifier(), e.message());
  } catch (const tool::EvaluationError& e) {
    // Unlike the other two handlers, this one also passes on the warnings and the row, and it is
    // tried before the one for a plain HostError.
    throw detail::ErrorAccess::make(e.identifier(), e.message(), e.warnings(), e.row());
  } catch (const runtime::HostError& e) {
    throw Error(e.identifier(), e.message());
  }
}

}  // namespace

Degrees System::membership(std::string_view variable, std::string_view term, std::span<const float> points) const {
  return asApiErrors([&] {
    const SystemDescription& d = prepared_->description;
    // Both names are resolved before any probe is built, so an unknown name is refused without an
    // evaluation.
    const tool::VariableRef v = tool::findVariable(d, variable);
    const size_t m = tool::findTerm(d, v, term);
    EvaluateOptions oneThread;
    oneThread.threads = 1;  // one row per probe
    tool::MembershipDegrees found =
        tool::membershipDegrees(d, v, m, points, preparedEvaluator(*prepared_, oneThread));
    return Degrees{std::move(found.degrees), apiWarnings(found.warnings)};
  });
}

Surface System::surface(std::string_view inputA, std::string_view inputB, const SurfaceGrid& grid,
                        const std::vector<std::pair<std::string, float>>& fixed, const EvaluateOptions& options) const {
  return asApiErrors([&] {
    const SystemDescription& d = prepared_->description;
    const size_t a = tool::findInput(d, inputA), b = tool::findInput(d, inputB);
    // Explicit points take precedence and are used as given, in their order; the count matters
    // only when the list is empty, and a count of 0 is then refused by gridPoints.
    std::vector<float> pointsA = grid.pointsA.empty() ? tool::gridPoints(d.input[a], grid.countA) : grid.pointsA;
    std::vector<float> pointsB = grid.pointsB.empty() ? tool::gridPoints(d.input[b], grid.countB) : grid.pointsB;
    tool::Surface s = tool::evaluateSurface(d, a, b, std::move(pointsA), std::move(pointsB), tool::fixedInputs(d, fixed),
                                            viewOptions(options), preparedEvaluator(*prepared_, options));
    Surface out;
    out.inputA = prepared_->inputNames[a];
    out.inputB = prepared_->inputNames[b];
    out.pointsA = std::move(s.pointsA);
    out.pointsB = std::move(s.pointsB);
    out.fixed = std::move(s.fixed);
    out.rows = matrixOf(*s.rows);
    out.crispOutputs = matrixOf(*s.crispOutputs);
    out.warnings = apiWarnings(s.warnings);
    return out;
  });
}

Explanation System::explain(std::span<const float> row, const EvaluateOptions& options) const {
  return asApiErrors([&] {
    const SystemDescription& d = prepared_->description;
    // Checked first because api::evaluate is told that the row's own length is the number of
    // columns; here the refusal can list the expected inputs.
    tool::checkRowLength(d, row);
    EvaluateOptions all = options;
    // Replaces the caller's choice of intermediates; the other options are kept.
    all.intermediates = ResultSet::all();
    Explanation e;
    e.row.assign(row.begin(), row.end());
    e.results = api::evaluate(*prepared_, row, 1, row.size(), Layout::rowMajor, all);
    // The temporary value lives until the end of this statement, and matrixOf has copied its
    // elements by then.
    e.outputSamplePoints = d.type == tool::kMamdaniType
                               ? matrixOf(*tool::outputSamplePoints(d, options.numSamples))
                               : Matrix{1, 1, {0.0f}};
    return e;
  });
}

}  // namespace vondrel
