// Names that are not built in, and the likely mistakes that `vondrel check` warns about.
#include "formats/system_lint.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "formats/description.h"
#include "io/float_text.h"
#include "io/text.h"
#include "soundness/host_membership.h"
#include "soundness/system_rules.h"

namespace vondrel::formats {

using io::quotedName;
using io::floatText;

namespace {

// "input \"angle\"" or "input 2" for an unnamed one.
std::string variablePlace(bool output, const VariableDescription& v, size_t k) {
  // The index k counts from 0, the printed number from 1. A name is quoted, which keeps a variable
  // named "2" apart from the unnamed second one.
  return std::string(output ? "output " : "input ") + (v.name.empty() ? std::to_string(k + 1) : quotedName(v.name));
}

std::string termPlace(bool output, const VariableDescription& v, size_t k, size_t m) {
  const MembershipDescription& mf = v.mf[m];
  return variablePlace(output, v, k) + ", term " + (mf.name.empty() ? std::to_string(m + 1) : quotedName(mf.name));
}

std::string nameList(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view n : names) out += (out.empty() ? "" : ", ") + std::string(n);
  return out;
}

// The types a system may name without registering a function: the core's built-in ones, then the
// host's own.
std::vector<std::string_view> builtInTypes() {
  // The result holds views of the names in the two tables, not copies, and its order is also the
  // order in which messages list the types.
  std::vector<std::string_view> out;
  for (const soundness::MembershipTypeCount& t : soundness::kBuiltInMembershipTypes) out.push_back(t.name);
  for (const soundness::HostMembershipType& t : soundness::kHostMembershipTypes) out.push_back(t.name);
  return out;
}

// N is deduced from the array, so a method table can grow or shrink without a change here.
template <size_t N>
std::vector<std::string_view> listOf(const std::string_view (&names)[N]) {
  return std::vector<std::string_view>(std::begin(names), std::end(names));
}


// Counts the leading characters two names share, ignoring case: "Trapmf" and "trimf" give 2. The
// casts to unsigned char are needed because std::tower is undefined for negative values other than
// EOF, which a plain char can hold.
size_t commonStart(std::string_view a, std::string_view b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && std::tolower(static_cast<unsigned char>(a[i])) == std::tolower(static_cast<unsigned char>(b[i]))) ++i;
  return i;
}

// An exact, case-sensitive match, unlike the spelling helpers: "Trimf" is not found among the
// built-in types, yet still gets "trimf" as a suggestion.
bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}


// The natural order of a built-in type's parameters: positions that must not decrease, and the
// words for it.
struct ParameterOrder {
  std::string_view type;
  // Indices from 0 into the parameter row, compared pair by pair in this order. Each must be below
  // the number of parameters the type reads, since parameters() indexes the row with them after
  // checking just that length.
  std::vector<size_t> positions;
  std::string_view words;
};

// A type without an entry here gets no order check. Positions need not be adjacent: for
// "gauss2mf", {1, 3} compares the second parameter with the fourth and leaves the two widths
// alone.
const std::vector<ParameterOrder> kOrders = {
    {"trimf", {0, 1, 2}, "a <= b <= c (left foot, peak, right foot)"},
    {"trapmf", {0, 1, 2, 3}, "a <= b <= c <= d (left foot, left shoulder, right shoulder, right foot)"},
    {"pimf", {0, 1, 2, 3}, "a <= b <= c <= d (the rising side's foot and shoulder, the falling side's shoulder and foot)"},
    {"smf", {0, 1}, "a <= b (foot, shoulder)"},
    {"zmf", {0, 1}, "a <= b (shoulder, foot)"},
    {"gauss2mf", {1, 3}, "c1 <= c2 (the centre of the left flank, then of the right)"},
    {"dsigmf", {1, 3}, "c1 <= c2 (the first sigmoid's inflection point, then the second's)"},
    {"psigmf", {1, 3}, "c1 <= c2 (the first sigmoid's inflection point, then the second's)"},
};

std::string numbers(const std::vector<float>& values) {
  std::string out;
  for (float v : values) {
    if (!out.empty()) out += ' ';
    out += floatText(v);
  }
  return "[" + out + "]";
}

// A Sugeno output's term of a type other than "constant" or "linear", which is evaluated as a
// linear level: the level it gives, written out, so that the surprise shows.
void levelType(std::vector<Problem>& out, const std::string& at, const MembershipDescription& mf,
               const std::vector<VariableDescription>& inputs) {
  if (mf.type == soundness::kConstantLevelType || mf.type == "linear") return;
  std::string level;
  // A linear level needs one coefficient per input and then the constant, so a shorter row is
  // reported without its formula; reading params[inputs.size()] would run past its end. With
  // inputs x and y, the row 2 3 1 is shown as "2*x + 3*y + 1".
  if (mf.params.size() > inputs.size()) {
    for (size_t l = 0; l < inputs.size(); ++l)
      level += floatText(mf.params[l]) + "*" + (inputs[l].name.empty() ? "input" + std::to_string(l + 1) : inputs[l].name) + " + ";
    level = ": " + level + floatText(mf.params[inputs.size()]);
  }
  out.push_back({"vondrel:lint:type", at,
                 "type " + quotedName(mf.type) + " is not a Sugeno output type (\"constant\" or \"linear\"); it is "
                 "evaluated as a linear level" + level});
}

// Parameters out of their natural order, and more parameters than the type reads.
void parameters(std::vector<Problem>& out, const std::string& at, const MembershipDescription& mf,
                bool sugenoLevel, size_t numInputs) {
  // Level parameters are coefficients with no natural order, so this branch checks for surplus
  // ones and returns before the order check. With two inputs a linear level reads 3, so a row of 5
  // is reported.
  if (sugenoLevel) {
    const bool constant = mf.type == soundness::kConstantLevelType;
    const auto reads = static_cast<size_t>(soundness::sugenoParameterCount(mf.type, static_cast<int64_t>(numInputs)));
    if (mf.params.size() > reads)
      out.push_back({"vondrel:lint:extraParameters", at,
                     std::to_string(mf.params.size()) + " parameters, but a " + (constant ? "constant" : "linear") +
                         " level reads " + std::to_string(reads) + "; the rest are ignored"});
    return;
  }
  const int64_t reads = soundness::builtInParameterCount(mf.type);
  // Leaves on a negative count, which marks a type that is not built in, and on a row that is too
  // short. The second test also protects the indexing below; checkSystem reports short rows as
  // problems in their own right.
  if (reads < 0 || mf.params.size() < static_cast<size_t>(reads)) return;
  if (mf.params.size() > static_cast<size_t>(reads))
    out.push_back({"vondrel:lint:extraParameters", at,
                   std::to_string(mf.params.size()) + " parameters, but " + mf.type + " reads " + std::to_string(reads) +
                       "; the rest are ignored"});
  for (const ParameterOrder& o : kOrders) {
    if (o.type != mf.type) continue;
    for (size_t i = 1; i < o.positions.size(); ++i)
      if (!(mf.params[o.positions[i - 1]] <= mf.params[o.positions[i]])) {
        const std::vector<float> read(mf.params.begin(), mf.params.begin() + reads);
        out.push_back({"vondrel:lint:parameterOrder", at,
                       mf.type + " parameters " + numbers(read) + " are out of their natural order " + std::string(o.words)});
        // One message shows the whole row, so further pairs out of order in the same function add
        // nothing.
        break;
      }
  }
}
}  // namespace

// Levenshtein distance without regard to case, computed with two rows instead of the full table:
// "trimff" to "trimf" is 1, "Trimf" to "trimf" is 0.
size_t spellingDistance(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  // Row zero: reaching the first j characters of b from an empty text takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t replace = previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
      // The cheapest of replacing or keeping a character, deleting one from a, and inserting one
      // from b.
      current[j] = std::min({replace, previous[j] + 1, current[j - 1] + 1});
    }
    // The finished row becomes the previous one, which is why the result is read from previous
    // after the loop; this also holds when a is empty and the loop never runs.
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// Picks the candidate to suggest, or returns an empty string when none is near enough; the caller
// then leaves out the "did you mean" part.
std::string closestName(std::string_view name, const std::vector<std::string_view>& candidates) {
  std::string_view best;
  size_t bestDistance = 0, bestStart = 0;
  for (std::string_view c : candidates) {
    const size_t d = spellingDistance(name, c), s = commonStart(name, c);
    // A candidate counts when its distance is at most a third of the name's length, or when three
    // leading characters agree. "trimp" is 1 away from "trimf", and 3 <= 5 admits it.
    if (!(d * 3 <= name.size() || s >= 3)) continue;
    // A longer shared start outranks a smaller distance, which decides only between equal starts;
    // on a full tie the earlier candidate stays. An empty best means that nothing has been chosen
    // yet.
    if (best.empty() || s > bestStart || (s == bestStart && d < bestDistance)) {
      best = c;
      bestDistance = d;
      bestStart = s;
    }
  }
  return std::string(best);
}

std::vector<Problem> unknownNames(const SystemDescription& s,
                                        const std::function<bool(std::string_view)>& registered) {
  std::vector<Problem> out;
  const bool mamdani = s.type == kMamdaniType;
  auto known = [&](std::string_view name, const std::vector<std::string_view>& builtIn) {
    // The function object may be empty, and calling an empty std::function throws, so it is tested
    // first. Built-in names are settled without asking it.
    return contains(builtIn, name) || (registered && registered(name));
  };
  auto suggestion = [](std::string_view name, const std::vector<std::string_view>& builtIn) {
    const std::string closest = closestName(name, builtIn);
    return closest.empty() ? std::string() : "; did you mean " + quotedName(closest) + "?";
  };
  const std::vector<std::string_view> types = builtInTypes();
  auto variables = [&](const std::vector<VariableDescription>& list, bool output) {
    for (size_t k = 0; k < list.size(); ++k)
      for (size_t m = 0; m < list[k].mf.size(); ++m) {
        const std::string& type = list[k].mf[m].type;
        if (known(type, types)) continue;
        out.push_back({"vondrel:system:unknownMembershipType", termPlace(output, list[k], k, m),
                       "unknown membership function type " + quotedName(type) + "; built-in types are " + nameList(types) +
                           suggestion(type, types)});
      }
  };
  variables(s.input, false);
  // The terms of other systems' outputs are levels, not membership functions; levelType deals with
  // their types.
  if (mamdani) variables(s.output, true);

  bool andRules = false, orRules = false;
  // The conditional yields one of the two flags and sets it. Only a connection of exactly 1 counts
  // as "and"; 2, 0 or NaN all count as "or". A method that no rule calls for is then not reported,
  // and a system without rules has neither of the two checked.
  for (const RuleDescription& r : s.rule) (r.connection == 1.0f ? andRules : orRules) = true;
  auto method = [&](const char* field, const char* kind, const std::string& name,
                    const std::vector<std::string_view>& builtIn) {
    if (known(name, builtIn)) return;
    out.push_back({"vondrel:system:unknownMethod", field,
                   "unknown " + std::string(kind) + " method " + quotedName(name) + "; built-in " + kind + " methods are " +
                       nameList(builtIn) + suggestion(name, builtIn)});
  };
  if (andRules) method("andMethod", "and", s.andMethod, listOf(soundness::kAndMethods));
  if (orRules) method("orMethod", "or", s.orMethod, listOf(soundness::kOrMethods));
  if (mamdani) {
    method("impMethod", "implication", s.impMethod, listOf(soundness::kImplicationMethods));
    method("aggMethod", "aggregation", s.aggMethod, listOf(soundness::kAggregationMethods));
  }
  // Defuzzification is checked for both kinds of system and whatever the rules are, against a
  // single list of names.
  method("defuzzMethod", "defuzzification", s.defuzzMethod, listOf(soundness::kDefuzzificationMethods));
  return out;
}

namespace {

// Which terms of each variable the rules use (the inputs' antecedents or the outputs' consequents).
std::vector<std::vector<bool>> usedTerms(const SystemDescription& s, bool output) {
  const std::vector<VariableDescription>& vars = output ? s.output : s.input;
  std::vector<std::vector<bool>> used(vars.size());
  // Each variable gets one flag per term, all false, so the result has the shape of the variables
  // even when no rule mentions them.
  for (size_t k = 0; k < vars.size(); ++k) used[k].assign(vars[k].mf.size(), false);
  for (const RuleDescription& r : s.rule) {
    const std::vector<float>& e = output ? r.consequent : r.antecedent;
    for (size_t k = 0; k < vars.size() && k < e.size(); ++k) {
      // Drops the sign, which means "not", and the fraction: -2.7 marks term 2, at index 1. The
      // bounds test must come before the cast, because converting a NaN or an oversized float to
      // an integer is undefined; NaN fails the test, and 0 marks nothing.
      const float m = std::trunc(std::fabs(e[k]));
      if (m >= 1.0f && m <= static_cast<float>(vars[k].mf.size())) used[k][static_cast<size_t>(m) - 1] = true;
    }
  }
  return used;
}

// The likely mistakes of a system, gathered variable by variable and rule by rule.
class Lint {
 public:
  explicit Lint(const SystemDescription& s) : s_(s), mamdani_(s.type == kMamdaniType) {}

  // Inputs go before outputs, so when the two share a name the warning lands on the output. The
  // problems are moved out and names_ keeps its contents, so one object serves one run.
  std::vector<Problem> run() {
    if (!mamdani_ && s_.type != kSugenoType)
      add("vondrel:lint:type", "type",
          "type " + quotedName(s_.type) + " is not exactly \"mamdani\" or \"sugeno\"; it is evaluated as Sugeno");
    variables(s_.input, false);
    variables(s_.output, true);
    for (size_t r = 0; r < s_.rule.size(); ++r) rule(s_.rule[r], "rule " + std::to_string(r + 1));
    return std::move(out_);
  }

 private:
  void add(const char* identifier, std::string place, std::string message) {
    out_.push_back({identifier, std::move(place), std::move(message)});
  }

  void range(const VariableDescription& v, const std::string& place) {
    // A NaN bound makes both comparisons false and gives no warning here.
    const float lo = v.range[0], hi = v.range[1];
    if (lo > hi)
      add("vondrel:lint:range", place,
          "range [" + floatText(lo) + " " + floatText(hi) + "] is reversed: the lower end is above the upper");
    else if (lo == hi)
      add("vondrel:lint:range", place, "range [" + floatText(lo) + " " + floatText(hi) + "] has zero width");
  }

  void variableName(const VariableDescription& v, size_t k, bool output) {
    if (v.name.empty()) return;
    // The place uses the number even though the variable has a name, since a shared name could not
    // tell the two apart.
    const std::string place = std::string(output ? "output " : "input ") + std::to_string(k + 1);
    for (const auto& [name, other] : names_)
      if (name == v.name) {
        add("vondrel:lint:duplicateName", place, "is named " + quotedName(v.name) + ", as " + other + " is");
        break;
      }
    // Names are recorded even when they repeat. The search starts at the front and stops at its
    // first match, so a third variable of the same name is also compared to the first.
    names_.emplace_back(v.name, place);
  }

  void terms(const VariableDescription& v, size_t k, bool output, const std::string& place) {
    for (size_t m = 0; m < v.mf.size(); ++m) {
      const MembershipDescription& mf = v.mf[m];
      // Looks at earlier terms of the same variable only, so a pair is reported once, at the later
      // term; different variables may reuse a term name. Unnamed terms are skipped, as they would
      // all match each other.
      if (!mf.name.empty())
        for (size_t other = 0; other < m; ++other)
          if (v.mf[other].name == mf.name) {
            add("vondrel:lint:duplicateName", place + ", term " + std::to_string(m + 1),
                "is named " + quotedName(mf.name) + ", as term " + std::to_string(other + 1) + " is");
            break;
          }
      if (output && !mamdani_) levelType(out_, termPlace(output, v, k, m), mf, s_.input);
      parameters(out_, termPlace(output, v, k, m), mf, output && !mamdani_, s_.input.size());
    }
  }

  void usage(const VariableDescription& v, size_t k, bool output, const std::vector<bool>& used) {
    const std::string place = variablePlace(output, v, k);
    bool any = false;
    for (bool u : used) any = any || u;
    // An unused variable gets one warning in place of one per term. A variable without terms ends
    // here too, since it has no flag to set.
    if (!any) {
      add(output ? "vondrel:lint:unusedOutput" : "vondrel:lint:unusedInput", place,
          output ? "no rule sets this output" : "no rule reads this input");
      return;
    }
    for (size_t m = 0; m < v.mf.size(); ++m)
      if (!used[m]) add("vondrel:lint:unusedTerm", termPlace(output, v, k, m), "no rule uses this term");
  }

  void variables(const std::vector<VariableDescription>& vars, bool output) {
    const std::vector<std::vector<bool>> used = usedTerms(s_, output);
    for (size_t k = 0; k < vars.size(); ++k) {
      const std::string place = variablePlace(output, vars[k], k);
      range(vars[k], place);
      variableName(vars[k], k, output);
      terms(vars[k], k, output, place);
      usage(vars[k], k, output, used[k]);
    }
  }

  void entries(const std::string& place, const std::vector<float>& e, const std::vector<VariableDescription>& vars,
               bool output) {
    for (size_t k = 0; k < vars.size() && k < e.size(); ++k) {
      const float m = std::fabs(e[k]);
      // Passes over NaN, infinities, whole numbers, magnitudes below 1 and numbers beyond the last
      // term, leaving fractions that still select a term. With three terms, 3.5 is reported as
      // taken for term 3, while 4.5 is skipped.
      if (!std::isfinite(m) || m == std::trunc(m) || m < 1.0f || std::trunc(m) > static_cast<float>(vars[k].mf.size()))
        continue;
      add("vondrel:lint:fractionalEntry", place + ", " + variablePlace(output, vars[k], k),
          std::string(output ? "consequent" : "antecedent") + " entry " + floatText(e[k]) +
              " is not a whole number; it is taken as term " + floatText(std::trunc(m)));
    }
  }

  void rule(const RuleDescription& rule, const std::string& place) {
    // The negated range test also catches a NaN weight, which "below 0 or above 1" would let
    // through.
    if (!(rule.weight >= 0.0f && rule.weight <= 1.0f))
      add("vondrel:lint:weight", place, "weight " + floatText(rule.weight) + " is outside [0, 1]");
    if (rule.connection != 1.0f && rule.connection != 2.0f)
      add("vondrel:lint:connection", place,
          "connection " + floatText(rule.connection) +
              " is neither 1 (and) nor 2 (or); the conditions are combined with orMethod");
    entries(place, rule.antecedent, s_.input, false);
    entries(place, rule.consequent, s_.output, true);
  }

  const SystemDescription& s_;
  bool mamdani_;
  std::vector<Problem> out_;
  std::vector<std::pair<std::string, std::string>> names_;  // the variables' names so far, with their places
};

}  // namespace

std::vector<Problem> lintSystem(const SystemDescription& s) { return Lint(s).run(); }

// Gives just the level-type warnings, through the same levelType and termPlace that lintSystem
// uses, so places and words agree. A Mamdani system has no levels and gives an empty list.
std::vector<Problem> levelTypeWarnings(const SystemDescription& s) {
  std::vector<Problem> out;
  if (s.type == kMamdaniType) return out;
  for (size_t k = 0; k < s.output.size(); ++k)
    for (size_t m = 0; m < s.output[k].mf.size(); ++m) levelType(out, termPlace(true, s.output[k], k, m), s.output[k].mf[m], s.input);
  return out;
}

}  // namespace vondrel::formats
