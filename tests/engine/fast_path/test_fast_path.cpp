// Tests of the fast path: its six results, warnings and errors bit for bit against the reference
// path's (both kernels) on the benchmark systems and on generated systems, the exactness
// of its shortcuts, its membership transcriptions over dense grids, and when it is chosen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/systems/input_rows.h"
#include "formats/system_file.h"
#include "engine/fast_path/fast_path.h"
#include "membership/builtin_types.h"
#include "numerics/exact_math.h"
#include "output/output.h"
#include "tests/support/module_test.h"

namespace vondrel {
namespace {

using testing::SystemDescription;
using testing::MembershipDescription;
using testing::Owned;
using testing::OwnedDiagnostics;
using testing::OwnedFis;
using testing::Results;
using testing::RuleDescription;
using testing::VariableDescription;

using testing::kNaN;
using testing::kInf;

// The ways a call can be evaluated: the AVX2 kernel with the AVX2 form of exp is a way of its
// own where the automatic choice takes the AVX-512 form.
enum class Path { reference, portable, avx2, automatic };

const char* pathName(Path path) {
  switch (path) {
    case Path::reference: return "reference";
    case Path::portable: return "portable kernel";
    case Path::avx2: return "AVX2 kernel, AVX2 exp";
    case Path::automatic: return "automatic kernel";
  }
  return "";
}

std::vector<Path> fastPaths() {
  if (fastPathKernelAvailable(FastPathKernel::avx512)) return {Path::portable, Path::avx2, Path::automatic};
  return {Path::portable, Path::automatic};
}

// Sets the environment that the next calls read for `path`.
void selectPath(Path path) {
  ::unsetenv(kReferencePathVariable);
  ::unsetenv(kFastKernelVariable);
  if (path == Path::reference) ::setenv(kReferencePathVariable, "1", 1);
  if (path == Path::portable) ::setenv(kFastKernelVariable, "portable", 1);
  if (path == Path::avx2) ::setenv(kFastKernelVariable, "avx2", 1);
}

// The kernels this processor runs, each with its name.
std::vector<FastPathKernel> availableKernels() {
  std::vector<FastPathKernel> kernels;
  for (FastPathKernel k : {FastPathKernel::portable, FastPathKernel::avx2, FastPathKernel::avx512}) {
    if (fastPathKernelAvailable(k)) kernels.push_back(k);
  }
  return kernels;
}

const char* kernelName(FastPathKernel kernel) {
  switch (kernel) {
    case FastPathKernel::none: return "none";
    case FastPathKernel::portable: return "portable kernel";
    case FastPathKernel::avx2: return "AVX2 kernel";
    case FastPathKernel::avx512: return "AVX2 kernel with the AVX-512 exp";
  }
  return "";
}

struct Modes {
  uint8_t outOfRange = 0;
  uint8_t noRuleFired = 0;
  uint8_t emptyOutput = 0;
};

// Everything a call makes visible: the six results (extents and bits), the warnings in order,
// the error that ended it.
struct Outcome {
  std::vector<std::vector<int32_t>> extents;
  std::vector<std::vector<uint32_t>> bits;
  std::vector<std::string> warnings;
  std::string error;
};

class FastPathTest : public testing::ModuleTest {
 protected:
  void TearDown() override {
    selectPath(Path::automatic);
    testing::ModuleTest::TearDown();
  }

  Outcome evaluateOn(Path path, const SingleArray* inputs, OwnedFis& fis, Modes modes, double numSamples) {
    selectPath(path);
    takeWarnings();
    OwnedDiagnostics diagnostics(modes.outOfRange, modes.noRuleFired, modes.emptyOutput);
    Results results;
    Outcome outcome;
    try {
      testing::evaluate(inputs, fis, diagnostics.get(), numSamples, results);
    } catch (const runtime::HostError& e) {
      // The row the module announced last is the one whose report ended the call.
      outcome.error = "row " + std::to_string(runtime::currentRow()) + ", " + e.identifier() + ": " + e.message();
    }
    for (const runtime::Warning& w : takeWarnings())
      outcome.warnings.push_back("row " + std::to_string(w.row) + ", " + w.identifier + ": " + w.message);
    if (outcome.error.empty()) {
      for (SingleArray* r : results.r) {
        outcome.extents.push_back(testing::extents(r));
        std::vector<uint32_t> b;
        for (float v : testing::values(r)) b.push_back(testing::bits(v));
        outcome.bits.push_back(b);
      }
    }
    return outcome;
  }

  // Evaluates with the reference path and every kernel and expects the same outcome; returns
  // the reference outcome.
  Outcome expectSameOnEveryPath(const SingleArray* inputs, OwnedFis& fis, Modes modes, double numSamples,
                                const std::string& what) {
    const Outcome reference = evaluateOn(Path::reference, inputs, fis, modes, numSamples);
    for (Path path : fastPaths()) {
      const Outcome fast = evaluateOn(path, inputs, fis, modes, numSamples);
      const std::string where = what + ", " + pathName(path);
      EXPECT_EQ(fast.error, reference.error) << where;
      EXPECT_EQ(fast.warnings, reference.warnings) << where;
      EXPECT_EQ(fast.extents, reference.extents) << where;
      if (fast.extents != reference.extents) continue;
      for (size_t k = 0; k < reference.bits.size(); ++k) {
        const std::vector<uint32_t>& expected = reference.bits[k];
        const std::vector<uint32_t>& got = fast.bits[k];
        for (size_t i = 0; i < expected.size(); ++i) {
          if (got[i] != expected[i]) {
            ADD_FAILURE() << where << ": result " << k + 1 << ", element " << i << " has bits " << std::hex
                          << got[i] << ", the reference path " << expected[i];
            break;
          }
        }
      }
    }
    return reference;
  }
};

// A rows x cols input matrix from row-major values.
void setInputs(SingleArray* inputs, int32_t rows, int32_t cols, const std::vector<float>& rowMajor) {
  testing::setMatrix(inputs, rows, cols, rowMajor);
}

// --- The benchmark systems ---------------------------------------------------------------

// bench/systems in the repository, which the build names as VONDREL_SOURCE_DIR.
std::filesystem::path systemsDirectory() {
  const char* source = std::getenv("VONDREL_SOURCE_DIR");
  return std::filesystem::path(source != nullptr ? source : ".") / "bench" / "systems";
}

// The first `rows` of the benchmarks' input rows of a system.
void benchmarkRows(const SystemDescription& system, int32_t rows, SingleArray* inputs) {
  const std::vector<float> rowMajor = bench::inputRows(bench::inputRanges(system), rows);
  setInputs(inputs, rows, static_cast<int32_t>(system.input.size()), rowMajor);
}

// 1,999 rows (not a multiple of the group), silent and with every report a warning.
TEST_F(FastPathTest, BenchmarkSystemsGiveTheReferenceBits) {
  for (const char* name : {"mamdani-small", "mamdani-large", "sugeno-small", "sugeno-large"}) {
    const SystemDescription system = formats::loadSystemFile((systemsDirectory() / name).string() + ".json");
    OwnedFis fis(system);
    Owned<float> inputs;
    benchmarkRows(system, 1999, inputs.get());
    for (Modes modes : {Modes{}, Modes{2, 2, 2}}) {
      expectSameOnEveryPath(inputs.get(), fis, modes, 101, std::string(name) + (modes.outOfRange ? ", warnings" : ""));
    }
  }
}

// --- Generated systems ----------------------------------------------------------------------

// Random systems covering every built-in membership type and method, with complements, zero
// entries, weights other than 1 (negative, zero, NaN), or-rules and NaN connections, and input
// rows with NaN, infinite, out-of-range and breakpoint values.
class SystemGenerator {
 public:
  explicit SystemGenerator(uint32_t seed) : rng_(seed) {}

  float uniform(float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng_); }
  int32_t below(int32_t n) { return std::uniform_int_distribution<int32_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  template <class T>
  T oneOf(std::initializer_list<T> values) {
    return values.begin()[below(static_cast<int32_t>(values.size()))];
  }

  std::vector<float> sorted(int32_t n, float lo, float hi) {
    std::vector<float> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(uniform(lo, hi));
    std::sort(v.begin(), v.end());
    // Equal neighbours now and then: ramps of zero width.
    if (chance(0.15)) {
      const int32_t i = below(n - 1);
      v[i + 1] = v[i];
    }
    return v;
  }

  float width(float span) { return chance(0.08) ? oneOf({0.0f, -0.1f * span}) : uniform(0.05f, 0.5f) * span; }

  MembershipDescription membership(float lo, float hi) {
    const float span = hi - lo;
    const float a = lo - 0.25f * span, b = hi + 0.25f * span;
    const int32_t type = below(kBuiltInMembershipTypeCount);
    MembershipDescription mf{"", kBuiltInMembershipTypes[type].name, {}};
    switch (static_cast<BuiltInMembershipType>(type)) {
      case BuiltInMembershipType::trimf: mf.params = sorted(3, a, b); break;
      case BuiltInMembershipType::trapmf:
      case BuiltInMembershipType::pimf: mf.params = sorted(4, a, b); break;
      case BuiltInMembershipType::gaussmf: mf.params = {width(span), uniform(lo, hi)}; break;
      case BuiltInMembershipType::gbellmf:
        mf.params = {width(span), oneOf({2.0f, 0.0f, -1.0f, 0.5f, 3.7f}), uniform(lo, hi)};
        break;
      case BuiltInMembershipType::sigmf: mf.params = {slope(span), uniform(lo, hi)}; break;
      case BuiltInMembershipType::smf:
      case BuiltInMembershipType::zmf:
        mf.params = sorted(2, a, b);
        if (chance(0.2)) std::swap(mf.params[0], mf.params[1]);
        break;
      case BuiltInMembershipType::gauss2mf: {
        const std::vector<float> c = sorted(2, lo, hi);
        mf.params = {width(span), c[0], width(span), c[1]};
        if (chance(0.15)) std::swap(mf.params[1], mf.params[3]);
        break;
      }
      case BuiltInMembershipType::dsigmf:
      case BuiltInMembershipType::psigmf:
        mf.params = {slope(span), uniform(lo, hi), slope(span), uniform(lo, hi)};
        break;
    }
    if (chance(0.02)) mf.params[below(static_cast<int32_t>(mf.params.size()))] = kNaN;
    return mf;
  }

  float slope(float span) { return chance(0.08) ? 0.0f : uniform(-20.0f, 20.0f) / span; }

  VariableDescription variable(int32_t functions, bool sugenoOutput, int32_t numInputs) {
    const float lo = uniform(-10.0f, 5.0f);
    VariableDescription v{"", {lo, lo + uniform(0.5f, 20.0f)}, {}};
    for (int32_t j = 0; j < functions; ++j) {
      if (!sugenoOutput) {
        v.mf.push_back(membership(v.range[0], v.range[1]));
      } else if (chance(0.4)) {
        v.mf.push_back({"", "constant", {uniform(-5.0f, 5.0f)}});
      } else {
        MembershipDescription linear{"", oneOf<const char*>({"linear", "Linear"}), {}};
        for (int32_t l = 0; l <= numInputs; ++l) linear.params.push_back(uniform(-2.0f, 2.0f));
        v.mf.push_back(linear);
      }
    }
    return v;
  }

  SystemDescription system() {
    SystemDescription s = testing::defaultBlueprint();
    const bool mamdani = chance(0.6);
    s.type = mamdani ? "mamdani" : "sugeno";
    const bool merging = mamdani && chance(0.5);
    s.andMethod = oneOf<const char*>({"min", "prod"});
    s.orMethod = oneOf<const char*>({"max", "probor", "sum"});
    s.impMethod = merging ? "min" : oneOf<const char*>({"min", "prod"});
    s.aggMethod = merging ? "max" : oneOf<const char*>({"max", "probor", "sum"});
    s.defuzzMethod = mamdani ? oneOf<const char*>({"centroid", "centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum"})
                             : oneOf<const char*>({"wtaver", "wtaver", "wtsum", "centroid", "bisector", "mom", "som", "lom"});
    const int32_t numInputs = 1 + below(4);
    for (int32_t k = 0; k < numInputs; ++k) s.input.push_back(variable(1 + below(4), false, numInputs));
    const int32_t numOutputs = 1 + below(2);
    for (int32_t o = 0; o < numOutputs; ++o) s.output.push_back(variable(1 + below(4), !mamdani, numInputs));
    const int32_t numRules = 1 + below(12);
    for (int32_t r = 0; r < numRules; ++r) {
      RuleDescription rule;
      for (const VariableDescription& in : s.input) rule.antecedent.push_back(reference(static_cast<int32_t>(in.mf.size()), true));
      for (const VariableDescription& out : s.output) rule.consequent.push_back(reference(static_cast<int32_t>(out.mf.size()), mamdani));
      rule.weight = chance(0.7) ? 1.0f : oneOf({0.5f, 0.25f, 2.0f, 0.0f, -0.0f, -0.5f, kNaN});
      rule.connection = oneOf({1.0f, 1.0f, 2.0f, kNaN});
      s.rule.push_back(rule);
    }
    return s;
  }

  // A rule's entry for a variable of n functions: 0, a function number (now and then with a
  // fraction), or with `complements` its negation.
  float reference(int32_t n, bool complements) {
    if (chance(0.2)) return chance(0.2) ? -0.0f : 0.0f;
    float entry = static_cast<float>(1 + below(n));
    if (chance(0.1)) entry += 0.5f;
    return complements && chance(0.3) ? -entry : entry;
  }

  // Rows mostly inside the ranges, with NaN, infinite, out-of-range and breakpoint values.
  std::vector<float> rows(const SystemDescription& s, int32_t n) {
    std::vector<float> v;
    for (int32_t i = 0; i < n; ++i) {
      for (const VariableDescription& in : s.input) {
        float x = uniform(in.range[0], in.range[1]);
        if (chance(0.03)) x = oneOf({kNaN, kInf, -kInf});
        if (chance(0.03)) x = chance(0.5) ? in.range[0] - 1.0f : in.range[1] + 1.0f;
        if (chance(0.05)) {
          const MembershipDescription& mf = in.mf[below(static_cast<int32_t>(in.mf.size()))];
          x = mf.params[below(static_cast<int32_t>(mf.params.size()))];
        }
        v.push_back(x);
      }
    }
    return v;
  }

 private:
  std::mt19937 rng_;
};

TEST_F(FastPathTest, GeneratedSystemsGiveTheReferenceOutcome) {
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    SystemGenerator g(seed);
    const SystemDescription blueprint = g.system();
    OwnedFis fis(blueprint);
    const int32_t rows = g.oneOf({0, 1, 2, 15, 16, 17, 40, 97});
    Owned<float> inputs;
    setInputs(inputs.get(), rows, static_cast<int32_t>(blueprint.input.size()), g.rows(blueprint, rows));
    const double numSamples = blueprint.type == "mamdani" ? g.oneOf({2.0, 11.0, 101.0, 101.0, 1.0, 1030.0}) : 101.0;
    // Reports as warnings mostly, now and then silent or as errors.
    const auto mode = [&g] { return g.oneOf<uint8_t>({2, 2, 2, 0, 1, 3}); };
    const Modes modes{mode(), mode(), mode()};
    expectSameOnEveryPath(inputs.get(), fis, modes, numSamples, "seed " + std::to_string(seed));
    if (HasFailure()) break;
  }
}

// --- Shortcuts and their edge cases ---------------------------------------------------------

// One input with a triangle and a Gaussian, one output sampled at 21 points over [-1 1] with
// two functions; every rule reads the output's first function, plainly or complemented.
SystemDescription minMaxSystem(std::vector<RuleDescription> rules) {
  SystemDescription s = testing::defaultBlueprint();
  s.input = {{"", {0.0f, 1.0f}, {{"", "trimf", {0.0f, 0.5f, 1.0f}}, {"", "gaussmf", {0.2f, 0.8f}}}}};
  s.output = {{"", {-1.0f, 1.0f}, {{"", "trimf", {-1.0f, 0.0f, 1.0f}}, {"", "trapmf", {0.0f, 0.5f, 1.0f, 1.0f}}}}};
  s.rule = std::move(rules);
  return s;
}

// Rows giving equal strengths (0.25 and 0.75 meet both functions at the same degree), zero
// strengths, NaN degrees and out-of-range values, 37 of them.
std::vector<float> minMaxRows() {
  std::vector<float> v = {0.25f, 0.75f, 0.5f, 0.0f, 1.0f, kNaN, 0.8f, -0.5f, 1.5f, 0.6f};
  for (int32_t i = 0; v.size() < 37; ++i) v.push_back(static_cast<float>(i) / 27.0f);
  return v;
}

// Rules sharing a consequent are merged under "min" implication and "max" aggregation; the
// merge must keep a NaN strength's unchanged degrees, negative and -0 strengths, a complemented
// consequent (its own sampled row), a zero consequent's all-zero column, and ties.
TEST_F(FastPathTest, MergedRulesKeepTheReferenceBits) {
  const std::vector<float> rows = minMaxRows();
  struct Case {
    const char* what;
    std::vector<RuleDescription> rules;
  };
  const std::vector<Case> cases = {
      {"equal strengths", {{{1}, {1}}, {{2}, {1}}, {{1}, {2}}}},
      {"a NaN strength among others", {{{1}, {1}}, {{2}, {1}, kNaN}, {{-1}, {1}}}},
      {"only NaN strengths", {{{1}, {1}, kNaN}, {{2}, {1}, kNaN}}},
      {"negative strengths and -0", {{{1}, {1}, -0.5f}, {{2}, {1}, -0.0f}, {{0}, {1}, -1.0f, 2.0f}}},
      {"-0 beside a zero column", {{{2}, {1}, -1.0f}, {{1}, {0}}}},
      {"complemented consequents", {{{1}, {-1}}, {{2}, {-1}}, {{1}, {1}}, {{-2}, {-2}}}},
      {"a zero consequent", {{{1}, {0}}, {{2}, {1}}, {{1}, {1}, 0.5f}}},
      {"or-rules and NaN connections", {{{1}, {1}, 1.0f, 2.0f}, {{2}, {1}, 1.0f, kNaN}, {{0}, {2}, 1.0f, kNaN}}},
  };
  for (const Case& c : cases) {
    for (const char* defuzz : {"centroid", "bisector", "mom", "som", "lom", "wtaver"}) {
      SystemDescription blueprint = minMaxSystem(c.rules);
      blueprint.defuzzMethod = defuzz;
      OwnedFis fis(blueprint);
      Owned<float> inputs;
      setInputs(inputs.get(), static_cast<int32_t>(rows.size()), 1, rows);
      expectSameOnEveryPath(inputs.get(), fis, Modes{2, 2, 2}, 21, std::string(c.what) + ", " + defuzz);
    }
  }
}

// One sample point is 0/0 + lo = NaN, so every sampled degree may be NaN: the rules are then
// not merged, and the rule-by-rule form must give the reference bits.
TEST_F(FastPathTest, NaNSampledDegreesGiveTheReferenceBits) {
  const std::vector<float> rows = minMaxRows();
  for (const char* output : {"trimf", "gaussmf", "smf"}) {
    SystemDescription blueprint = minMaxSystem({{{1}, {1}}, {{2}, {-1}}, {{-1}, {2}, 0.5f}});
    blueprint.output[0].mf[0] = {"", output, {-1.0f, 0.0f, 1.0f}};
    for (const char* defuzz : {"centroid", "mom", "wtsum"}) {
      blueprint.defuzzMethod = defuzz;
      OwnedFis fis(blueprint);
      Owned<float> inputs;
      setInputs(inputs.get(), static_cast<int32_t>(rows.size()), 1, rows);
      expectSameOnEveryPath(inputs.get(), fis, Modes{}, 1, std::string(output) + ", " + defuzz);
    }
  }
}

// --- Diagnostics ----------------------------------------------------------------------------

// Rows that report (out of range, no rule fired, empty set) raise their warnings in row order,
// and an error ends the call at the same row after the same warnings.
TEST_F(FastPathTest, ReportsComeInRowOrderAndErrorsEndTheCallAtTheSameRow) {
  // The second rule fires for x above 0.5 only and reads an output function that is zero over
  // the range, so those rows have an empty set; the first fires below 0.25 only.
  SystemDescription blueprint = testing::defaultBlueprint();
  blueprint.input = {{"", {0.0f, 1.0f},
                      {{"", "trapmf", {-1.0f, -0.5f, 0.0f, 0.25f}}, {"", "trapmf", {0.5f, 0.75f, 2.0f, 2.0f}}}}};
  blueprint.output = {{"", {0.0f, 1.0f}, {{"", "trimf", {0.0f, 0.5f, 1.0f}}, {"", "trimf", {5.0f, 6.0f, 7.0f}}}}};
  blueprint.rule = {{{1}, {1}}, {{2}, {2}}};
  std::vector<float> rows;
  for (int32_t i = 0; i < 70; ++i) rows.push_back(static_cast<float>((i * 37) % 70) / 60.0f - 0.05f);
  Owned<float> inputs;
  setInputs(inputs.get(), static_cast<int32_t>(rows.size()), 1, rows);
  for (const char* defuzz : {"centroid", "bisector", "mom"}) {
    blueprint.defuzzMethod = defuzz;
    OwnedFis fis(blueprint);
    const Outcome warned = expectSameOnEveryPath(inputs.get(), fis, Modes{2, 2, 2}, 51, defuzz);
    EXPECT_GT(warned.warnings.size(), 10u) << defuzz;
    for (Modes modes : {Modes{3, 2, 2}, Modes{2, 3, 2}, Modes{2, 2, 3}}) {
      const Outcome ended = expectSameOnEveryPath(inputs.get(), fis, modes, 51, defuzz);
      if (std::string(defuzz) != "mom" || modes.emptyOutput != 3) {
        EXPECT_FALSE(ended.error.empty()) << defuzz;
      }
    }
  }
  // Sugeno: the no-rule-fired rows, with out-of-range ones among them.
  blueprint.type = "sugeno";
  blueprint.defuzzMethod = "wtaver";
  blueprint.output = {{"", {0.0f, 1.0f}, {{"", "constant", {0.25f}}, {"", "constant", {0.75f}}}}};
  OwnedFis sugeno(blueprint);
  EXPECT_GT(expectSameOnEveryPath(inputs.get(), sugeno, Modes{2, 2, 2}, 51, "sugeno").warnings.size(), 10u);
  EXPECT_FALSE(expectSameOnEveryPath(inputs.get(), sugeno, Modes{2, 3, 2}, 51, "sugeno").error.empty());
}

// --- Membership transcriptions --------------------------------------------------------------

// Dense grids, the breakpoints and their neighbours, zeros, infinities and NaN.
std::vector<float> gridAround(const std::vector<float>& params) {
  std::vector<float> x = {0.0f, -0.0f, kInf, -kInf, kNaN};
  float lo = -4.0f, hi = 4.0f;
  for (float p : params) {
    if (std::isnan(p)) continue;
    x.push_back(p);
    x.push_back(std::nextafter(p, kInf));
    x.push_back(std::nextafter(p, -kInf));
    lo = std::min(lo, p - 2.0f);
    hi = std::max(hi, p + 2.0f);
  }
  for (int32_t i = 0; i <= 20000; ++i) x.push_back(lo + (hi - lo) * static_cast<float>(i) / 20000.0f);
  return x;
}

TEST_F(FastPathTest, MembershipTranscriptionsMatchTheFormulasBitForBit) {
  using Formula = float (*)(float, const float*);
  struct Case {
    BuiltInMembershipType type;
    Formula formula;
    std::vector<std::vector<float>> params;
  };
  const std::vector<Case> cases = {
      {BuiltInMembershipType::trimf, trimfValue, {{0, 3, 4}, {1, 1, 2}, {1, 2, 2}, {2, 2, 2}, {-1e-3f, 0, 1e-3f}, {kNaN, 1, 2}}},
      {BuiltInMembershipType::trapmf, trapmfValue, {{0, 1, 2, 3}, {1, 1, 2, 2}, {0, 2, 1, 3}, {-kInf, -1, 1, kInf}}},
      {BuiltInMembershipType::gaussmf, gaussmfValue, {{1, 0}, {0.3f, 2}, {0, 1}, {-2, 1}, {kNaN, 0}}},
      {BuiltInMembershipType::gbellmf, gbellmfValue, {{1, 2, 0}, {2, 0, 1}, {0.5f, -1, 1}, {0, 2, 0}, {1, 3.7f, -1}, {1, kNaN, 0}}},
      {BuiltInMembershipType::sigmf, sigmfValue, {{2, 1}, {-5, 0}, {0, 3}, {100, 0}}},
      {BuiltInMembershipType::smf, smfValue, {{0, 2}, {2, 2}, {3, 1}, {-1, 4}}},
      {BuiltInMembershipType::zmf, zmfValue, {{0, 2}, {2, 2}, {3, 1}, {-1, 4}}},
      {BuiltInMembershipType::pimf, pimfValue, {{0, 1, 2, 3}, {1, 1, 2, 2}, {3, 1, 4, 2}}},
      {BuiltInMembershipType::gauss2mf, gauss2mfValue, {{1, 0, 1, 1}, {0.5f, 1, 2, 0}, {0, 1, 1, 2}, {1, -1, 0, 3}}},
      {BuiltInMembershipType::dsigmf, dsigmfValue, {{5, 1, 5, 3}, {2, 0, 2, 0}, {-3, 1, 4, -1}}},
      {BuiltInMembershipType::psigmf, psigmfValue, {{5, 1, -5, 3}, {2, 0, 2, 0}, {0, 1, 4, -1}}},
  };
  for (const Case& c : cases) {
    for (const std::vector<float>& p : c.params) {
      const std::vector<float> x = gridAround(p);
      for (FastPathKernel kernel : availableKernels()) {
        std::vector<float> y(x.size());
        fastMembershipValues(kernel, static_cast<int32_t>(c.type), p.data(), x.data(), static_cast<int32_t>(x.size()),
                             y.data());
        for (size_t i = 0; i < x.size(); ++i) {
          const float expected = c.formula(x[i], p.data());
          if (testing::bits(y[i]) != testing::bits(expected)) {
            ADD_FAILURE() << kernelName(kernel) << ", " << builtInEntry(c.type).name << " with parameter " << p[0] << " ... at x = " << x[i]
                          << ": " << y[i] << ", the formula gives " << expected;
            break;
          }
        }
      }
    }
  }
}

// --- The kernels' exp and power ------------------------------------------------------------

// The kernels' vector forms give every lane the scalar function's bits. VONDREL_EXHAUSTIVE=1
// checks exp on every float (about a minute) instead of every 257th.
uint64_t floatStride() {
  const char* every = std::getenv("VONDREL_EXHAUSTIVE");
  return every != nullptr && every[0] == '1' ? 1 : 257;
}

// The first value whose bits differ from the scalar function's, described, or "".
std::string firstDifference(const std::vector<float>& in, const std::vector<float>& got, const std::function<float(float)>& scalar) {
  for (size_t i = 0; i < in.size(); ++i) {
    const float expected = scalar(in[i]);
    if (testing::bits(got[i]) != testing::bits(expected)) {
      std::ostringstream text;
      text << std::hexfloat << "at " << in[i] << " (0x" << std::hex << testing::bits(in[i]) << "): " << got[i]
           << ", the scalar function gives " << expected;
      return text.str();
    }
  }
  return "";
}

// Values every lane of a group must settle alike: zeros, the infinities, NaN with payloads, the
// edges of the vector forms' range (|x| = 87) and of the floats', and exact and midway results.
const std::vector<float> kEdgeValues = {0.0f, -0.0f, kInf, -kInf, kNaN, vondrel_em_bits_float(0x7fa00000u),
                                        vondrel_em_bits_float(0xffc00001u), 87.0f, -87.0f, 0x1.5dfffep6f,
                                        -0x1.5dfffep6f, 0x1.62e42ep6f, 0x1.62e43p6f, -0x1.9fe368p6f,
                                        -104.0f, 0x1p-149f, -0x1p-25f, 0x1.fdff02p-17f, -0x1.d2259ap+3f,
                                        1.0f, 2.0f, 4097.0f, 66049.0f, 0x1p-75f, 0x1p-126f, 0.5f};

// Checks the exp of `kernels` on a dense stretch where the vector forms settle nearly every lane,
// the edges among ordinary values (so that a lane the scalar function settles has neighbours the
// vector form settles), then the floats in batches, every floatStride()-th.
void expectExpGivesTheScalarFunctionsBits(const std::vector<FastPathKernel>& kernels) {
  std::vector<float> first;
  for (int32_t i = 0; i < 100000; ++i) first.push_back(-20.0f + 25.0f * static_cast<float>(i) / 100000.0f);
  for (const float v : kEdgeValues) first.insert(first.end(), {0.25f, v, -3.5f, v, 1.5f});
  constexpr uint64_t kBatch = 1u << 22;
  const uint64_t stride = floatStride();
  for (uint64_t start = 0; start < (1ull << 32); start += kBatch * stride) {
    std::vector<float> x = start == 0 ? first : std::vector<float>();
    for (uint64_t u = start; u < std::min<uint64_t>(1ull << 32, start + kBatch * stride); u += stride) {
      x.push_back(vondrel_em_bits_float(static_cast<uint32_t>(u)));
    }
    for (FastPathKernel kernel : kernels) {
      std::vector<float> y(x.size());
      fastExpValues(kernel, x.data(), static_cast<int32_t>(x.size()), y.data());
      const std::string difference = firstDifference(x, y, [](float v) { return vondrel_expf(v); });
      ASSERT_EQ(difference, "") << kernelName(kernel);
    }
  }
}

TEST_F(FastPathTest, TheKernelsExpGivesTheScalarFunctionsBits) {
  expectExpGivesTheScalarFunctionsBits({FastPathKernel::portable, FastPathKernel::avx2});
}

TEST_F(FastPathTest, TheAvx512FormOfExpGivesTheScalarFunctionsBits) {
  if (!fastPathKernelAvailable(FastPathKernel::avx512)) {
    GTEST_SKIP() << "this processor or its operating system does not support AVX-512F: the AVX-512 form of exp "
                    "is not run here";
  }
  expectExpGivesTheScalarFunctionsBits({FastPathKernel::avx512});
}

TEST_F(FastPathTest, TheKernelsPowerGivesTheScalarFunctionsBits) {
  std::vector<float> t;
  for (uint64_t u = 0; u < 0x7f800001ull; u += 1021) t.push_back(vondrel_em_bits_float(static_cast<uint32_t>(u)));
  for (int32_t i = 0; i < 20000; ++i) t.push_back(100.0f * static_cast<float>(i) / 20000.0f);
  for (const float v : kEdgeValues) t.insert(t.end(), {0.25f, v, 3.5f, -v, 1.5f});
  const float exponents[] = {2.0f, 3.0f, 0.5f, 1.5f, 2.5f, -1.0f, -2.0f, 10.0f, 1e-3f, 100.0f, 3.7f,
                             0.0f, -0.0f, kInf, -kInf, kNaN, 0x1p-149f, 3e38f};
  for (const float b : exponents) {
    for (FastPathKernel kernel : {FastPathKernel::portable, FastPathKernel::avx2}) {
      std::vector<float> y(t.size());
      fastPowValues(kernel, t.data(), static_cast<int32_t>(t.size()), b, y.data());
      EXPECT_EQ(firstDifference(t, y, [b](float v) { return vondrel_powf(v, b); }), "")
          << (kernel == FastPathKernel::avx2 ? "AVX2" : "portable") << " kernel, b = " << b;
    }
  }
}

// --- The choice of path ---------------------------------------------------------------------

struct ChoiceFixture {
  explicit ChoiceFixture(const SystemDescription& blueprint, int32_t rows = 3) : fis(blueprint) {
    std::vector<float> values(static_cast<size_t>(rows) * blueprint.input.size(), 0.5f);
    setInputs(inputs.get(), rows, static_cast<int32_t>(blueprint.input.size()), values);
  }
  FastPathKernel choose() {
    const FastPathCall call{inputs.get(), fis.get(), diagnostics.get(), resolveMethods(fis.get()),
                            nullptr, nullptr, nullptr, nullptr, 0};
    return chooseFastPathKernel(call);
  }
  OwnedFis fis;
  Owned<float> inputs;
  OwnedDiagnostics diagnostics;
};

TEST_F(FastPathTest, TheSwitchForcesTheReferencePath) {
  ChoiceFixture f(minMaxSystem({{{1}, {1}}}));
  struct Case {
    const char* value;
    bool reference;
  };
  for (const Case& c : {Case{"1", true}, Case{"yes", true}, Case{"0", false}, Case{"", false}}) {
    ::setenv(kReferencePathVariable, c.value, 1);
    EXPECT_EQ(f.choose() == FastPathKernel::none, c.reference) << "VONDREL_REFERENCE_PATH=\"" << c.value << "\"";
  }
  ::unsetenv(kReferencePathVariable);
  ::setenv(kFastKernelVariable, "portable", 1);
  EXPECT_EQ(f.choose(), FastPathKernel::portable);
}

// Unset, the fast path takes the widest kernel the processor runs; "avx2" forces the AVX2 form of
// exp, "avx512" is taken only where the processor has it.
TEST_F(FastPathTest, TheKernelVariablePicksTheFormOfExp) {
  ChoiceFixture f(minMaxSystem({{{1}, {1}}}));
  const bool avx2 = fastPathKernelAvailable(FastPathKernel::avx2);
  const FastPathKernel widest = fastPathKernelAvailable(FastPathKernel::avx512) ? FastPathKernel::avx512
                                : avx2                                         ? FastPathKernel::avx2
                                                                               : FastPathKernel::portable;
  struct Case {
    const char* value;  // null: unset
    FastPathKernel expected;
  };
  for (const Case& c : {Case{nullptr, widest}, Case{"", widest}, Case{"other", widest}, Case{"avx512", widest},
                        Case{"avx2", avx2 ? FastPathKernel::avx2 : FastPathKernel::portable},
                        Case{"portable", FastPathKernel::portable}}) {
    if (c.value == nullptr) {
      ::unsetenv(kFastKernelVariable);
    } else {
      ::setenv(kFastKernelVariable, c.value, 1);
    }
    EXPECT_EQ(f.choose(), c.expected) << "VONDREL_FAST_KERNEL=" << (c.value == nullptr ? "(unset)" : c.value);
  }
  ::unsetenv(kFastKernelVariable);
}

// Names the host evaluates are called row by row in order, and surplus parameters warn for
// every row: such systems keep the reference path. A custom method no rule uses does not.
TEST_F(FastPathTest, SystemsThatCallTheHostPerRowKeepTheReferencePath) {
  struct Case {
    const char* what;
    std::function<void(SystemDescription&)> change;
    bool fast;
  };
  const std::vector<Case> cases = {
      {"built in", [](SystemDescription&) {}, true},
      {"host membership function", [](SystemDescription& s) { s.input[0].mf[1].type = "Gaussmf"; }, false},
      {"surplus parameter", [](SystemDescription& s) { s.input[0].mf[1].params.push_back(1.0f); }, false},
      {"surplus on an unvalidated type", [](SystemDescription& s) { s.input[0].mf[0].params.push_back(1.0f); }, false},
      {"host defuzzification", [](SystemDescription& s) { s.defuzzMethod = "Centroid"; }, false},
      {"host implication", [](SystemDescription& s) { s.impMethod = "minimum"; }, false},
      {"host aggregation", [](SystemDescription& s) { s.aggMethod = "maximum"; }, false},
      {"host and-method in use", [](SystemDescription& s) { s.andMethod = "MIN"; }, false},
      {"host and-method unused", [](SystemDescription& s) { s.andMethod = "MIN"; s.rule[0].connection = 2.0f; }, true},
      {"host output function of a Mamdani system", [](SystemDescription& s) { s.output[0].mf[1].type = "mine"; }, true},
  };
  for (const Case& c : cases) {
    SystemDescription blueprint = minMaxSystem({{{1}, {1}}});
    c.change(blueprint);
    ChoiceFixture f(blueprint);
    EXPECT_EQ(f.choose() != FastPathKernel::none, c.fast) << c.what;
  }
}

}  // namespace
}  // namespace vondrel
