// The build-time scan of one module source file for the functions it resolves: the host
// functions it calls by name and the C library math routines it calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vondrel::build {

// One function a source file resolves.
struct ResolvedReference {
  std::string function;      // the enclosing function, empty outside any function
  int32_t line = 0;          // line of the reference, from 1
  std::string name;          // the name called: "invoke", "throwWarning", "exp"
  std::string dominantType;  // the class the call works on, empty when only the run time knows
  std::string resolved;      // where it resolves: "host:invoke" for the host, "libm:expf" for libm,
                             // "numerics/exact_math.h:vondrel_expf" for the module's own
  int32_t rhs = -1;          // number of arguments, -1 when the call does not spell it
  int32_t lhs = -1;          // number of results asked for, -1 likewise
};

// The names of the host functions that the module may call by name.
inline constexpr std::string_view kHostFunctionNames[] = {"invoke",        "transpose",  "message", "warning",
                                                          "throwWarning", "throwError", "sprintf"};

// Scans C++ source text (comments, preprocessor lines, call-site and argument-path records
// skipped) and
// returns, in order of appearance:
// - every hostCall whose function name is a string literal, or a constant of the file holding
//   one, with its argument and result counts when they are integer literals;
// - every other string literal naming a host function (a name handed to "invoke" and the like),
//   with unknown counts;
// - every call of a C library math routine (std::exp, std::pow, expf, ...) and of the module's
//   own correctly rounded ones (vondrel_expf, vondrel_powf).
std::vector<ResolvedReference> scanSource(std::string_view text);

}  // namespace vondrel::build
