// The tuner: starts made from data, least squares that recover known rule outputs, analytic
// gradients against central differences, parameters that stay valid whatever the tuner tries,
// runs that repeat bit for bit and give the system whose predictions they report, early
// stopping, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <limits>
#include <string>
#include <vector>
#include <vondrel/tune.h>

#include "bench/tuning/mackey_glass.h"
#include "tune/tuning.h"

namespace {

using vondrel::ConsequentKind;
using vondrel::Dataset;
using vondrel::SystemDescription;
using vondrel::TuneMethod;
using vondrel::TuneOptions;
using vondrel::TuneResult;
namespace tuning = vondrel::tuning;

constexpr uint64_t kRowSeed = 7;

// Uniform numbers from a seed, the same on every platform.
struct Draw {
  uint64_t state;
  double next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1.0p-53;
  }
};

// `rows` rows of inputs x1, x2, ... drawn uniformly from [0, 1], the target f(row).
Dataset table(size_t rows, size_t inputs, const std::function<double(const std::vector<double>&)>& f,
              uint64_t seed = kRowSeed) {
  Dataset d;
  for (size_t k = 0; k < inputs; ++k) d.inputNames.push_back("x" + std::to_string(k + 1));
  d.targetName = "y";
  d.inputs.rows = static_cast<int32_t>(rows);
  d.inputs.cols = static_cast<int32_t>(inputs);
  d.inputs.values.resize(rows * inputs);
  Draw draw{seed};
  std::vector<double> x(inputs);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < inputs; ++k) {
      const float v = static_cast<float>(draw.next());
      d.inputs.values[r + k * rows] = v;
      x[k] = v;
    }
    d.target.push_back(static_cast<float>(f(x)));
  }
  return d;
}

// The engine's outputs of `system` as the data's targets.
Dataset withTargetsOf(Dataset d, const vondrel::System& system) {
  vondrel::EvaluateOptions o;
  o.diagnostics = {vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off};
  const vondrel::Evaluation e =
      system.evaluate(d.inputs.values, static_cast<size_t>(d.inputs.rows), d.inputNames, vondrel::Layout::columnMajor, o);
  d.target.assign(e.crispOutputs().values.begin(), e.crispOutputs().values.end());
  return d;
}

double smooth(const std::vector<double>& x) { return std::sin(3 * x[0]) + x[1] * x[1] - 0.5 * x[0] * x[1]; }
double ramp(const std::vector<double>& x) { return x[0]; }

::testing::AssertionResult sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << a.size() << " values against " << b.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
      return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " against " << b[i];
  return ::testing::AssertionSuccess();
}

template <class F>
std::string identifierOf(F&& f) {
  try {
    f();
  } catch (const vondrel::Error& e) {
    return e.identifier();
  }
  return "(none)";
}

// ---- Least squares -----------------------------------------------------------------------------

// Rule outputs known exactly: the data are the engine's outputs of a grid system with chosen
// levels; the grid made from those data has the same membership functions, and its fit recovers
// the levels. 5000 rows, so that the fit merges blocks of rows.
TEST(LeastSquares, RecoversKnownRuleOutputs) {
  struct Case {
    const char* type;
    ConsequentKind kind;
  };
  // (Triangles with linear outputs are left out: their normalised firing strengths are linear in
  // the inputs, so different levels give the same outputs and no fit can tell them apart.)
  for (const Case c : {Case{"gaussmf", ConsequentKind::linear}, Case{"gbellmf", ConsequentKind::linear},
                       Case{"trimf", ConsequentKind::constant}}) {
    SCOPED_TRACE(c.type);
    const Dataset rows = table(5000, 2, smooth);
    SystemDescription truth = vondrel::gridSystem(rows, {.terms = {3, 2}, .type = c.type, .consequent = c.kind});
    Draw draw{11};
    for (vondrel::MembershipDescription& mf : truth.output[0].mf)
      for (float& p : mf.params) p = static_cast<float>(4 * draw.next() - 2);
    const Dataset data = withTargetsOf(rows, vondrel::System(truth));
    const SystemDescription fitted = vondrel::gridSystem(data, {.terms = {3, 2}, .type = c.type, .consequent = c.kind});
    ASSERT_EQ(fitted.output[0].mf.size(), truth.output[0].mf.size());
    for (size_t m = 0; m < truth.output[0].mf.size(); ++m)
      for (size_t i = 0; i < truth.output[0].mf[m].params.size(); ++i)
        EXPECT_NEAR(fitted.output[0].mf[m].params[i], truth.output[0].mf[m].params[i], 1e-5) << "output function " << m + 1;
  }
}

// Dependent columns (a rule that fires on no row) get the minimum-norm solution, 0, instead of
// an arbitrary or infinite one.
TEST(LeastSquares, GivesTheMinimumNormSolutionForDependentColumns) {
  tuning::LeastSquares fit(3);
  // Column 3 is column 1 again; column 2 is all zero.
  const std::vector<double> a = {1, 0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4};
  const std::vector<double> b = {2, 4, 6, 8};
  fit.addRows(a, b, 4);
  const std::vector<double> x = fit.solve();
  EXPECT_NEAR(x[0], 1, 1e-12);
  EXPECT_NEAR(x[1], 0, 1e-12);
  EXPECT_NEAR(x[2], 1, 1e-12);
}

// ---- Gradients ---------------------------------------------------------------------------------

// Every built-in type's derivatives with respect to its parameters, against central
// differences, at points away from the breakpoints of the piecewise types.
TEST(Gradients, MembershipDerivativesMatchCentralDifferences) {
  struct Case {
    tuning::MembershipKind kind;
    std::vector<double> params;
    std::vector<double> points;
  };
  using K = tuning::MembershipKind;
  const Case cases[] = {
      {K::trimf, {0.1, 0.45, 0.9}, {0.2, 0.3, 0.6, 0.85}},
      {K::trapmf, {0.1, 0.3, 0.6, 0.9}, {0.2, 0.7, 0.85}},
      {K::gaussmf, {0.2, 0.4}, {0.0, 0.35, 0.7}},
      {K::gbellmf, {0.25, 2.5, 0.5}, {0.1, 0.45, 0.9}},
      {K::sigmf, {-8, 0.5}, {0.2, 0.5, 0.8}},
      {K::smf, {0.2, 0.8}, {0.3, 0.6}},
      {K::zmf, {0.2, 0.8}, {0.3, 0.6}},
      {K::pimf, {0.1, 0.3, 0.6, 0.9}, {0.15, 0.25, 0.7, 0.8}},
      {K::gauss2mf, {0.1, 0.4, 0.2, 0.6}, {0.2, 0.8}},
      {K::dsigmf, {10, 0.3, 12, 0.7}, {0.2, 0.5, 0.9}},
      {K::psigmf, {10, 0.3, -12, 0.7}, {0.2, 0.5, 0.9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(tuning::kMembershipTypeNames[static_cast<size_t>(c.kind)]));
    const int n = static_cast<int>(c.params.size());
    for (double x : c.points) {
      const tuning::Dual d = tuning::membershipWithGradient(c.kind, x, c.params.data(), n);
      EXPECT_DOUBLE_EQ(d.v, tuning::membershipDegree<double>(c.kind, x, c.params.data()));
      for (int i = 0; i < n; ++i) {
        std::vector<double> up = c.params, down = c.params;
        const double h = 1e-6 * std::max(1.0, std::fabs(c.params[static_cast<size_t>(i)]));
        up[static_cast<size_t>(i)] += h;
        down[static_cast<size_t>(i)] -= h;
        const double fd = (tuning::membershipDegree<double>(c.kind, x, up.data()) -
                           tuning::membershipDegree<double>(c.kind, x, down.data())) / (2 * h);
        EXPECT_NEAR(d.d[static_cast<size_t>(i)], fd, 1e-6 + 1e-5 * std::fabs(fd)) << "x " << x << ", parameter " << i + 1;
      }
    }
  }
}

// The whole system's squared error, differentiated through the normalisation, the rules'
// combinations (prod, min, probor, complements, weights) and the membership functions, against
// central differences of the model's own error.
TEST(Gradients, SystemGradientMatchesCentralDifferences) {
  struct Case {
    const char* name;
    std::function<void(SystemDescription&)> edit;
  };
  const Case cases[] = {
      {"prod, wtaver", [](SystemDescription&) {}},
      {"min, wtsum", [](SystemDescription& s) { s.andMethod = "min"; s.defuzzMethod = "wtsum"; }},
      {"or rules, probor, complements, weights",
       [](SystemDescription& s) {
         for (size_t r = 0; r < s.rule.size(); r += 2) s.rule[r].connection = 2;
         s.rule[1].antecedent[0] = -s.rule[1].antecedent[0];
         s.rule[2].weight = 0.6f;
       }},
  };
  const Dataset data = table(200, 2, smooth);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SystemDescription s = vondrel::gridSystem(data, {.terms = {2, 3}, .type = "gbellmf", .consequent = ConsequentKind::constant});
    c.edit(s);
    const vondrel::System prepared(s);
    const tuning::Examples ex = tuning::matchExamples(data, prepared.inputNames(), "data");
    const tuning::SugenoModel model(s);
    std::vector<double> gradient(model.membershipParameters(), 0.0);
    model.addGradient(ex, 0, ex.rows, gradient);
    for (size_t k = 0; k < s.input.size(); ++k)
      for (size_t m = 0; m < s.input[k].mf.size(); ++m)
        for (size_t i = 0; i < 3; ++i) {
          SystemDescription up = s, down = s;
          const float p = s.input[k].mf[m].params[i];
          const float h = 1e-4f * (std::fabs(p) + 0.1f);
          up.input[k].mf[m].params[i] = p + h;
          down.input[k].mf[m].params[i] = p - h;
          std::vector<double> unused(gradient.size());
          const double eUp = tuning::SugenoModel(up).addGradient(ex, 0, ex.rows, unused);
          const double eDown = tuning::SugenoModel(down).addGradient(ex, 0, ex.rows, unused);
          const double fd = (eUp - eDown) / (static_cast<double>(p + h) - static_cast<double>(p - h));
          const double analytic = gradient[model.membershipParameterIndex(k, m) + i];
          EXPECT_NEAR(analytic, fd, 1e-6 + 2e-3 * std::fabs(fd)) << "input " << k + 1 << ", term " << m + 1 << ", parameter " << i + 1;
        }
  }
}

// ---- Valid parameters --------------------------------------------------------------------------

// Whether a built-in membership function's parameters are what tuning keeps: corners in order,
// widths away from 0 (a width's sign changes no degree, and a negative one stays negative), the
// bell's exponent above 0, everything finite.
bool validRow(const vondrel::MembershipDescription& mf) {
  const std::optional<tuning::MembershipKind> kind = tuning::membershipKind(mf.type);
  if (!kind) return true;
  bool ordered = false;
  const std::vector<tuning::Role> roles = tuning::parameterRoles(*kind, ordered);
  for (size_t i = 0; i < roles.size(); ++i) {
    const float p = mf.params[i];
    if (!std::isfinite(p)) return false;
    if (ordered && i > 0 && p < mf.params[i - 1]) return false;
    if (roles[i] == tuning::Role::width && !(std::fabs(p) > 0)) return false;
    if (roles[i] == tuning::Role::exponent && !(p > 0)) return false;
  }
  return true;
}

bool validSystem(const SystemDescription& s) {
  const auto allValid = [](const std::vector<vondrel::VariableDescription>& vars) {
    return std::all_of(vars.begin(), vars.end(), [](const vondrel::VariableDescription& v) {
      return std::all_of(v.mf.begin(), v.mf.end(), validRow);
    });
  };
  const bool weights = std::all_of(s.rule.begin(), s.rule.end(),
                                   [](const vondrel::RuleDescription& r) { return r.weight >= 0 && r.weight <= 1; });
  return allValid(s.input) && (s.type != "mamdani" || allValid(s.output)) && weights;
}

// A one-input Mamdani system whose input has one function of `type` with `params` beside a
// broad Gaussian, over [0, 1].
SystemDescription oneFunction(const std::string& type, std::vector<float> params) {
  SystemDescription s;
  s.type = "mamdani";
  s.andMethod = "min";
  s.orMethod = "max";
  s.defuzzMethod = "centroid";
  s.impMethod = "min";
  s.aggMethod = "max";
  s.input.push_back({"x1", {0, 1}, {{"f", type, std::move(params)}, {"g", "gaussmf", {0.3f, 0.5f}}}});
  s.output.push_back({"y", {0, 1}, {{"low", "trimf", {-0.5f, 0, 0.5f}}, {"high", "trimf", {0.5f, 1, 1.5f}}}});
  s.rule.push_back({{1}, {1}, 1, 1});
  s.rule.push_back({{2}, {2}, 0.5f, 1});
  return s;
}

struct ExtremeStart {
  const char* type;
  std::vector<float> params;
};
// Degenerate but valid starts: corners that coincide, widths and exponents near their bounds,
// steep slopes.
const ExtremeStart kExtremeStarts[] = {
    {"trimf", {0.5f, 0.5f, 0.5f}},          {"trimf", {-3, 0, 4}},
    {"trapmf", {0.2f, 0.2f, 0.2f, 0.9f}},   {"smf", {0.4f, 0.4f}},
    {"zmf", {0, 1}},                        {"pimf", {0, 0, 1, 1}},
    {"gaussmf", {1e-6f, 0.5f}},             {"gaussmf", {-0.2f, 0.5f}},
    {"gbellmf", {0.01f, 0.01f, 0.5f}},      {"gbellmf", {5, 80, 0.5f}},
    {"sigmf", {900, 0.5f}},                 {"gauss2mf", {1e-4f, 0.2f, 0.3f, 0.1f}},
    {"dsigmf", {50, 0.2f, -50, 0.8f}},      {"psigmf", {0, 0.5f, 0, 0.5f}},
};

// Every point of the box is a valid system: its corners, its centre and random points, each
// written into the system as the tuner writes it.
TEST(ValidParameters, EveryPointOfTheBoxIsAValidSystem) {
  for (const ExtremeStart& start : kExtremeStarts) {
    SCOPED_TRACE(std::string(start.type));
    const SystemDescription s = oneFunction(start.type, start.params);
    const tuning::ParameterSpace space(s, {true, true, true});
    const std::vector<tuning::Coordinate>& box = space.coordinates();
    SystemDescription written = s;
    space.apply(space.values(), written);
    EXPECT_EQ(vondrel::System(written).toJson(), vondrel::System(s).toJson()) << "the start is a point of the box";
    Draw draw{3};
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<double> q(box.size());
      for (size_t i = 0; i < q.size(); ++i) {
        const double u = trial == 0 ? 0 : trial == 1 ? 1 : trial == 2 ? 0.5 : draw.next();
        q[i] = box[i].lower + u * (box[i].upper - box[i].lower);
      }
      space.apply(q, written);
      ASSERT_TRUE(validSystem(written)) << "trial " << trial << ": " << vondrel::System(written).toJson();
    }
  }
}

// Runs from the extreme starts, by search and (on a Sugeno copy) by hybrid learning, keep every
// system valid: every point asked about passes through the box, and the result is one of them.
TEST(ValidParameters, RunsFromExtremeStartsKeepTheSystemValid) {
  const Dataset data = table(300, 1, [](const std::vector<double>& x) { return 0.8 * x[0] * x[0]; });
  for (const ExtremeStart& start : kExtremeStarts) {
    SCOPED_TRACE(std::string(start.type));
    const SystemDescription mamdani = oneFunction(start.type, start.params);
    TuneOptions o;
    o.epochs = 4;
    o.tuneWeights = true;
    o.threads = 1;
    const TuneResult searched = vondrel::tune(mamdani, data, o);
    EXPECT_TRUE(validSystem(searched.system.description()));

    SystemDescription sugeno = mamdani;
    sugeno.type = "sugeno";
    sugeno.andMethod = "prod";
    sugeno.defuzzMethod = "wtaver";
    sugeno.output[0].mf = {{"a", "linear", {0, 0}}, {"b", "constant", {1}}};
    o.epochs = 10;
    o.stepSize = 0.2;  // long steps, to reach the bounds
    const TuneResult hybrid = vondrel::tune(sugeno, data, o);
    EXPECT_EQ(hybrid.method, TuneMethod::hybrid);
    EXPECT_TRUE(validSystem(hybrid.system.description()));
  }
}

TEST(ValidParameters, StartsTheBoxCannotHoldAreRefusedByName) {
  struct Case {
    const char* type;
    std::vector<float> params;
    const char* words;
  };
  const Case cases[] = {
      {"trimf", {0.5f, 0.2f, 0.9f}, "corners out of order"},
      {"gaussmf", {0, 0.5f}, "a width of 0"},
      {"gbellmf", {0.2f, -1, 0.5f}, "bell exponent"},
      {"sigmf", {std::numeric_limits<float>::infinity(), 0.5f}, "not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    try {
      vondrel::tune(oneFunction(c.type, c.params), table(50, 1, ramp), {.method = TuneMethod::search});
      ADD_FAILURE() << "not refused";
    } catch (const vondrel::Error& e) {
      EXPECT_EQ(e.identifier(), "vondrel:tune:badStart");
      EXPECT_NE(e.message().find("input 1 (x1), membership function 1 (f)"), std::string::npos) << e.message();
      EXPECT_NE(e.message().find(c.words), std::string::npos) << e.message();
    }
  }
}

// ---- Runs --------------------------------------------------------------------------------------

void expectSameHistory(const TuneResult& a, const TuneResult& b) {
  ASSERT_EQ(a.history.size(), b.history.size());
  for (size_t i = 0; i < a.history.size(); ++i) {
    EXPECT_EQ(a.history[i].trainingError, b.history[i].trainingError) << "epoch " << i;
    EXPECT_EQ(std::isnan(a.history[i].validationError) ? -1.0 : a.history[i].validationError,
              std::isnan(b.history[i].validationError) ? -1.0 : b.history[i].validationError) << "epoch " << i;
    EXPECT_EQ(std::isnan(a.history[i].stepSize) ? -1.0 : a.history[i].stepSize,
              std::isnan(b.history[i].stepSize) ? -1.0 : b.history[i].stepSize) << "epoch " << i;
    EXPECT_EQ(a.history[i].evaluations, b.history[i].evaluations) << "epoch " << i;
  }
  EXPECT_EQ(a.bestEpoch, b.bestEpoch);
  EXPECT_EQ(a.system.toJson(), b.system.toJson());
  EXPECT_TRUE(sameBits(a.trainingPredictions, b.trainingPredictions));
}

// The same seed and options give the same history and system bit for bit, with one thread or
// several; and the system returned, evaluated afterwards (also read back from its JSON text),
// gives exactly the predictions the run reported for it.
TEST(Runs, RepeatBitForBitAndReturnTheSystemTheyReport) {
  // 5000 rows: the engine's evaluations and the gradient are both cut into several parts.
  const Dataset train = table(5000, 2, smooth, 1), check = table(1000, 2, smooth, 2);
  struct Case {
    TuneMethod method;
    const char* type;
  };
  for (const Case c : {Case{TuneMethod::hybrid, "gbellmf"}, Case{TuneMethod::search, "gaussmf"}}) {
    SCOPED_TRACE(vondrel::methodName(c.method));
    const SystemDescription start = vondrel::gridSystem(train, {.terms = {2}, .type = c.type});
    TuneOptions o;
    o.method = c.method;
    o.epochs = 12;
    o.validation = &check;
    o.seed = 5;
    o.threads = 1;
    const TuneResult one = vondrel::tune(start, train, o);
    const TuneResult again = vondrel::tune(start, train, o);
    o.threads = 4;
    const TuneResult four = vondrel::tune(start, train, o);
    expectSameHistory(one, again);
    expectSameHistory(one, four);
    EXPECT_LT(one.trainingError, one.history[0].trainingError) << "the run learned nothing";

    for (const vondrel::System& tuned : {one.system, vondrel::System::fromJson(one.system.toJson())}) {
      vondrel::EvaluateOptions e;
      e.diagnostics = {vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off};
      const vondrel::Evaluation t = tuned.evaluate(train.inputs.values, 5000, train.inputNames, vondrel::Layout::columnMajor, e);
      const vondrel::Evaluation v = tuned.evaluate(check.inputs.values, 1000, check.inputNames, vondrel::Layout::columnMajor, e);
      EXPECT_TRUE(sameBits(t.crispOutputs().values, one.trainingPredictions));
      EXPECT_TRUE(sameBits(v.crispOutputs().values, one.validationPredictions));
      EXPECT_EQ(vondrel::rootMeanSquareError(t.crispOutputs().values, train.target), one.trainingError);
    }
  }
}

// The system returned is the epoch's with the lowest validation error; patience stops the run
// once that many epochs have not lowered it; a goal and the progress callback stop it too.
TEST(Runs, StopEarlyAndKeepTheBestEpoch) {
  const Dataset train = table(400, 2, smooth, 1), check = table(200, 2, smooth, 2);
  const SystemDescription start = vondrel::gridSystem(train, {.terms = {3}, .type = "gaussmf"});
  struct Case {
    const char* name;
    std::function<void(TuneOptions&)> set;
    const char* reason;
  };
  int calls = 0;
  const Case cases[] = {
      {"epochs", [](TuneOptions&) {}, "epochs"},
      {"patience", [](TuneOptions& o) { o.patience = 3; o.stepSize = 0.5; o.epochs = 400; }, "patience"},
      {"goal", [](TuneOptions& o) { o.goal = 1e9; }, "goal"},
      {"progress", [&](TuneOptions& o) { o.progress = [&](const vondrel::EpochRecord& r) { ++calls; return r.epoch < 5; }; },
       "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TuneOptions o;
    o.epochs = 30;
    o.validation = &check;
    o.threads = 1;
    c.set(o);
    const TuneResult r = vondrel::tune(start, train, o);
    EXPECT_EQ(r.stopReason, c.reason);
    const auto best = std::min_element(r.history.begin(), r.history.end(), [](const auto& a, const auto& b) {
      return a.validationError < b.validationError;
    });
    EXPECT_EQ(r.bestEpoch, best->epoch);
    EXPECT_EQ(r.validationError, best->validationError);
    if (c.reason == std::string("patience")) {
      EXPECT_EQ(static_cast<int>(r.history.size()) - 1 - r.bestEpoch, o.patience);
    }
  }
  EXPECT_EQ(calls, 6);  // epochs 0 to 5
}

TEST(Runs, RefusalsCarryTheirIdentifiers) {
  const Dataset data = table(100, 2, smooth);
  const SystemDescription sugeno = vondrel::gridSystem(data, {.terms = {2}, .type = "gaussmf"});
  SystemDescription mamdani = oneFunction("trimf", {0, 0.5f, 1});
  Dataset shortTarget = data;
  shortTarget.target.pop_back();
  Dataset renamed = data;
  renamed.inputNames[1] = "z";
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* identifier;
  };
  const Case cases[] = {
      {"hybrid on Mamdani", [&] { vondrel::tune(mamdani, table(50, 1, ramp), {.method = TuneMethod::hybrid}); },
       "vondrel:tune:badMethod"},
      {"a missing column", [&] { vondrel::tune(sugeno, renamed); }, "vondrel:tune:missingInput"},
      {"targets and rows", [&] { vondrel::tune(sugeno, shortTarget); }, "vondrel:tune:badData"},
      {"negative epochs", [&] { vondrel::tune(sugeno, data, {.epochs = -1}); }, "vondrel:tune:badOptions"},
      {"a grid of smf", [&] { vondrel::gridSystem(data, {.type = "smf"}); }, "vondrel:tune:badStart"},
      {"too many clusters", [&] { vondrel::clusterSystem(data, {.clusters = 101}); }, "vondrel:tune:badStart"},
      {"too many rule outputs to fit", [&] { vondrel::gridSystem(table(20, 4, smooth), {.terms = {7}}); },
       "vondrel:tune:badStart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identifierOf(c.call), c.identifier);
  }
}

// ---- Starts ------------------------------------------------------------------------------------

// Neighbouring terms of a grid cross at about 0.5, whatever their type; the rules are every
// combination of terms, or those chosen, and an input with no terms is left out of them.
TEST(Starts, GridTermsCrossAtAboutHalfAndRulesCombineThem) {
  const Dataset data = table(200, 2, smooth);
  for (const char* type : {"trimf", "trapmf", "gaussmf", "gbellmf", "gauss2mf", "pimf", "psigmf", "dsigmf"}) {
    SCOPED_TRACE(type);
    const SystemDescription s = vondrel::gridSystem(data, {.terms = {3, 2}, .type = type});
    const vondrel::System system(s);
    EXPECT_EQ(system.numRules(), 6u);
    const float lo = s.input[0].range[0], hi = s.input[0].range[1];
    const float between = lo + (hi - lo) / 4;  // midway between the first two centres
    const std::vector<float> at = {between};
    EXPECT_NEAR(system.membership("x1", "mf1", at).values[0], 0.5, 0.06);
    EXPECT_NEAR(system.membership("x1", "mf2", at).values[0], 0.5, 0.06);
  }
  const SystemDescription chosen = vondrel::gridSystem(data, {.terms = {3, 0}, .type = "gaussmf", .rules = {{1, 0}, {3, 0}}});
  EXPECT_EQ(chosen.rule.size(), 2u);
  EXPECT_TRUE(chosen.input[1].mf.empty());
  EXPECT_EQ(chosen.rule[1].antecedent, (std::vector<float>{3, 0}));
  EXPECT_NO_THROW(vondrel::System{chosen});
}

// Clustering finds the clusters of clustered data: three blobs give three rules whose centres
// lie at the blobs', by fuzzy c-means (from its seed, the same twice) and by subtractive
// clustering.
TEST(Starts, ClustersFindTheBlobsOfTheData) {
  const double blobs[3][2] = {{0.15, 0.2}, {0.5, 0.85}, {0.85, 0.3}};
  Dataset data = table(300, 2, [](const std::vector<double>&) { return 0.0; });
  Draw draw{9};
  for (size_t r = 0; r < 300; ++r) {
    const double* c = blobs[r % 3];
    for (size_t k = 0; k < 2; ++k) data.inputs.values[r + k * 300] = static_cast<float>(c[k] + 0.05 * (draw.next() - 0.5));
    data.target[r] = static_cast<float>(r % 3);
  }
  const SystemDescription fcm = vondrel::clusterSystem(data, {.clusters = 3, .seed = 4});
  const SystemDescription subtractive = vondrel::clusterSystem(data, {.method = vondrel::ClusterMethod::subtractive, .radius = 0.3});
  EXPECT_EQ(vondrel::System(fcm).toJson(), vondrel::System(vondrel::clusterSystem(data, {.clusters = 3, .seed = 4})).toJson());
  for (const SystemDescription* s : {&fcm, &subtractive}) {
    ASSERT_EQ(s->rule.size(), 3u);
    for (const auto& blob : blobs) {
      bool found = false;
      for (size_t i = 0; i < 3; ++i)
        found = found || (std::fabs(s->input[0].mf[i].params[1] - blob[0]) < 0.03 &&
                          std::fabs(s->input[1].mf[i].params[1] - blob[1]) < 0.03);
      EXPECT_TRUE(found) << "no cluster at (" << blob[0] << ", " << blob[1] << ")";
    }
    // The fit of the rule outputs: each blob's target to within a tenth.
    EXPECT_LT(vondrel::tune(*s, data, {.epochs = 0}).trainingError, 0.1);
  }
}

// A perturbed copy moves every parameter by at most the fraction of its range, stays valid, and
// is the same for the same seed.
TEST(Starts, PerturbationStaysWithinItsFractionAndValid) {
  const SystemDescription s = oneFunction("trapmf", {0.2f, 0.4f, 0.6f, 0.8f});
  const SystemDescription p = vondrel::perturb(s, 0.2, 3);
  EXPECT_EQ(vondrel::System(p).toJson(), vondrel::System(vondrel::perturb(s, 0.2, 3)).toJson());
  EXPECT_NE(vondrel::System(p).toJson(), vondrel::System(s).toJson());
  EXPECT_TRUE(validSystem(p));
  for (size_t i = 0; i < 4; ++i) EXPECT_LE(std::fabs(p.input[0].mf[0].params[i] - s.input[0].mf[0].params[i]), 0.2f + 1e-6f);
}

// ---- The benchmark's data ----------------------------------------------------------------------

// The Mackey-Glass rows in examples/ are what the generator writes, and the series is the
// delay equation's: it starts at 1.2, decays as e^(-0.1 t) up to t = 17 (the delayed value is 0
// on all of that stretch, the end of it included), stays within the attractor's band, and a
// finer step gives the same values (within the benchmark's window, a delayed value taken across
// the start's jump moves the series by 0.4, a cubic across a break in a derivative by 4e-3).
TEST(MackeyGlass, ExamplesAreTheGeneratorsRowsOfTheDelayEquation) {
  using namespace vondrel::bench;
  const struct {
    const char* file;
    int first;
  } files[] = {{"mackey-glass-training.csv", kMackeyGlassFirst}, {"mackey-glass-checking.csv", kMackeyGlassFirst + kMackeyGlassHalf}};
  for (const auto& f : files) {
    std::ostringstream written;
    writeDatasetCsv(written, mackeyGlassPairs(f.first, kMackeyGlassHalf));
    std::ifstream in(std::string(VONDREL_EXAMPLES_DIR) + "/" + f.file);
    std::ostringstream committed;
    committed << in.rdbuf();
    EXPECT_EQ(written.str(), committed.str()) << f.file;
  }
  const std::vector<double> x = mackeyGlassSeries(1200);
  EXPECT_EQ(x[0], 1.2);
  for (size_t t : {10, 17}) EXPECT_NEAR(x[t], 1.2 * std::exp(-0.1 * static_cast<double>(t)), 1e-9) << "t = " << t;
  for (size_t t = 100; t < x.size(); ++t) ASSERT_TRUE(x[t] > 0.2 && x[t] < 1.4) << "t = " << t;
  const std::vector<double> finer = mackeyGlassSeries(1200, 40);
  for (size_t t = 0; t < x.size(); ++t) ASSERT_NEAR(x[t], finer[t], 1e-4) << "t = " << t;
}

}  // namespace
