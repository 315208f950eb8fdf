// The membership function types that the standalone host evaluates as functions of its own, for
// the shapes of fuzzylite's term classes that the core does not build in: their names, the
// parameters each reads, and the rule a parameter row must keep. The host's functions, the check
// of a system and the FLL and FCL conversions all read this one table; the core knows none of
// these names and calls the host for them, as for any type it does not build in.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vondrel::soundness {

struct HostMembershipType {
  std::string_view name;
  // The parameters before the optional height that ends every row; 0 for a list of points
  // x1 y1 ... xn yn, whose row then holds an even count (odd with the height).
  int32_t parameterCount;
  std::string_view parameterNames;  // for messages: "center, width"
};

inline constexpr std::string_view kBinaryType = "binarymf";
inline constexpr std::string_view kConcaveType = "concavemf";
inline constexpr std::string_view kCosineType = "cosinemf";
inline constexpr std::string_view kDiscreteType = "discretemf";
inline constexpr std::string_view kSpikeType = "spikemf";

inline constexpr HostMembershipType kHostMembershipTypes[] = {
    {kBinaryType, 2, "start, direction"},
    {kConcaveType, 2, "inflection, end"},
    {kCosineType, 2, "center, width"},
    {kDiscreteType, 0, "x1, y1, ..., xn, yn"},
    {kSpikeType, 2, "center, width"},
};

// The host's type of that name (compared exactly), or null.
constexpr const HostMembershipType* hostMembershipType(std::string_view name) {
  for (const HostMembershipType& t : kHostMembershipTypes)
    if (t.name == name) return &t;
  return nullptr;
}

// The number of points of a discretemf row (its pairs), and whether it ends with a height.
constexpr size_t discretePointCount(size_t rowLength) { return rowLength / 2; }
constexpr bool hasHeight(const HostMembershipType& type, size_t rowLength) {
  return type.parameterCount == 0 ? rowLength % 2 == 1 : rowLength == static_cast<size_t>(type.parameterCount) + 1;
}

// What is wrong with a parameter row for the type, or an empty text: a fixed type takes its
// parameters and at most a height; discretemf at least one point, with x values that are not
// NaN and never decrease (the points are in the order of x; a repeated x is a vertical step).
inline std::string hostMembershipParameterProblem(const HostMembershipType& type, std::span<const float> params) {
  const std::string name(type.name);
  if (type.parameterCount > 0) {
    const auto count = static_cast<size_t>(type.parameterCount);
    if (params.size() == count || params.size() == count + 1) return {};
    return name + " takes " + std::to_string(count) + " parameters (" + std::string(type.parameterNames) +
           ") and an optional height, but the row holds " + std::to_string(params.size());
  }
  if (params.size() < 2)
    return name + " takes points x y (and an optional height last), but the row holds " + std::to_string(params.size()) +
           (params.size() == 1 ? " number" : " numbers");
  const size_t points = discretePointCount(params.size());
  for (size_t k = 0; k < points; ++k) {
    const float x = params[2 * k];
    if (std::isnan(x)) return name + ": x of point " + std::to_string(k + 1) + " is NaN";
    if (k > 0 && x < params[2 * k - 2])
      return name + ": x of point " + std::to_string(k + 1) + " is below that of point " + std::to_string(k) +
             "; the points go in the order of x";
  }
  return {};
}

}  // namespace vondrel::soundness
