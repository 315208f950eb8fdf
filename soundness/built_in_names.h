// The names a system may use that the core evaluates itself: the built-in membership function
// types with the number of parameters each reads, the Sugeno output types, and the built-in
// and, or, implication, aggregation and defuzzification methods, each list in the order its
// names are tried. Every other name is a function of the host. The one table that the module's
// dispatch and method resolution, the check of unknown names, the API, the FLL and FCL
// conversions and the Python binding all read.
#pragma once

#include <cstdint>
#include <string_view>

namespace vondrel::soundness {

// How many leading parameters each built-in membership type reads; later values are never read.
inline constexpr int32_t kTrimfParameterCount = 3;
inline constexpr int32_t kTrapmfParameterCount = 4;
inline constexpr int32_t kGaussmfParameterCount = 2;
inline constexpr int32_t kGbellmfParameterCount = 3;
inline constexpr int32_t kSigmfParameterCount = 2;
inline constexpr int32_t kSmfParameterCount = 2;
inline constexpr int32_t kZmfParameterCount = 2;
inline constexpr int32_t kPimfParameterCount = 4;
inline constexpr int32_t kGauss2mfParameterCount = 4;
inline constexpr int32_t kDsigmfParameterCount = 4;
inline constexpr int32_t kPsigmfParameterCount = 4;

struct MembershipTypeCount {
  std::string_view name;
  int32_t parameterCount;
};

// The built-in membership function types, in the order their names are tried (the module's
// BuiltInMembershipType numbers them in this order).
inline constexpr MembershipTypeCount kBuiltInMembershipTypes[] = {
    {"trimf", kTrimfParameterCount},     {"trapmf", kTrapmfParameterCount},   {"gaussmf", kGaussmfParameterCount},
    {"gbellmf", kGbellmfParameterCount}, {"sigmf", kSigmfParameterCount},     {"smf", kSmfParameterCount},
    {"zmf", kZmfParameterCount},         {"gauss2mf", kGauss2mfParameterCount}, {"dsigmf", kDsigmfParameterCount},
    {"psigmf", kPsigmfParameterCount},   {"pimf", kPimfParameterCount},
};

// The Sugeno output type that is a constant level; every other Sugeno output type is linear,
// and "linear" is the name the files use for it.
inline constexpr std::string_view kConstantLevelType = "constant";
inline constexpr std::string_view kLinearLevelType = "linear";

// The built-in methods, each list in the order its names are tried (the module's method
// enumerations number them in this order).
inline constexpr std::string_view kAndMethods[] = {"min", "prod"};
inline constexpr std::string_view kOrMethods[] = {"max", "probor", "sum"};
inline constexpr std::string_view kImplicationMethods[] = {"min", "prod"};
inline constexpr std::string_view kAggregationMethods[] = {"max", "probor", "sum"};
inline constexpr std::string_view kDefuzzificationMethods[] = {"centroid", "bisector", "mom", "som",
                                                               "lom",      "wtaver",   "wtsum"};
// The defuzzifications of Sugeno systems; the others sample a Mamdani output's set.
inline constexpr std::string_view kSugenoDefuzzifications[] = {"wtaver", "wtsum"};

// True when `name` is one of `names` (compared exactly).
template <size_t N>
constexpr bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
  for (std::string_view n : names)
    if (n == name) return true;
  return false;
}

// True when `type` is a built-in membership function type.
constexpr bool isBuiltInMembershipType(std::string_view type) {
  for (const MembershipTypeCount& t : kBuiltInMembershipTypes)
    if (t.name == type) return true;
  return false;
}

}  // namespace vondrel::soundness
