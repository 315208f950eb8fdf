// The correspondence between fuzzylite's terms, operators and defuzzifiers and this system's
// types and methods, and the refusals of a file gathered to be reported at once.
#include "formats/interchange.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_set>

#include "formats/description.h"
#include "formats/rule_text.h"
#include "formats/system_file.h"
#include "include/vondrel/vondrel.h"
#include "io/float_text.h"
#include "io/text.h"
#include "soundness/built_in_names.h"
#include "soundness/host_membership.h"
#include "soundness/system_rules.h"

namespace vondrel::formats {

using io::floatText;
using io::quotedName;

namespace {

// The infinite foot of a shoulder: rampFrom and pointShape write it for the side on which the
// shape holds its height, and pointsFromMembership recognises a shoulder by two equal infinite
// feet.
constexpr float kInf = std::numeric_limits<float>::infinity();

// One fuzzylite term class: our type, the parameter count, and for each of our parameters the
// position of fuzzylite's parameter that it takes.
struct TermClass {
  std::string_view peer;
  std::string_view ours;
  // The count leaves out fuzzylite's optional trailing height, which withoutHeight splits off
  // before this table is applied.
  size_t count;
  // Our parameter i is fuzzylite's parameter order[i]; builtInFrom reads through it and
  // peerFromMembership writes through it, so one row serves both directions. Entries from `count`
  // on are zero filler that neither loop reads.
  size_t order[4];
};

// Each row is used for reading and for writing, so an order that is wrong swaps parameters both
// ways and a round trip would not show it. A new row also needs its domain stated in disagreement,
// which returns "agrees" for a type it does not name.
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
  // Evaluated by the compiler, so a count in the table that drifts from
  // soundness::builtInParameterCount stops the build instead of misreading terms.
  for (const TermClass& c : kTermClasses)
    if (static_cast<int64_t>(c.count) != soundness::builtInParameterCount(c.ours)) return false;
  return true;
}
static_assert(countsAreTheFormulas());

// fuzzylite's classes for the host's own types, which keep fuzzylite's parameters as written.
struct HostClass {
  std::string_view peer;
  std::string_view ours;
};
// Parameters of these classes pass through unchanged in both directions, so there is no order
// column; hostMembershipParameterProblem judges them on reading and on writing alike.
constexpr HostClass kHostClasses[] = {{"Binary", soundness::kBinaryType},     {"Concave", soundness::kConcaveType},
                                      {"Cosine", soundness::kCosineType},     {"Discrete", soundness::kDiscreteType},
                                      {"Spike", soundness::kSpikeType}};

// Every host type has its class.
constexpr bool everyHostTypeHasAClass() {
  // The search finds a host type without a class; the size comparison at the end finds a class
  // left over. Together they keep the two tables matched, which the unchecked dereference of
  // hostMembershipType(c.ours) in hostTypeFrom and peerFromMembership relies on.
  for (const soundness::HostMembershipType& t : soundness::kHostMembershipTypes) {
    bool found = false;
    for (const HostClass& c : kHostClasses) found = found || c.ours == t.name;
    if (!found) return false;
  }
  return std::size(kHostClasses) == std::size(soundness::kHostMembershipTypes);
}
static_assert(everyHostTypeHasAClass());

// Text for the "no counterpart" message. The tables supply their own names, so a row added there
// is listed at once; the names in the last line are spelled out because membershipFromPeer handles
// those classes in branches of its own.
std::string convertingClasses() {
  std::string list;
  for (const TermClass& c : kTermClasses) list += std::string(c.peer) + ", ";
  for (const HostClass& c : kHostClasses) list += std::string(c.peer) + ", ";
  return list + "Rectangle, Ramp and, for the outputs of a weighted average or sum, Constant and Linear";
}

// True for an empty list; NaN counts as not finite, as the infinities do.
bool allFinite(const std::vector<float>& p) {
  return std::all_of(p.begin(), p.end(), [](float v) { return std::isfinite(v); });
}

// Where the built-in type's formula differs from that of its fuzzylite class, in our parameter
// order: empty when they agree. The piecewise types agree when their corners are in order and
// every slope has finite ends (a trapezoid's shoulder may have two infinite feet).
std::string disagreement(std::string_view type, const std::vector<float>& p) {
  // The conditions are written as "not (in order)" rather than "out of order" so that a NaN, for
  // which every comparison is false, is reported as a disagreement. The function indexes p without
  // looking at its size, so callers check the parameter count first.
  if (type == "trimf" && !(allFinite(p) && p[0] <= p[1] && p[1] <= p[2]))
    return "corners that are not finite and in order (a <= b <= c)";
  if (type == "trapmf") {
    const bool ordered = p[0] <= p[1] && p[1] <= p[2] && p[2] <= p[3];
    // Two equal feet make a vertical side or an infinite shoulder and need no slope, so trapmf
    // -inf -inf 2 6 passes. With -inf 0 2 6 the rising side would run from an infinite end to 0,
    // and that is refused.
    const bool finiteSlopes = (p[0] == p[1] || (std::isfinite(p[0]) && std::isfinite(p[1]))) &&
                              (p[2] == p[3] || (std::isfinite(p[2]) && std::isfinite(p[3])));
    if (!ordered || !finiteSlopes) return "corners that are not in order (a <= b <= c <= d) or a slope with an infinite end";
  }
  // pimf shares the strict a < b of smf here, and allFinite covers all four of its parameters; its
  // falling part is checked further down, where c == d is still accepted. zmf likewise accepts
  // equal ends.
  if ((type == "smf" || type == "pimf") && !(allFinite(p) && p[0] < p[1]))
    return "a rising part that is not finite with a < b";
  if (type == "zmf" && !(allFinite(p) && p[0] <= p[1])) return "ends that are not finite with a <= b";
  if (type == "pimf" && !(p[2] <= p[3])) return "a falling part with c > d";
  return {};
}

// The parameters of a class without its optional height, and the height (1 when absent); false
// with `why` for another count.
bool withoutHeight(std::string_view className, const std::vector<float>& params, size_t count,
                   std::vector<float>& shape, float& height, std::string& why) {
  // For a count of 3, "0 5 10" gives that shape with height 1, and "0 5 10 0.5" gives the same
  // shape with height 0.5. Two or five numbers fail, and then `shape` and `height` keep the values
  // the caller gave them.
  if (params.size() != count && params.size() != count + 1) {
    why = std::string(className) + " takes " + std::to_string(count) + " parameters (and an optional height), found " +
          std::to_string(params.size());
    return false;
  }
  shape.assign(params.begin(), params.begin() + static_cast<std::ptrdiff_t>(count));
  height = params.size() == count + 1 ? params[count] : 1.0f;
  return true;
}

// Sets type and parameters only; the term's name stays at its default for the code that knows it.
MembershipDescription typed(std::string_view type, std::vector<float> params) {
  MembershipDescription mf;
  mf.type = std::string(type);
  mf.params = std::move(params);
  return mf;
}

// A Ramp: the shoulder it is (with infinite feet on the side it holds its height), a discretemf
// for another height, or a binarymf of two equal ends, which is 0 everywhere as fuzzylite's is.
std::optional<MembershipDescription> rampFrom(const std::vector<float>& params, std::string& why) {
  std::vector<float> p;
  float h = 1.0f;
  if (!withoutHeight("Ramp", params, 2, p, h, why)) return std::nullopt;
  const float start = p[0], end = p[1];
  if (!allFinite(p)) {
    why = "a Ramp with an end that is not finite: fuzzylite's formula differs from the shoulder's there";
    return std::nullopt;
  }
  // Tested before the height, because a ramp of two equal ends is 0 everywhere whatever its
  // height.
  if (start == end) return typed(soundness::kBinaryType, {start, end});
  // The points are listed with x rising, so a falling ramp is written from its end to its start:
  // "Ramp 10 0 0.5" becomes discretemf 0 0.5 10 0.
  if (h != 1.0f) {
    if (start < end) return typed(soundness::kDiscreteType, {start, 0.0f, end, h});
    return typed(soundness::kDiscreteType, {end, h, start, 0.0f});
  }
  // "Ramp 2 6" rises and becomes trapmf 2 6 inf inf; "Ramp 6 2" falls and becomes trapmf -inf -inf
  // 2 6, with the ends swapped so that the corners stay in order.
  if (start < end) return typed("trapmf", {start, end, kInf, kInf});
  return typed("trapmf", {-kInf, -kInf, end, start});
}

// A Triangle or Trapezoid of another height than 1, as the discretemf through its corners; only
// with strictly rising and falling sides, where the two agree.
std::optional<MembershipDescription> scaledCorners(std::string_view className, const std::vector<float>& p, float h,
                                                   std::string& why) {
  const bool triangle = p.size() == 3;
  // A triangle is treated as a trapezoid whose top has no width (rise == fall), so one test covers
  // both shapes.
  const float rise = p[1], fall = triangle ? p[1] : p[2], foot = triangle ? p[2] : p[3];
  if (!allFinite(p) || !(p[0] < rise && rise <= fall && fall < foot)) {
    why = std::string(className) + " with height " + floatText(h) +
          " and sides that are not strictly rising and falling: only height 1 has a counterpart there";
    return std::nullopt;
  }
  // The height goes only to the top corners: "Trapezoid 0 2 4 6 0.5" becomes discretemf 0 0 2 0.5
  // 4 0.5 6 0. A triangle lists its top once, so that no x is repeated.
  if (triangle) return typed(soundness::kDiscreteType, {p[0], 0.0f, rise, h, foot, 0.0f});
  return typed(soundness::kDiscreteType, {p[0], 0.0f, rise, h, fall, h, foot, 0.0f});
}

// One of the classes of kTermClasses, in the domain where the formulas agree.
std::optional<MembershipDescription> builtInFrom(const TermClass& c, const std::vector<float>& params,
                                                 std::string& why) {
  std::vector<float> p;
  float h = 1.0f;
  if (!withoutHeight(c.peer, params, c.count, p, h, why)) return std::nullopt;
  // Only the two shapes made of straight sides can carry another height, since a point list
  // reproduces them; this branch must come before the general refusal of heights below it.
  if (h != 1.0f && (c.ours == "trimf" || c.ours == "trapmf")) return scaledCorners(c.peer, p, h, why);
  if (h != 1.0f) {
    why = std::string(c.peer) + " with height " + floatText(h) +
          ": the built-in membership functions reach 1, so only height 1 has a counterpart";
    return std::nullopt;
  }
  std::vector<float> ours;
  // Reorders before the check, because disagreement expects our parameter order. "Bell 5 2 3" with
  // order {1, 2, 0} becomes gbellmf 2 3 5, and "Gaussian 5 2" becomes gaussmf 2 5.
  for (size_t i = 0; i < c.count; ++i) ours.push_back(p[c.order[i]]);
  if (const std::string differs = disagreement(c.ours, ours); !differs.empty()) {
    why = "a " + std::string(c.peer) + " with " + differs + ": fuzzylite's formula differs from " + std::string(c.ours) +
          "'s there";
    return std::nullopt;
  }
  return typed(c.ours, std::move(ours));
}

// One of the host's own types, its parameters as written.
std::optional<MembershipDescription> hostTypeFrom(const HostClass& c, const std::vector<float>& params,
                                                  std::string& why) {
  // membershipFromPoints calls this too, with a class made up for the message, so c.peer may be a
  // phrase rather than a fuzzylite class; c.ours must still name a host type.
  const soundness::HostMembershipType& type = *soundness::hostMembershipType(c.ours);
  if (std::string problem = soundness::hostMembershipParameterProblem(type, params); !problem.empty()) {
    why = "a " + std::string(c.peer) + " term: " + problem;
    return std::nullopt;
  }
  return typed(c.ours, params);
}

std::optional<MembershipDescription> levelFrom(std::string_view className, const std::vector<float>& params,
                                               size_t numInputs, std::string& why) {
  const bool constant = className == "Constant";
  // With two inputs a Linear level needs three numbers, the constant term last. Levels take no
  // optional height, so withoutHeight is not used and one number too many is refused.
  const size_t count = constant ? 1 : numInputs + 1;
  if (params.size() == count) return typed(constant ? "constant" : "linear", params);
  why = constant ? "Constant takes 1 parameter, found " + std::to_string(params.size())
                 : "Linear takes one coefficient per input and the constant term, " + std::to_string(count) +
                       " numbers, found " + std::to_string(params.size());
  return std::nullopt;
}

std::string variableLabel(bool output, const std::string& name) { return std::string(output ? "output " : "input ") + quotedName(name); }

}  // namespace

// ---- Text ------------------------------------------------------------------------------------

bool sameKeyword(std::string_view a, std::string_view b) {
  // Folds A to Z only and ignores the locale, so a keyword compares the same on every machine;
  // bytes outside ASCII must match exactly.
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

namespace {
// The carriage return counts as a blank, so the end of a CRLF line is trimmed away, and the
// newline does too, because a rule's text may span several lines (placeInRule counts them).
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

// Returns a view into the caller's text, so that text must outlive the result; a text of blanks
// alone gives an empty view.
std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The words are views into `s` and live no longer than its characters. Leading, trailing and
// repeated blanks never yield an empty word, and brackets are not separators here.
std::vector<std::string_view> blankSeparatedWords(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isBlank(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    // After trailing blanks both inner loops stop at the end of the text with i == start, and no
    // word is added.
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// ---- Terms -----------------------------------------------------------------------------------

std::optional<MembershipDescription> membershipFromPeer(std::string_view className, const std::vector<float>& params,
                                                        size_t numInputs, std::string& why) {
  // Class names are compared exactly, with letter case. The classes that need a rule of their own
  // are tried first, then the two tables; `why` is filled whenever the result is nullopt, and the
  // caller adds the place in the file.
  if (className == "Constant" || className == "Linear") return levelFrom(className, params, numInputs, why);
  if (className == "Ramp") return rampFrom(params, why);
  if (className == "Rectangle") {
    std::vector<float> p;
    float h = 1.0f;
    if (!withoutHeight(className, params, 2, p, h, why)) return std::nullopt;
    // Doubling each end makes both sides vertical: "Rectangle 2 6" becomes trapmf 2 2 6 6.
    if (h == 1.0f) return typed("trapmf", {p[0], p[0], p[1], p[1]});
    why = "Rectangle with height " + floatText(h) + ": only height 1 has a counterpart";
    return std::nullopt;
  }
  for (const TermClass& c : kTermClasses)
    if (c.peer == className) return builtInFrom(c, params, why);
  for (const HostClass& c : kHostClasses)
    if (c.peer == className) return hostTypeFrom(c, params, why);
  if (className == "Function")
    why = "a Function term computes a formula of the variables, which no membership function or Sugeno level here "
          "does: for an input or a Mamdani output, evaluate the formula in a function of your own (Python "
          "functions=, C++ FunctionScope) named as the term's type in a JSON system; a Sugeno output's levels are "
          "Constant or Linear";
  else
    why = "a " + std::string(className) + " term has no counterpart (these convert: " + convertingClasses() + ")";
  return std::nullopt;
}

std::optional<PeerTerm> peerFromMembership(const MembershipDescription& mf, bool sugenoOutput, size_t numInputs,
                                           std::string& why) {
  // The outputs of a Sugeno system take levels and nothing else, so this branch returns in every
  // case. Elsewhere a "constant" or "linear" type matches neither table and reaches the refusal at
  // the end.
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
  for (const HostClass& c : kHostClasses) {
    if (c.ours != mf.type) continue;
    const std::string problem = soundness::hostMembershipParameterProblem(*soundness::hostMembershipType(c.ours), mf.params);
    if (problem.empty()) return PeerTerm{std::string(c.peer), mf.params};
    why = problem;
    return std::nullopt;
  }
  for (const TermClass& c : kTermClasses) {
    if (c.ours != mf.type) continue;
    // Must come before disagreement, which indexes the parameters by type without checking how
    // many there are.
    if (mf.params.size() != c.count) {
      why = mf.type + " with " + std::to_string(mf.params.size()) + " parameters; it converts with exactly " +
            std::to_string(c.count) + " (fuzzylite would read a further one as the height)";
      return std::nullopt;
    }
    if (const std::string differs = disagreement(c.ours, mf.params); !differs.empty()) {
      why = mf.type + " with " + differs + ": fuzzylite's " + std::string(c.peer) + " gives another function there";
      return std::nullopt;
    }
    PeerTerm term{std::string(c.peer), std::vector<float>(c.count)};
    // The inverse of the loop in builtInFrom: gaussmf 2 5 with order {1, 0} puts 2 in place 1 and
    // 5 in place 0, which gives "Gaussian 5 2".
    for (size_t i = 0; i < c.count; ++i) term.params[c.order[i]] = mf.params[i];
    return term;
  }
  why = "type " + quotedName(mf.type) + " is neither built in nor one of the host's own membership functions";
  return std::nullopt;
}

namespace {

// The built-in shape of a point list of heights 0 and 1 with finite x (trimf or trapmf), or
// nullopt: the points that repeat the value held beyond the ends are dropped first.
std::optional<MembershipDescription> pointShape(PointList points) {
  // The list is taken by value because the trimming below erases from it. A height other than
  // exactly 0 or 1, NaN included, leaves the list to discretemf.
  for (const auto& [x, y] : points)
    if (!std::isfinite(x) || !(y == 0.0f || y == 1.0f)) return std::nullopt;
  while (points.size() >= 2 && points[0].second == points[1].second) points.erase(points.begin());
  while (points.size() >= 2 && points[points.size() - 1].second == points[points.size() - 2].second) points.pop_back();
  // Checked after the trimming, so only the points that remain must have strictly rising x; two
  // points at one x would be a vertical step, which none of the patterns below describes.
  for (size_t i = 1; i < points.size(); ++i)
    if (!(points[i].first > points[i - 1].first)) return std::nullopt;
  std::string pattern;
  // One character per remaining point. For (1,0) (2,0) (4,1) (6,0) (9,0) the trimming leaves (2,0)
  // (4,1) (6,0), the pattern is "010" and the result is trimf 2 4 6.
  for (const auto& p : points) pattern += p.second == 1.0f ? '1' : '0';
  auto x = [&](size_t i) { return points[i].first; };
  if (pattern == "010") return typed("trimf", {x(0), x(1), x(2)});
  if (pattern == "0110") return typed("trapmf", {x(0), x(1), x(2), x(3)});
  if (pattern == "10") return typed("trapmf", {-kInf, -kInf, x(0), x(1)});
  if (pattern == "01") return typed("trapmf", {x(0), x(1), kInf, kInf});
  // A single remaining point of height 1 means the function is 1 everywhere, hence four infinite
  // corners. An empty list, a list of zeros and a shape with several tops match no pattern and
  // give nullopt.
  if (pattern == "1") return typed("trapmf", {-kInf, -kInf, kInf, kInf});
  return std::nullopt;
}

}  // namespace

std::optional<MembershipDescription> membershipFromPoints(const PointList& points, std::string& why) {
  // The built-in shape is preferred over discretemf. pointsFromMembership depends on this
  // preference when it decides which descriptions can be written as points and still read back as
  // the same type.
  if (std::optional<MembershipDescription> shape = pointShape(points)) return shape;
  std::vector<float> params;
  for (const auto& [x, y] : points) {
    params.push_back(x);
    params.push_back(y);
  }
  // The class here exists only to make the message read "a point list term: ..."; the points are
  // passed as x, y, x, y in the order they were given.
  return hostTypeFrom({"point list", soundness::kDiscreteType}, params, why);
}

// Writes a description as points only when membershipFromPoints would return the same type and
// parameters; nullopt means that no point list does so, and the caller must express the term in
// another way.
std::optional<PointList> pointsFromMembership(const MembershipDescription& mf) {
  const std::vector<float>& p = mf.params;
  auto finite = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (!std::isfinite(p[i])) return false;
    return true;
  };
  if (mf.type == soundness::kDiscreteType) {
    // The even count is tested before anything else, because the loop below reads the parameters
    // in pairs.
    if (p.size() % 2 != 0 || !soundness::hostMembershipParameterProblem(*soundness::hostMembershipType(mf.type), p).empty())
      return std::nullopt;
    PointList points;
    for (size_t i = 0; i < p.size(); i += 2) points.emplace_back(p[i], p[i + 1]);
    if (pointShape(points)) return std::nullopt;  // it would read back as trimf or trapmf
    return points;
  }
  // Sides must be strict, because pointShape returns only shapes with strictly rising x. A trimf 2
  // 2 6 or a trapmf 2 2 6 6 has a vertical side and gives nullopt.
  if (mf.type == "trimf" && p.size() == 3 && finite(0, 3) && p[0] < p[1] && p[1] < p[2])
    return PointList{{p[0], 0.0f}, {p[1], 1.0f}, {p[2], 0.0f}};
  if (mf.type != "trapmf" || p.size() != 4) return std::nullopt;
  if (finite(0, 4) && p[0] < p[1] && p[1] < p[2] && p[2] < p[3])
    return PointList{{p[0], 0.0f}, {p[1], 1.0f}, {p[2], 1.0f}, {p[3], 0.0f}};
  // A shoulder needs just its two finite corners, since the value is held beyond the ends: trapmf
  // -inf -inf 2 6 becomes (2,1) (6,0), which reads back through the pattern "10".
  if (p[0] == -kInf && p[1] == -kInf && finite(2, 4) && p[2] < p[3]) return PointList{{p[2], 1.0f}, {p[3], 0.0f}};
  if (p[2] == kInf && p[3] == kInf && finite(0, 2) && p[0] < p[1]) return PointList{{p[0], 0.0f}, {p[1], 1.0f}};
  return std::nullopt;
}

// ---- Methods ---------------------------------------------------------------------------------

namespace {

struct OperatorPair {
  std::string_view ours, peer;
};
// The order of rows matters here and in the two tables below: pairsEvery compares them position by
// position with the lists in soundness, so a row moved or added on one side only stops the build.
constexpr OperatorPair kTNorms[] = {{"min", "Minimum"}, {"prod", "AlgebraicProduct"}};
constexpr OperatorPair kSNorms[] = {{"max", "Maximum"}, {"probor", "AlgebraicSum"}, {"sum", "UnboundedSum"}};
constexpr OperatorPair kDefuzzifiers[] = {
    {"centroid", "Centroid"},          {"bisector", "Bisector"},         {"mom", "MeanOfMaximum"},
    {"som", "SmallestOfMaximum"},      {"lom", "LargestOfMaximum"},      {"wtaver", "WeightedAverage"},
    {"wtsum", "WeightedSum"}};

// Looks a fuzzylite class up exactly as written, with letter case; nullopt leaves it to the caller
// to decide whether an unknown class is an error.
template <size_t N>
std::optional<std::string> ours(const OperatorPair (&table)[N], std::string_view peer) {
  for (const OperatorPair& p : table)
    if (p.peer == peer) return std::string(p.ours);
  return std::nullopt;
}

// Every built-in method has its fuzzylite counterpart, in the table's order.
template <size_t N, size_t M>
constexpr bool pairsEvery(const OperatorPair (&pairs)[N], const std::string_view (&names)[M]) {
  // Different lengths are ruled out first, so the loop never reads past the shorter table.
  if (N != M) return false;
  for (size_t k = 0; k < N; ++k)
    if (pairs[k].ours != names[k]) return false;
  return true;
}
// The T-norm table serves both "and" and implication, and the S-norm table both "or" and
// aggregation, so each is compared with two lists, which must therefore stay equal to each other
// in content and order.
static_assert(pairsEvery(kTNorms, soundness::kAndMethods) && pairsEvery(kTNorms, soundness::kImplicationMethods) &&
              pairsEvery(kSNorms, soundness::kOrMethods) && pairsEvery(kSNorms, soundness::kAggregationMethods) &&
              pairsEvery(kDefuzzifiers, soundness::kDefuzzificationMethods));

}  // namespace

std::optional<std::string> tNormFromPeer(std::string_view className) { return ours(kTNorms, className); }
std::optional<std::string> sNormFromPeer(std::string_view className) { return ours(kSNorms, className); }
std::optional<std::string> defuzzifierFromPeer(std::string_view className) { return ours(kDefuzzifiers, className); }

// The names of the two tables do not overlap, so one search can serve and, or, implication and
// aggregation. An unknown name gives an empty view; a found one points to a literal and stays
// valid.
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

// ---- Names -----------------------------------------------------------------------------------

namespace {

// Letter case is ignored, so "Max" and "RULE" are refused as names just as "max" and "rule" are.
// The list joins the words of FLL and FCL because isPeerName makes one decision for both formats.
bool isRuleKeyword(std::string_view w) {
  constexpr std::string_view kWords[] = {
      "if", "is", "not", "and", "or", "then", "with", "any",
      // fuzzylite's hedges, which it would read in place of a term
      "very", "somewhat", "extremely", "seldom",
      // the functions of fuzzylite's formulas, which its rules take for hedges too
      "abs", "fabs", "acos", "asin", "atan", "atan2", "acosh", "asinh", "atanh", "ceil", "floor", "round", "cos",
      "cosh", "sin", "sinh", "tan", "tanh", "exp", "log", "log10", "log1p", "sqrt", "pow", "fmod", "min", "max",
      "gt", "ge", "eq", "neq", "le", "lt",
      // the words that open a statement of FCL
      "function_block", "end_function_block", "var_input", "var_output", "end_var", "fuzzify", "end_fuzzify",
      "defuzzify", "end_defuzzify", "ruleblock", "end_ruleblock", "term", "range", "method", "accu", "act",
      "default", "rule", "lock"};
  for (std::string_view k : kWords)
    if (sameKeyword(w, k)) return true;
  return false;
}

}  // namespace

// Emptiness is tested first so that name[0] exists. "temp_1" passes; "1temp", "oil temp" and
// "Rule" do not, nor does a name with a letter outside ASCII.
bool isPeerName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || isRuleKeyword(name)) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// ---- Refusals --------------------------------------------------------------------------------

namespace {
// A file of noise could give a refusal on every line; the report keeps the first ones.
constexpr size_t kMaxProblems = 200;
}  // namespace

void ImportProblems::add(std::string_view identifier, size_t line, std::string message) {
  // The problems kept are the first 200 found, not the 200 with the lowest lines, since sorting
  // happens only in throwIfAny. Later ones are just counted.
  if (problems_.size() >= kMaxProblems) {
    ++dropped_;
    return;
  }
  problems_.push_back({line, {std::string(identifier), source_ + ":" + std::to_string(line), std::move(message)}});
}

void ImportProblems::add(std::string_view identifier, size_t line, size_t column, std::string message) {
  add(identifier, line, std::move(message));
  // Once the list is full it stays full, so dropped_ == 0 shows that the call above really
  // appended; otherwise back() would be some earlier problem and would get the wrong column.
  if (dropped_ == 0) problems_.back().problem.location += ":" + std::to_string(column);
}

void ImportProblems::throwIfAny() const {
  if (problems_.empty()) return;
  std::vector<Entry> sorted = problems_;
  // Problems are found in the order of the checks, not of the file, hence the sort; its stability
  // keeps several problems of one line in the order they were found. It works on a copy, so this
  // method can stay const.
  std::stable_sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.line < b.line; });
  std::vector<Problem> out;
  for (Entry& e : sorted) out.push_back(std::move(e.problem));
  // The closing entry borrows the identifier of the last listed problem and names the file without
  // a line, since it stands for many places.
  if (dropped_ > 0)
    out.push_back({out.back().identifier, source_, "and " + std::to_string(dropped_) + " more problems, not listed"});
  throw SystemError(std::move(out));
}

std::string placeOf(const std::string& source, size_t line) { return source + ":" + std::to_string(line) + ": "; }

// ---- Output ranges -------------------------------------------------------------------------------

namespace {

// The shortest text that reads back to the same double.
std::string doubleText(double v) {
  // std::to_chars without a precision gives the shortest text that round-trips and does not depend
  // on the locale, which a comparison of texts such as the one in declaredRange needs.
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof text, v);
  return error == std::errc() ? std::string(text, end) : std::string();
}

std::pair<double, double> widened(float lo, float hi, int samples) {
  // For the range 0 to 10 and 101 samples the step is 0.1 and the result runs from -0.05 to 10.05.
  // Cut into 101 rectangles, that range has its midpoints at 0, 0.1, ... 10, exactly the sample
  // points. Working in double keeps the half step from vanishing in float rounding.
  const double halfStep = (static_cast<double>(hi) - static_cast<double>(lo)) / (samples - 1) / 2.0;
  return {static_cast<double>(lo) - halfStep, static_cast<double>(hi) + halfStep};
}

}  // namespace

std::optional<std::pair<std::string, std::string>> widenedRange(float lo, float hi, int samples) {
  // Fewer than two samples would divide by zero in widened, and an empty, reversed or infinite
  // range has no usable step.
  if (samples < 2 || !std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return std::nullopt;
  const auto [wa, wb] = widened(lo, hi, samples);
  if (!std::isfinite(wa) || !std::isfinite(wb)) return std::nullopt;
  return std::make_pair(doubleText(wa), doubleText(wb));
}

// ---- Reading -----------------------------------------------------------------------------------

namespace {

// The line and column of byte `offset` of a rule's text.
std::pair<size_t, size_t> placeInRule(const ImportedRule& rule, size_t offset) {
  size_t line = rule.line, column = rule.column;
  for (size_t i = 0; i < offset && i < rule.text.size(); ++i) {
    if (rule.text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

// The word of a rule text that starts at `offset`, and whether a "then" comes before it.
std::pair<std::string_view, bool> wordAt(std::string_view text, size_t offset) {
  // In "if a is b then c is d", offset 15 gives the word "c" and true, while offset 3 gives "a"
  // and false. A bracket ends the word as a blank does, and an offset beyond the text gives an
  // empty word.
  offset = std::min(offset, text.size());
  size_t end = offset;
  while (end < text.size() && !isBlank(text[end]) && text[end] != '(' && text[end] != ')') ++end;
  bool afterThen = false;
  for (std::string_view w : blankSeparatedWords(text.substr(0, offset))) afterThen = afterThen || sameKeyword(w, "then");
  return {text.substr(offset, end - offset), afterThen};
}

// A system read from FLL or FCL put together, gathering what has no exact counterpart (with its
// line) and noting what converts but behaves differently.
class ImportAssembler {
 public:
  ImportAssembler(const ImportedSystem& in, ImportProblems& problems, ConversionNotes& notes)
      : in_(in), problems_(problems), notes_(notes) {}

  // The order matters: chooseType sets sugeno_ and the type that every later step reads, and the
  // variables must be complete before noteDifferences reads their ranges and before the parser is
  // built on them. A refusal does not stop the work, so one run gathers the problems of all parts.
  // The result is moved out, so an assembler serves for one call.
  SystemDescription assemble() {
    system_.name = in_.name;
    chooseType();
    for (const ImportedVariable& v : in_.inputs) system_.input.push_back(variable(v, false));
    for (const ImportedVariable& v : in_.outputs) system_.output.push_back(variable(v, true));
    chooseMethods();
    noteDifferences();
    const RuleTextParser parser(system_.input, system_.output);
    for (size_t r = 0; r < in_.rules.size(); ++r) system_.rule.push_back(rule(parser, in_.rules[r], r));
    refusePartialRules();
    return std::move(system_);
  }

 private:
  void refuse(size_t line, std::string message) { problems_.add(kUnsupported, line, std::move(message)); }

  // Mamdani or Sugeno: the outputs' defuzzifier decides, and their terms must agree with it.
  void chooseType() {
    std::optional<std::pair<std::string, size_t>> defuzz;
    for (const ImportedVariable& v : in_.outputs) {
      if (!v.defuzzifier) {
        // defuzzifierRefused means the reader has already reported this output's defuzzifier, so
        // it is not reported a second time as absent.
        if (!v.defuzzifierRefused) refuse(v.line, "output " + quotedName(v.name) + " has no defuzzifier");
        continue;
      }
      if (defuzz && defuzz->first != v.defuzzifier->first)
        refuse(v.defuzzifier->second, "output " + quotedName(v.name) + " is defuzzified by " +
                                          std::string(peerDefuzzifier(v.defuzzifier->first)) + " and an earlier output by " +
                                          std::string(peerDefuzzifier(defuzz->first)) +
                                          ": a system has one defuzzification method for all its outputs");
      // The first defuzzifier read decides for the system and later ones are compared with it:
      // after wtaver, a centroid is refused at its own line and the system stays Sugeno. Without
      // any, the type is Mamdani with its default method.
      if (!defuzz) defuzz = v.defuzzifier;
    }
    sugeno_ = defuzz && isSugenoDefuzzifier(defuzz->first);
    system_.type = std::string(sugeno_ ? kSugenoType : kMamdaniType);
    system_.defuzzMethod = defuzz ? defuzz->first : std::string(defaultMethods(system_.type).defuzzMethod);
  }

  // The range vondrel declared in the comment of a Mamdani output's range line, when the range
  // written is that range widened for the output's resolution (widenedRange); nullopt otherwise.
  std::optional<std::pair<float, float>> declaredRange(const ImportedVariable& v, int samples) const {
    // Called only when v.range is set, since the written texts are compared below. Sugeno outputs
    // are not integrated over their range, so no widening is undone for them.
    if (!v.declaredRange || sugeno_) return std::nullopt;
    const auto [lo, hi] = *v.declaredRange;
    const std::optional<std::pair<std::string, std::string>> w = widenedRange(lo, hi, samples);
    // The declaration counts only if widening it again gives exactly the texts in the file. With
    // 101 rectangles, a declared 0 to 10 matches "-0.05" and "10.05"; if the range or the
    // resolution has been edited since, the texts differ and the range is taken as written.
    if (!w || w->first != v.range->first.text || w->second != v.range->second.text) return std::nullopt;
    return v.declaredRange;
  }

  // The range of a variable: as written, an output range that vondrel widened for fuzzylite's
  // integration as the range it declares, or for FCL the span of the points.
  void chooseRange(const ImportedVariable& v, bool output, VariableDescription& out) {
    if (v.range) {
      const int samples = v.resolution ? v.resolution->first : kPeerDefaultResolution;
      const std::optional<std::pair<float, float>> declared = output ? declaredRange(v, samples) : std::nullopt;
      out.range[0] = declared ? declared->first : v.range->first.value;
      out.range[1] = declared ? declared->second : v.range->second.value;
      // Remembering the output lets noteDifferences leave out its resolution note, since the
      // samples and fuzzylite's midpoints coincide for it.
      if (declared) widenedOutputs_.push_back(&v);
      else if (output && !sugeno_ && in_.atPeerPoints) atMidpoints(v, samples, out);
    } else if (v.allPointLists && !v.terms.empty()) {
      out.range[0] = v.pointSpan.first;
      out.range[1] = v.pointSpan.second;
      notes_.push_back(variableLabel(output, v.name) + " has no RANGE; it is taken as [" + floatText(out.range[0]) +
                       " " + floatText(out.range[1]) + "], the span of its points");
    } else if (!v.rangeRefused) {
      refuse(v.line, variableLabel(output, v.name) + " has no range");
    }
  }

  // A Mamdani output's range read as the span of the midpoints of fuzzylite's `samples`
  // rectangles, half a rectangle inside each end, so that vondrel's `samples` sample points are
  // where fuzzylite integrates.
  void atMidpoints(const ImportedVariable& v, int samples, VariableDescription& out) {
    const double lo = v.range->first.value, hi = v.range->second.value;
    // A range without a finite, positive width has no midpoints and stays as written, without a
    // note.
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(lo < hi)) return;
    // For a range of 0 to 10 and 100 rectangles the half width is 0.05, so the range becomes 0.05
    // to 9.95; 100 samples over it lie 0.1 apart, on the midpoints. The arithmetic is in double
    // and only the result is rounded to float.
    const double halfRectangle = (hi - lo) / samples / 2.0;
    out.range[0] = static_cast<float>(lo + halfRectangle);
    out.range[1] = static_cast<float>(hi - halfRectangle);
    widenedOutputs_.push_back(&v);
    notes_.push_back("output " + quotedName(v.name) + " (line " + std::to_string(v.rangeLine) + "): range [" +
                     floatText(v.range->first.value) + " " + floatText(v.range->second.value) + "] is read as [" +
                     floatText(out.range[0]) + " " + floatText(out.range[1]) + "], the span of the midpoints of " +
                     "fuzzylite's " + std::to_string(samples) + " rectangles: evaluate with --num-samples " +
                     std::to_string(samples) + " to sample where fuzzylite integrates");
  }

  VariableDescription variable(const ImportedVariable& v, bool output) {
    VariableDescription out;
    out.name = v.name;
    chooseRange(v, output, out);
    for (const ImportedTerm& t : v.terms) {
      // A refused term is added as well, so that the terms after it keep their numbers; the
      // `continue` below merely avoids a second report.
      out.mf.push_back(t.mf);
      if (t.refused) continue;
      // Levels and shapes exclude each other: a level belongs to an output of a Sugeno system, a
      // shape to everything else. This can be judged only now, because the type depends on the
      // defuzzifiers of all outputs.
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
    }
    return out;
  }

  // One aggregation for the outputs of a Mamdani system, and the methods read (or the defaults of
  // the type). A Sugeno system's aggregations play no part in its weighted levels.
  void chooseMethods() {
    std::optional<std::pair<std::string, size_t>> aggregation;
    for (const ImportedVariable& v : in_.outputs) {
      // An aggregation without a counterpart arrives with its refusal text prepared but not yet
      // raised: it matters in a Mamdani system and is refused there, while a Sugeno system ignores
      // it and gets a note.
      if (v.unmappedAggregation) {
        const ImportedVariable::UnmappedAggregation& u = *v.unmappedAggregation;
        if (sugeno_) notes_.push_back(ignoredAggregationNote(v.name, u.className, u.line));
        else refuse(u.line, u.refusal);
        continue;
      }
      if (!v.aggregation) {
        if (!sugeno_ && !v.aggregationRefused)
          refuse(v.line, "output " + quotedName(v.name) + " has no aggregation (accumulation) method");
        continue;
      }
      if (sugeno_) {
        // "sum" is also what an aggregation of none reads as, so it says nothing worth a note.
        if (v.aggregation->first != "sum")
          notes_.push_back(ignoredAggregationNote(v.name, std::string(peerOperator(v.aggregation->first)),
                                                  v.aggregation->second));
        continue;
      }
      if (aggregation && aggregation->first != v.aggregation->first)
        refuse(v.aggregation->second, "output " + quotedName(v.name) + " aggregates with " +
                                          std::string(peerOperator(v.aggregation->first)) + " and an earlier output with " +
                                          std::string(peerOperator(aggregation->first)) +
                                          ": a system has one aggregation method for all its outputs");
      // As with the defuzzifier, the first output sets the method and each later one that differs
      // is refused at its own line.
      if (!aggregation) aggregation = v.aggregation;
    }
    // The defaults depend on the type, so chooseType must have run. A method missing from the file
    // is filled in without a note.
    const MethodNames defaults = defaultMethods(system_.type);
    system_.aggMethod = aggregation ? aggregation->first : std::string(defaults.aggMethod);
    system_.andMethod = in_.andMethod ? in_.andMethod->first : std::string(defaults.andMethod);
    system_.orMethod = in_.orMethod ? in_.orMethod->first : std::string(defaults.orMethod);
    system_.impMethod = in_.impMethod ? in_.impMethod->first : std::string(defaults.impMethod);
  }

  // A Sugeno output's aggregation, which its weighted levels do not use.
  static std::string ignoredAggregationNote(const std::string& output, const std::string& className, size_t line) {
    return "output " + quotedName(output) + " (line " + std::to_string(line) + "): aggregation " + className +
           " plays no part in a weighted average or sum, in fuzzylite as in vondrel: the outputs are those of none";
  }

  // What converts exactly but behaves differently in fuzzylite: a resolution, a default value.
  void noteDifferences() {
    for (size_t o = 0; o < in_.outputs.size(); ++o) {
      const ImportedVariable& v = in_.outputs[o];
      // Compares addresses: widenedOutputs_ points into in_.outputs, which is const and does not
      // move while the assembler lives.
      const bool widened = std::find(widenedOutputs_.begin(), widenedOutputs_.end(), &v) != widenedOutputs_.end();
      if (!sugeno_ && v.resolution && !widened)
        notes_.push_back("output " + quotedName(v.name) + " (line " + std::to_string(v.resolution->second) +
                         "): fuzzylite integrates the defuzzifier over " + std::to_string(v.resolution->first) +
                         " rectangles, at their midpoints; vondrel samples the range from end to end at the "
                         "--num-samples points of eval (101 unless given)");
      if (v.defaultValue) {
        const VariableDescription& out = system_.output[o];
        // Uses the range chosen by chooseRange, not the one written in the file. system_.output[o]
        // matches in_.outputs[o] because assemble fills it one for one in the same order.
        const float middle = (out.range[0] + out.range[1]) / 2.0f;
        // Written as a negated equality so that a default of NaN, which equals nothing, gets the
        // note too. For a range of 0 to 10, a default of 5 is silent and a default of 0 is noted.
        if (!(v.defaultValue->first == middle))
          notes_.push_back("output " + quotedName(v.name) + " (line " + std::to_string(v.defaultValue->second) +
                           "): fuzzylite gives " + peerNumber(v.defaultValue->first) +
                           " when no rule fires; vondrel gives the middle of the range, " + floatText(middle) +
                           ", and reports that no rule fired");
      }
    }
  }

  // "x is any" inside an "or": fuzzylite takes the condition as fully true.
  void refuseAnyInOr(std::string_view t, size_t line, const std::string& at) {
    // Looks for the word "any" directly after "is", in any letter case, and reports a rule once
    // however many such conditions it has. It works on the text because the numeric form merely
    // leaves such an input out.
    std::string_view previous;
    for (std::string_view word : blankSeparatedWords(t)) {
      if (sameKeyword(word, "any") && sameKeyword(previous, "is")) {
        refuse(line, at + "\"any\" in a rule joined by \"or\": fuzzylite takes that condition as true, which makes "
                          "the whole condition true; vondrel leaves the input out, so it has no exact counterpart");
        return;
      }
      previous = word;
    }
  }

  bool isOutputName(std::string_view name) const {
    return std::any_of(system_.output.begin(), system_.output.end(),
                       [&](const VariableDescription& o) { return o.name == name; });
  }

  // A rule text the numeric form cannot hold, with its place in the file.
  void refuseRuleText(const ImportedRule& rule, const RuleTextError& e, const std::string& at) {
    const auto [line, column] = placeInRule(rule, e.offset);
    const auto [word, afterThen] = wordAt(rule.text, e.offset);
    // An output named before "then" gets an explanation of its own, since fuzzylite accepts such a
    // rule; any other error keeps the parser's message and its exact column.
    if (!afterThen && isOutputName(word)) {
      refuse(line, at + "the condition reads output " + quotedName(word) +
                       ", which fuzzylite takes as the degree its term has in that output when the rules before it "
                       "have fired; vondrel's conditions read inputs: write the condition on the inputs (those of "
                       "the rules that set the term), or make " + quotedName(word) +
                       " the input of a second system that this one's output feeds");
      return;
    }
    problems_.add(kUnsupported, line, column, at + e.message);
  }

  RuleDescription rule(const RuleTextParser& parser, const ImportedRule& rule, size_t r) {
    const std::string at = "rule " + std::to_string(r + 1) + ": ";
    RuleDescription parsed;
    try {
      parsed = parser.parse(rule.text);
    } catch (const RuleTextError& e) {
      refuseRuleText(rule, e, at);
      // The rule is returned as default-constructed, so that the rules after it keep their
      // positions; the recorded problem tells the caller not to use it.
      return parsed;
    }
    size_t conditions = 0;
    for (float a : parsed.antecedent) conditions += a != 0.0f ? 1 : 0;
    // With a single condition the text has no joining word, so the "or" comes from the comment
    // that needsJoinedByOr asks for. It must be restored before the test for "any" below, which
    // depends on the connection.
    if (rule.joinedByOr && conditions == 1) parsed.connection = 2.0f;
    for (size_t o = 0; o < parsed.consequent.size(); ++o)
      if (parsed.consequent[o] < 0.0f)
        refuse(rule.line, at + "\"not\" in a conclusion (output " + quotedName(system_.output[o].name) +
                              "): fuzzylite applies it to the rule's firing strength, vondrel to the output's term, so "
                              "it has no exact counterpart");
    if (parsed.connection != 1.0f) refuseAnyInOr(rule.text, rule.line, at);
    // Only a weighted average over several outputs is affected, because there the divisor depends
    // on which rules are counted; for wtsum this is not checked. One unset output is enough, so
    // the loop stops at the first.
    if (sugeno_ && system_.defuzzMethod == "wtaver" && system_.output.size() > 1)
      for (size_t o = 0; o < parsed.consequent.size(); ++o)
        if (parsed.consequent[o] == 0.0f) {
          partialRule(rule.line, at + "sets no term of output " + quotedName(system_.output[o].name));
          break;
        }
    return parsed;
  }

  // A rule of a weighted average over several outputs that sets only some: the first is refused
  // with the reason, and the others counted with it.
  void partialRule(size_t line, std::string what) {
    // Keeps the first rule's line and text and counts the rest, so that a large rule base gives
    // one refusal instead of hundreds. With three such rules the message ends in "and 2 rules
    // after it".
    if (!firstPartialRule_) firstPartialRule_ = std::make_pair(line, std::move(what));
    ++partialRules_;
  }

  void refusePartialRules() {
    if (!firstPartialRule_) return;
    refuse(firstPartialRule_->first,
           firstPartialRule_->second +
               (partialRules_ > 1 ? " (and " + std::to_string(partialRules_ - 1) + " rules after it set some outputs only)"
                                  : std::string()) +
               ": fuzzylite averages each output over the rules that set it, vondrel over all rules, so a weighted "
               "average over several outputs converts only when every rule sets every output");
  }

  // The assembler owns none of these three; assembleImported uses it as a temporary, so the
  // caller's objects outlive it.
  const ImportedSystem& in_;
  ImportProblems& problems_;
  ConversionNotes& notes_;
  SystemDescription system_;
  bool sugeno_ = false;
  std::vector<const ImportedVariable*> widenedOutputs_;
  std::optional<std::pair<size_t, std::string>> firstPartialRule_;
  size_t partialRules_ = 0;
};

}  // namespace

// Refusals do not throw here: they end up in `problems`, and the description returned is a full
// conversion only if none was added, which the caller settles with throwIfAny.
SystemDescription assembleImported(const ImportedSystem& in, ImportProblems& problems, ConversionNotes& notes) {
  return ImportAssembler(in, problems, notes).assemble();
}

// ---- Writing ---------------------------------------------------------------------------------

std::string peerNumber(float value) {
  // NaN and the infinities are spelled out here with fixed words; only finite values go through
  // floatText.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return floatText(value);
}

namespace {

// The checks of a system before it is written in FLL or FCL: whatever has no exact counterpart
// there is refused, every such part at once; whatever is left out is noted.
class WritableCheck {
 public:
  WritableCheck(const SystemDescription& s, const char* format, ConversionNotes& notes)
      : s_(s), format_(format), notes_(notes), mamdani_(s.type == kMamdaniType) {}

  // Each check adds to problems_ and goes on, so the exception at the end lists everything at
  // once. A type that is neither kind is refused, and the rest is then checked by the Sugeno rules
  // because mamdani_ is false. The problems are moved out, so run serves for one call.
  void run() {
    if (!mamdani_ && s_.type != kSugenoType) refuse("type", "type " + quotedName(s_.type) + " is neither mamdani nor sugeno");
    for (char c : s_.name)
      if (c == ' ' || c == '\t' || c == '#' || c == ';' || static_cast<unsigned char>(c) < 0x20) {
        refuse("name", "the system name " + quotedName(s_.name) + " holds a blank, \"#\", \";\" or a control character");
        break;
      }
    methods();
    variables(s_.input, false);
    variables(s_.output, true);
    for (size_t r = 0; r < s_.rule.size(); ++r) rule(s_.rule[r], "rule " + std::to_string(r + 1));
    if (!problems_.empty()) throw SystemError(std::move(problems_));
  }

 private:
  void refuse(const std::string& place, const std::string& message) {
    // The ending is added to every message, so callers pass a clause without a full stop.
    problems_.push_back({std::string(kUnsupported), place, message + "; it has no exact counterpart in " + format_});
  }

  void method(const char* field, const std::string& name, std::span<const std::string_view> allowed) {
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
      // The Mamdani methods are the built-in defuzzifiers without the Sugeno ones, derived from
      // the lists so that a new method needs no change here.
      std::vector<std::string_view> sampled;
      for (std::string_view d : soundness::kDefuzzificationMethods)
        if (!isSugenoDefuzzifier(d)) sampled.push_back(d);
      method("impMethod", s_.impMethod, soundness::kImplicationMethods);
      method("aggMethod", s_.aggMethod, soundness::kAggregationMethods);
      method("defuzzMethod", s_.defuzzMethod, sampled);
      return;
    }
    method("defuzzMethod", s_.defuzzMethod, soundness::kSugenoDefuzzifications);
    // For a Sugeno system these two methods do not affect the result, so losing them in the file
    // is noted rather than refused.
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
      else if (!names_.insert(v.name).second)
        refuse(place, "the name " + quotedName(v.name) + " is given to two variables");
      // A fresh set for each variable lets two variables both have a term "low", whereas names_ is
      // shared by inputs and outputs, so an input and an output cannot have the same name. Both
      // sets hold views into the system's strings.
      std::unordered_set<std::string_view> terms;
      for (size_t m = 0; m < v.mf.size(); ++m) term(v, m, output, terms);
    }
  }

  void term(const VariableDescription& v, size_t m, bool output, std::unordered_set<std::string_view>& terms) {
    const MembershipDescription& mf = v.mf[m];
    const std::string at = variableLabel(output, v.name) + ", term " + std::to_string(m + 1);
    if (!isPeerName(mf.name))
      refuse(at, "the name " + quotedName(mf.name) +
                     " is not a name both programs read back (letters, digits and \"_\", not a rule keyword)");
    else if (!terms.insert(mf.name).second)
      refuse(at, "the name " + quotedName(mf.name) + " is given to two terms");
    std::string why;
    // Runs the conversion only for its verdict and drops the term it returns, so this check and
    // the writing share one set of rules.
    if (!peerFromMembership(mf, output && !mamdani_, s_.input.size(), why)) refuse(at + " " + quotedName(mf.name), why);
  }

  // The entries of a rule's antecedent or consequent that take part; refuses one that is not a
  // term's number, and a complemented conclusion.
  size_t entries(const std::string& place, const std::vector<float>& e, const std::vector<VariableDescription>& vars,
                 bool output) {
    size_t used = 0;
    for (size_t k = 0; k < vars.size(); ++k) {
      if (e[k] == 0.0f) continue;
      const float m = std::fabs(e[k]);
      const std::string at = place + ", " + variableLabel(output, vars[k].name);
      // The entry is a term's number with a sign for "not": with three terms, -2 is accepted in a
      // condition, while 2.5, 0.5 and 4 are refused. The negated comparisons refuse NaN as well.
      if (!(m == std::trunc(m)) || !(m >= 1.0f) || m > static_cast<float>(vars[k].mf.size()))
        refuse(at, "entry " + floatText(e[k]) + " is not the number of one of its terms");
      else if (output && e[k] < 0.0f)
        refuse(at, "a complemented conclusion (entry " + floatText(e[k]) +
                       "): fuzzylite applies \"not\" in a conclusion to the firing strength");
      // A refused entry counts too, so a rule with one bad entry is not also reported as having no
      // conditions.
      ++used;
    }
    return used;
  }

  void rule(const RuleDescription& rule, const std::string& place) {
    if (rule.connection != 1.0f && rule.connection != 2.0f)
      refuse(place, "connection " + floatText(rule.connection) + " is neither 1 (and) nor 2 (or)");
    // entries and the loops of peerRuleText index by variable, so shorter lists must end the check
    // here; longer ones are accepted and their surplus is not read.
    if (rule.antecedent.size() < s_.input.size() || rule.consequent.size() < s_.output.size()) {
      refuse(place, "the antecedent or the consequent is shorter than the variables");
      return;
    }
    const size_t conditions = entries(place, rule.antecedent, s_.input, false);
    const size_t conclusions = entries(place, rule.consequent, s_.output, true);
    if (conditions == 0) refuse(place, "a rule without conditions");
    if (conclusions == 0) refuse(place, "a rule without conclusions");
    // The same condition that the assembler refuses on reading. A rule without any conclusion has
    // just been reported, so it is left out here.
    if (!mamdani_ && s_.defuzzMethod == "wtaver" && s_.output.size() > 1 && conclusions > 0 &&
        conclusions < s_.output.size())
      refuse(place, "it sets some outputs only: fuzzylite averages each output over the rules that set it, vondrel "
                    "over all rules");
  }

  const SystemDescription& s_;
  std::string format_;
  ConversionNotes& notes_;
  bool mamdani_;
  std::unordered_set<std::string_view> names_;  // the variables' names so far
  std::vector<Problem> problems_;
};

}  // namespace

void checkWritable(const SystemDescription& s, const char* format, ConversionNotes& notes) {
  WritableCheck(s, format, notes).run();
}

// peerRuleText writes a joining word only between two conditions, so the "or" of a one-condition
// rule would be lost; with two or more, the text carries it.
bool needsJoinedByOr(const RuleDescription& rule) {
  size_t conditions = 0;
  for (float a : rule.antecedent) conditions += a != 0.0f ? 1 : 0;
  return conditions == 1 && rule.connection == 2.0f;
}

// Relies on checkWritable having passed: the entries must be whole term numbers within range,
// since they are used as indexes unchecked. Antecedent {1, -2}, consequent {3}, connection 1 and
// weight 0.5 give "if a is low and b is not high then c is fast with 0.5", given such names.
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
  // Restarts the flag so that the first conclusion is introduced by "then" and the others by
  // "and", whatever the rule's connection is.
  first = true;
  for (size_t o = 0; o < s.output.size(); ++o) {
    const float e = rule.consequent[o];
    if (e == 0.0f) continue;
    text += first ? " then " : " and ";
    // No absolute value is taken as it is for the conditions, because a negative conclusion has
    // been refused before writing.
    text += s.output[o].name + " is " + s.output[o].mf[static_cast<size_t>(e) - 1].name;
    first = false;
  }
  // A weight of exactly 1 is left out of the text; any other, 0 included, is written.
  if (rule.weight != 1.0f) text += " with " + peerNumber(rule.weight);
  return text;
}

}  // namespace vondrel::formats
