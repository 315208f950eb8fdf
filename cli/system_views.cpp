// Membership degrees, control surfaces and the intermediate results of one row, each evaluated
// through the plug-in's core entry.
#include "cli/system_views.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "cli/tool_error.h"

namespace vondrel::tool {

namespace {

// Each view turns its request into an input matrix, hands it to the Evaluator it was given and
// repacks the results. Membership degrees come from a small Sugeno probe with one input per point,
// a surface from one batch holding its whole grid, and an explanation from a single row with every
// result requested. A null probe tells the Evaluator to run the system being viewed. Results are
// read by position, crisp outputs first and fuzzified inputs second, so every Evaluator must
// return them in that order. The gateway evaluator also keeps its last probe between calls, and
// its copies share that state.
std::string kindOf(VariableRef variable) { return variable.output ? "output" : "input"; }

// "service, food" or "(none)".
std::string nameList(const std::vector<std::string>& names) {
  if (names.empty()) return "(none)";
  std::string list;
  for (size_t k = 0; k < names.size(); ++k) list += (k ? ", " : "") + printable(names[k]);
  return list;
}

// Uses the shown names, so an unnamed variable is listed under the same text that findVariable
// accepts for it.
std::vector<std::string> shownNames(const SystemDescription& system, bool outputs) {
  std::vector<std::string> names;
  const size_t n = outputs ? system.output.size() : system.input.size();
  for (size_t k = 0; k < n; ++k) names.push_back(shownVariableName(system, {outputs, k}));
  return names;
}

std::string variableList(const SystemDescription& system) {
  return "inputs: " + nameList(shownNames(system, false)) + "; outputs: " + nameList(shownNames(system, true));
}

// Compares identifier and message but not the row, so a warning raised again by a later chunk
// keeps the entry, and the row, of its first occurrence.
void addDistinct(std::vector<runtime::Warning>& to, const runtime::WarningList& from) {
  for (const runtime::Warning& w : from) {
    const bool seen = std::any_of(to.begin(), to.end(), [&](const runtime::Warning& x) {
      return x.identifier == w.identifier && x.message == w.message;
    });
    if (!seen) to.push_back(w);
  }
}

// at() throws std::out_of_range when the evaluator returned fewer results than were requested. The
// reference points into `evaluation`, so callers that keep a result copy the pointer.
const runtime::ValuePtr& result(const Evaluation& evaluation, size_t k) { return evaluation.results.at(k); }

}  // namespace

std::string shownVariableName(const SystemDescription& system, VariableRef variable) {
  const std::string& name = variableOf(system, variable).name;
  return name.empty() ? kindOf(variable) + std::to_string(variable.index + 1) : name;
}

std::string shownTermName(const VariableDescription& variable, size_t term) {
  const std::string& name = variable.mf.at(term).name;
  return name.empty() ? "mf" + std::to_string(term + 1) : name;
}

// An index out of range throws std::out_of_range. The reference points into `system` and is valid
// only while that description is unchanged.
const VariableDescription& variableOf(const SystemDescription& system, VariableRef variable) {
  return variable.output ? system.output.at(variable.index) : system.input.at(variable.index);
}

VariableRef findVariable(const SystemDescription& system, std::string_view name) {
  // The first match wins: when an input and an output are both shown as "level", the input is
  // returned.
  for (bool outputs : {false, true}) {
    const size_t n = outputs ? system.output.size() : system.input.size();
    for (size_t k = 0; k < n; ++k)
      if (shownVariableName(system, {outputs, k}) == name) return {outputs, k};
  }
  throw ToolError(kUnknownVariableId, "the system has no variable " + quotedName(name) + " (" + variableList(system) + ")");
}

size_t findInput(const SystemDescription& system, std::string_view name) {
  const VariableRef v = findVariable(system, name);
  if (v.output)
    throw ToolError(kNotAnInputId, quotedName(name) + " is an output; expected an input (inputs: " +
                                       nameList(shownNames(system, false)) + ")");
  return v.index;
}

size_t findOutput(const SystemDescription& system, std::string_view name) {
  const VariableRef v = findVariable(system, name);
  if (!v.output)
    throw ToolError(kNotAnOutputId, quotedName(name) + " is an input; expected an output (outputs: " +
                                        nameList(shownNames(system, true)) + ")");
  return v.index;
}

size_t findTerm(const SystemDescription& system, VariableRef variable, std::string_view name) {
  const VariableDescription& v = variableOf(system, variable);
  // Names are collected during the search, so when no term matches, the list for the message is
  // already complete.
  std::vector<std::string> terms;
  for (size_t m = 0; m < v.mf.size(); ++m) {
    terms.push_back(shownTermName(v, m));
    if (terms.back() == name) return m;
  }
  throw ToolError(kUnknownTermId, kindOf(variable) + " " + quotedName(shownVariableName(system, variable)) +
                                      " has no term " + quotedName(name) + " (terms: " + nameList(terms) + ")");
}

bool hasMembershipFunctions(const SystemDescription& system, VariableRef variable) {
  return !variable.output || system.type == kMamdaniType;
}

bool sameProbe(const SystemDescription& a, const SystemDescription& b) {
  // Settles the cases in which input[0] may not exist: different counts are different probes, and
  // two probes without inputs are equal.
  if (a.input.size() != b.input.size() || a.input.empty()) return a.input.size() == b.input.size();
  // membershipProbe gives every input the same range and term, so input 0 stands for all the
  // others.
  const VariableDescription &x = a.input[0], &y = b.input[0];
  // Comparing bytes instead of values lets a NaN parameter match itself, so such a probe can be
  // reused, and keeps 0 and -0 apart. The empty case is handled first because data() may then be
  // null.
  const auto sameBits = [](const auto& p, const auto& q) {
    return p.size() == q.size() && (p.empty() || std::memcmp(p.data(), q.data(), p.size() * sizeof(p[0])) == 0);
  };
  // The size tests must come before mf[0] is read. The term's name is not compared, so two terms
  // with equal type, parameters and range share one probe.
  return std::memcmp(x.range, y.range, sizeof x.range) == 0 && x.mf.size() == 1 && y.mf.size() == 1 &&
         x.mf[0].type == y.mf[0].type && sameBits(x.mf[0].params, y.mf[0].params);
}

// `plugin` is captured by reference and must outlive the returned evaluator, while `systemFis` is
// held by the evaluator itself.
Evaluator gatewayEvaluator(const runtime::Plugin& plugin, runtime::ValuePtr systemFis) {
  struct LastProbe {
    SystemDescription probe;
    runtime::ValuePtr fis;
  };
  // The slot is shared because the lambda's call operator is const and could not assign to a
  // captured copy; copies of the evaluator then also reuse the same probe. No lock guards it, so
  // probe calls on one evaluator must not overlap.
  auto last = std::make_shared<LastProbe>();
  return [&plugin, systemFis = std::move(systemFis), last](const runtime::ValuePtr& inputs,
                                                           const SystemDescription* probe,
                                                           const EvaluationOptions& options) {
    if (probe == nullptr) return evaluateSystem(plugin, inputs, systemFis, options);
    // `fis` is null until the first probe arrives. The new pair is built in full before it is
    // assigned, so if systemValue throws, the kept probe and its structure still belong together.
    if (!last->fis || !sameProbe(last->probe, *probe)) *last = {*probe, systemValue(*probe)};
    return evaluateSystem(plugin, inputs, last->fis, options);
  };
}

SystemDescription membershipProbe(const VariableDescription& variable, const MembershipDescription& term, size_t count) {
  SystemDescription probe;
  // With a Sugeno system the output needs just a constant level, and no output set has to be
  // sampled to obtain the fuzzified inputs.
  probe.type = "sugeno";
  const MethodNames methods = defaultMethods(probe.type);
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
  // "constant" reads one parameter, so a single 0 is enough. Its value does not matter, because
  // membershipDegrees ignores the crisp output.
  output.mf.push_back({"", "constant", {0.0f}});
  probe.output.push_back(output);
  // For a count of 3 the antecedent is {1, 1, 1}: every input refers to its membership function 1,
  // the copied term. The consequent refers to the output's only function, and weight and
  // connection are both 1.
  probe.rule.push_back({std::vector<float>(count, 1.0f), {1.0f}, 1.0f, 1.0f});
  return probe;
}

MembershipDegrees membershipDegrees(const SystemDescription& system, VariableRef variable, size_t term,
                                    std::span<const float> points, const Evaluator& evaluate) {
  const VariableDescription& v = variableOf(system, variable);
  // Built before the check below so that the refusal and a later evaluation error name the same
  // place. A term index out of range already throws here, in shownTermName.
  const std::string place = kindOf(variable) + " " + quotedName(shownVariableName(system, variable)) + ", term " +
                            quotedName(shownTermName(v, term));
  if (!hasMembershipFunctions(system, variable))
    throw ToolError(kNoMembershipId, place + ": the outputs of a Sugeno system have output levels (" +
                                         v.mf.at(term).type + "), not membership functions");
  EvaluationOptions options;
  // The rule and output of the probe are artificial, so diagnostics about them would say nothing
  // about the system being viewed.
  options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  options.resultCount = 2;  // the crisp outputs and the fuzzified inputs

  MembershipDegrees out;
  out.degrees.reserve(points.size());
  // Every full chunk shares one probe; a last, shorter one has its own.
  const SystemDescription fullProbe = membershipProbe(v, v.mf.at(term), std::min(kMembershipProbePoints, points.size()));
  std::optional<SystemDescription> lastProbe;
  // For 2500 points the chunks hold 1024, 1024 and 452 points, and the third needs a probe of its
  // own. For 300 points the full probe itself has 300 inputs and serves the only chunk. With no
  // points the loop is skipped and the result is empty.
  for (size_t first = 0; first < points.size(); first += kMembershipProbePoints) {
    const size_t count = std::min(kMembershipProbePoints, points.size() - first);
    const SystemDescription* probe = &fullProbe;
    // `lastProbe` is declared outside the loop, so the pointer to its content is still valid when
    // evaluate runs.
    if (count != fullProbe.input.size()) probe = &lastProbe.emplace(membershipProbe(v, v.mf.at(term), count));
    // The points become the columns of one row, matching the probe's inputs. `count` is at most
    // 1024, so the cast cannot overflow.
    const runtime::ValuePtr row = runtime::Value::singleMatrix(1, static_cast<int32_t>(count), points.subspan(first, count));
    Evaluation evaluation;
    try {
      evaluation = evaluate(row, probe, options);
    } catch (const EvaluationError& e) {
      // The error is rebuilt because the place has to be part of its message; identifier, cause
      // and warnings are carried over.
      throw EvaluationError(runtime::HostError(e.identifier(), place + ": " + e.message(), e.cause()), e.warnings());
    }
    // The probe's one rule gives a 1 x count matrix: the degree of point k at element k.
    const runtime::Value& fuzzified = *result(evaluation, 1);
    const float* degrees = fuzzified.as<float>();
    out.degrees.insert(out.degrees.end(), degrees, degrees + count);
    addDistinct(out.warnings, evaluation.warnings);
  }
  return out;
}

std::vector<float> gridPoints(const VariableDescription& variable, size_t count) {
  if (count == 0) throw ToolError(kBadGridId, "a grid needs at least one point per axis");
  const double lo = variable.range[0], hi = variable.range[1];
  // Without this case the loop below would not run and the single point would be the upper bound
  // instead of the middle.
  if (count == 1) return {rangeMiddle(variable)};
  std::vector<float> points(count);
  // The last point is left out here and set from the range itself, so rounding cannot move it off
  // the upper bound. For the range 0 to 10 and a count of 5 the loop gives 0, 2.5, 5 and 7.5, and
  // the assignment after it gives 10.
  for (size_t k = 0; k + 1 < count; ++k)
    points[k] = static_cast<float>(lo + (hi - lo) * static_cast<double>(k) / static_cast<double>(count - 1));
  points[count - 1] = variable.range[1];
  return points;
}

float rangeMiddle(const VariableDescription& variable) { return (variable.range[0] + variable.range[1]) / 2.0f; }

float Surface::at(size_t output, size_t i, size_t j) const {
  // A varies fastest, as in surfaceRows. With 3 points on A and 4 on B, i = 2 and j = 1 give row
  // 5, and output 1 finds it at element 1·12 + 5 = 17. Indices are not checked, so the caller must
  // keep them in range.
  const size_t row = j * pointsA.size() + i;
  return crispOutputs->as<float>()[output * static_cast<size_t>(crispOutputs->rows()) + row];
}

std::vector<float> fixedInputs(const SystemDescription& system,
                               const std::vector<std::pair<std::string, float>>& values) {
  std::vector<float> fixed;
  for (const VariableDescription& v : system.input) fixed.push_back(rangeMiddle(v));
  // When a name occurs twice, its last value wins. A value given for an axis input is accepted
  // here and later overwritten by surfaceRows.
  for (const auto& [name, value] : values) fixed[findInput(system, name)] = value;
  return fixed;
}

runtime::ValuePtr surfaceRows(const SystemDescription& system, size_t inputA, size_t inputB,
                              std::span<const float> pointsA, std::span<const float> pointsB,
                              std::span<const float> fixed) {
  const size_t numInputs = system.input.size();
  // Must come first, because the next refusal looks up the name of input A by its index.
  if (inputA >= numInputs || inputB >= numInputs)
    throw ToolError(kNotAnInputId, "a surface is drawn over two inputs of the system");
  if (inputA == inputB)
    throw ToolError(kSameInputId, "a surface needs two different inputs; both axes are " +
                                      quotedName(shownVariableName(system, {false, inputA})));
  if (pointsA.empty() || pointsB.empty()) throw ToolError(kBadGridId, "a grid needs at least one point per axis");
  if (fixed.size() != numInputs)
    throw ToolError(kBadRowId, "the fixed inputs have " + std::to_string(fixed.size()) + " values; the system has " +
                                   std::to_string(numInputs) + " inputs");
  const size_t na = pointsA.size(), nb = pointsB.size();
  // Dividing avoids overflow in na * nb, and the division needs the empty-axis check above. With
  // nb = 50000 the quotient is 42949, so na = 50000 is refused; what passes fits the int32_t row
  // count.
  if (na > INT32_MAX / nb)
    throw ToolError(kBadGridId, "a grid of " + std::to_string(na) + " x " + std::to_string(nb) + " points is too large");
  const size_t n = na * nb;
  runtime::ValuePtr rows =
      runtime::Value::make(HostClass::Single, {static_cast<int32_t>(n), static_cast<int32_t>(numInputs)});
  float* r = rows->as<float>();  // column-major: input k of row i at k·n + i
  // Fills whole columns, those of the two axes included; the loops below then replace the axis
  // columns, which is why their entries in `fixed` have no effect.
  for (size_t k = 0; k < numInputs; ++k) std::fill(r + k * n, r + (k + 1) * n, fixed[k]);
  // For A = {1, 2} and B = {10, 20} the rows are (1, 10), (2, 10), (1, 20), (2, 20). Surface::at
  // relies on this order, so the two must change together.
  for (size_t j = 0; j < nb; ++j) {
    for (size_t i = 0; i < na; ++i) {
      r[inputA * n + j * na + i] = pointsA[i];
      r[inputB * n + j * na + i] = pointsB[j];
    }
  }
  return rows;
}

Surface evaluateSurface(const SystemDescription& system, size_t inputA, size_t inputB, std::vector<float> pointsA,
                        std::vector<float> pointsB, std::vector<float> fixed, const EvaluationOptions& options,
                        const Evaluator& evaluate) {
  Surface surface;
  surface.inputA = inputA;
  surface.inputB = inputB;
  // surfaceRows only views the vectors, so they may be moved into the surface once it has
  // returned.
  surface.rows = surfaceRows(system, inputA, inputB, pointsA, pointsB, fixed);
  EvaluationOptions crisp = options;
  // Overrides the caller's result count, since a surface reads only the crisp outputs; the other
  // options stay as given.
  crisp.resultCount = 1;
  Evaluation evaluation = evaluate(surface.rows, nullptr, crisp);
  surface.crispOutputs = result(evaluation, 0);
  surface.warnings = evaluation.warnings.toVector();
  surface.pointsA = std::move(pointsA);
  surface.pointsB = std::move(pointsB);
  surface.fixed = std::move(fixed);
  return surface;
}

runtime::ValuePtr outputSamplePoints(const SystemDescription& system, double numSamples) {
  const auto numOutputs = static_cast<int32_t>(system.output.size());
  // The same count as the core entry's: truncated toward zero; nothing below one point.
  const double h = numSamples - 1.0;
  // Writing the upper test as a negated comparison makes NaN give 0 points too. 101 gives h = 100
  // and n = 101; 3.7 gives h = 2.7 and n = 3; 0.5 gives a negative h and n = 0. The upper bound
  // keeps the cast within int32_t.
  const int32_t n = h < 0.0 || !(numSamples < 2147483648.0) ? 0 : static_cast<int32_t>(std::floor(h)) + 1;
  runtime::ValuePtr points = runtime::Value::make(HostClass::Single, {numOutputs, n});
  float* p = points->as<float>();
  for (int32_t i = 0; i < numOutputs; ++i) {
    const float lo = system.output[static_cast<size_t>(i)].range[0];
    const float d = system.output[static_cast<size_t>(i)].range[1] - lo;
    for (int32_t k = 0; k < n; ++k) {
      // Multiply, divide and add are separate single-precision steps in this order; regrouping
      // them would round differently and could change the last bits. For the range 0 to 30 and 101
      // samples, point 50 is 50·30 = 1500, then 1500/100 = 15, then 15 + 0.
      const float scaled = static_cast<float>(k) * d;
      const float divided = scaled / static_cast<float>(h);
      p[static_cast<size_t>(i) + static_cast<size_t>(k) * static_cast<size_t>(numOutputs)] = divided + lo;
    }
  }
  return points;
}

void checkRowLength(const SystemDescription& system, std::span<const float> row) {
  if (row.size() != system.input.size())
    throw ToolError(kBadRowId, "the row has " + std::to_string(row.size()) +
                                   (row.size() == 1 ? " value" : " values") + "; the system has " +
                                   std::to_string(system.input.size()) + " inputs (" +
                                   nameList(shownNames(system, false)) + ")");
}

Explanation explainRow(const SystemDescription& system, std::span<const float> row, const EvaluationOptions& options,
                       const Evaluator& evaluate) {
  checkRowLength(system, row);
  EvaluationOptions all = options;
  // Replaces the caller's result count, because positions 0 to 5 are all read below.
  all.resultCount = kMaxResults;
  Evaluation evaluation =
      evaluate(runtime::Value::singleMatrix(1, static_cast<int32_t>(row.size()), row), nullptr, all);
  Explanation e;
  e.row.assign(row.begin(), row.end());
  e.crispOutputs = result(evaluation, 0);
  e.fuzzifiedInputs = result(evaluation, 1);
  e.ruleOutputs = result(evaluation, 2);
  e.aggregatedOutputs = result(evaluation, 3);
  e.ruleFiringStrengths = result(evaluation, 4);
  e.ruleOutputLevels = result(evaluation, 5);
  // Sample points are not among the evaluator's results, so they are computed here, from the same
  // numSamples that the evaluation was given.
  e.outputSamplePoints = system.type == kMamdaniType ? outputSamplePoints(system, options.numSamples)
                                                     : runtime::Value::make(HostClass::Single, {1, 1});
  e.warnings = evaluation.warnings.toVector();
  return e;
}

}  // namespace vondrel::tool
