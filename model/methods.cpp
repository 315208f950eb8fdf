// The resolution of the system's method names to the built-in methods they denote, by the shared
// table of built-in names.
#include "model/methods.h"

#include <iterator>
#include <string_view>

#include "soundness/built_in_names.h"

namespace vondrel {

namespace {

// Each enumeration numbers the table's names in their order, `host` (`custom`) last.
static_assert(std::size(soundness::kAndMethods) == static_cast<size_t>(AndMethod::host));
// Enumerators count from 0, so the last one's value is the number of names before it:
// OrMethod::host is 3, and the table must hold exactly three names. A name added to only one side
// stops the build.
static_assert(std::size(soundness::kOrMethods) == static_cast<size_t>(OrMethod::host));
static_assert(std::size(soundness::kImplicationMethods) == static_cast<size_t>(ImplicationMethod::host));
static_assert(std::size(soundness::kAggregationMethods) == static_cast<size_t>(AggregationMethod::host));
static_assert(std::size(soundness::kDefuzzificationMethods) == static_cast<size_t>(DefuzzVariant::custom));
// Equal sizes would not reveal a changed order, so these compare the text at chosen positions;
// resolve depends on that order when it casts an index.
static_assert(soundness::kAndMethods[static_cast<size_t>(AndMethod::prod)] == "prod" &&
              soundness::kOrMethods[static_cast<size_t>(OrMethod::probor)] == "probor" &&
              soundness::kOrMethods[static_cast<size_t>(OrMethod::sum)] == "sum" &&
              soundness::kImplicationMethods[static_cast<size_t>(ImplicationMethod::prod)] == "prod" &&
              soundness::kAggregationMethods[static_cast<size_t>(AggregationMethod::sum)] == "sum" &&
              soundness::kDefuzzificationMethods[static_cast<size_t>(DefuzzVariant::bisector)] == "bisector" &&
              soundness::kDefuzzificationMethods[static_cast<size_t>(DefuzzVariant::wtaver)] == "wtaver" &&
              soundness::kDefuzzificationMethods[static_cast<size_t>(DefuzzVariant::wtsum)] == "wtsum");

// The method the name denotes: its place among `names`, or `other` for a name not among them.
template <class Method, size_t N>
Method resolve(const CharArray* name, const std::string_view (&names)[N], Method other) {
  // The first match wins and its index becomes the enumerator: "sum" among the or-methods matches
  // at k = 2, which is OrMethod::sum.
  for (size_t k = 0; k < N; ++k)
    if (textEquals(name, names[k].data(), static_cast<int32_t>(names[k].size()))) return static_cast<Method>(k);
  // An unmatched name is not an error here. The result does not carry the name, so whoever handles
  // this value must take it from the system record.
  return other;
}

}  // namespace

// Only this table is searched, so "max", a built-in or-method, gives AndMethod::host here.
AndMethod resolveAndMethod(const CharArray* name) { return resolve(name, soundness::kAndMethods, AndMethod::host); }

OrMethod resolveOrMethod(const CharArray* name) { return resolve(name, soundness::kOrMethods, OrMethod::host); }

ImplicationMethod resolveImplicationMethod(const CharArray* name) {
  return resolve(name, soundness::kImplicationMethods, ImplicationMethod::host);
}

AggregationMethod resolveAggregationMethod(const CharArray* name) {
  return resolve(name, soundness::kAggregationMethods, AggregationMethod::host);
}

DefuzzVariant selectDefuzzVariant(const CharArray* defuzzMethod) {
  return resolve(defuzzMethod, soundness::kDefuzzificationMethods, DefuzzVariant::custom);
}

// fis is dereferenced unchecked and must not be null. Each name is resolved independently, so
// built-in and host methods can mix.
MethodChoice resolveMethods(const FuzzySystem* fis) {
  // The values follow the member order of MethodChoice; as each has its own enum class, swapping
  // two does not compile.
  return {resolveAndMethod(fis->andMethod), resolveOrMethod(fis->orMethod), resolveImplicationMethod(fis->impMethod),
          resolveAggregationMethod(fis->aggMethod), selectDefuzzVariant(fis->defuzzMethod)};
}

}  // namespace vondrel
