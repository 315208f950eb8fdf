// Initial systems from data: a grid partition of the inputs, one rule per cluster (fuzzy c-means
// or subtractive clustering), their rule outputs fitted by least squares; and the perturbed copy
// of a system that tests of a tuner start from.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

#include "io/text.h"
#include "tune/tuning.h"

namespace vondrel {

using namespace tuning;

namespace {

// The most rules a grid may have.
constexpr size_t kMaxGridRules = 100000;
// Subtractive clustering compares every pair of rows.
constexpr size_t kMaxSubtractiveRows = 50000;
// Subtractive clustering (Chiu, 1994): a point's potential is revised within 1.5 radii of each
// centre; one above kAccept of the first centre's potential is a centre, one below kReject ends
// the search, one between is a centre if it is far enough from the others.
constexpr double kSquashFactor = 1.5;
constexpr double kAccept = 0.5;
constexpr double kReject = 0.15;
// The smallest width of a cluster's Gaussian, in ranges.
constexpr double kMinClusterWidth = 1e-3;

// Random numbers from a seed, the same on every platform (splitmix64).
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t state_;
};

// The range [lo, hi] of a column; a constant column gets a range of 1 around its value.
std::array<float, 2> columnRange(const float* values, size_t rows) {
  float lo = values[0], hi = values[0];
  for (size_t r = 1; r < rows; ++r) {
    lo = std::min(lo, values[r]);
    hi = std::max(hi, values[r]);
  }
  if (lo == hi) return {lo - 0.5f, hi + 0.5f};
  return {lo, hi};
}

SystemDescription sugenoFrame(const Dataset& data, const Examples& ex, const std::string& name) {
  SystemDescription s;
  s.name = name;
  s.type = "sugeno";
  s.andMethod = "prod";
  s.orMethod = "probor";
  s.defuzzMethod = "wtaver";
  s.impMethod = "prod";
  s.aggMethod = "sum";
  for (size_t k = 0; k < ex.inputs; ++k) {
    VariableDescription v;
    v.name = data.inputNames[k];
    const std::array<float, 2> r = columnRange(ex.values.data() + k * ex.rows, ex.rows);
    v.range[0] = r[0];
    v.range[1] = r[1];
    s.input.push_back(std::move(v));
  }
  VariableDescription out;
  out.name = data.targetName.empty() ? "output" : data.targetName;
  const std::array<float, 2> r = columnRange(ex.target.data(), ex.rows);
  out.range[0] = r[0];
  out.range[1] = r[1];
  s.output.push_back(std::move(out));
  return s;
}

// "mf3", "c2": a prefix and a number from 1.
std::string numbered(std::string name, size_t index) {
  name += std::to_string(index + 1);
  return name;
}
std::string termName(size_t m) { return numbered("mf", m); }

// One output function per rule, its parameters fitted afterwards.
void addRuleOutputs(SystemDescription& s, ConsequentKind kind) {
  const size_t n = kind == ConsequentKind::constant ? 1 : s.input.size() + 1;
  for (size_t r = 0; r < s.rule.size(); ++r) {
    s.output[0].mf.push_back({termName(r), kind == ConsequentKind::constant ? "constant" : "linear",
                              std::vector<float>(n, 0.0f)});
    s.rule[r].consequent = {static_cast<float>(r + 1)};
  }
}

void fitStart(SystemDescription& s, const Examples& ex) {
  const SugenoModel model(s);
  fitLevels(model, ex, 0, s);
}

// Term m of k evenly spread terms of `type` over [lo, hi], neighbours crossing at about 0.5.
std::vector<float> gridTerm(const std::string& type, size_t m, size_t k, double lo, double hi) {
  const double step = k > 1 ? (hi - lo) / static_cast<double>(k - 1) : hi - lo;
  const double c = k > 1 ? lo + step * static_cast<double>(m) : (lo + hi) / 2;
  // The sigma of a Gaussian that is 0.5 at half a step from its centre.
  const double halfPoint = std::sqrt(2 * std::numbers::ln2);
  const auto f = [](std::initializer_list<double> v) {
    std::vector<float> p;
    for (double x : v) p.push_back(static_cast<float>(x));
    return p;
  };
  if (type == "trimf") return f({c - step, c, c + step});
  if (type == "trapmf" || type == "pimf") return f({c - 0.75 * step, c - 0.25 * step, c + 0.25 * step, c + 0.75 * step});
  if (type == "gaussmf") return f({step / 2 / halfPoint, c});
  if (type == "gbellmf") return f({step / 2, 2, c});
  if (type == "gauss2mf") {
    const double sigma = 3 * step / 8 / halfPoint;
    return f({sigma, c - step / 8, sigma, c + step / 8});
  }
  // A rise at half a step before the centre and a fall half a step after it.
  const double slope = 10 / step;
  if (type == "psigmf") return f({slope, c - step / 2, -slope, c + step / 2});
  return f({slope, c - step / 2, slope, c + step / 2});  // dsigmf
}

}  // namespace

namespace {

// The count of terms of each of the n inputs, refusing a bad count.
std::vector<size_t> gridTermCounts(const GridOptions& options, size_t n) {
  if (options.terms.size() != 1 && options.terms.size() != n)
    fail(kBadStart, "terms: expected one count for every input or one per input (" + std::to_string(n) + "), found " +
                        std::to_string(options.terms.size()));
  std::vector<size_t> terms(n);
  for (size_t k = 0; k < n; ++k) {
    const int t = options.terms.size() == 1 ? options.terms[0] : options.terms[k];
    if (t < 0) fail(kBadStart, "terms: expected counts of at least 0, found " + std::to_string(t));
    terms[k] = static_cast<size_t>(t);
  }
  return terms;
}

// A rule for every combination of the terms, the first input's term changing slowest; an input
// of no terms is left out of the rules.
std::vector<RuleDescription> everyCombination(const std::vector<size_t>& terms) {
  const size_t n = terms.size();
  size_t count = 1;
  for (size_t t : terms) {
    if (t == 0) continue;
    if (count > kMaxGridRules / t)
      fail(kBadStart, "every combination of the terms makes more than " + std::to_string(kMaxGridRules) +
                          " rules; use fewer terms or choose the rules");
    count *= t;
  }
  std::vector<RuleDescription> rules;
  for (size_t r = 0; r < count; ++r) {
    RuleDescription rule;
    rule.antecedent.resize(n);
    size_t rest = r;
    for (size_t k = n; k-- > 0;) {
      if (terms[k] == 0) continue;
      rule.antecedent[k] = static_cast<float>(rest % terms[k] + 1);
      rest /= terms[k];
    }
    rules.push_back(std::move(rule));
  }
  return rules;
}

// The rules given, each a term from 1 (0 for none) of every input, refusing one that names no
// input or a term the input does not have.
std::vector<RuleDescription> chosenRules(const std::vector<std::vector<int>>& given, const std::vector<size_t>& terms) {
  const size_t n = terms.size();
  std::vector<RuleDescription> rules;
  for (size_t r = 0; r < given.size(); ++r) {
    const std::vector<int>& ruleTerms = given[r];
    const std::string place = "rule " + std::to_string(r + 1);
    if (ruleTerms.size() != n)
      fail(kBadStart, place + ": expected a term for each of the " + std::to_string(n) + " inputs, found " +
                          std::to_string(ruleTerms.size()));
    RuleDescription rule;
    bool any = false;
    for (size_t k = 0; k < n; ++k) {
      if (ruleTerms[k] < 0 || static_cast<size_t>(ruleTerms[k]) > terms[k])
        fail(kBadStart, place + ", input " + std::to_string(k + 1) + ": expected a term from 1 to " +
                            std::to_string(terms[k]) + " or 0, found " + std::to_string(ruleTerms[k]));
      any = any || ruleTerms[k] != 0;
      rule.antecedent.push_back(static_cast<float>(ruleTerms[k]));
    }
    if (!any) fail(kBadStart, place + ": names no input");
    rules.push_back(std::move(rule));
  }
  return rules;
}

}  // namespace

SystemDescription gridSystem(const Dataset& data, const GridOptions& options) {
  const Examples ex = matchExamples(data, data.inputNames, "the data");
  const size_t n = ex.inputs;
  if (n == 0) fail(kBadData, "the data: no input columns");
  static constexpr std::string_view kGridTypes[] = {"trimf", "trapmf", "gaussmf", "gbellmf",
                                                    "gauss2mf", "pimf", "psigmf", "dsigmf"};
  if (std::find(std::begin(kGridTypes), std::end(kGridTypes), options.type) == std::end(kGridTypes))
    fail(kBadStart, "a grid partition takes trimf, trapmf, gaussmf, gbellmf, gauss2mf, pimf, psigmf or dsigmf, "
                    "not " + io::quotedName(options.type));
  const std::vector<size_t> terms = gridTermCounts(options, n);

  SystemDescription s = sugenoFrame(data, ex, "grid");
  for (size_t k = 0; k < n; ++k)
    for (size_t m = 0; m < terms[k]; ++m)
      s.input[k].mf.push_back({termName(m), options.type, gridTerm(options.type, m, terms[k], s.input[k].range[0],
                                                                   s.input[k].range[1])});
  s.rule = options.rules.empty() ? everyCombination(terms) : chosenRules(options.rules, terms);
  addRuleOutputs(s, options.consequent);
  fitStart(s, ex);
  return s;
}

namespace {

// The examples as points of n + 1 dimensions (the inputs, then the target), each scaled to
// [0, 1] by its range; row-major.
struct ScaledPoints {
  size_t rows = 0, dims = 0;
  std::vector<double> values;
  const double* at(size_t row) const { return values.data() + row * dims; }
  double distance2(const double* a, const double* b) const {
    double d = 0;
    for (size_t k = 0; k < dims; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
    return d;
  }
};

// Cluster centres (scaled, every dimension) and the spread of each around it (scaled, the
// inputs only).
struct Clusters {
  std::vector<std::vector<double>> centres;
  std::vector<std::vector<double>> widths;
};

// One update of fuzzy c-means: the centres from the memberships u (c x rows, column r the
// row's), then the memberships from the centres; returns the objective.
double updateFuzzyCMeans(const ScaledPoints& points, double m, std::vector<double>& u,
                         std::vector<std::vector<double>>& centres) {
  const size_t c = centres.size(), rows = points.rows, dims = points.dims;
  for (size_t i = 0; i < c; ++i) {
    double weight = 0;
    std::fill(centres[i].begin(), centres[i].end(), 0.0);
    for (size_t r = 0; r < rows; ++r) {
      const double w = std::pow(u[r * c + i], m);
      weight += w;
      for (size_t k = 0; k < dims; ++k) centres[i][k] += w * points.at(r)[k];
    }
    for (size_t k = 0; k < dims; ++k) centres[i][k] = weight > 0 ? centres[i][k] / weight : 0.5;
  }
  double objective = 0;
  std::vector<double> d2(c);
  for (size_t r = 0; r < rows; ++r) {
    size_t exact = c;
    for (size_t i = 0; i < c; ++i) {
      d2[i] = points.distance2(points.at(r), centres[i].data());
      objective += std::pow(u[r * c + i], m) * d2[i];
      if (d2[i] == 0 && exact == c) exact = i;
    }
    for (size_t i = 0; i < c; ++i) {
      if (exact < c) {
        u[r * c + i] = i == exact ? 1.0 : 0.0;
        continue;
      }
      double sum = 0;
      for (size_t j = 0; j < c; ++j) sum += std::pow(d2[i] / d2[j], 1.0 / (m - 1));
      u[r * c + i] = 1.0 / sum;
    }
  }
  return objective;
}

// Fuzzy c-means from memberships drawn from the seed; each cluster's spread over the n inputs is
// the membership-weighted standard deviation.
Clusters fuzzyCMeans(const ScaledPoints& points, size_t n, const ClusterOptions& options) {
  const size_t rows = points.rows;
  if (options.clusters < 1 || static_cast<size_t>(options.clusters) > rows)
    fail(kBadStart, "clusters: expected 1 to " + std::to_string(rows) + " (the rows), found " +
                        std::to_string(options.clusters));
  if (!(options.exponent > 1) || !std::isfinite(options.exponent)) fail(kBadStart, "exponent: expected a number above 1");
  if (options.iterations < 1) fail(kBadStart, "iterations: expected at least 1");
  const auto c = static_cast<size_t>(options.clusters);
  const double m = options.exponent;
  // Memberships (c x rows, column r the row's), drawn from the seed and normalised per row.
  std::vector<double> u(c * rows);
  Random random(options.seed);
  for (size_t r = 0; r < rows; ++r) {
    double total = 0;
    for (size_t i = 0; i < c; ++i) total += (u[r * c + i] = random.uniform() + 1e-3);
    for (size_t i = 0; i < c; ++i) u[r * c + i] /= total;
  }
  Clusters out;
  out.centres.assign(c, std::vector<double>(points.dims, 0.0));
  double previous = std::numeric_limits<double>::infinity();
  for (int it = 0; it < options.iterations; ++it) {
    const double objective = updateFuzzyCMeans(points, m, u, out.centres);
    if (previous - objective <= options.tolerance * objective) break;
    previous = objective;
  }
  out.widths.assign(c, std::vector<double>(n, 0.0));
  for (size_t i = 0; i < c; ++i) {
    double weight = 0;
    for (size_t r = 0; r < rows; ++r) {
      const double w = std::pow(u[r * c + i], m);
      weight += w;
      for (size_t k = 0; k < n; ++k) {
        const double e = points.at(r)[k] - out.centres[i][k];
        out.widths[i][k] += w * e * e;
      }
    }
    for (size_t k = 0; k < n; ++k) out.widths[i][k] = weight > 0 ? std::sqrt(out.widths[i][k] / weight) : 0.5;
  }
  return out;
}

// Subtractive clustering: the rows of highest potential become centres, each lowering the
// potential around it, until the rest are too weak or too near; every spread is the radius's.
Clusters subtractiveClustering(const ScaledPoints& points, size_t n, const ClusterOptions& options) {
  const size_t rows = points.rows;
  if (!(options.radius > 0) || !(options.radius <= 1))
    fail(kBadStart, "radius: expected a fraction of each range above 0 and at most 1");
  if (rows > kMaxSubtractiveRows)
    fail(kBadStart, "subtractive clustering compares every pair of rows and takes at most " +
                        std::to_string(kMaxSubtractiveRows) + "; use fuzzy c-means");
  const double alpha = 4 / (options.radius * options.radius);
  const double rb = kSquashFactor * options.radius;
  const double beta = 4 / (rb * rb);
  std::vector<double> potential(rows, 0.0);
  for (size_t r = 0; r < rows; ++r)
    for (size_t j = 0; j < rows; ++j) potential[r] += std::exp(-alpha * points.distance2(points.at(r), points.at(j)));
  const auto peak = [&] { return static_cast<size_t>(std::max_element(potential.begin(), potential.end()) - potential.begin()); };
  const size_t firstIndex = peak();
  const double first = potential[firstIndex];
  size_t candidate = firstIndex;
  Clusters out;
  for (;;) {
    const double p = potential[candidate];
    const double* x = points.at(candidate);
    bool accept = p > kAccept * first || out.centres.empty();
    if (!accept) {
      if (p < kReject * first) break;
      double nearest = std::numeric_limits<double>::infinity();
      for (const std::vector<double>& c : out.centres) nearest = std::min(nearest, std::sqrt(points.distance2(x, c.data())));
      accept = nearest / options.radius + p / first >= 1;
    }
    if (accept) {
      out.centres.emplace_back(x, x + points.dims);
      for (size_t r = 0; r < rows; ++r) potential[r] -= p * std::exp(-beta * points.distance2(points.at(r), x));
    }
    potential[candidate] = 0;  // a centre now, or not one: the next highest is considered
    candidate = peak();
    if (!(potential[candidate] > 0)) break;
  }
  out.widths.assign(out.centres.size(), std::vector<double>(n, options.radius / std::sqrt(8.0)));
  return out;
}

}  // namespace

SystemDescription clusterSystem(const Dataset& data, const ClusterOptions& options) {
  const Examples ex = matchExamples(data, data.inputNames, "the data");
  const size_t n = ex.inputs, rows = ex.rows, dims = n + 1;
  if (n == 0) fail(kBadData, "the data: no input columns");
  SystemDescription s = sugenoFrame(data, ex, "clusters");

  // Every column (the target last) scaled to [0, 1] by its range.
  std::vector<double> lo(dims), span(dims);
  for (size_t k = 0; k < dims; ++k) {
    const VariableDescription& v = k < n ? s.input[k] : s.output[0];
    lo[k] = v.range[0];
    span[k] = static_cast<double>(v.range[1]) - lo[k];
  }
  ScaledPoints points{rows, dims, std::vector<double>(rows * dims)};
  for (size_t r = 0; r < rows; ++r)
    for (size_t k = 0; k < dims; ++k)
      points.values[r * dims + k] = ((k < n ? ex.at(r, k) : ex.target[r]) - lo[k]) / span[k];
  const Clusters clusters = options.method == ClusterMethod::fuzzyCMeans ? fuzzyCMeans(points, n, options)
                                                                         : subtractiveClustering(points, n, options);

  for (size_t i = 0; i < clusters.centres.size(); ++i) {
    RuleDescription rule;
    for (size_t k = 0; k < n; ++k) {
      const double sigma = std::max(clusters.widths[i][k], kMinClusterWidth) * span[k];
      const double centre = lo[k] + clusters.centres[i][k] * span[k];
      s.input[k].mf.push_back({numbered("c", i), "gaussmf",
                               {static_cast<float>(sigma), static_cast<float>(centre)}});
      rule.antecedent.push_back(static_cast<float>(i + 1));
    }
    s.rule.push_back(std::move(rule));
  }
  addRuleOutputs(s, options.consequent);
  fitStart(s, ex);
  return s;
}

namespace {

template <class T>
T startNumber(std::string_view start, std::string_view text, const char* expected) {
  T v{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (error != std::errc() || end != text.data() + text.size() || text.empty())
    fail(kBadStart, io::quotedName(start) + ": expected " + expected + ", found " + io::quotedName(text));
  return v;
}

}  // namespace

bool isStartText(std::string_view start) {
  return start.starts_with("grid:") || start.starts_with("cluster:") || start.starts_with("subclust:");
}

SystemDescription startSystem(std::string_view start, const Dataset& data) {
  if (start.starts_with("grid:")) {
    const std::string_view rest = start.substr(5);
    const size_t comma = rest.find(',');
    if (comma == std::string_view::npos)
      fail(kBadStart, io::quotedName(start) + ": expected grid:K,TYPE, such as grid:2,gbellmf");
    GridOptions g;
    g.terms.clear();
    const std::string_view counts = rest.substr(0, comma);
    for (size_t from = 0;;) {
      const size_t x = counts.find('x', from);
      g.terms.push_back(startNumber<int>(start, counts.substr(from, x - from), "counts of terms such as 2 or 3x2x2"));
      if (x == std::string_view::npos) break;
      from = x + 1;
    }
    std::string_view type = rest.substr(comma + 1);
    if (const size_t second = type.find(','); second != std::string_view::npos) {
      const std::string_view kind = type.substr(second + 1);
      if (kind == "constant") g.consequent = ConsequentKind::constant;
      else if (kind != "linear")
        fail(kBadStart, io::quotedName(start) + ": expected linear or constant after the type, found " + io::quotedName(kind));
      type = type.substr(0, second);
    }
    g.type = std::string(type);
    return gridSystem(data, g);
  }
  ClusterOptions c;
  if (start.starts_with("cluster:")) {
    c.clusters = startNumber<int>(start, start.substr(8), "a number of clusters");
  } else if (start.starts_with("subclust:")) {
    c.method = ClusterMethod::subtractive;
    c.radius = startNumber<double>(start, start.substr(9), "a radius, a fraction of each range");
  } else {
    fail(kBadStart, io::quotedName(start) + ": expected grid:K,TYPE, cluster:N or subclust:R");
  }
  return clusterSystem(data, c);
}

SystemDescription perturb(const SystemDescription& system, double fraction, uint64_t seed) {
  if (!(fraction >= 0) || !std::isfinite(fraction)) fail(kBadOptions, "fraction: expected a number of at least 0");
  SystemDescription s = system;
  Random random(seed);
  const bool mamdani = s.type == "mamdani";
  const auto perturbVariable = [&](VariableDescription& v) {
    const double span = spanOf(v);
    for (MembershipDescription& mf : v.mf) {
      const std::optional<MembershipKind> kind = membershipKind(mf.type);
      if (!kind) continue;
      bool ordered = false;
      const std::vector<Role> roles = parameterRoles(*kind, ordered);
      for (size_t i = 0; i < roles.size() && i < mf.params.size(); ++i) {
        const double shift = (2 * random.uniform() - 1) * fraction;
        double p = mf.params[i];
        switch (roles[i]) {
          case Role::exponent:
          case Role::slope: p *= 1 + shift; break;
          case Role::width: p = std::max(std::fabs(p + shift * span), kMinClusterWidth * span); break;
          default: p += shift * span; break;
        }
        mf.params[i] = static_cast<float>(p);
      }
      if (ordered) std::sort(mf.params.begin(), mf.params.begin() + static_cast<ptrdiff_t>(roles.size()));
    }
  };
  for (VariableDescription& v : s.input) perturbVariable(v);
  if (mamdani)
    for (VariableDescription& v : s.output) perturbVariable(v);
  return s;
}

}  // namespace vondrel
