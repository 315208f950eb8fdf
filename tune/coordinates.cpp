// The box of tuned coordinates: from a system's parameter rows to coordinates with bounds and
// scales, and back to single-precision parameter rows.
#include "tune/coordinates.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "io/text.h"
#include "tune/tuning.h"

namespace vondrel::tuning {

namespace {

// How far a position may move beyond its variable's range, in ranges.
constexpr double kPositionReach = 1.0;
// The largest gap and width, in ranges.
constexpr double kMaxExtent = 3.0;
// The smallest width, in ranges: narrower functions are spikes no data can tune.
constexpr double kMinWidth = 1e-3;
// The bell's exponent stays in [kMinExponent, kMaxExponent]: above it the bell is a box.
constexpr double kMinExponent = 1e-2;
constexpr double kMaxExponent = 100.0;
// The steepest sigmoid, as slope times range.
constexpr double kMaxSlope = 1e3;
// The largest Sugeno coefficient, in output ranges per input range.
constexpr double kMaxCoefficient = 100.0;

[[noreturn]] void refuseStart(const std::string& place, const std::string& what) {
  throw Error(std::string(kBadStart), place + ": " + what);
}

// A coordinate whose box holds its start value.
Coordinate coordinate(Role role, double value, double lower, double upper, double scale) {
  // A start value outside the usual limits widens the box on that side only: a gap of 35 over a
  // range of 10 has a usual upper limit of 30 and gets 35. So lower <= value <= upper holds for a
  // finite value, and clamping the start leaves it where it is.
  return {value, std::min(lower, value), std::max(upper, value), scale, role};
}

// Turns one coordinate value, already converted by membershipValue, into a box and scale
// proportional to the variable's span. For a range of [0, 10] a position may lie in [-10, 20], a
// gap in [0, 30] and a width in [0.01, 30].
Coordinate membershipCoordinate(Role role, double value, const VariableDescription& v) {
  const double span = spanOf(v);
  const double lo = v.range[0], hi = v.range[1];
  switch (role) {
    case Role::position: {
      // An infinite or reversed range gives no usable ends, so the box is centred on the start
      // value instead. With an unbounded range the span is 1, and a position of 5 gets [3, 7].
      const bool finite = std::isfinite(lo) && std::isfinite(hi) && lo <= hi;
      const double a = finite ? lo - kPositionReach * span : value - 2 * span;
      const double b = finite ? hi + kPositionReach * span : value + 2 * span;
      return coordinate(role, value, a, b, span);
    }
    case Role::gap: return coordinate(role, value, 0.0, kMaxExtent * span, span);
    case Role::width: return coordinate(role, value, kMinWidth * span, kMaxExtent * span, span);
    // The exponent has no unit, so its scale ignores the span: 4 for an exponent of 4, but 1 for
    // one of 0.5, so that small exponents still move by a useful step.
    case Role::exponent: return coordinate(role, value, kMinExponent, kMaxExponent, std::max(1.0, value));
    case Role::slope: {
      // Slopes are per unit of input, hence the division: a range of 10 allows -100 to 100. The
      // box includes zero, so a sigmoid may flatten and turn the other way. The scale is at least
      // 1 / span, so a slope starting at 0 can still move.
      const double limit = kMaxSlope / span;
      return coordinate(role, value, -limit, limit, std::max(std::fabs(value), 1.0 / span));
    }
    // parameterRoles gives neither role to a membership parameter. Were one to arrive, the return
    // below would pin it to a box of a single point.
    case Role::coefficient:
    case Role::weight: break;
  }
  return coordinate(role, value, value, value, 1.0);
}

// The coordinate of one membership parameter from its value, refusing a value the box cannot
// hold; `place` names the function in the refusal.
double membershipValue(Role role, const MembershipDescription& mf, size_t i, const std::string& place, bool& negated) {
  const double p = mf.params[i];
  // This has to come before the switch, because a NaN makes each of the comparisons there false
  // and would pass them.
  if (!std::isfinite(p)) refuseStart(place, "parameter " + std::to_string(i + 1) + " is not finite");
  double q = p;
  switch (role) {
    case Role::gap:
      // A gap is never the first role, so i - 1 exists, and the caller converts parameters in
      // ascending order, so the previous corner is already known to be finite. Corners 2, 5, 9
      // become 2, 3, 4.
      q = p - static_cast<double>(mf.params[i - 1]);
      // Equal corners pass with a gap of 0, as in a triangle with a vertical side.
      if (q < 0)
        refuseStart(place, mf.type + " corners out of order (parameter " + std::to_string(i + 1) +
                               " below parameter " + std::to_string(i) + "); tuning keeps them in order");
      break;
    case Role::width:
      // The sign of a width changes no degree (it is squared), so the width is its magnitude.
      q = std::fabs(p);
      // Remembers the sign for apply: a width of -2 is tuned as 2 and written back as -2.
      negated = p < 0;
      if (q == 0) refuseStart(place, "a width of 0; tuning keeps widths positive");
      break;
    case Role::exponent:
      if (q <= 0) refuseStart(place, "a bell exponent not above 0; tuning keeps it positive");
      break;
    // Positions and slopes are their own coordinates; a slope keeps its sign.
    default: break;
  }
  return q;
}

}  // namespace

// The result is always finite and above 0, so callers divide by it without a check. [0, 10] gives
// 10, the empty range [5, 5] gives 5, and [0, 0] or an infinite bound on both sides gives 1.
double spanOf(const VariableDescription& v) {
  const double lo = v.range[0], hi = v.range[1];
  const double span = hi - lo;
  if (std::isfinite(span) && span > 0) return span;
  const double m = std::max(std::fabs(lo), std::fabs(hi));
  return std::isfinite(m) && m > 0 ? m : 1.0;
}

// The roles stand in the order of the function's parameters, and their number is how many
// parameters are read. Callers use both facts to index params, so a reordered list would silently
// tune the wrong parameter.
std::vector<Role> parameterRoles(MembershipKind kind, bool& ordered) {
  ordered = false;
  switch (kind) {
    case MembershipKind::trimf: ordered = true; return {Role::position, Role::gap, Role::gap};
    case MembershipKind::trapmf:
    case MembershipKind::pimf: ordered = true; return {Role::position, Role::gap, Role::gap, Role::gap};
    case MembershipKind::smf:
    case MembershipKind::zmf: ordered = true; return {Role::position, Role::gap};
    case MembershipKind::gaussmf: return {Role::width, Role::position};
    case MembershipKind::gbellmf: return {Role::width, Role::exponent, Role::position};
    case MembershipKind::sigmf: return {Role::slope, Role::position};
    // The two halves are independent pairs, not ordered corners, so nothing keeps the first centre
    // below the second.
    case MembershipKind::gauss2mf: return {Role::width, Role::position, Role::width, Role::position};
    case MembershipKind::dsigmf:
    case MembershipKind::psigmf: return {Role::slope, Role::position, Role::slope, Role::position};
  }
  return {};
}

// Indices count from 0 and are printed from 1. An index out of range only drops the name from the
// text.
std::string functionPlace(const SystemDescription& system, bool output, size_t variable, size_t function) {
  const auto& vars = output ? system.output : system.input;
  std::string place = std::string(output ? "output " : "input ") + std::to_string(variable + 1);
  if (variable < vars.size() && !vars[variable].name.empty()) place += " (" + io::printable(vars[variable].name) + ")";
  place += ", membership function " + std::to_string(function + 1);
  if (variable < vars.size() && function < vars[variable].mf.size() && !vars[variable].mf[function].name.empty())
    place += " (" + io::printable(vars[variable].mf[function].name) + ")";
  return place;
}

// Fixes the layout of every coordinate vector: inputs, then outputs, then rule weights, each row's
// coordinates contiguous. values, apply and clampToBox all rely on this order.
ParameterSpace::ParameterSpace(const SystemDescription& system, const Selection& selection) {
  const bool mamdani = system.type == "mamdani";
  if (selection.inputs)
    for (size_t k = 0; k < system.input.size(); ++k)
      for (size_t m = 0; m < system.input[k].mf.size(); ++m) addMembership(system, false, k, m);
  if (selection.outputs)
    for (size_t o = 0; o < system.output.size(); ++o)
      for (size_t m = 0; m < system.output[o].mf.size(); ++m) {
        // Any type other than exactly "mamdani" has its output functions read as Sugeno levels.
        if (mamdani) addMembership(system, true, o, m);
        else addLevel(system, o, m);
      }
  if (selection.weights) addWeights(system);
}

void ParameterSpace::addMembership(const SystemDescription& system, bool output, size_t k, size_t m) {
  const VariableDescription& v = output ? system.output[k] : system.input[k];
  const MembershipDescription& mf = v.mf[m];
  const std::optional<MembershipKind> kind = membershipKind(mf.type);
  if (!kind) return;  // evaluated by the host: left as it is
  TunedRow row;
  row.kind = TunedRow::Kind::membership;
  row.output = output;
  row.variable = k;
  row.function = m;
  row.membership = *kind;
  // Taken before the coordinates are appended, so it is the index of the first of them.
  row.first = coordinates_.size();
  const std::vector<Role> roles = parameterRoles(*kind, row.ordered);
  row.count = static_cast<int>(roles.size());
  const std::string place = functionPlace(system, output, k, m);
  // The loop below indexes params by role, so a short row must be refused first. Surplus
  // parameters are accepted and stay untuned.
  if (mf.params.size() < roles.size())
    refuseStart(place, mf.type + " needs " + std::to_string(roles.size()) + " parameters");
  for (size_t i = 0; i < roles.size(); ++i)
    coordinates_.push_back(membershipCoordinate(roles[i], membershipValue(roles[i], mf, i, place, row.negated[i]), v));
  // Stored last because the row is copied and the loop above is still filling in its negated
  // flags.
  rows_.push_back(row);
}

// Parameters are one coefficient per input, in input order, then the constant term. Any type but
// "constant" is read this way.
void ParameterSpace::addLevel(const SystemDescription& system, size_t o, size_t m) {
  // A Sugeno level: a constant, or coefficients of the inputs and a constant term.
  const VariableDescription& out = system.output[o];
  const MembershipDescription& mf = out.mf[m];
  const bool constant = mf.type == "constant";
  const size_t count = constant ? 1 : system.input.size() + 1;
  TunedRow row;
  row.kind = TunedRow::Kind::level;
  row.output = true;
  row.variable = o;
  row.function = m;
  row.first = coordinates_.size();
  row.count = static_cast<int>(count);
  const std::string place = functionPlace(system, true, o, m);
  if (mf.params.size() < count) refuseStart(place, "needs " + std::to_string(count) + " parameters");
  const double outSpan = spanOf(out);
  const double outReach = std::max(std::fabs(static_cast<double>(out.range[0])),
                                   std::fabs(static_cast<double>(out.range[1]))) + kPositionReach * outSpan;
  // The constant's limit grows with what the coefficients can add, so it can offset them at the
  // far end of the inputs. With an output range of [0, 1] and one input over [0, 10], it starts at
  // 100 * 2 = 200, the coefficient's limit is 10, and 10 * 10 more makes 300.
  double constantLimit = kMaxCoefficient * outReach;
  for (size_t i = 0; i + 1 < count; ++i) {
    const VariableDescription& in = system.input[i];
    const double limit = kMaxCoefficient * outSpan / spanOf(in);
    const double inReach = std::max(std::fabs(static_cast<double>(in.range[0])),
                                    std::fabs(static_cast<double>(in.range[1])));
    // An input with an infinite bound adds nothing, as it would make the limit infinite.
    constantLimit += limit * (std::isfinite(inReach) ? inReach : 0.0);
    const double p = mf.params[i];
    if (!std::isfinite(p)) refuseStart(place, "parameter " + std::to_string(i + 1) + " is not finite");
    // The scale is the coefficient that carries the output across its whole span as the input
    // crosses its own.
    coordinates_.push_back(coordinate(Role::coefficient, p, -limit, limit, outSpan / spanOf(in)));
  }
  const double c = mf.params[count - 1];
  if (!std::isfinite(c)) refuseStart(place, "parameter " + std::to_string(count) + " is not finite");
  coordinates_.push_back(coordinate(Role::coefficient, c, -constantLimit, constantLimit, outSpan));
  rows_.push_back(row);
}

// Every rule gets a row of one coordinate, with the rule's index kept in variable.
void ParameterSpace::addWeights(const SystemDescription& system) {
  for (size_t r = 0; r < system.rule.size(); ++r) {
    const double w = system.rule[r].weight;
    if (!std::isfinite(w)) refuseStart("rule " + std::to_string(r + 1), "its weight is not finite");
    TunedRow row;
    row.kind = TunedRow::Kind::weight;
    row.variable = r;
    row.first = coordinates_.size();
    row.count = 1;
    coordinates_.push_back(coordinate(Role::weight, w, 0.0, 1.0, 1.0));
    rows_.push_back(row);
  }
}

std::vector<double> ParameterSpace::values() const {
  std::vector<double> q(coordinates_.size());
  for (size_t i = 0; i < q.size(); ++i) q[i] = coordinates_[i].value;
  return q;
}

// Indices are not checked: q needs size() values and the system the same layout as the one the
// space was built from. Parameters outside the tuned rows keep their values.
void ParameterSpace::apply(const std::vector<double>& q, SystemDescription& system) const {
  for (const TunedRow& row : rows_) {
    const double* c = q.data() + row.first;
    if (row.kind == TunedRow::Kind::weight) {
      system.rule[row.variable].weight = static_cast<float>(c[0]);
      continue;
    }
    auto& vars = row.output ? system.output : system.input;
    std::vector<float>& params = vars[row.variable].mf[row.function].params;
    // Corners are sums of the first corner and the gaps, formed in double precision; rounding
    // each sum once to single keeps their order, as rounding is monotonic.
    double corner = 0;
    for (int i = 0; i < row.count; ++i) {
      double value = c[i];
      // The running sum stays in double and is never read back from the rounded parameters, so
      // rounding errors do not build up: 2, 3, 4 give corners 2, 5, 9.
      if (row.ordered) value = corner = i == 0 ? c[i] : corner + c[i];
      if (row.negated[static_cast<size_t>(i)]) value = -value;
      params[static_cast<size_t>(i)] = static_cast<float>(value);
    }
  }
}

// Applies the chain rule to the mapping in apply. A corner is the sum of the coordinates up to it,
// so the derivative for coordinate i is the sum of the parameter derivatives from i onwards: (1,
// 2, 3) becomes (6, 5, 3).
void ParameterSpace::toCoordinates(const TunedRow& row, const double* parameterGradient, double* coordinateGradient) {
  if (!row.ordered) {
    for (int i = 0; i < row.count; ++i)
      coordinateGradient[i] = row.negated[static_cast<size_t>(i)] ? -parameterGradient[i] : parameterGradient[i];
    return;
  }
  double suffix = 0;
  // Running backwards yields all the sums in one pass. Signs need no care here, since ordered rows
  // contain no widths and so no negated entries.
  for (int i = row.count - 1; i >= 0; --i) {
    suffix += parameterGradient[i];
    coordinateGradient[i] = suffix;
  }
}

// The box must be in the same order as q and at least as long. std::clamp requires lower <= upper,
// which coordinate() establishes.
void clampToBox(const std::vector<Coordinate>& box, std::vector<double>& q) {
  for (size_t i = 0; i < q.size(); ++i) q[i] = std::clamp(q[i], box[i].lower, box[i].upper);
}

}  // namespace vondrel::tuning
