// The table of built-in membership type names, in the order names are tried, with the number of
// parameters each type reads; shared by the per-type forms and the dispatch.
#pragma once

#include <cstdint>

#include "model/fis_record.h"
#include "membership/formulas.h"

namespace vondrel {

struct BuiltInMembershipEntry {
  const char* name;
  int32_t nameLength;
  int32_t parameterCount;
};

inline constexpr int32_t kBuiltInMembershipTypeCount = 11;

inline constexpr BuiltInMembershipEntry kBuiltInMembershipTypes[kBuiltInMembershipTypeCount] = {
    {"trimf", 5, kTrimfParameterCount},       {"trapmf", 6, kTrapmfParameterCount},
    {"gaussmf", 7, kGaussmfParameterCount},   {"gbellmf", 7, kGbellmfParameterCount},
    {"sigmf", 5, kSigmfParameterCount},       {"smf", 3, kSmfParameterCount},
    {"zmf", 3, kZmfParameterCount},           {"gauss2mf", 8, kGauss2mfParameterCount},
    {"dsigmf", 6, kDsigmfParameterCount},     {"psigmf", 6, kPsigmfParameterCount},
    {"pimf", 4, kPimfParameterCount},
};

inline constexpr const BuiltInMembershipEntry& builtInEntry(BuiltInMembershipType type) {
  return kBuiltInMembershipTypes[static_cast<int32_t>(type)];
}

// The built-in type a name denotes (equal length, then byte by byte, in table order), or -1.
int32_t findBuiltInMembershipType(const CharArray* type);

// The parameter row's values, after refusing a row shorter than the type reads with
// "vondrel:system:tooFewParameters" naming the type and its count.
const float* requireParameters(const SingleArray* params, BuiltInMembershipType type);

}  // namespace vondrel
