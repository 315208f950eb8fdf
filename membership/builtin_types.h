// The built-in membership types as the dispatch reads them: the shared table of built-in names
// (soundness/built_in_names.h) with each name's length, in the order names are tried; shared by
// the per-type forms and the dispatch.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>

#include "model/fis_record.h"
#include "membership/formulas.h"
#include "soundness/built_in_names.h"

namespace vondrel {

struct BuiltInMembershipEntry {
  const char* name;
  int32_t nameLength;
  int32_t parameterCount;
};

inline constexpr int32_t kBuiltInMembershipTypeCount = static_cast<int32_t>(std::size(soundness::kBuiltInMembershipTypes));

inline constexpr std::array<BuiltInMembershipEntry, kBuiltInMembershipTypeCount> kBuiltInMembershipTypes = [] {
  std::array<BuiltInMembershipEntry, kBuiltInMembershipTypeCount> entries{};
  for (int32_t k = 0; k < kBuiltInMembershipTypeCount; ++k) {
    const soundness::MembershipTypeCount& t = soundness::kBuiltInMembershipTypes[k];
    entries[static_cast<size_t>(k)] = {t.name.data(), static_cast<int32_t>(t.name.size()), t.parameterCount};
  }
  return entries;
}();

// The module numbers the types in the table's order.
constexpr bool numbers(BuiltInMembershipType type, std::string_view name) {
  return soundness::kBuiltInMembershipTypes[static_cast<int32_t>(type)].name == name;
}
static_assert(kBuiltInMembershipTypeCount == static_cast<int32_t>(BuiltInMembershipType::pimf) + 1);
static_assert(numbers(BuiltInMembershipType::trimf, "trimf") && numbers(BuiltInMembershipType::trapmf, "trapmf") &&
              numbers(BuiltInMembershipType::gaussmf, "gaussmf") && numbers(BuiltInMembershipType::gbellmf, "gbellmf") &&
              numbers(BuiltInMembershipType::sigmf, "sigmf") && numbers(BuiltInMembershipType::smf, "smf") &&
              numbers(BuiltInMembershipType::zmf, "zmf") && numbers(BuiltInMembershipType::gauss2mf, "gauss2mf") &&
              numbers(BuiltInMembershipType::dsigmf, "dsigmf") && numbers(BuiltInMembershipType::psigmf, "psigmf") &&
              numbers(BuiltInMembershipType::pimf, "pimf"));

inline constexpr const BuiltInMembershipEntry& builtInEntry(BuiltInMembershipType type) {
  return kBuiltInMembershipTypes[static_cast<size_t>(type)];
}

// The built-in type a name denotes (equal length, then byte by byte, in table order), or -1.
int32_t findBuiltInMembershipType(const CharArray* type);

// The parameter row's values, after refusing a row shorter than the type reads with
// "vondrel:system:tooFewParameters" naming the type and its count.
const float* requireParameters(const SingleArray* params, BuiltInMembershipType type);

}  // namespace vondrel
