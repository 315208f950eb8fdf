// The platform driver: evaluates a corpus of systems and input rows through the core entry and
// prints, case by case, a digest of every result, warning and error, so that builds for other
// compilers and processors can be compared byte for byte with the native one
// (scripts/platforms.sh). The corpus is drawn from a fixed seed with integer arithmetic and exact
// conversions alone, so every platform evaluates the same cases: every built-in membership type
// with ordered, degenerate and disordered parameters, the host's own membership functions, every
// built-in method, Mamdani outputs sampled at 2 to 10^4 points, Sugeno constant and linear
// outputs, NaN, infinite, signed-zero and out-of-range inputs, and each of the three diagnostics
// off, as warnings and as errors.
//
//   vondrel_platform_driver [--cases N] [--dump I]
//     --cases N   the first N cases of the corpus (default 2400)
//     --dump I    case I in full: its system, rows and every value, in hexadecimal
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/vondrel.h"
#include "host/gateway.h"
#include "runtime/runtime.h"
#include "tests/support/records.h"

namespace {

using vondrel::testing::MembershipDescription;
using vondrel::testing::RuleDescription;
using vondrel::testing::SystemDescription;
using vondrel::testing::VariableDescription;

constexpr int kDefaultCases = 2400;

// SplitMix64, and draws from it by integer arithmetic only.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // 0 ... n - 1.
  int32_t below(int32_t n) { return static_cast<int32_t>(next() % static_cast<uint64_t>(n)); }
  bool chance(int32_t percent) { return below(100) < percent; }
  template <class T, size_t N>
  const T& pick(const T (&options)[N]) {
    return options[below(static_cast<int32_t>(N))];
  }
};

float floatOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// A point of [lo, hi] on a grid of `steps`, the grid's index drawn.
float gridPoint(Random& rng, float lo, float hi, int32_t steps) {
  return lo + (hi - lo) * static_cast<float>(rng.below(steps + 1)) / static_cast<float>(steps);
}

const char* const kTypes[] = {"trimf", "trapmf", "gaussmf", "gbellmf", "sigmf",   "smf",
                              "zmf",   "pimf",   "gauss2mf", "dsigmf", "psigmf"};
// The standalone host's own membership functions, which the core calls through the host: spikemf's
// exponential and cosinemf's polynomial must give the same bits on every platform too.
const char* const kHostTypes[] = {"binarymf", "concavemf", "cosinemf", "discretemf", "spikemf"};

// The parameters of a membership function of `type` over [lo, hi]: break points on a grid of the
// range, in order most of the time, sometimes equal or out of order; widths, slopes and exponents
// from values that include 0, negative and very large ones.
std::vector<float> parameters(Random& rng, const std::string& type, float lo, float hi) {
  const auto point = [&] { return gridPoint(rng, lo - (hi - lo) / 4.0f, hi + (hi - lo) / 4.0f, 24); };
  const auto ordered = [&](int32_t n) {
    std::vector<float> p;
    for (int32_t i = 0; i < n; ++i) p.push_back(point());
    if (!rng.chance(15)) {
      for (size_t i = 1; i < p.size(); ++i)
        for (size_t j = i; j > 0 && p[j - 1] > p[j]; --j) std::swap(p[j - 1], p[j]);
    }
    if (rng.chance(10) && n > 1) p[1] = p[0];
    return p;
  };
  const float width = (hi - lo) / static_cast<float>(1 + rng.below(6));
  const float widths[] = {width, width, width / 8.0f, 0.0f, -width, 1e-3f, 1e30f};
  const float slopes[] = {1.0f, 2.0f, 5.0f, -3.0f, 0.0f, 20.0f, 0.25f, 1e6f};
  const float exponents[] = {2.0f, 3.0f, 1.5f, 2.5f, 0.5f, 0.0f, -1.0f, 10.0f, 4.0f, 7.25f};
  if (type == "binarymf" || type == "concavemf" || type == "cosinemf" || type == "spikemf") {
    const std::vector<float> c = ordered(2);
    std::vector<float> p = type == "binarymf" || type == "concavemf" ? c : std::vector<float>{c[0], rng.pick(widths)};
    if (rng.chance(30)) p.push_back(0.5f);  // the optional height
    return p;
  }
  if (type == "discretemf") {
    std::vector<float> p;
    const std::vector<float> x = ordered(1 + rng.below(4));
    std::vector<float> sorted = x;
    for (size_t i = 1; i < sorted.size(); ++i)
      for (size_t j = i; j > 0 && sorted[j - 1] > sorted[j]; --j) std::swap(sorted[j - 1], sorted[j]);
    for (const float xk : sorted) {
      p.push_back(xk);
      p.push_back(static_cast<float>(rng.below(5)) / 4.0f);
    }
    return p;
  }
  if (type == "trimf") return ordered(3);
  if (type == "trapmf" || type == "pimf") return ordered(4);
  if (type == "smf" || type == "zmf") return ordered(2);
  if (type == "gaussmf") return {rng.pick(widths), point()};
  if (type == "gbellmf") return {rng.pick(widths), rng.pick(exponents), point()};
  if (type == "sigmf") return {rng.pick(slopes) / width, point()};
  if (type == "gauss2mf") {
    const std::vector<float> c = ordered(2);
    return {rng.pick(widths), c[0], rng.pick(widths), c[1]};
  }
  const std::vector<float> c = ordered(2);  // dsigmf, psigmf
  return {rng.pick(slopes) / width, c[0], rng.pick(slopes) / width, c[1]};
}

// A variable of `mfs` terms; `hostTypes` lets some of its terms be the host's own functions.
VariableDescription variable(Random& rng, int32_t mfs, bool sugenoOutput, int32_t inputs, bool hostTypes) {
  VariableDescription v;
  const float lo = static_cast<float>(rng.below(21) - 10);
  const float widthsOfRange[] = {1.0f, 2.0f, 10.0f, 0.5f, 20.0f, 3.0f};
  const float hi = lo + rng.pick(widthsOfRange);
  v.range[0] = lo;
  v.range[1] = hi;
  for (int32_t m = 0; m < mfs; ++m) {
    MembershipDescription mf;
    if (sugenoOutput) {
      if (rng.chance(40)) {
        mf.type = "constant";
        mf.params = {gridPoint(rng, lo, hi, 16)};
      } else {
        mf.type = "linear";
        for (int32_t k = 0; k <= inputs; ++k) mf.params.push_back(static_cast<float>(rng.below(17) - 8) / 4.0f);
      }
    } else {
      mf.type = hostTypes && rng.chance(40) ? rng.pick(kHostTypes) : rng.pick(kTypes);
      mf.params = parameters(rng, mf.type, lo, hi);
    }
    v.mf.push_back(mf);
  }
  return v;
}

struct Case {
  SystemDescription system;
  int32_t rows = 0;
  std::vector<float> values;  // rows x inputs, row-major
  double numSamples = 101;
  uint8_t modes[3] = {};      // out of range, no rule fired, empty set: 0 off, 2 warn, 3 error
};

Case drawCase(int index) {
  Random rng(0x706c6174ull * 1000003ull + static_cast<uint64_t>(index));
  Case c;
  SystemDescription& s = c.system;
  const bool mamdani = rng.chance(50);
  s.name = "case";
  s.type = mamdani ? "mamdani" : "sugeno";
  const char* const andMethods[] = {"min", "prod"};
  const char* const orMethods[] = {"max", "probor"};
  s.andMethod = rng.pick(andMethods);
  s.orMethod = rng.pick(orMethods);
  if (mamdani) {
    const char* const implications[] = {"min", "prod"};
    const char* const aggregations[] = {"max", "sum", "probor"};
    const char* const defuzzifications[] = {"centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum"};
    s.impMethod = rng.pick(implications);
    s.aggMethod = rng.pick(aggregations);
    s.defuzzMethod = rng.pick(defuzzifications);
    const double samples[] = {2, 3, 7, 11, 51, 101, 101, 101, 257, 1001};
    c.numSamples = rng.chance(3) ? 10000 : rng.pick(samples);
  } else {
    const char* const defuzzifications[] = {"wtaver", "wtaver", "wtsum", "centroid", "mom", "lom"};
    s.impMethod = "prod";
    s.aggMethod = "sum";
    s.defuzzMethod = rng.pick(defuzzifications);
  }
  const int32_t inputs = 1 + rng.below(3);
  const int32_t outputs = 1 + rng.below(2);
  // About one case in twelve evaluates some terms through the host, and so takes the reference path.
  const bool hostTypes = rng.chance(8);
  for (int32_t k = 0; k < inputs; ++k) s.input.push_back(variable(rng, 2 + rng.below(3), false, inputs, hostTypes));
  for (int32_t o = 0; o < outputs; ++o)
    s.output.push_back(variable(rng, 2 + rng.below(2), !mamdani, inputs, hostTypes));
  const int32_t rules = 2 + rng.below(5);
  const float weights[] = {1.0f, 1.0f, 0.5f, 0.75f, 0.25f};
  for (int32_t r = 0; r < rules; ++r) {
    RuleDescription rule;
    for (int32_t k = 0; k < inputs; ++k) {
      const auto n = static_cast<int32_t>(s.input[static_cast<size_t>(k)].mf.size());
      float a = rng.chance(15) ? 0.0f : static_cast<float>(1 + rng.below(n));
      if (rng.chance(10)) a = -a;
      rule.antecedent.push_back(a);
    }
    for (int32_t o = 0; o < outputs; ++o) {
      const auto n = static_cast<int32_t>(s.output[static_cast<size_t>(o)].mf.size());
      float q = rng.chance(10) ? 0.0f : static_cast<float>(1 + rng.below(n));
      if (mamdani && rng.chance(10)) q = -q;
      rule.consequent.push_back(q);
    }
    rule.weight = rng.pick(weights);
    rule.connection = rng.chance(70) ? 1.0f : 2.0f;
    s.rule.push_back(rule);
  }
  const uint8_t modes[] = {0, 0, 2, 2, 2, 3};
  for (uint8_t& m : c.modes) m = rng.pick(modes);
  c.rows = 20 + rng.below(61);
  for (int32_t r = 0; r < c.rows; ++r) {
    for (int32_t k = 0; k < inputs; ++k) {
      const VariableDescription& v = s.input[static_cast<size_t>(k)];
      const int32_t kind = rng.below(100);
      float x;
      if (kind < 70) {
        x = gridPoint(rng, v.range[0], v.range[1], 1000);
      } else if (kind < 80) {
        x = gridPoint(rng, v.range[0] - 5.0f, v.range[1] + 5.0f, 40);
      } else if (kind < 85) {
        const uint32_t nans[] = {0x7fc00000u, 0xffc00000u, 0x7fa00001u};
        x = floatOf(rng.pick(nans));
      } else if (kind < 90) {
        x = floatOf(rng.chance(50) ? 0x7f800000u : 0xff800000u);
      } else if (kind < 95) {
        x = rng.chance(50) ? 0.0f : -0.0f;
      } else {  // a break point of one of the variable's functions
        const MembershipDescription& mf = v.mf[static_cast<size_t>(rng.below(static_cast<int32_t>(v.mf.size())))];
        x = mf.params[static_cast<size_t>(rng.below(static_cast<int32_t>(mf.params.size())))];
      }
      c.values.push_back(x);
    }
  }
  return c;
}

// FNV-1a over 64 bits, fed values as little-endian bytes.
struct Digest {
  uint64_t h = 0xcbf29ce484222325ull;
  void byte(uint8_t b) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  void word(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) byte(static_cast<uint8_t>(v >> (8 * i)));
  }
  void text(const std::string& s) {
    word(s.size(), 8);
    for (const char ch : s) byte(static_cast<uint8_t>(ch));
  }
};

const char* const kResultNames[6] = {"crispOutputs",      "fuzzifiedInputs",     "ruleOutputs",
                                     "aggregatedOutputs", "ruleFiringStrengths", "ruleOutputLevels"};

// Evaluates one case in a module context of its own, and feeds its outcome to the digest (and,
// with `dump`, prints it).
// What the corpus exercised, for the summary line.
struct Tally {
  int64_t errors = 0;
  int64_t warnings = 0;
  int64_t mamdani = 0;
};

void evaluateCase(const Case& c, Digest& digest, bool dump, Tally& tally) {
  vondrel::testing::OwnedFis fis(c.system);
  vondrel::testing::OwnedDiagnostics diagnostics(c.modes[0], c.modes[1], c.modes[2]);
  vondrel::testing::Owned<float> inputs;
  vondrel::testing::setMatrix(inputs.get(), c.rows, static_cast<int32_t>(c.system.input.size()), c.values);
  vondrel_initialize();
  vondrel::testing::Results results;
  std::string error;
  try {
    vondrel::vondrel(inputs.get(), fis.get(), diagnostics.get(), c.numSamples, results.r[0], results.r[1],
                     results.r[2], results.r[3], results.r[4], results.r[5]);
  } catch (const vondrel::runtime::HostError& e) {
    error = e.identifier() + ": " + e.message();
  }
  vondrel_terminate();
  // A call that ends in an error returns no results (what its arrays hold then is the state the
  // evaluation stopped in, which differs between the paths): the error and the warnings count.
  for (int i = 0; i < 6 && error.empty(); ++i) {
    const vondrel::SingleArray* r = results.r[i];
    const int64_t n = vondrel::elementCount(r);
    digest.word(static_cast<uint64_t>(n), 8);
    if (dump) std::printf("%s (%" PRId64 " values):", kResultNames[i], n);
    for (int64_t k = 0; k < n; ++k) {
      digest.word(bitsOf(r->data[k]), 4);
      if (dump) std::printf(" %08" PRIx32, bitsOf(r->data[k]));
    }
    if (dump) std::printf("\n");
  }
  tally.errors += error.empty() ? 0 : 1;
  tally.mamdani += c.system.type == "mamdani" ? 1 : 0;
  for (const vondrel::runtime::Warning& w : vondrel::runtime::Host::instance().takeWarnings()) {
    ++tally.warnings;
    digest.text(w.identifier);
    digest.text(w.message);
    digest.word(static_cast<uint64_t>(w.row), 8);
    if (dump) std::printf("warning: row %" PRId64 ": %s (%s)\n", w.row, w.message.c_str(), w.identifier.c_str());
  }
  digest.text(error);
  if (dump && !error.empty()) std::printf("error: %s\n", error.c_str());
}

void printCase(const Case& c) {
  const SystemDescription& s = c.system;
  std::printf("%s and=%s or=%s imp=%s agg=%s defuzz=%s numSamples=%g modes=%d,%d,%d rows=%d\n", s.type.c_str(),
              s.andMethod.c_str(), s.orMethod.c_str(), s.impMethod.c_str(), s.aggMethod.c_str(), s.defuzzMethod.c_str(),
              c.numSamples, c.modes[0], c.modes[1], c.modes[2], c.rows);
  for (const auto* side : {&s.input, &s.output}) {
    for (const VariableDescription& v : *side) {
      std::printf("%s [%a %a]:", side == &s.input ? "input" : "output", static_cast<double>(v.range[0]),
                  static_cast<double>(v.range[1]));
      for (const MembershipDescription& mf : v.mf) {
        std::printf(" %s(", mf.type.c_str());
        for (const float p : mf.params) std::printf(" %a", static_cast<double>(p));
        std::printf(" )");
      }
      std::printf("\n");
    }
  }
  for (const RuleDescription& r : s.rule) {
    std::printf("rule:");
    for (const float a : r.antecedent) std::printf(" %g", static_cast<double>(a));
    std::printf(" ->");
    for (const float q : r.consequent) std::printf(" %g", static_cast<double>(q));
    std::printf(" weight %g connection %g\n", static_cast<double>(r.weight), static_cast<double>(r.connection));
  }
  std::printf("rows:");
  for (const float x : c.values) std::printf(" %08" PRIx32, bitsOf(x));
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  int cases = kDefaultCases;
  int dump = -1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--cases") == 0 && i + 1 < argc) {
      cases = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--dump") == 0 && i + 1 < argc) {
      dump = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--cases N] [--dump I]\n", argv[0]);
      return 2;
    }
  }
  if (dump >= 0) {
    const Case c = drawCase(dump);
    printCase(c);
    Digest digest;
    Tally tally;
    evaluateCase(c, digest, true, tally);
    std::printf("digest %016" PRIx64 "\n", digest.h);
    return 0;
  }
  Digest all;
  int64_t rows = 0;
  Tally tally;
  for (int i = 0; i < cases; ++i) {
    const Case c = drawCase(i);
    Digest digest;
    evaluateCase(c, digest, false, tally);
    std::printf("case %d rows %d %016" PRIx64 "\n", i, c.rows, digest.h);
    all.word(digest.h, 8);
    rows += c.rows;
  }
  std::printf("cases %d (%" PRId64 " Mamdani) rows %" PRId64 " warnings %" PRId64 " errors %" PRId64 " digest %016" PRIx64 "\n",
              cases, tally.mamdani, rows, tally.warnings, tally.errors, all.h);
  return 0;
}
