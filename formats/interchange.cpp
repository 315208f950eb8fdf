// The correspondence between fuzzylite's terms, operators and defuzzifiers and this system's
// types and methods, and the checks that keep an FLL or FCL conversion exact.
#include "formats/interchange.h"

#include <cmath>
#include <limits>

#include "formats/description.h"
#include "formats/rule_text.h"
#include "formats/system_file.h"
#include "include/vondrel/vondrel.h"
#include "io/float_text.h"
#include "io/text.h"
#include "soundness/built_in_names.h"
#include "soundness/system_rules.h"

namespace vondrel::formats {

using io::quotedName;
using io::floatText;

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();


// One fuzzylite term class: our type, the parameter count, and for each of our parameters the
// position of fuzzylite's parameter that it takes.
struct TermClass {
  std::string_view peer;
  std::string_view ours;
  size_t count;
  size_t order[4];
};

constexpr TermClass kTermClasses[] = {
    {"Triangle", "trimf", 3, {0, 1, 2}},
    {"Trapezoid", "trapmf", 4, {0, 1, 2, 3}},
    {"Gaussian", "gaussmf", 2, {1, 0}},                  // fuzzylite: mean, standard deviation
    {"Bell", "gbellmf", 3, {1, 2, 0}},                   // fuzzylite: centre, width, slope
    {"Sigmoid", "sigmf", 2, {1, 0}},                     // fuzzylite: inflection, slope
    {"SShape", "smf", 2, {0, 1}},
    {"ZShape", "zmf", 2, {0, 1}},
    {"PiShape", "pimf", 4, {0, 1, 2, 3}},
    {"GaussianProduct", "gauss2mf", 4, {1, 0, 3, 2}},    // fuzzylite: meanA, sdA, meanB, sdB
    {"SigmoidDifference", "dsigmf", 4, {1, 0, 2, 3}},    // fuzzylite: left, rising, falling, right
    {"SigmoidProduct", "psigmf", 4, {1, 0, 2, 3}},       // fuzzylite: left, rising, falling, right
};

// The counts are the ones the formulas read.
constexpr bool countsAreTheFormulas() {
  for (const TermClass& c : kTermClasses)
    if (static_cast<int64_t>(c.count) != soundness::builtInParameterCount(c.ours)) return false;
  return true;
}
static_assert(countsAreTheFormulas());

std::string builtInList() {
  std::string list;
  for (const TermClass& c : kTermClasses) list += (list.empty() ? "" : ", ") + std::string(c.peer);
  return list + ", Rectangle, point lists that are triangles, trapezoids or shoulders";
}

struct OperatorPair {
  std::string_view ours, peer;
};
constexpr OperatorPair kTNorms[] = {{"min", "Minimum"}, {"prod", "AlgebraicProduct"}};
constexpr OperatorPair kSNorms[] = {{"max", "Maximum"}, {"probor", "AlgebraicSum"}, {"sum", "UnboundedSum"}};
constexpr OperatorPair kDefuzzifiers[] = {
    {"centroid", "Centroid"},          {"bisector", "Bisector"},         {"mom", "MeanOfMaximum"},
    {"som", "SmallestOfMaximum"},      {"lom", "LargestOfMaximum"},      {"wtaver", "WeightedAverage"},
    {"wtsum", "WeightedSum"}};

template <size_t N>
std::optional<std::string> ours(const OperatorPair (&table)[N], std::string_view peer) {
  for (const OperatorPair& p : table)
    if (p.peer == peer) return std::string(p.ours);
  return std::nullopt;
}

bool isRuleKeyword(std::string_view w) {
  constexpr std::string_view kWords[] = {
      "if", "is", "not", "and", "or", "then", "with", "any",
      // fuzzylite's hedges, which it would read in place of a term
      "very", "somewhat", "extremely", "seldom",
      // the words that open a statement of FCL
      "function_block", "end_function_block", "var_input", "var_output", "end_var", "fuzzify", "end_fuzzify",
      "defuzzify", "end_defuzzify", "ruleblock", "end_ruleblock", "term", "range", "method", "accu", "act",
      "default", "rule", "lock"};
  for (std::string_view k : kWords)
    if (sameKeyword(w, k)) return true;
  return false;
}

[[noreturn]] void unsupported(const std::string& message) { throw Error(std::string(kUnsupported), message); }

std::string variableLabel(bool output, const std::string& name) { return std::string(output ? "output " : "input ") + quotedName(name); }

}  // namespace

// ---- Text ------------------------------------------------------------------------------------

bool sameKeyword(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> blankSeparatedWords(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// ---- Terms -----------------------------------------------------------------------------------

std::optional<MembershipDescription> membershipFromPeer(std::string_view className, const std::vector<float>& params,
                                                        size_t numInputs, std::string& why) {
  MembershipDescription mf;
  auto withoutHeight = [&](size_t count) -> bool {
    if (params.size() == count) return true;
    if (params.size() == count + 1) {
      if (params[count] == 1.0f) return true;
      why = std::string(className) + " with height " + floatText(params[count]) +
            ": the built-in membership functions reach 1, so only height 1 has a counterpart";
      return false;
    }
    why = std::string(className) + " takes " + std::to_string(count) + " parameters (and an optional height), found " +
          std::to_string(params.size());
    return false;
  };
  if (className == "Constant") {
    if (params.size() != 1) {
      why = "Constant takes 1 parameter, found " + std::to_string(params.size());
      return std::nullopt;
    }
    mf.type = "constant";
    mf.params = params;
    return mf;
  }
  if (className == "Linear") {
    if (params.size() != numInputs + 1) {
      why = "Linear takes one coefficient per input and the constant term, " + std::to_string(numInputs + 1) +
            " numbers, found " + std::to_string(params.size());
      return std::nullopt;
    }
    mf.type = "linear";
    mf.params = params;
    return mf;
  }
  if (className == "Rectangle") {
    if (!withoutHeight(2)) return std::nullopt;
    mf.type = "trapmf";
    mf.params = {params[0], params[0], params[1], params[1]};
    return mf;
  }
  for (const TermClass& c : kTermClasses) {
    if (c.peer != className) continue;
    if (!withoutHeight(c.count)) return std::nullopt;
    mf.type = std::string(c.ours);
    for (size_t i = 0; i < c.count; ++i) mf.params.push_back(params[c.order[i]]);
    return mf;
  }
  why = "a " + std::string(className) +
        " term has no counterpart among the built-in membership functions (these convert: " + builtInList() + ")";
  return std::nullopt;
}

std::optional<PeerTerm> peerFromMembership(const MembershipDescription& mf, bool sugenoOutput, size_t numInputs,
                                           std::string& why) {
  if (sugenoOutput) {
    if (mf.type == "constant" && mf.params.size() == 1) return PeerTerm{"Constant", mf.params};
    if (mf.type == "linear" && mf.params.size() == numInputs + 1) return PeerTerm{"Linear", mf.params};
    if (mf.type == "constant" || mf.type == "linear")
      why = "a " + mf.type + " level with " + std::to_string(mf.params.size()) + " parameters; it converts with " +
            (mf.type == "constant" ? std::string("1") : std::to_string(numInputs + 1) + " (one per input and the constant term)");
    else
      why = "type " + quotedName(mf.type) + " is not \"constant\" or \"linear\"";
    return std::nullopt;
  }
  for (const TermClass& c : kTermClasses) {
    if (c.ours != mf.type) continue;
    if (mf.params.size() != c.count) {
      why = mf.type + " with " + std::to_string(mf.params.size()) + " parameters; it converts with exactly " +
            std::to_string(c.count) + " (fuzzylite would read a further one as the height)";
      return std::nullopt;
    }
    PeerTerm term{std::string(c.peer), std::vector<float>(c.count)};
    for (size_t i = 0; i < c.count; ++i) term.params[c.order[i]] = mf.params[i];
    return term;
  }
  why = "type " + quotedName(mf.type) + " is not a built-in membership function";
  return std::nullopt;
}

std::optional<MembershipDescription> membershipFromPoints(const PointList& given, std::string& why) {
  PointList points = given;
  for (const auto& [x, y] : points) {
    if (!std::isfinite(x) || !(y == 0.0f || y == 1.0f)) {
      why = "a point list with the point (" + floatText(x) + ", " + floatText(y) +
            "): only triangles, trapezoids and shoulders of height 1 convert";
      return std::nullopt;
    }
  }
  // A first or last point whose neighbour has the same value adds nothing: the value is held
  // beyond the ends anyway.
  while (points.size() >= 2 && points[0].second == points[1].second) points.erase(points.begin());
  while (points.size() >= 2 && points[points.size() - 1].second == points[points.size() - 2].second) points.pop_back();
  for (size_t i = 1; i < points.size(); ++i) {
    if (!(points[i].first > points[i - 1].first)) {
      why = "a point list whose x values do not increase strictly (at " + floatText(points[i].first) +
            "): only triangles, trapezoids and shoulders convert";
      return std::nullopt;
    }
  }
  std::string pattern;
  for (const auto& p : points) pattern += p.second == 1.0f ? '1' : '0';
  MembershipDescription mf;
  auto x = [&](size_t i) { return points[i].first; };
  if (pattern == "010") {
    mf.type = "trimf";
    mf.params = {x(0), x(1), x(2)};
  } else if (pattern == "0110") {
    mf.type = "trapmf";
    mf.params = {x(0), x(1), x(2), x(3)};
  } else if (pattern == "10") {
    mf.type = "trapmf";
    mf.params = {-kInf, -kInf, x(0), x(1)};
  } else if (pattern == "01") {
    mf.type = "trapmf";
    mf.params = {x(0), x(1), kInf, kInf};
  } else if (pattern == "1") {
    mf.type = "trapmf";
    mf.params = {-kInf, -kInf, kInf, kInf};
  } else {
    why = "a point list of values " + pattern +
          ": only triangles (0 1 0), trapezoids (0 1 1 0) and shoulders (1 0, 0 1) convert";
    return std::nullopt;
  }
  return mf;
}

std::optional<PointList> pointsFromMembership(const MembershipDescription& mf) {
  const std::vector<float>& p = mf.params;
  auto finite = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (!std::isfinite(p[i])) return false;
    return true;
  };
  if (mf.type == "trimf" && p.size() == 3 && finite(0, 3) && p[0] < p[1] && p[1] < p[2])
    return PointList{{p[0], 0.0f}, {p[1], 1.0f}, {p[2], 0.0f}};
  if (mf.type != "trapmf" || p.size() != 4) return std::nullopt;
  if (finite(0, 4) && p[0] < p[1] && p[1] < p[2] && p[2] < p[3])
    return PointList{{p[0], 0.0f}, {p[1], 1.0f}, {p[2], 1.0f}, {p[3], 0.0f}};
  if (p[0] == -kInf && p[1] == -kInf && finite(2, 4) && p[2] < p[3]) return PointList{{p[2], 1.0f}, {p[3], 0.0f}};
  if (p[2] == kInf && p[3] == kInf && finite(0, 2) && p[0] < p[1]) return PointList{{p[0], 0.0f}, {p[1], 1.0f}};
  return std::nullopt;
}

// ---- Methods ---------------------------------------------------------------------------------

std::optional<std::string> tNormFromPeer(std::string_view className) { return ours(kTNorms, className); }
std::optional<std::string> sNormFromPeer(std::string_view className) { return ours(kSNorms, className); }
std::optional<std::string> defuzzifierFromPeer(std::string_view className) { return ours(kDefuzzifiers, className); }

std::string_view peerOperator(std::string_view name) {
  for (const OperatorPair& p : kTNorms)
    if (p.ours == name) return p.peer;
  for (const OperatorPair& p : kSNorms)
    if (p.ours == name) return p.peer;
  return {};
}

std::string_view peerDefuzzifier(std::string_view name) {
  for (const OperatorPair& p : kDefuzzifiers)
    if (p.ours == name) return p.peer;
  return {};
}

bool isSugenoDefuzzifier(std::string_view name) { return soundness::isOneOf(name, soundness::kSugenoDefuzzifications); }

// Every built-in method has its fuzzylite counterpart, in the table's order.
template <size_t N, size_t M>
constexpr bool pairsEvery(const OperatorPair (&pairs)[N], const std::string_view (&names)[M]) {
  if (N != M) return false;
  for (size_t k = 0; k < N; ++k)
    if (pairs[k].ours != names[k]) return false;
  return true;
}
static_assert(pairsEvery(kTNorms, soundness::kAndMethods) && pairsEvery(kTNorms, soundness::kImplicationMethods) &&
              pairsEvery(kSNorms, soundness::kOrMethods) && pairsEvery(kSNorms, soundness::kAggregationMethods) &&
              pairsEvery(kDefuzzifiers, soundness::kDefuzzificationMethods));

// ---- Names -----------------------------------------------------------------------------------

bool isPeerName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || isRuleKeyword(name)) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// ---- Places ----------------------------------------------------------------------------------

size_t lineOf(std::string_view text, size_t offset) {
  size_t line = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) line += text[i] == '\n' ? 1 : 0;
  return line;
}

std::string lineAndColumnOf(std::string_view text, size_t offset) {
  offset = std::min(offset, text.size());
  size_t line = 1, start = 0;
  for (size_t i = 0; i < offset; ++i)
    if (text[i] == '\n') {
      ++line;
      start = i + 1;
    }
  return std::to_string(line) + ":" + std::to_string(offset - start + 1);
}

std::string placeOf(const std::string& source, size_t line) { return source + ":" + std::to_string(line) + ": "; }

// ---- Reading -----------------------------------------------------------------------------------

namespace {

// A system read from FLL or FCL put together, refusing what has no exact counterpart (with its
// line) and noting what converts but behaves differently.
class ImportAssembler {
 public:
  ImportAssembler(const ImportedSystem& in, const std::string& source, std::string_view text, ConversionNotes& notes)
      : in_(in), source_(source), text_(text), notes_(notes) {}

  SystemDescription assemble() {
    system_.name = in_.name;
    chooseType();
    for (const ImportedVariable& v : in_.inputs) system_.input.push_back(variable(v, false));
    for (const ImportedVariable& v : in_.outputs) system_.output.push_back(variable(v, true));
    chooseMethods();
    noteDifferences();
    for (size_t r = 0; r < in_.rules.size(); ++r) system_.rule.push_back(rule(in_.rules[r], r));
    return std::move(system_);
  }

 private:
  [[noreturn]] void refuse(size_t line, const std::string& message) const {
    unsupported(placeOf(source_, line) + message);
  }

  // Mamdani or Sugeno: the outputs' defuzzifier decides, and their terms must agree with it.
  void chooseType() {
    std::optional<std::pair<std::string, size_t>> defuzz;
    for (const ImportedVariable& v : in_.outputs) {
      if (!v.defuzzifier) refuse(v.line, "output " + quotedName(v.name) + " has no defuzzifier");
      if (defuzz && defuzz->first != v.defuzzifier->first)
        refuse(v.defuzzifier->second, "output " + quotedName(v.name) + " is defuzzified by " +
                                          std::string(peerDefuzzifier(v.defuzzifier->first)) + " and an earlier output by " +
                                          std::string(peerDefuzzifier(defuzz->first)) +
                                          ": a system has one defuzzification method for all its outputs");
      if (!defuzz) defuzz = v.defuzzifier;
    }
    sugeno_ = defuzz && isSugenoDefuzzifier(defuzz->first);
    system_.type = std::string(sugeno_ ? kSugenoType : kMamdaniType);
    system_.defuzzMethod = defuzz ? defuzz->first : std::string(defaultMethods(system_.type).defuzzMethod);
  }

  VariableDescription variable(const ImportedVariable& v, bool output) {
    VariableDescription out;
    out.name = v.name;
    if (v.range) {
      out.range[0] = v.range->first;
      out.range[1] = v.range->second;
    } else if (v.allPointLists && !v.terms.empty()) {
      out.range[0] = v.pointSpan.first;
      out.range[1] = v.pointSpan.second;
      notes_.push_back(variableLabel(output, v.name) + " has no RANGE; it is taken as [" + floatText(out.range[0]) +
                       " " + floatText(out.range[1]) + "], the span of its points");
    } else {
      refuse(v.line, variableLabel(output, v.name) + " has no range");
    }
    for (const ImportedTerm& t : v.terms) {
      const bool level = t.mf.type == soundness::kConstantLevelType || t.mf.type == soundness::kLinearLevelType;
      if (level && !(output && sugeno_))
        refuse(t.line, "term " + quotedName(t.name) + " of " + variableLabel(output, v.name) + " is a crisp level (" +
                           (t.mf.type == soundness::kConstantLevelType ? "Constant" : "Linear") +
                           "); only the outputs of a Sugeno system (defuzzified by a weighted average or sum) take "
                           "levels");
      if (!level && output && sugeno_)
        refuse(t.line, "term " + quotedName(t.name) + " of " + variableLabel(output, v.name) + " is a " + t.mf.type +
                           " shape, but the system is defuzzified by " + std::string(peerDefuzzifier(system_.defuzzMethod)) +
                           ", whose outputs take Constant and Linear levels only");
      out.mf.push_back(t.mf);
    }
    return out;
  }

  // One aggregation for all outputs, and the methods read (or the defaults of the type).
  void chooseMethods() {
    std::optional<std::pair<std::string, size_t>> aggregation;
    for (const ImportedVariable& v : in_.outputs) {
      if (!v.aggregation) {
        if (!sugeno_) refuse(v.line, "output " + quotedName(v.name) + " has no aggregation (accumulation) method");
        continue;
      }
      if (sugeno_ && v.aggregation->first != "sum")
        refuse(v.aggregation->second, "output " + quotedName(v.name) + " aggregates with " +
                                          std::string(peerOperator(v.aggregation->first)) +
                                          ": a Sugeno system sums the rules' levels, so only none or UnboundedSum convert");
      if (aggregation && aggregation->first != v.aggregation->first)
        refuse(v.aggregation->second, "output " + quotedName(v.name) + " aggregates with " +
                                          std::string(peerOperator(v.aggregation->first)) + " and an earlier output with " +
                                          std::string(peerOperator(aggregation->first)) +
                                          ": a system has one aggregation method for all its outputs");
      if (!aggregation) aggregation = v.aggregation;
    }
    const MethodNames defaults = defaultMethods(system_.type);
    system_.aggMethod = aggregation ? aggregation->first : std::string(defaults.aggMethod);
    system_.andMethod = in_.andMethod ? in_.andMethod->first : std::string(defaults.andMethod);
    system_.orMethod = in_.orMethod ? in_.orMethod->first : std::string(defaults.orMethod);
    system_.impMethod = in_.impMethod ? in_.impMethod->first : std::string(defaults.impMethod);
  }

  // What converts exactly but behaves differently in fuzzylite: a resolution, a default value.
  void noteDifferences() {
    for (const ImportedVariable& v : in_.outputs) {
      if (!sugeno_ && v.resolution)
        notes_.push_back("output " + quotedName(v.name) + " (line " + std::to_string(v.resolution->second) +
                         "): fuzzylite integrates the defuzzifier over " + std::to_string(v.resolution->first) +
                         " rectangles; vondrel samples the range at the --num-samples points of eval (101 unless given)");
      if (v.defaultValue) {
        const VariableDescription& o = system_.output[static_cast<size_t>(&v - in_.outputs.data())];
        const float middle = (o.range[0] + o.range[1]) / 2.0f;
        if (!(v.defaultValue->first == middle))
          notes_.push_back("output " + quotedName(v.name) + " (line " + std::to_string(v.defaultValue->second) +
                           "): fuzzylite gives " + peerNumber(v.defaultValue->first) +
                           " when no rule fires; vondrel gives the middle of the range, " + floatText(middle) +
                           ", and reports that no rule fired");
      }
    }
  }

  // "x is any" inside an "or": fuzzylite takes the condition as fully true.
  void refuseAnyInOr(std::string_view t, size_t line, const std::string& at) const {
    std::string_view previous;
    while (!t.empty()) {
      const size_t start = t.find_first_not_of(" \t\r\n");
      if (start == std::string_view::npos) break;
      t.remove_prefix(start);
      const size_t end = std::min(t.find_first_of(" \t\r\n"), t.size());
      const std::string_view word = t.substr(0, end);
      if (sameKeyword(word, "any") && sameKeyword(previous, "is"))
        refuse(line, at + "\"any\" in a rule joined by \"or\": fuzzylite takes that condition as true, which makes "
                          "the whole condition true; vondrel leaves the input out, so it has no exact counterpart");
      previous = word;
      t.remove_prefix(end);
    }
  }

  RuleDescription rule(const ImportedRule& rule, size_t r) const {
    const std::string at = "rule " + std::to_string(r + 1) + ": ";
    RuleDescription parsed;
    try {
      parsed = parseRuleText(rule.text, system_.input, system_.output);
    } catch (const RuleTextError& e) {
      throw Error(std::string(kUnsupported), source_ + ":" + lineAndColumnOf(text_, rule.offset + e.offset) + ": " + at +
                                                 e.message);
    }
    const size_t line = lineOf(text_, rule.offset);
    for (size_t o = 0; o < parsed.consequent.size(); ++o)
      if (parsed.consequent[o] < 0.0f)
        refuse(line, at + "\"not\" in a conclusion (output " + quotedName(system_.output[o].name) +
                         "): fuzzylite applies it to the rule's firing strength, vondrel to the output's term, so "
                         "it has no exact counterpart");
    if (parsed.connection != 1.0f) refuseAnyInOr(rule.text, line, at);
    if (sugeno_ && system_.defuzzMethod == "wtaver" && system_.output.size() > 1)
      for (size_t o = 0; o < parsed.consequent.size(); ++o)
        if (parsed.consequent[o] == 0.0f)
          refuse(line, at + "sets no term of output " + quotedName(system_.output[o].name) +
                           ": fuzzylite averages each output over the rules that set it, vondrel over all rules, so "
                           "a weighted average over several outputs converts only when every rule sets every output");
    return parsed;
  }

  const ImportedSystem& in_;
  const std::string& source_;
  std::string_view text_;
  ConversionNotes& notes_;
  SystemDescription system_;
  bool sugeno_ = false;
};

}  // namespace

SystemDescription assembleImported(const ImportedSystem& in, const std::string& source, std::string_view text,
                                   ConversionNotes& notes) {
  return ImportAssembler(in, source, text, notes).assemble();
}

// ---- Writing ---------------------------------------------------------------------------------

std::string peerNumber(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return floatText(value);
}

namespace {

// The checks of a system before it is written in FLL or FCL: whatever has no exact counterpart
// there is refused, whatever is left out is noted.
class WritableCheck {
 public:
  WritableCheck(const SystemDescription& s, const char* format, ConversionNotes& notes)
      : s_(s), format_(format), notes_(notes), mamdani_(s.type == kMamdaniType) {}

  void run() {
    if (!mamdani_ && s_.type != kSugenoType) refuse("type", "type " + quotedName(s_.type) + " is neither mamdani nor sugeno");
    for (char c : s_.name)
      if (c == ' ' || c == '\t' || c == '#' || c == ';' || static_cast<unsigned char>(c) < 0x20)
        refuse("name", "the system name " + quotedName(s_.name) + " holds a blank, \"#\", \";\" or a control character");
    methods();
    variables(s_.input, false);
    variables(s_.output, true);
    for (size_t r = 0; r < s_.rule.size(); ++r) rule(s_.rule[r], "rule " + std::to_string(r + 1));
  }

 private:
  [[noreturn]] void refuse(const std::string& place, const std::string& message) const {
    unsupported(place + ": " + message + "; it has no exact counterpart in " + format_);
  }

  void method(const char* field, const std::string& name, std::span<const std::string_view> allowed) const {
    for (std::string_view a : allowed)
      if (name == a) return;
    std::string list;
    for (std::string_view a : allowed) {
      if (!list.empty()) list += ", ";
      list += a;
    }
    refuse(field, std::string(field) + " " + quotedName(name) + " is not one of " + list);
  }

  void methods() {
    method("andMethod", s_.andMethod, soundness::kAndMethods);
    method("orMethod", s_.orMethod, soundness::kOrMethods);
    if (mamdani_) {
      std::vector<std::string_view> sampled;
      for (std::string_view d : soundness::kDefuzzificationMethods)
        if (!isSugenoDefuzzifier(d)) sampled.push_back(d);
      method("impMethod", s_.impMethod, soundness::kImplicationMethods);
      method("aggMethod", s_.aggMethod, soundness::kAggregationMethods);
      method("defuzzMethod", s_.defuzzMethod, sampled);
      return;
    }
    method("defuzzMethod", s_.defuzzMethod, soundness::kSugenoDefuzzifications);
    if (s_.impMethod != "min" && s_.impMethod != "prod")
      notes_.push_back("impMethod " + quotedName(s_.impMethod) + " is not written: Sugeno inference does not use it, and " +
                       format_ + " keeps only min and prod");
    if (s_.aggMethod != "sum")
      notes_.push_back("aggMethod " + quotedName(s_.aggMethod) + " is not written: Sugeno inference does not use it, and " +
                       format_ + " keeps a Sugeno output's aggregation as none (read back as sum)");
  }

  void variables(const std::vector<VariableDescription>& list, bool output) {
    for (size_t k = 0; k < list.size(); ++k) {
      const VariableDescription& v = list[k];
      const std::string place = std::string(output ? "output " : "input ") + std::to_string(k + 1);
      if (!isPeerName(v.name))
        refuse(place, "the name " + quotedName(v.name) +
                          " is not a name both programs read back (letters, digits and \"_\", not a rule keyword)");
      for (const std::string& n : names_)
        if (n == v.name) refuse(place, "the name " + quotedName(v.name) + " is given to two variables");
      names_.push_back(v.name);
      for (size_t m = 0; m < v.mf.size(); ++m) term(v, m, output);
    }
  }

  void term(const VariableDescription& v, size_t m, bool output) const {
    const MembershipDescription& mf = v.mf[m];
    const std::string at = variableLabel(output, v.name) + ", term " + std::to_string(m + 1);
    if (!isPeerName(mf.name))
      refuse(at, "the name " + quotedName(mf.name) +
                     " is not a name both programs read back (letters, digits and \"_\", not a rule keyword)");
    for (size_t other = 0; other < m; ++other)
      if (v.mf[other].name == mf.name) refuse(at, "the name " + quotedName(mf.name) + " is given to two terms");
    std::string why;
    if (!peerFromMembership(mf, output && !mamdani_, s_.input.size(), why)) refuse(at + " " + quotedName(mf.name), why);
  }

  // The entries of a rule's antecedent or consequent that take part; refuses one that is not a
  // term's number, and a complemented conclusion.
  size_t entries(const std::string& place, const std::vector<float>& e, const std::vector<VariableDescription>& vars,
                 bool output) const {
    size_t used = 0;
    for (size_t k = 0; k < vars.size(); ++k) {
      if (e[k] == 0.0f) continue;
      const float m = std::fabs(e[k]);
      const std::string at = place + ", " + variableLabel(output, vars[k].name);
      if (!(m == std::trunc(m)) || !(m >= 1.0f) || m > static_cast<float>(vars[k].mf.size()))
        refuse(at, "entry " + floatText(e[k]) + " is not the number of one of its terms");
      if (output && e[k] < 0.0f)
        refuse(at, "a complemented conclusion (entry " + floatText(e[k]) +
                       "): fuzzylite applies \"not\" in a conclusion to the firing strength");
      ++used;
    }
    return used;
  }

  void rule(const RuleDescription& rule, const std::string& place) {
    if (rule.connection != 1.0f && rule.connection != 2.0f)
      refuse(place, "connection " + floatText(rule.connection) + " is neither 1 (and) nor 2 (or)");
    if (rule.antecedent.size() < s_.input.size() || rule.consequent.size() < s_.output.size())
      refuse(place, "the antecedent or the consequent is shorter than the variables");
    const size_t conditions = entries(place, rule.antecedent, s_.input, false);
    const size_t conclusions = entries(place, rule.consequent, s_.output, true);
    if (conditions == 0) refuse(place, "a rule without conditions");
    if (conclusions == 0) refuse(place, "a rule without conclusions");
    if (!mamdani_ && s_.defuzzMethod == "wtaver" && s_.output.size() > 1 && conclusions < s_.output.size())
      refuse(place, "it sets some outputs only: fuzzylite averages each output over the rules that set it, vondrel "
                    "over all rules");
    if (conditions == 1 && rule.connection == 2.0f)
      notes_.push_back(place + " has one condition joined by \"or\" (connection 2); " + format_ +
                       " writes it without a joiner, so it reads back with connection 1, which evaluates the same "
                       "for every input that is not NaN");
  }

  const SystemDescription& s_;
  std::string format_;
  ConversionNotes& notes_;
  bool mamdani_;
  std::vector<std::string> names_;  // the variables' names so far
};

}  // namespace

void checkWritable(const SystemDescription& s, const char* format, ConversionNotes& notes) {
  WritableCheck(s, format, notes).run();
}

std::string peerRuleText(const SystemDescription& s, const RuleDescription& rule) {
  std::string text = "if";
  bool first = true;
  for (size_t k = 0; k < s.input.size(); ++k) {
    const float e = rule.antecedent[k];
    if (e == 0.0f) continue;
    text += first ? " " : (rule.connection == 1.0f ? " and " : " or ");
    text += s.input[k].name + (e < 0.0f ? " is not " : " is ") + s.input[k].mf[static_cast<size_t>(std::fabs(e)) - 1].name;
    first = false;
  }
  first = true;
  for (size_t o = 0; o < s.output.size(); ++o) {
    const float e = rule.consequent[o];
    if (e == 0.0f) continue;
    text += first ? " then " : " and ";
    text += s.output[o].name + " is " + s.output[o].mf[static_cast<size_t>(e) - 1].name;
    first = false;
  }
  if (rule.weight != 1.0f) text += " with " + peerNumber(rule.weight);
  return text;
}

}  // namespace vondrel::formats
