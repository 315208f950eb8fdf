// The tuned parameters of a system as free coordinates in a box: every point of the box is a
// valid system. Corners of ordered shapes (trimf, trapmf, smf, zmf, pimf) are a first corner and
// the non-negative gaps after it, so they stay in order; widths and the bell's exponent have a
// positive lower bound; rule weights stay in [0, 1]. Both tuning methods move the coordinates
// and keep them in the box, so validity holds by construction, never by penalty.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "include/vondrel/vondrel.h"
#include "tune/membership_model.h"

namespace vondrel::tuning {

// What a coordinate stands for, which sets its bounds and its scale.
enum class Role : uint8_t {
  position,     // a corner, centre or inflection point
  gap,          // the distance from the previous corner, at least 0
  width,        // a Gaussian's sigma or a bell's half width, positive
  exponent,     // a bell's slope exponent, positive
  slope,        // a sigmoid's slope
  coefficient,  // a Sugeno output's coefficient or constant term
  weight,       // a rule's weight, in [0, 1]
};

struct Coordinate {
  double value = 0;
  double lower = 0;
  double upper = 0;
  double scale = 1;  // a typical size of a step: the variable's range, for a position
  Role role = Role::position;
};

// Which parameters are tuned.
struct Selection {
  bool inputs = true;
  bool outputs = true;
  bool weights = false;
};

// One tuned parameter row of the system: a membership function, a Sugeno output function or a
// rule's weight.
struct TunedRow {
  enum class Kind : uint8_t { membership, level, weight } kind = Kind::membership;
  bool output = false;     // the function belongs to an output (else an input)
  size_t variable = 0;     // the variable, or the rule for a weight
  size_t function = 0;     // the membership function within the variable
  MembershipKind membership = MembershipKind::trimf;
  size_t first = 0;        // its first coordinate
  int count = 0;           // its coordinates (the parameters it reads)
  bool ordered = false;    // coordinates after the first are gaps
  // Widths given negative in the start (the same degrees as their magnitude): written back
  // negative, so that the start is a point of the box exactly.
  std::array<bool, kMaxMembershipParameters> negated{};
};

class ParameterSpace {
 public:
  // The coordinates of `system`'s selected parameters. Refuses a parameter row the box cannot
  // hold (corners out of order, a zero width, a bell exponent not above 0, a non-finite value)
  // with Error "vondrel:tune:badStart", naming the function. Functions of types that are not
  // built in are left as they are.
  ParameterSpace(const SystemDescription& system, const Selection& selection);

  const std::vector<Coordinate>& coordinates() const { return coordinates_; }
  const std::vector<TunedRow>& rows() const { return rows_; }
  size_t size() const { return coordinates_.size(); }
  std::vector<double> values() const;

  // Writes the parameters at coordinates `q` into `system` (the one the space was made from,
  // or a copy of it), each rounded once to single precision; corners keep their order through
  // the rounding.
  void apply(const std::vector<double>& q, SystemDescription& system) const;

  // The gradient with respect to the coordinates of one tuned membership row, from the gradient
  // with respect to its parameters (`count` values): a corner moves every corner after it, and a
  // width written negative moves the other way.
  static void toCoordinates(const TunedRow& row, const double* parameterGradient, double* coordinateGradient);

 private:
  // The coordinates of one built-in membership function (none for a host-evaluated one), of one
  // Sugeno output function, and of every rule's weight, appended in that row's order.
  void addMembership(const SystemDescription& system, bool output, size_t variable, size_t function);
  void addLevel(const SystemDescription& system, size_t output, size_t function);
  void addWeights(const SystemDescription& system);

  std::vector<Coordinate> coordinates_;
  std::vector<TunedRow> rows_;
};

// The roles of a built-in function's parameters, in order; `ordered` tells whether they are
// corners in order (a first corner, then gaps).
std::vector<Role> parameterRoles(MembershipKind kind, bool& ordered);

// A usable extent of a variable: its range, or the magnitude of its bounds when the range is
// empty or not finite.
double spanOf(const VariableDescription& variable);

// Keeps every coordinate of `q` in its box.
void clampToBox(const std::vector<Coordinate>& box, std::vector<double>& q);

// The place of a membership function in messages: "input 2 (x2), membership function 3 (mf3)".
std::string functionPlace(const SystemDescription& system, bool output, size_t variable, size_t function);

}  // namespace vondrel::tuning
