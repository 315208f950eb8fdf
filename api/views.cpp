// Looking at a system: System::membership (a probe system evaluated for its fuzzified inputs),
// System::surface (the grid rows evaluated as one batch), System::explain (every result of one
// row) and System::gridPoints, each through the plug-in's core entry.
#include "api/views.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "api/prepared.h"
#include "formats/description.h"
#include "formats/system_file.h"
#include "io/text.h"
#include "soundness/system_rules.h"

namespace vondrel {

namespace api {

namespace {

using formats::VariableRef;

std::string kindOf(VariableRef variable) { return variable.output ? "output" : "input"; }

void addDistinct(std::vector<Warning>& to, const std::vector<Warning>& from) {
  for (const Warning& w : from) {
    const bool seen = std::any_of(to.begin(), to.end(), [&](const Warning& x) {
      return x.identifier == w.identifier && x.message == w.message;
    });
    if (!seen) to.push_back(w);
  }
}

// The degrees of `count` points from `points` through one prepared probe, appended to `out`.
void probeDegrees(const System::Prepared& probe, std::span<const float> points, const std::string& place,
                  Degrees& out) {
  EvaluateOptions options;
  options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  options.intermediates = ResultKind::fuzzifiedInputs;
  options.threads = 1;  // one row per probe
  Evaluation evaluation;
  try {
    evaluation = evaluate(probe, points, 1, points.size(), Layout::rowMajor, options);
  } catch (const Error& e) {
    // The probe's one row is not the caller's: the error names the term instead.
    throw detail::ErrorAccess::make(e.identifier(), place + ": " + e.message(), detail::ErrorAccess::warnings(e), -1,
                                    e.cause());
  }
  // The probe's one rule gives a 1 x count matrix: the degree of point k at element k.
  const Matrix& fuzzified = evaluation.result(ResultKind::fuzzifiedInputs);
  out.values.insert(out.values.end(), fuzzified.values.begin(), fuzzified.values.begin() + static_cast<ptrdiff_t>(points.size()));
  addDistinct(out.warnings, evaluation.warnings());
}

// The degrees of one term of a variable at `points`, exactly as the core entry fuzzifies an input
// value with that term: every point becomes one input of a probe system whose inputs all carry
// the term, and the probe's fuzzified inputs are the degrees. Each distinct warning is kept once.
Degrees membershipDegrees(const SystemDescription& system, VariableRef variable, size_t term,
                          std::span<const float> points) {
  const VariableDescription& v = formats::variableOf(system, variable);
  const std::string place = kindOf(variable) + " " + io::quotedName(formats::shownVariableName(system, variable)) +
                            ", term " + io::quotedName(formats::shownTermName(v, term));
  if (!formats::hasMembershipFunctions(system, variable))
    throw Error(kNoMembershipId, place + ": the outputs of a Sugeno system have output levels (" + v.mf.at(term).type +
                                     "), not membership functions");
  // A type nobody defined is refused naming the caller's term, not the probe's.
  const std::vector<Problem> unknown = unknownHostNames(membershipProbe(v, v.mf.at(term), 1));
  if (!unknown.empty()) throw Error(unknown.front().identifier, place + ": " + unknown.front().message);
  Degrees out;
  out.values.reserve(points.size());
  // Every full chunk shares one probe; a last, shorter one has its own. The probes are sound by
  // construction and prepared without the checks.
  const auto fullProbe =
      prepareUnchecked(membershipProbe(v, v.mf.at(term), std::min(kMembershipProbePoints, points.size())));
  for (size_t first = 0; first < points.size(); first += kMembershipProbePoints) {
    const size_t count = std::min(kMembershipProbePoints, points.size() - first);
    if (count == fullProbe->description.input.size()) {
      probeDegrees(*fullProbe, points.subspan(first, count), place, out);
    } else {
      probeDegrees(*prepareUnchecked(membershipProbe(v, v.mf.at(term), count)), points.subspan(first, count), place,
                   out);
    }
  }
  return out;
}

}  // namespace

SystemDescription membershipProbe(const VariableDescription& variable, const MembershipDescription& term, size_t count) {
  SystemDescription probe;
  probe.type = formats::kSugenoType;
  const formats::MethodNames methods = formats::defaultMethods(probe.type);
  probe.andMethod = methods.andMethod;
  probe.orMethod = methods.orMethod;
  probe.defuzzMethod = methods.defuzzMethod;
  probe.impMethod = methods.impMethod;
  probe.aggMethod = methods.aggMethod;
  VariableDescription input;
  input.range[0] = variable.range[0];
  input.range[1] = variable.range[1];
  input.mf.push_back(term);
  probe.input.assign(count, input);
  VariableDescription output;
  output.range[1] = 1.0f;
  output.mf.push_back({"", "constant", {0.0f}});
  probe.output.push_back(output);
  probe.rule.push_back({std::vector<float>(count, 1.0f), {1.0f}, 1.0f, 1.0f});
  return probe;
}

// The most points of a grid, on one axis or over both: the rows of one batch.
constexpr size_t kMaxGridPoints = INT32_MAX;

void checkGridCounts(size_t countA, size_t countB) {
  if (countA == 0 || countB == 0) throw Error(kBadGridId, "a grid needs at least one point per axis");
  if (countA > kMaxGridPoints / countB)
    throw Error(kBadGridId, "a grid of " + std::to_string(countA) + " x " + std::to_string(countB) +
                                " points is too large; a surface is one batch of at most 2147483647 rows");
}

std::vector<float> gridPoints(const VariableDescription& variable, size_t count) {
  checkGridCounts(count, 1);
  const double lo = variable.range[0], hi = variable.range[1];
  if (count == 1) return {rangeMiddle(variable)};
  std::vector<float> points(count);
  for (size_t k = 0; k + 1 < count; ++k)
    points[k] = static_cast<float>(lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(count - 1));
  points[count - 1] = variable.range[1];
  return points;
}

float rangeMiddle(const VariableDescription& variable) {
  const float lo = variable.range[0], hi = variable.range[1];
  const float middle = (lo + hi) / 2.0f;
  // Halves first when the sum overflows ([3e38, 3.4e38]): the same rounded middle, but finite.
  return std::isinf(middle) && std::isfinite(lo) && std::isfinite(hi) ? lo / 2.0f + hi / 2.0f : middle;
}

void refuseFixedAxes(const SystemDescription& system, size_t inputA, size_t inputB,
                     const std::vector<std::pair<std::string, float>>& values) {
  for (const auto& [name, value] : values) {
    const size_t k = formats::findInput(system, name);
    if (k == inputA || k == inputB)
      throw Error(kFixedAxisId, "input " + io::quotedName(formats::shownVariableName(system, {false, k})) +
                                    " is an axis of the surface, so it cannot be held fixed; the grid gives its values");
  }
}

std::vector<float> fixedInputs(const SystemDescription& system,
                               const std::vector<std::pair<std::string, float>>& values) {
  std::vector<float> fixed;
  for (const VariableDescription& v : system.input) fixed.push_back(rangeMiddle(v));
  for (const auto& [name, value] : values) fixed[formats::findInput(system, name)] = value;
  return fixed;
}

Matrix surfaceRows(const SystemDescription& system, size_t inputA, size_t inputB, std::span<const float> pointsA,
                   std::span<const float> pointsB, std::span<const float> fixed) {
  const size_t numInputs = system.input.size();
  if (inputA >= numInputs || inputB >= numInputs)
    throw Error(formats::kNotAnInputId, "a surface is drawn over two inputs of the system");
  if (inputA == inputB)
    throw Error(kSameInputId, "a surface needs two different inputs; both axes are " +
                                  io::quotedName(formats::shownVariableName(system, {false, inputA})));
  checkGridCounts(pointsA.size(), pointsB.size());
  if (fixed.size() != numInputs)
    throw Error(kBadRowId, "the fixed inputs have " + std::to_string(fixed.size()) + " values; the system has " +
                               std::to_string(numInputs) + " inputs");
  const size_t na = pointsA.size(), nb = pointsB.size();
  const size_t n = na * nb;
  Matrix rows{static_cast<int32_t>(n), static_cast<int32_t>(numInputs), std::vector<float>(n * numInputs)};
  float* r = rows.values.data();  // column-major: input k of row i at k·n + i
  for (size_t k = 0; k < numInputs; ++k) std::fill(r + k * n, r + (k + 1) * n, fixed[k]);
  for (size_t j = 0; j < nb; ++j) {
    for (size_t i = 0; i < na; ++i) {
      r[inputA * n + j * na + i] = pointsA[i];
      r[inputB * n + j * na + i] = pointsB[j];
    }
  }
  return rows;
}

Matrix outputSamplePoints(const SystemDescription& system, double numSamples) {
  const auto numOutputs = static_cast<int32_t>(system.output.size());
  // The same count as the core entry's: truncated toward zero; nothing below one point.
  const double h = numSamples - 1.0;
  const int32_t n = h < 0.0 || !(numSamples < 2147483648.0) ? 0 : static_cast<int32_t>(std::floor(h)) + 1;
  Matrix points{numOutputs, n, std::vector<float>(static_cast<size_t>(numOutputs) * static_cast<size_t>(n))};
  float* p = points.values.data();
  for (int32_t i = 0; i < numOutputs; ++i) {
    const float lo = system.output[static_cast<size_t>(i)].range[0];
    const float d = system.output[static_cast<size_t>(i)].range[1] - lo;
    for (int32_t k = 0; k < n; ++k)
      p[static_cast<size_t>(i) + static_cast<size_t>(k) * static_cast<size_t>(numOutputs)] =
          soundness::outputSamplePoint(k, d, static_cast<float>(h), lo);
  }
  return points;
}

void checkRowLength(const SystemDescription& system, std::span<const float> row) {
  if (row.size() != system.input.size())
    throw Error(kBadRowId, "the row has " + std::to_string(row.size()) + (row.size() == 1 ? " value" : " values") +
                               "; the system has " + std::to_string(system.input.size()) + " inputs (" +
                               formats::nameList(formats::shownVariableNames(system, false)) + ")");
}

}  // namespace api

Degrees System::membership(std::string_view variable, std::string_view term, std::span<const float> points) const {
  return api::withinMemory("the membership degrees", [&] {
    const SystemDescription& d = prepared_->description;
    const formats::VariableRef v = formats::findVariable(d, variable);
    return api::membershipDegrees(d, v, formats::findTerm(d, v, term), points);
  });
}

Surface System::surface(std::string_view inputA, std::string_view inputB, const SurfaceGrid& grid,
                        const std::vector<std::pair<std::string, float>>& fixed, const EvaluateOptions& options) const {
  return api::withinMemory("the surface", [&] {
    const SystemDescription& d = prepared_->description;
    const size_t a = formats::findInput(d, inputA), b = formats::findInput(d, inputB);
    api::refuseFixedAxes(d, a, b, fixed);
    // The counts are checked before any point is made.
    api::checkGridCounts(grid.pointsA.empty() ? grid.countA : grid.pointsA.size(),
                         grid.pointsB.empty() ? grid.countB : grid.pointsB.size());
    Surface out;
    out.pointsA = grid.pointsA.empty() ? api::gridPoints(d.input[a], grid.countA) : grid.pointsA;
    out.pointsB = grid.pointsB.empty() ? api::gridPoints(d.input[b], grid.countB) : grid.pointsB;
    out.fixed = api::fixedInputs(d, fixed);
    out.rows = api::surfaceRows(d, a, b, out.pointsA, out.pointsB, out.fixed);
    EvaluateOptions crisp = options;
    crisp.intermediates = {};
    Evaluation e = api::evaluate(*prepared_, out.rows.values, static_cast<size_t>(out.rows.rows), d.input.size(),
                                 Layout::columnMajor, crisp);
    out.inputA = prepared_->inputNames[a];
    out.inputB = prepared_->inputNames[b];
    out.warnings = e.warnings();
    out.crispOutputs = e.take(ResultKind::crispOutputs);
    return out;
  });
}

Explanation System::explain(std::span<const float> row, const EvaluateOptions& options) const {
  return api::withinMemory("the explanation", [&] {
    const SystemDescription& d = prepared_->description;
    api::checkRowLength(d, row);
    EvaluateOptions all = options;
    all.intermediates = ResultSet::all();
    Explanation e;
    e.row.assign(row.begin(), row.end());
    e.results = api::evaluate(*prepared_, row, 1, row.size(), Layout::rowMajor, all);
    e.outputSamplePoints =
        d.type == formats::kMamdaniType ? api::outputSamplePoints(d, options.numSamples) : Matrix{1, 1, {0.0f}};
    return e;
  });
}

std::vector<float> System::gridPoints(std::string_view variable, size_t count) const {
  return api::withinMemory("the grid", [&] {
    const SystemDescription& d = prepared_->description;
    return api::gridPoints(formats::variableOf(d, formats::findVariable(d, variable)), count);
  });
}

}  // namespace vondrel
