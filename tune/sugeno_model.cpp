// The double-precision model of a Sugeno system that hybrid learning works on: firing strengths
// from the input membership functions, the rule outputs' design matrix for the least-squares
// fit, and the gradient of the squared error by the chain rule, from the output back through
// the normalisation, the rules' combinations and the membership functions to their parameters.
#include <algorithm>
#include <cmath>

#include "io/text.h"
#include "tune/tuning.h"

namespace vondrel::tuning {

// Decides whether hybrid learning can handle a system, then models that system in double precision
// with flat arrays for its membership functions, rules and output parameters. The constructor
// relies on hybridProblem() having returned nothing, and fixes the layout; update() refreshes only
// the numbers, so it needs a system of the same shape. For each row, forward() turns inputs into
// degrees and firing strengths, and designRows(), predict() and addGradient() all start from that
// state. combineGradient() differentiates what combine() computes, so the two must change
// together.
std::optional<std::string> hybridProblem(const SystemDescription& system) {
  if (system.type == "mamdani") return "hybrid learning tunes Sugeno systems; this one is Mamdani";
  if (system.output.size() != 1)
    return "hybrid learning tunes a system of one output; this one has " + std::to_string(system.output.size());
  if (system.defuzzMethod != "wtaver" && system.defuzzMethod != "wtsum")
    return "hybrid learning needs the defuzzMethod \"wtaver\" or \"wtsum\", not " + io::quotedName(system.defuzzMethod);
  if (system.andMethod != "min" && system.andMethod != "prod")
    return "hybrid learning needs the andMethod \"min\" or \"prod\", not " + io::quotedName(system.andMethod);
  // The orMethod matters only if some rule has a connection other than 1, the same test that sets
  // isAnd in the constructor. A system of pure "and" rules therefore passes with whatever orMethod
  // it names.
  bool anyOr = false;
  for (const RuleDescription& r : system.rule) anyOr = anyOr || r.connection != 1.0f;
  if (anyOr && system.orMethod != "max" && system.orMethod != "probor" && system.orMethod != "sum")
    return "hybrid learning needs the orMethod \"max\", \"probor\" or \"sum\", not " + io::quotedName(system.orMethod);
  // The constructor dereferences membershipKind() without a test, so each input function must be
  // shown here to have a kind.
  for (size_t k = 0; k < system.input.size(); ++k)
    for (size_t m = 0; m < system.input[k].mf.size(); ++m)
      if (!membershipKind(system.input[k].mf[m].type))
        return functionPlace(system, false, k, m) + " is of type " + io::quotedName(system.input[k].mf[m].type) +
               ", which is not built in, so it has no gradient";
  return std::nullopt;
}

SugenoModel::SugenoModel(const SystemDescription& system) {
  inputs_ = system.input.size();
  for (size_t k = 0; k < inputs_; ++k) {
    // Functions of all inputs lie in one flat list. With 3 functions on the first input and 2 on
    // the second, the offsets are 0 and 3, and the second input's functions have indices 3 and 4.
    mfOffset_.push_back(functions_.size());
    for (const MembershipDescription& mf : system.input[k].mf) {
      // Value-initialised, so parameters beyond count stay zero when update() fills in the first
      // count of them.
      Function f{};
      f.kind = *membershipKind(mf.type);
      f.count = static_cast<int>(std::min<size_t>(mf.params.size(), kMaxMembershipParameters));
      parameterIndex_.push_back(membershipParameterCount_);
      membershipParameterCount_ += static_cast<size_t>(f.count);
      functions_.push_back(f);
    }
  }
  const auto methodOf = [](const std::string& name) {
    if (name == "min") return Combine::min;
    if (name == "prod") return Combine::prod;
    if (name == "max") return Combine::max;
    if (name == "sum") return Combine::sum;
    // The fallback also takes in an unsupported orMethod, which hybridProblem() lets through only
    // when no rule uses or_.
    return Combine::probor;
  };
  and_ = methodOf(system.andMethod);
  or_ = methodOf(system.orMethod);
  average_ = system.defuzzMethod == "wtaver";
  const VariableDescription& out = system.output[0];
  middle_ = (static_cast<double>(out.range[0]) + static_cast<double>(out.range[1])) / 2;
  for (const MembershipDescription& mf : out.mf) {
    // A constant output function has one parameter; any other has one coefficient per input and
    // then an offset. With 2 inputs and the functions linear, constant, linear, the first columns
    // are 0, 3 and 4, and there are 7 columns in all.
    const bool constant = mf.type == "constant";
    constantLevel_.push_back(constant);
    levelColumn_.push_back(levelColumns_);
    levelColumns_ += constant ? 1 : inputs_ + 1;
  }
  levelParams_.assign(levelColumns_, 0.0);
  for (const RuleDescription& r : system.rule) {
    Rule rule;
    rule.isAnd = r.connection == 1.0f;
    rule.weight = r.weight;
    for (size_t k = 0; k < inputs_; ++k) {
      const float a = k < r.antecedent.size() ? r.antecedent[k] : 0.0f;
      RuleTerm term;
      // The antecedent's size is a function number counted from 1, its sign marks the complement,
      // and 0 leaves the input out. With an offset of 3, the entry -2 gives function 3 + 2 - 1 = 4
      // with complement set.
      const auto m = static_cast<int>(std::fabs(a));
      if (m != 0) {
        term.function = static_cast<int>(mfOffset_[k]) + m - 1;
        term.complement = a < 0;
      }
      rule.terms.push_back(term);
    }
    const float c = r.consequent.empty() ? 0.0f : r.consequent[0];
    // Consequents count from 1 as well: 2 selects output function 1, and 0 becomes -1. Such a rule
    // adds nothing to the weighted sum, but its strength still counts in the total that "wtaver"
    // divides by.
    rule.level = c == 0.0f ? -1 : static_cast<int>(c) - 1;
    rules_.push_back(std::move(rule));
  }
  // Only the layout is known so far; this call loads the parameter values, and must come after
  // levelParams_ has its size and functions_ is complete.
  update(system);
}

// Walks inputs and functions in the constructor's order, so g meets each function at the index it
// was given there. A system with functions added, removed or reordered would load values into the
// wrong places.
void SugenoModel::update(const SystemDescription& system) {
  size_t g = 0;
  for (size_t k = 0; k < inputs_; ++k)
    for (const MembershipDescription& mf : system.input[k].mf) {
      Function& f = functions_[g++];
      for (int i = 0; i < f.count; ++i) f.params[i] = mf.params[static_cast<size_t>(i)];
    }
  const VariableDescription& out = system.output[0];
  for (size_t m = 0; m < out.mf.size(); ++m) {
    const size_t n = constantLevel_[m] ? 1 : inputs_ + 1;
    for (size_t i = 0; i < n; ++i) levelParams_[levelColumn_[m] + i] = out.mf[m].params[i];
  }
}

double SugenoModel::combine(Combine method, const std::vector<double>& d) const {
  switch (method) {
    case Combine::prod: {
      double y = 1;
      for (double v : d) y *= v;
      return y;
    }
    case Combine::min:
    case Combine::max: {
      // The first degree, then each later one that is strictly smaller (larger).
      double y = d[0];
      for (size_t i = 1; i < d.size(); ++i)
        if (method == Combine::min ? d[i] < y : d[i] > y) y = d[i];
      return y;
    }
    case Combine::probor: {
      double y = d[0];
      // Folds a + b - ab over the degrees: 0.5 and 0.4 give 0.9 - 0.2 = 0.7. The result equals 1 -
      // (1 - 0.5)(1 - 0.4), the form that combineGradient() differentiates.
      for (size_t i = 1; i < d.size(); ++i) y = y + d[i] - y * d[i];
      return y;
    }
    case Combine::sum: {
      double y = 0;
      for (double v : d) y += v;
      return y;
    }
  }
  return 0;
}

void SugenoModel::combineGradient(Combine method, const std::vector<double>& d, std::vector<double>& out) const {
  const size_t n = d.size();
  out.assign(n, 0.0);
  switch (method) {
    case Combine::prod:
    case Combine::probor: {
      // prod: the product of the other degrees; probor (1 - prod of 1 - d): that of the others'
      // complements. Prefix and suffix products, so that a zero factor is handled exactly.
      const auto factor = [&](size_t i) { return method == Combine::prod ? d[i] : 1.0 - d[i]; };
      std::vector<double> prefix(n + 1, 1.0);
      for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] * factor(i);
      double suffix = 1.0;
      // Runs backwards so that suffix holds the product of the factors after i. For "prod" with
      // degrees 0.5, 0 and 0.4 the results are 0, 0.5 * 0.4 = 0.2 and 0; dividing the full product
      // by each factor would meet 0 / 0 at the second.
      for (size_t i = n; i-- > 0;) {
        out[i] = prefix[i] * suffix;
        suffix *= factor(i);
      }
      return;
    }
    case Combine::min:
    case Combine::max: {
      // The whole derivative goes to the degree that combine() picks. The strict comparisons match
      // those there, so of equal degrees the first is chosen and the others get 0.
      size_t chosen = 0;
      for (size_t i = 1; i < n; ++i)
        if (method == Combine::min ? d[i] < d[chosen] : d[i] > d[chosen]) chosen = i;
      out[chosen] = 1.0;
      return;
    }
    case Combine::sum: std::fill(out.begin(), out.end(), 1.0); return;
  }
}

void SugenoModel::ruleDegrees(const Rule& rule, const RowState& state, std::vector<double>& d) const {
  for (size_t k = 0; k < inputs_; ++k) {
    const RuleTerm& t = rule.terms[k];
    if (t.function < 0) {
      // An omitted input must not change the result: 1 leaves a product or minimum of degrees as
      // it is, and 0 does so for "max", "probor" and "sum". The caller sizes d to one entry per
      // input.
      d[k] = rule.isAnd ? 1.0 : 0.0;
    } else {
      const double mu = state.degrees[static_cast<size_t>(t.function)].v;
      d[k] = t.complement ? 1.0 - mu : mu;
    }
  }
}

void SugenoModel::forward(const Examples& data, size_t row, bool gradients, RowState& state) const {
  state.degrees.resize(functions_.size());
  size_t g = 0;
  for (size_t k = 0; k < inputs_; ++k) {
    const double x = data.at(row, k);
    // The functions of input k end where those of the next input begin, or at the end of the list
    // for the last input. g carries on across inputs and is never reset.
    const size_t end = k + 1 < inputs_ ? mfOffset_[k + 1] : functions_.size();
    for (; g < end; ++g) {
      const Function& f = functions_[g];
      // Derivatives are computed only on request; without them the degree is wrapped in a Dual, so
      // the later steps read .v either way.
      state.degrees[g] = gradients ? membershipWithGradient(f.kind, x, f.params, f.count)
                                   : Dual(membershipDegree<double>(f.kind, x, f.params));
    }
  }
  state.strengths.resize(rules_.size());
  state.total = 0;
  std::vector<double> d(inputs_);
  for (size_t r = 0; r < rules_.size(); ++r) {
    const Rule& rule = rules_[r];
    ruleDegrees(rule, state, d);
    state.strengths[r] = rule.weight * combine(rule.isAnd ? and_ : or_, d);
    state.total += state.strengths[r];
  }
}

double SugenoModel::level(const Examples& data, size_t row, int function) const {
  const size_t m = static_cast<size_t>(function);
  const double* p = levelParams_.data() + levelColumn_[m];
  if (constantLevel_[m]) return p[0];
  double s = 0;
  for (size_t l = 0; l < inputs_; ++l) s += static_cast<double>(data.at(row, l)) * p[l];
  return s + p[inputs_];
}

// The buffers are sized for count rows, but skipped rows leave no gap: the kept rows are packed at
// the front. Callers must use the returned number, because what follows it is zero filling and not
// data.
size_t SugenoModel::designRows(const Examples& data, size_t first, size_t count, std::vector<double>& matrix,
                               std::vector<double>& rhs) const {
  matrix.assign(count * levelColumns_, 0.0);
  rhs.assign(count, 0.0);
  RowState state;
  size_t written = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t row = first + i;
    forward(data, row, false, state);
    // A total of 0 would make the "wtaver" shares below 0 / 0, and a total that is not finite
    // would carry infinities or NaN into the fit.
    if (state.total == 0 || !std::isfinite(state.total)) continue;
    double* a = matrix.data() + written * levelColumns_;
    for (size_t r = 0; r < rules_.size(); ++r) {
      if (rules_[r].level < 0) continue;
      // The output is linear in the level parameters with these factors. Strengths 0.2 and 0.6
      // give shares of 0.25 and 0.75 under "wtaver", and are used as they are under "wtsum".
      const double phi = average_ ? state.strengths[r] / state.total : state.strengths[r];
      const auto m = static_cast<size_t>(rules_[r].level);
      double* column = a + levelColumn_[m];
      if (constantLevel_[m]) {
        // Added, not assigned, since several rules may select the same output function and then
        // share its columns.
        column[0] += phi;
        continue;
      }
      for (size_t l = 0; l < inputs_; ++l) column[l] += phi * data.at(row, l);
      column[inputs_] += phi;
    }
    rhs[written] = data.target[row];
    ++written;
  }
  return written;
}

// Changes the description only. The model goes on using its old levels until update() is called
// with that description.
void SugenoModel::writeLevels(const std::vector<double>& solution, SystemDescription& system) const {
  VariableDescription& out = system.output[0];
  for (size_t m = 0; m < out.mf.size(); ++m) {
    const size_t n = constantLevel_[m] ? 1 : inputs_ + 1;
    for (size_t i = 0; i < n; ++i) out.mf[m].params[i] = static_cast<float>(solution[levelColumn_[m] + i]);
  }
}

double SugenoModel::predict(const Examples& data, size_t row) const {
  RowState state;
  forward(data, row, false, state);
  if (state.total == 0) return middle_;
  double s = 0;
  for (size_t r = 0; r < rules_.size(); ++r)
    if (rules_[r].level >= 0) s += state.strengths[r] * level(data, row, rules_[r].level);
  return average_ ? s / state.total : s;
}

// Adds to what gradient already holds, so the caller must give it membershipParameters() entries
// and zero them before the first block. The level parameters are held fixed here.
double SugenoModel::addGradient(const Examples& data, size_t first, size_t count,
                                std::vector<double>& gradient) const {
  RowState state;
  std::vector<double> levels(rules_.size()), d(inputs_), dCombine;
  double squares = 0;
  for (size_t row = first; row < first + count; ++row) {
    forward(data, row, true, state);
    if (state.total == 0) {
      // No rule fired: the output is the middle of the range whatever the parameters.
      const double e = middle_ - data.target[row];
      squares += e * e;
      continue;
    }
    double s = 0;
    for (size_t r = 0; r < rules_.size(); ++r) {
      levels[r] = rules_[r].level >= 0 ? level(data, row, rules_[r].level) : 0.0;
      s += state.strengths[r] * levels[r];
    }
    const double f = average_ ? s / state.total : s;
    const double e = f - data.target[row];
    squares += e * e;
    const double dE = 2 * e;
    for (size_t r = 0; r < rules_.size(); ++r) {
      // How the output moves with this rule's firing strength.
      const double dfdw = average_ ? (levels[r] - f) / state.total : levels[r];
      const double upstream = dE * dfdw * rules_[r].weight;
      if (upstream == 0) continue;
      const Rule& rule = rules_[r];
      // The degrees are rebuilt because forward() keeps only the combined strength of each rule,
      // while the derivative needs the separate degrees.
      ruleDegrees(rule, state, d);
      combineGradient(rule.isAnd ? and_ : or_, d, dCombine);
      for (size_t k = 0; k < inputs_; ++k) {
        const RuleTerm& t = rule.terms[k];
        if (t.function < 0 || dCombine[k] == 0) continue;
        // A complemented term enters as 1 - mu, whose derivative is -1. A function used by several
        // rules collects a share from each of them.
        const double dmu = upstream * dCombine[k] * (t.complement ? -1.0 : 1.0);
        const size_t g = static_cast<size_t>(t.function);
        const Dual& degree = state.degrees[g];
        double* out = gradient.data() + parameterIndex_[g];
        for (int i = 0; i < functions_[g].count; ++i) out[i] += dmu * degree.d[static_cast<size_t>(i)];
      }
    }
  }
  return squares;
}

}  // namespace vondrel::tuning
