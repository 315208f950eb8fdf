// The corpus of the generated controllers' equality tests: random systems of every membership
// type and method, both kinds, with rows that hold NaN, infinities, -0, breakpoints and values
// outside the ranges. For each system it writes the controller (System::toC), and for all of
// them one C driver that evaluates every row and prints one digest per system of the outputs'
// bits and the reports; the digests the engine's own evaluation gives are the expected ones.
//
//   export_corpus write DIR SYSTEMS ROWS SEED   the controllers, driver.c, rows.bin, expected.txt
//   export_corpus explain DIR SYSTEMS N DUMP ROWS SEED   the first rows where system N's dump (the
//                                               driver's --dump N output) differs from the engine's
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <vondrel/vondrel.h>

#include "bench/systems/input_rows.h"
#include "runtime/runtime.h"

namespace {

namespace fs = std::filesystem;
using vondrel::MembershipDescription;
using vondrel::RuleDescription;
using vondrel::SystemDescription;
using vondrel::VariableDescription;

// ---- Random numbers ----------------------------------------------------------------------------

struct Random {
  // One word is the whole state, so the seed fixes the stream. The order and number of draws in
  // the functions below are part of the corpus: a draw added, dropped or moved changes everything
  // this generator yields afterwards.
  uint64_t state;
  uint64_t next() {
    // The splitmix64 generator: the state steps by an odd constant, so it passes through all 2^64
    // values before it repeats, and the lines below only mix a copy of it.
    state += 0x9e3779b97f4a7c15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // n must not be 0, since the remainder would divide by it. With n = 1 the result is 0, yet a
  // draw is still used up.
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
  // The top 53 bits are scaled to [0, 1), so p = 0 never succeeds and p = 1 always does. One draw
  // is taken either way.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1p-53 < p; }
  // The interpolation runs in double and rounds once at the end, so the result can be hi itself
  // although u stays below 1. Equal bounds return that bound and still take a draw.
  float uniform(float lo, float hi) {
    const double u = static_cast<double>(next() >> 11) * 0x1p-53;
    return static_cast<float>(lo + (static_cast<double>(hi) - lo) * u);
  }
};

// ---- The host functions a system may name, and their C twins ----------------------------------

// Each is computed with the same single-precision operations on both sides.
constexpr const char* kCustomMembership = "u_ramp";
// These names are spelled again inside kCustomC and customWrappers. Changing one here alone leaves
// the driver without the function that the controller calls.
constexpr const char* kCustomAnd = "u_and";
constexpr const char* kCustomOr = "u_or";
constexpr const char* kCustomImplication = "u_imp";
constexpr const char* kCustomAggregation = "u_agg";
constexpr const char* kCustomMamdaniDefuzz = "u_mdefuzz";
constexpr const char* kCustomSugenoDefuzz = "u_sdefuzz";

// Nothing is clamped, so a point below p[0] gives a negative degree and NaN passes through. With
// the parameters variable() gives for the range [0, 9], {0, 0.1}, the point 9 has degree 0.9 and
// the point -2 has -0.2.
float ramp(float x, const float* p, size_t n) { return n >= 2 ? (x - p[0]) * p[1] : x * 0.5f; }

using vondrel::HostClass;
using vondrel::runtime::Value;
using vondrel::runtime::ValuePtr;

ValuePtr singleRow(const std::vector<float>& v) { return Value::singleRow(v); }
// Copies the elements out as one flat list whatever the shape of the value; a matrix comes out in
// its storage order.
std::vector<float> singles(const ValuePtr& v) { return std::vector<float>(v->as<float>(), v->as<float>() + v->numel()); }

// Gives the engine its side of the custom functions. Both commands call it before they draw a
// system. Each body must stay operation for operation the same as its twin in kCustomC, because
// the results are compared bit by bit and a reordered sum or product can round differently.
void registerHostFunctions() {
  using In = std::span<const ValuePtr>;
  using Results = std::vector<ValuePtr>;
  vondrel::runtime::Host& host = vondrel::runtime::Host::instance();
  // The first argument holds the points and the second the term's parameters; the answer is a row
  // with one degree per point.
  host.registerFunction(kCustomMembership, [](int, In in) -> Results {
    const std::vector<float> x = singles(in[0]), p = singles(in[1]);
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i) y[i] = ramp(x[i], p.data(), p.size());
    return {singleRow(y)};
  });
  // Starts from d[0], so at least one degree is needed. The comparison is false when either side
  // is NaN and then takes d[k]: {NaN, 0.4} gives 0.4 * 0.75, while {0.4, NaN} gives NaN. Replacing
  // it by std::min or fmin on one side only would break the match.
  host.registerFunction(kCustomAnd, [](int, In in) -> Results {
    const std::vector<float> d = singles(in[0]);
    float y = d[0];
    for (size_t k = 1; k < d.size(); ++k) y = y < d[k] ? y : d[k];
    return {Value::scalar(HostClass::Single, y * 0.75f)};
  });
  // Adds strictly from left to right starting at 0, as the C twin does. No degrees at all give 0,
  // and {0.5, 1, 1} gives 1.25, so the result may exceed 1.
  host.registerFunction(kCustomOr, [](int, In in) -> Results {
    float y = 0.0f;
    for (float v : singles(in[0])) y = y + v;
    return {Value::scalar(HostClass::Single, y * 0.5f)};
  });
  // Degrees and strengths are paired by index, so the second argument must hold at least as many
  // elements as the first. The product is formed before the halving, and the result is a column.
  host.registerFunction(kCustomImplication, [](int, In in) -> Results {
    const std::vector<float> d = singles(in[0]), w = singles(in[1]);
    std::vector<float> y(d.size());
    for (size_t s = 0; s < d.size(); ++s) y[s] = (d[s] * w[s]) * 0.5f;
    return {Value::singleMatrix(static_cast<int32_t>(y.size()), 1, y)};
  });
  // The rule sets arrive as a matrix of rules by samples stored column by column, so rule r at
  // sample s is element r + s * rules: with 3 rules, rule 1 at sample 2 is element 7. The sample
  // count comes from dividing by the rule count, which is why a Mamdani system here must have at
  // least one rule.
  host.registerFunction(kCustomAggregation, [](int, In in) -> Results {
    const int32_t rules = in[0]->rows();
    const auto samples = static_cast<int32_t>(in[0]->numel() / static_cast<size_t>(rules));
    const float* sets = in[0]->as<float>();
    std::vector<float> y(static_cast<size_t>(samples));
    for (int32_t s = 0; s < samples; ++s) {
      float t = 0.0f;
      for (int32_t r = 0; r < rules; ++r) t = t + sets[r + s * rules] * 0.5f;
      y[static_cast<size_t>(s)] = t;
    }
    return {singleRow(y)};
  });
  // A weighted sum without a division by the total degree, so a set that is zero everywhere gives
  // 0 rather than 0 / 0.
  host.registerFunction(kCustomMamdaniDefuzz, [](int, In in) -> Results {
    const std::vector<float> x = singles(in[0]), mu = singles(in[1]);
    float y = 0.0f;
    for (size_t k = 0; k < x.size(); ++k) y = y + x[k] * mu[k];
    return {Value::scalar(HostClass::Single, y * 0.01f)};
  });
  // The Sugeno form receives two scalars, the sum and then the strength: 4 and 1 give 3.
  host.registerFunction(kCustomSugenoDefuzz, [](int, In in) -> Results {
    return {Value::scalar(HostClass::Single, in[0]->as<float>()[0] * 0.5f + in[1]->as<float>()[0])};
  });
}

// The same functions in C, and the wrappers under a controller's names.
constexpr const char* kCustomC = R"c(
static void u_ramp(const float points[], size_t count, const float params[], size_t param_count, float degrees[])
{
    size_t i;
    for (i = 0; i < count; ++i) degrees[i] = param_count >= 2 ? (points[i] - params[0]) * params[1] : points[i] * 0.5f;
}
static float u_and(const float d[], size_t count)
{
    float y = d[0];
    size_t k;
    for (k = 1; k < count; ++k) y = y < d[k] ? y : d[k];
    return y * 0.75f;
}
static float u_or(const float d[], size_t count)
{
    float y = 0.0f;
    size_t k;
    for (k = 0; k < count; ++k) y = y + d[k];
    return y * 0.5f;
}
static void u_imp(const float d[], const float w[], size_t count, float result[])
{
    size_t s;
    for (s = 0; s < count; ++s) result[s] = (d[s] * w[s]) * 0.5f;
}
static void u_agg(const float sets[], size_t rules, size_t samples, float result[])
{
    size_t s, r;
    for (s = 0; s < samples; ++s) {
        float t = 0.0f;
        for (r = 0; r < rules; ++r) t = t + sets[r + s * rules] * 0.5f;
        result[s] = t;
    }
}
static float u_mdefuzz(const float x[], const float mu[], size_t count)
{
    float y = 0.0f;
    size_t k;
    for (k = 0; k < count; ++k) y = y + x[k] * mu[k];
    return y * 0.01f;
}
static float u_sdefuzz(float sum, float strength)
{
    return sum * 0.5f + strength;
}
)c";

// Defines the functions that a controller with host-evaluated names leaves to its user, forwarding
// each to the shared static one. The prefix p ends in an underscore, so sys003_ yields
// sys003_and_u_and. The whole set for the kind is written even if the system names only one of
// them; external linkage and a prefix of its own for each controller keep the extra definitions
// from clashing.
std::string customWrappers(const std::string& p, bool mamdani) {
  std::string c;
  c += "void " + p + "mf_u_ramp(const float points[], size_t count, const float params[], size_t param_count, float degrees[]) { u_ramp(points, count, params, param_count, degrees); }\n";
  c += "float " + p + "and_u_and(const float degrees[], size_t count) { return u_and(degrees, count); }\n";
  c += "float " + p + "or_u_or(const float degrees[], size_t count) { return u_or(degrees, count); }\n";
  if (mamdani) {
    c += "void " + p + "imp_u_imp(const float degrees[], const float strengths[], size_t count, float result[]) { u_imp(degrees, strengths, count, result); }\n";
    c += "void " + p + "agg_u_agg(const float sets[], size_t rules, size_t samples, float result[]) { u_agg(sets, rules, samples, result); }\n";
    c += "float " + p + "defuzz_u_mdefuzz(const float points[], const float degrees[], size_t count) { return u_mdefuzz(points, degrees, count); }\n";
  } else {
    c += "float " + p + "defuzz_u_sdefuzz(float sum, float strength) { return u_sdefuzz(sum, strength); }\n";
  }
  return c;
}

// ---- Random systems ----------------------------------------------------------------------------

// The built-in types, and the standalone host's own, which the controllers hold too.
constexpr const char* kTypes[] = {"trimf",  "trapmf",   "gaussmf",  "gbellmf",  "sigmf",      "smf",    "zmf",
                                  "pimf",   "gauss2mf", "dsigmf",   "psigmf",   "binarymf",   "concavemf",
                                  "cosinemf", "discretemf", "spikemf"};
// The types whose formulas call the exponential or the power.
bool usesExpOrPow(const std::string& type) {
  // Feeds only the count in the summary that write prints; no digest depends on it.
  return type == "gaussmf" || type == "gbellmf" || type == "sigmf" || type == "gauss2mf" || type == "dsigmf" ||
         type == "psigmf" || type == "spikemf";
}

// A value in [lo, hi], now and then one of the edge values of a parameter.
float parameter(Random& g, float lo, float hi) {
  // The second test is reached only when the first fails, so -0 comes in about 2.9 % of the draws.
  // Both zeros are returned even where 0 lies outside [lo, hi].
  if (g.chance(0.05)) return 0.0f;
  if (g.chance(0.03)) return -0.0f;
  return g.uniform(lo, hi);
}

// Parameters of `type` over [lo, hi]: mostly in their natural order, now and then reversed,
// coinciding or with a zero width; now and then a surplus one.
std::vector<float> parameters(Random& g, const std::string& type, float lo, float hi) {
  // The sigmoid slopes below are divided by this width, so hi must lie above lo. variable()
  // ensures it by passing at least lo + 1.
  const float w = hi - lo;
  std::vector<float> p;
  // Draws n values over the range widened by a fifth on either side. The coinciding values are
  // made after the sort, so they leave a sorted row sorted: {1, 4, 9} becomes {1, 1, 9}, or {1, 1,
  // 1} when both steps apply. The chance is tested before n, so the number of draws does not
  // depend on whether n is large enough.
  auto sorted = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) p.push_back(parameter(g, lo - 0.2f * w, hi + 0.2f * w));
    if (!g.chance(0.1)) std::sort(p.begin(), p.end());
    if (g.chance(0.15) && n >= 2) p[1] = p[0];
    if (g.chance(0.1) && n >= 3) p[2] = p[1];
  };
  // For a range of width 10 the magnitude lies between 0.2 and 5. One in twenty is exactly zero,
  // and about a tenth of the others are negative.
  auto width = [&]() { return g.chance(0.05) ? 0.0f : g.uniform(0.02f, 0.5f) * w * (g.chance(0.1) ? -1.0f : 1.0f); };
  if (type == "binarymf" || type == "concavemf") {
    sorted(2);
    // The swap makes the descending order about as common as the ascending one.
    if (g.chance(0.5)) std::swap(p[0], p[1]);
  } else if (type == "cosinemf" || type == "spikemf") {
    // The elements of a braced list are evaluated from left to right, so the centre is always
    // drawn before the width. The same draws written as function arguments would have no fixed
    // order.
    p = {g.uniform(lo, hi), width()};
  } else if (type == "discretemf") {
    // The row holds (x, degree) pairs for 1 to 5 points. The x values are sorted on their own
    // before the degrees are attached, because sorting the finished row would mix positions with
    // degrees.
    std::vector<float> x;
    const size_t points = 1 + g.below(5);
    for (size_t k = 0; k < points; ++k) x.push_back(parameter(g, lo - 0.2f * w, hi + 0.2f * w));
    std::sort(x.begin(), x.end());
    if (g.chance(0.15) && points >= 2) x[1] = x[0];  // a vertical step
    for (const float xk : x) {
      p.push_back(xk);
      p.push_back(g.chance(0.2) ? 0.0f : g.uniform(0.0f, 1.0f));
    }
  } else if (type == "trimf" || type == "gbellmf") {
    // For gbellmf the middle parameter is the exponent. One draw in ten makes it 0 or -1, where
    // the power takes its special cases, such as zero raised to a negative power at the centre.
    if (type == "trimf") sorted(3);
    else p = {width(), g.chance(0.1) ? (g.chance(0.5) ? 0.0f : -1.0f) : g.uniform(0.5f, 4.0f), g.uniform(lo, hi)};
  } else if (type == "trapmf" || type == "pimf") {
    sorted(4);
  } else if (type == "gaussmf") {
    p = {width(), g.uniform(lo, hi)};
  } else if (type == "sigmf") {
    // Dividing by w ties the steepness to the range: over a width of 10 the slope lies within 2 of
    // zero, so the exponent changes by at most 20 from one end to the other. A slope of exactly 0
    // makes the term a constant 0.5.
    p = {g.chance(0.05) ? 0.0f : g.uniform(-20.0f, 20.0f) / w, g.uniform(lo, hi)};
  } else if (type == "smf" || type == "zmf") {
    sorted(2);
  } else if (type == "gauss2mf") {
    // The two centres are drawn independently, so the left one may lie to the right of the other.
    p = {width(), g.uniform(lo, hi), width(), g.uniform(lo, hi)};
  } else {  // dsigmf, psigmf
    p = {g.uniform(-20.0f, 20.0f) / w, g.uniform(lo, hi), g.uniform(-20.0f, 20.0f) / w, g.uniform(lo, hi)};
  }
  // Appended after any sorting, so the surplus value is the last one and the parameters before it
  // keep their places.
  if (g.chance(0.05)) p.push_back(g.uniform(lo, hi));
  return p;
}

// Builds a variable with its range and terms. It serves the inputs of both kinds and the Mamdani
// outputs; the Sugeno outputs are built in randomSystem, since their terms are constants and
// linear functions.
VariableDescription variable(Random& g, const std::string& name, size_t terms, bool custom) {
  VariableDescription v;
  v.name = name;
  const float lo = g.chance(0.2) ? 0.0f : g.uniform(-100.0f, 50.0f);
  // In 3 % of the cases the range has no width at all; otherwise it is at least half a unit wide.
  const float hi = g.chance(0.03) ? lo : lo + g.uniform(0.5f, 100.0f);
  v.range[0] = lo;
  v.range[1] = hi;
  for (size_t j = 0; j < terms; ++j) {
    MembershipDescription m;
    // One term in ten keeps an empty name, so the export also has to cope with terms that have
    // none.
    if (!g.chance(0.1)) m.name = name + "_t" + std::to_string(j + 1);
    // Only the first term takes the host type, so the remaining terms of a custom variable still
    // mix built-in types with it.
    if (custom && j == 0) {
      m.type = kCustomMembership;
      // The added 1 keeps the divisor away from zero when hi equals lo. The degree then runs from
      // 0 at lo to (hi - lo) / (hi - lo + 1) at hi, always below 1.
      m.params = {lo, 1.0f / (hi - lo + 1.0f)};
    } else {
      m.type = kTypes[g.below(std::size(kTypes))];
      m.params = parameters(g, m.type, lo, std::max(hi, lo + 1.0f));
    }
    v.mf.push_back(std::move(m));
  }
  return v;
}

// Each test is reached only when those before it fail: 60 % are exactly 1, 4 % are 0, about 1.8 %
// are -0, about 3.4 % come from [-1, 2], and the remaining 31 % or so from [0, 1].
float weight(Random& g) {
  if (g.chance(0.6)) return 1.0f;
  if (g.chance(0.1)) return 0.0f;
  if (g.chance(0.05)) return -0.0f;
  if (g.chance(0.1)) return g.uniform(-1.0f, 2.0f);
  return g.uniform(0.0f, 1.0f);
}

// System i of the corpus. The defuzzification method goes round the names; the other methods
// and the types are drawn.
SystemDescription randomSystem(size_t i, Random& g) {
  SystemDescription d;
  // The parity of i decides the kind, and sampleCount relies on the same rule. Even systems are
  // Mamdani and odd ones Sugeno.
  const bool mamdani = i % 2 == 0;
  // Remainder 3 is a Sugeno system and 6 a Mamdani one, so a corpus needs at least seven random
  // systems to have host functions in both kinds.
  const bool custom = i % 16 == 3 || i % 16 == 6;
  d.name = "corpus " + std::to_string(i);
  d.type = mamdani ? "mamdani" : "sugeno";
  constexpr const char* kDefuzz[] = {"centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum"};
  // Dividing by 2 gives each pair of neighbours the same name, so both kinds go through all seven:
  // systems 6 and 7 take "som", and the round starts again at 14. corpusSystem draws again with
  // the same i, so a name that one kind refused would come back on each attempt.
  d.defuzzMethod = kDefuzz[(i / 2) % std::size(kDefuzz)];
  d.andMethod = g.chance(0.5) ? "min" : "prod";
  const char* ors[] = {"max", "probor", "sum"};
  d.orMethod = ors[g.below(3)];
  d.impMethod = g.chance(0.5) ? "min" : "prod";
  d.aggMethod = ors[g.below(3)];
  // Forces min with max in half of the Mamdani systems, which would otherwise meet in only a sixth
  // of them. A Sugeno system takes no draw here.
  if (mamdani && g.chance(0.5)) {
    d.impMethod = "min";
    d.aggMethod = "max";
  }
  // Replaces one of the methods, or the last two together for Mamdani, after the built-in ones
  // have been drawn. A custom system uses a host function in any case, because its first input
  // always begins with a u_ramp term.
  if (custom) {
    switch (g.below(4)) {
      case 0: d.andMethod = kCustomAnd; break;
      case 1: d.orMethod = kCustomOr; break;
      case 2:
        if (mamdani) d.impMethod = kCustomImplication;
        else d.defuzzMethod = kCustomSugenoDefuzz;
        break;
      default:
        if (mamdani) d.aggMethod = kCustomAggregation;
        d.defuzzMethod = mamdani ? kCustomMamdaniDefuzz : kCustomSugenoDefuzz;
        break;
    }
  }
  // The inputs number 1 to 4 and the outputs 1 or 2 for Mamdani, 1 to 3 for Sugeno. The
  // declarators of one statement are evaluated in order, so nIn is always drawn first.
  const size_t nIn = 1 + g.below(4), nOut = 1 + g.below(mamdani ? 2 : 3);
  for (size_t k = 0; k < nIn; ++k)
    d.input.push_back(variable(g, "in" + std::to_string(k + 1), 1 + g.below(4), custom && k == 0));
  for (size_t o = 0; o < nOut; ++o) {
    if (mamdani) {
      d.output.push_back(variable(g, "out" + std::to_string(o + 1), 1 + g.below(4), custom && o == 0 && g.chance(0.5)));
      continue;
    }
    VariableDescription v;
    v.name = "out" + std::to_string(o + 1);
    v.range[0] = g.uniform(-10.0f, 0.0f);
    v.range[1] = v.range[0] + g.uniform(0.0f, 20.0f);
    for (size_t j = 0, n = 1 + g.below(4); j < n; ++j) {
      MembershipDescription m;
      m.name = "level" + std::to_string(j + 1);
      if (g.chance(0.5)) {
        m.type = "constant";
        m.params = {g.uniform(v.range[0], v.range[1])};
      } else {
        m.type = "linear";
        // The loop includes k = nIn, which gives one coefficient per input and one constant term:
        // three values for two inputs.
        for (size_t k = 0; k <= nIn; ++k) m.params.push_back(g.chance(0.1) ? 0.0f : g.uniform(-2.0f, 2.0f));
      }
      v.mf.push_back(std::move(m));
    }
    d.output.push_back(std::move(v));
  }
  // A Mamdani system has 1 to 10 rules and a Sugeno one 0 to 9. The case without rules is thus
  // covered for Sugeno, while the custom aggregation never has to divide by zero rules.
  const size_t rules = (mamdani ? 1 : 0) + g.below(10);
  for (size_t r = 0; r < rules; ++r) {
    RuleDescription rule;
    for (size_t k = 0; k < nIn; ++k) {
      const size_t n = d.input[k].mf.size();
      // A quarter of the antecedents are zero, meaning that the rule does not read this input, and
      // a tenth of those are -0. The tests below compare with 0, which -0 equals, so both zeros
      // stay as they are.
      float a = g.chance(0.25) ? (g.chance(0.9) ? 0.0f : -0.0f) : static_cast<float>(1 + g.below(n));
      // A fraction such as 2.5 checks that the controller resolves an index that is not whole
      // exactly as the engine does. The sign applied next negates the term, so -2.5 can occur as
      // well.
      if (a != 0.0f && g.chance(0.1)) a += 0.5f;
      if (a != 0.0f && g.chance(0.2)) a = -a;
      rule.antecedent.push_back(a);
    }
    for (size_t o = 0; o < nOut; ++o) {
      const size_t n = d.output[o].mf.size();
      float c = g.chance(0.2) ? 0.0f : static_cast<float>(1 + g.below(n));
      // Negated consequents are drawn for Mamdani systems only.
      if (c != 0.0f && mamdani && g.chance(0.2)) c = -c;
      rule.consequent.push_back(c);
    }
    rule.weight = weight(g);
    // Of the connections 60 % are 1 (and), 36 % are 2 (or) and 4 % are 0, a value that names
    // neither.
    rule.connection = g.chance(0.6) ? 1.0f : (g.chance(0.9) ? 2.0f : 0.0f);
    d.rule.push_back(std::move(rule));
  }
  return d;
}

// An odd system is Sugeno and returns before anything is drawn. An even one gets 101 points in
// eight cases of twelve, and otherwise one of four other counts, down to 2, the least that toC
// accepts.
double sampleCount(size_t i, Random& g) {
  if (i % 2 != 0) return 101;
  switch (g.below(12)) {
    case 0: return 2;
    case 1: return 3;
    case 2: return 11;
    case 3: return 1025;
    default: return 101;
  }
}

// Row r of a system: mostly uniform over the ranges widened by a fifth, now and then NaN, an
// infinity, -0, a range bound or a parameter of a term.
std::vector<float> randomRow(const SystemDescription& d, Random& g) {
  std::vector<float> row;
  for (const VariableDescription& v : d.input) {
    // The width counts as at least 1 here, so a variable whose range is a single point still
    // receives values on both sides of it.
    const float lo = v.range[0], hi = v.range[1], w = std::max(hi - lo, 1.0f);
    float x = g.uniform(lo - 0.2f * w, hi + 0.2f * w);
    // One number out of 40 decides the special cases: 0 to 5 are the six edge values (15 %), 6 to
    // 9 take a parameter (10 %), and the other 30 keep the uniform value drawn above.
    const size_t pick = g.below(40);
    if (pick == 0) x = std::numeric_limits<float>::quiet_NaN();
    if (pick == 1) x = std::numeric_limits<float>::infinity();
    if (pick == 2) x = -std::numeric_limits<float>::infinity();
    if (pick == 3) x = -0.0f;
    if (pick == 4) x = lo;
    if (pick == 5) x = hi;
    if (pick >= 6 && pick < 10) {
      // This puts the input exactly on a breakpoint in many cases. The parameter may also be a
      // width, a slope or a degree, which serves as just another number.
      const MembershipDescription& m = v.mf[g.below(v.mf.size())];
      if (!m.params.empty()) x = m.params[g.below(m.params.size())];
    }
    row.push_back(x);
  }
  return row;
}

// ---- Expected digests --------------------------------------------------------------------------

// FNV-1a over 32-bit words, as the driver forms it.
struct Digest {
  // The start value here and the multiplier in add are repeated in the driver's text and must
  // change together with it.
  uint64_t h = 0xcbf29ce484222325ull;
  void add(uint32_t word) {
    // Takes the bytes from the lowest up by shifting, so the digest does not depend on the
    // machine's byte order: 0x01020304 enters as 04, 03, 02, 01.
    for (int b = 0; b < 4; ++b) {
      h ^= (word >> (8 * b)) & 0xffu;
      h *= 0x100000001b3ull;
    }
  }
};

uint32_t bitsOf(float v) {
  // The sign and payload of a NaN may depend on the compiler and the operations used, so all of
  // them count as one value. The two zeros stay apart: 0 gives 0 and -0 gives 0x80000000.
  if (std::isnan(v)) return 0x7fc00000u;  // any NaN
  uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// One row's words as the driver forms them: the outputs' bits, then per input the out-of-range
// flag, their count, the no-rule-fired flag, per output the empty-set flag, their count, and
// the return value.
struct RowRecord {
  // The length is 2 * outputs + inputs + 4, and write reads the counts by position. With two
  // inputs and one output, word 0 is the output, 1 and 2 the range flags, 3 their count, 4 the
  // no-rule flag, 5 the empty-set flag, 6 its count and 7 the return value.
  std::vector<uint32_t> words;
};

// Reads the decimal number that directly follows the first occurrence of word: "input 3" with
// "input " gives 3. A missing word gives 0, which the callers below cannot use because they
// subtract 1 to get an index, so the phrases must follow the wording of the engine's messages.
size_t numberAfter(const std::string& message, const std::string& word) {
  const size_t at = message.find(word);
  return at == std::string::npos ? 0 : std::stoul(message.substr(at + word.size()));
}

std::vector<RowRecord> engineRecords(const vondrel::System& system, const std::vector<float>& rows, size_t count,
                                     double numSamples) {
  const SystemDescription& d = system.description();
  const size_t nIn = d.input.size(), nOut = d.output.size();
  vondrel::EvaluateOptions options;
  options.numSamples = numSamples;
  options.threads = 1;
  // All rows go through one call, with the sample count that toC was given too; a different count
  // would change the Mamdani outputs.
  const vondrel::Evaluation e = system.evaluate(rows, count, nIn, vondrel::Layout::rowMajor, options);
  std::vector<std::vector<uint32_t>> outOfRange(count, std::vector<uint32_t>(nIn, 0));
  std::vector<std::vector<uint32_t>> empty(count, std::vector<uint32_t>(nOut, 0));
  std::vector<uint32_t> noRule(count, 0);
  for (const vondrel::Warning& w : e.warnings()) {
    // A negative row marks a warning that belongs to no single row, so it has no place in a
    // record.
    if (w.row < 0) continue;
    const auto r = static_cast<size_t>(w.row);
    // The flags are set rather than counted, so a repeated warning for the same input changes
    // nothing, and the counts further down are formed from the flags.
    if (w.identifier.ends_with("OutOfRangeInput")) outOfRange[r][numberAfter(w.message, "input ") - 1] = 1;
    if (w.identifier.ends_with("NoRuleFired")) noRule[r] = 1;
    if (w.identifier.ends_with("ZeroMembershipValue")) empty[r][numberAfter(w.message, "set of output ") - 1] = 1;
  }
  std::vector<RowRecord> records(count);
  const vondrel::Matrix& y = e.crispOutputs();
  for (size_t r = 0; r < count; ++r) {
    std::vector<uint32_t>& words = records[r].words;
    for (size_t o = 0; o < nOut; ++o) words.push_back(bitsOf(y(static_cast<int32_t>(r), static_cast<int32_t>(o))));
    uint32_t oor = 0, emp = 0;
    for (uint32_t f : outOfRange[r]) {
      words.push_back(f);
      oor += f;
    }
    words.push_back(oor);
    words.push_back(noRule[r]);
    for (uint32_t f : empty[r]) {
      words.push_back(f);
      emp += f;
    }
    words.push_back(emp);
    // The bits combine: two inputs out of range together with an empty output set give 1 + 4 = 5.
    // The value has to equal what the controller's evaluate function returns.
    words.push_back((oor > 0 ? 1u : 0u) + (noRule[r] ? 2u : 0u) + (emp > 0 ? 4u : 0u));
  }
  return records;
}

// ---- The driver --------------------------------------------------------------------------------

std::string driverText(const std::vector<std::string>& names, const std::vector<bool>& customs,
                       const std::vector<bool>& mamdani, size_t rows) {
  // The three vectors run in parallel, one entry per system in the order of rows.bin. The row
  // count is compiled into the driver, so driver.c and rows.bin must come from the same run of
  // write.
  std::ostringstream c;
  c << "/* Evaluates every row of every controller of the corpus and prints one digest per system\n"
       " * (driver --dump N prints system N's words row by row instead). */\n"
       "#include <stdint.h>\n#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n\n";
  for (const std::string& n : names) c << "#include \"" << n << ".h\"\n";
  // The shared functions come before the wrappers that call them, and after the headers that
  // declare the wrappers.
  c << kCustomC << "\n";
  for (size_t i = 0; i < names.size(); ++i)
    if (customs[i]) c << customWrappers(names[i] + "_", mamdani[i]);
  // This part mirrors Digest::add and bitsOf, and the two sides must change together. The test v
  // != v is true only for NaN, so the driver must not be compiled with options that assume there
  // is none. When dumping, words are printed and the digest is left alone.
  c << R"c(
#define ROWS )c" << rows << R"c(
static uint64_t digest;
static int dumping;
static void word(uint32_t w)
{
    int b;
    if (dumping) {
        printf("%08x ", (unsigned) w);
        return;
    }
    for (b = 0; b < 4; ++b) {
        digest ^= (w >> (8 * b)) & 0xffu;
        digest *= 0x100000001b3ull;
    }
}
static void output_bits(float v)
{
    uint32_t b;
    memcpy(&b, &v, sizeof b);
    word(v != v ? 0x7fc00000u : b);
}
)c";
  // Each controller has its own report type and array sizes, so each gets its own loop behind a
  // common signature. The calls to word must keep the order of RowRecord.
  for (const std::string& n : names) {
    c << "static void run_" << n << "(const float *rows)\n{\n    size_t i, k;\n    for (i = 0; i < ROWS; ++i) {\n"
      << "        float out[" << n << "_OUTPUTS];\n        " << n << "_report r;\n"
      << "        const int ret = " << n << "_evaluate(rows + i * " << n << "_INPUTS, out, &r);\n"
      << "        for (k = 0; k < " << n << "_OUTPUTS; ++k) output_bits(out[k]);\n"
      << "        for (k = 0; k < " << n << "_INPUTS; ++k) word(r.out_of_range[k]);\n"
      << "        word(r.out_of_range_count);\n        word(r.no_rule_fired);\n"
      << "        for (k = 0; k < " << n << "_OUTPUTS; ++k) word(r.empty_output[k]);\n"
      << "        word(r.empty_output_count);\n        word((uint32_t) ret);\n"
      << "        if (dumping) printf(\"\\n\");\n    }\n}\n";
  }
  // The table is what main walks. The input count stands beside each function because main needs
  // it to find where a system's rows begin.
  c << "typedef struct { const char *name; void (*run)(const float *); size_t inputs; } controller;\n"
       "static const controller controllers[] = {\n";
  for (const std::string& n : names) c << "    {\"" << n << "\", run_" << n << ", " << n << "_INPUTS},\n";
  // Reads the whole row file at once, then walks it with total as the offset in floats. The offset
  // also advances past the systems that --dump leaves out, since otherwise the chosen one would
  // read another's rows. The digest starts afresh for each system.
  c << R"c(};

int main(int argc, char **argv)
{
    const size_t count = sizeof controllers / sizeof controllers[0];
    size_t i, total = 0, only = (size_t) -1;
    float *rows;
    FILE *in;
    if (argc < 2) {
        fprintf(stderr, "usage: driver ROWS.bin [--dump N]\n");
        return 2;
    }
    if (argc == 4 && strcmp(argv[2], "--dump") == 0) {
        only = (size_t) strtoul(argv[3], NULL, 10);
        dumping = 1;
    }
    for (i = 0; i < count; ++i) total += controllers[i].inputs * ROWS;
    rows = (float *) malloc(total * sizeof *rows);
    in = fopen(argv[1], "rb");
    if (rows == NULL || in == NULL || fread(rows, sizeof *rows, total, in) != total) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    fclose(in);
    total = 0;
    for (i = 0; i < count; ++i) {
        digest = 0xcbf29ce484222325ull;
        if (only == (size_t) -1 || only == i) {
            controllers[i].run(rows + total);
            if (!dumping) printf("%s %016llx\n", controllers[i].name, (unsigned long long) digest);
        }
        total += controllers[i].inputs * ROWS;
    }
    free(rows);
    return 0;
}
)c";
  return c.str();
}

// ---- Commands ----------------------------------------------------------------------------------

void writeFile(const fs::path& path, const std::string& text) {
  // Binary mode keeps the line ends as they are in the text on each platform.
  std::ofstream out(path, std::ios::binary);
  out << text;
  // This also catches a file that could not be opened, because writing to such a stream leaves it
  // failed.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The name serves as file name and as prefix of the C identifiers, so it has to begin with a
// letter. Three digits are a minimum: 7 gives sys007 and 1000 gives sys1000.
std::string name(size_t i) {
  char text[32];
  std::snprintf(text, sizeof text, "sys%03zu", i);
  return text;
}

// A system with everything needed to evaluate it again. The sample count must reach both toC and
// the engine, or the two would integrate over different points.
struct CorpusSystem {
  vondrel::System system;
  double numSamples;
  std::vector<float> rows;  // row-major
  std::string name;
};

// The benchmark systems, after the random ones.
constexpr const char* kBenchSystems[] = {"mamdani-small", "mamdani-large", "sugeno-small", "sugeno-large"};

// System i with its rows, drawn again the same way for `write` and `explain`.
CorpusSystem corpusSystem(size_t i, size_t count, size_t rows, uint64_t seed) {
  // Indices from count up name the benchmark systems, so i must stay below count + 4. Their rows
  // come from the bench helper and do not depend on the seed.
  if (i >= count) {
    std::string file = kBenchSystems[i - count];
    const vondrel::System system = vondrel::System::fromFile(std::string(VONDREL_BENCH_SYSTEMS_DIR) + "/" + file + ".json");
    const std::vector<float> values =
        vondrel::bench::inputRows(vondrel::bench::inputRanges(system.description()), static_cast<int64_t>(rows));
    // A hyphen cannot stand in a C identifier, so mamdani-small becomes mamdani_small. This has to
    // follow the loading above, where the file name still needs its hyphen.
    for (char& c : file) c = c == '-' ? '_' : c;
    return {system, 101, values, file};
  }
  // Each system starts a stream of its own, so explain can rebuild system i without drawing those
  // before it. Seed 1 and system 5 start from 1000008.
  Random g{seed * 1000003u + i};
  // The generator carries on from where the refused attempt stopped, so the next attempt differs,
  // yet the same seed always leads to the same accepted system.
  for (;;) {
    SystemDescription d = randomSystem(i, g);
    const double ns = sampleCount(i, g);
    try {
      vondrel::System system(d);
      std::vector<float> values;
      // The rows are drawn only once the system has been accepted, one after another from the same
      // stream, so a larger row count keeps the earlier rows unchanged.
      for (size_t r = 0; r < rows; ++r)
        for (float x : randomRow(d, g)) values.push_back(x);
      return {system, ns, std::move(values), name(i)};
    } catch (const vondrel::SystemError&) {
      // Drawn unsound (a parameter row too short for a type): draw again.
    }
  }
}

int write(const fs::path& dir, size_t count, size_t rows, uint64_t seed) {
  registerHostFunctions();
  fs::create_directories(dir);
  std::vector<std::string> names;
  std::vector<bool> customs, kinds;
  // The floats of all systems follow each other without a header, in the machine's own format. The
  // driver finds its way by the order and the input counts alone.
  std::ofstream rowFile(dir / "rows.bin", std::ios::binary);
  std::ostringstream expected, list;
  size_t withExp = 0, outOfRange = 0, noRuleFired = 0, emptySet = 0, mamdaniCount = 0, sugenoCount = 0, hosted = 0;
  const size_t total = count + std::size(kBenchSystems);
  for (size_t i = 0; i < total; ++i) {
    const CorpusSystem s = corpusSystem(i, count, rows, seed);
    const SystemDescription& d = s.system.description();
    vondrel::CExportOptions options;
    // The controller has this count built in, while the engine receives it again at each
    // evaluation below.
    options.numSamples = s.numSamples;
    options.source = s.name + ".json";
    const vondrel::CFiles files = s.system.toC(s.name, options);
    writeFile(dir / (s.name + ".h"), files.header);
    writeFile(dir / (s.name + ".c"), files.source);
    // The system goes out as JSON as well; explain prints this path beside a differing row so that
    // the case can be opened.
    writeFile(dir / (s.name + ".json"), s.system.toJson());
    rowFile.write(reinterpret_cast<const char*>(s.rows.data()), static_cast<std::streamsize>(s.rows.size() * sizeof(float)));
    Digest digest;
    const size_t nOut = d.output.size(), nIn = d.input.size();
    for (const RowRecord& rec : engineRecords(s.system, s.rows, rows, s.numSamples)) {
      for (uint32_t w : rec.words) digest.add(w);
      outOfRange += rec.words[nOut + nIn] > 0;
      noRuleFired += rec.words[nOut + nIn + 1];
      emptySet += rec.words[2 * nOut + nIn + 2] > 0;
    }
    (d.type == "mamdani" ? mamdaniCount : sugenoCount) += 1;
    hosted += s.system.usesHostFunctions();
    char line[64];
    // The line has exactly the form the driver prints, so its output can be compared with
    // expected.txt as text.
    std::snprintf(line, sizeof line, "%s %016llx\n", s.name.c_str(), static_cast<unsigned long long>(digest.h));
    expected << line;
    names.push_back(s.name);
    // Asks the system itself instead of repeating the rule on i, so the benchmark systems are
    // classified too.
    customs.push_back(s.system.usesHostFunctions());
    kinds.push_back(d.type == "mamdani");
    list << s.name << ".c ";
    for (const VariableDescription& v : d.input)
      for (const MembershipDescription& m : v.mf)
        if (usesExpOrPow(m.type)) {
          // The jump leaves both loops at the first such term, so a system counts once however
          // many it has.
          ++withExp;
          goto counted;
        }
  counted:;
  }
  writeFile(dir / "expected.txt", expected.str());
  writeFile(dir / "driver.c", driverText(names, customs, kinds, rows));
  writeFile(dir / "sources.txt", list.str());
  std::cout << total << " systems (" << mamdaniCount << " Mamdani, " << sugenoCount << " Sugeno, " << hosted
            << " with host-evaluated names) of " << rows << " rows written to " << dir.string() << "; " << withExp
            << " with input terms that call exp or pow; rows with an input out "
            << "of range " << outOfRange << ", with no rule fired " << noRuleFired << ", with an empty set " << emptySet
            << "\n";
  return 0;
}

// The first rows where the driver's dump of system i differs from the engine's words.
int explain(const fs::path& dir, size_t count, size_t i, const fs::path& dump, size_t rows, uint64_t seed) {
  registerHostFunctions();
  // The number of systems, the rows and the seed must be those given to write, or a different
  // system or different rows would be rebuilt and the comparison would mean nothing.
  const CorpusSystem s = corpusSystem(i, count, rows, seed);
  const std::vector<RowRecord> expected = engineRecords(s.system, s.rows, rows, s.numSamples);
  std::ifstream in(dump);
  std::string line;
  const size_t nIn = s.system.numInputs();
  int shown = 0;
  for (size_t r = 0; r < rows && std::getline(in, line); ++r) {
    std::istringstream words(line);
    std::vector<uint32_t> got;
    std::string w;
    while (words >> w) got.push_back(static_cast<uint32_t>(std::stoul(w, nullptr, 16)));
    // Comparing whole vectors also reports a line with too few or too many words.
    if (got == expected[r].words) continue;
    std::cout << s.name << " (" << (dir / (s.name + ".json")).string() << ") row " << (r + 1) << ": inputs";
    // The hexadecimal form shows the exact float, so the row can be reproduced without rounding.
    for (size_t k = 0; k < nIn; ++k) std::cout << " " << std::hexfloat << s.rows[r * nIn + k];
    std::cout << std::defaultfloat << "\n  controller:";
    // Standard output and std::cout are synchronized by default, so mixing printf with the stream
    // keeps the text in order.
    for (uint32_t v : got) std::printf(" %08x", v);
    std::cout << "\n  engine:    ";
    for (uint32_t v : expected[r].words) std::printf(" %08x", v);
    std::cout << std::endl;
    if (++shown == 10) break;
  }
  // Exit status 1 means that a difference was shown and 0 that none was; the loop above stops
  // after ten.
  return shown == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // The program's own name is left out, so the counts tested below are the command word plus its
    // arguments.
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "write")
      return write(args[1], std::stoul(args[2]), std::stoul(args[3]), std::stoull(args[4]));
    if (args.size() == 7 && args[0] == "explain")
      return explain(args[1], std::stoul(args[2]), std::stoul(args[3]), args[4], std::stoul(args[5]),
                     std::stoull(args[6]));
    // A wrong command or argument count ends with status 2. A number that cannot be parsed throws
    // from std::stoul instead and ends with status 1 below.
    std::cerr << "usage: export_corpus write DIR SYSTEMS ROWS SEED | explain DIR SYSTEMS N DUMP ROWS SEED\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "export_corpus: " << e.what() << "\n";
    return 1;
  }
}
