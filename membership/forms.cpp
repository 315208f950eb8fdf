// The scalar and vector forms of the eleven built-in membership types: each refuses a parameter
// row shorter than its type reads, then applies the type's one formula body (formulas.h) with one
// float per lane, so the vector form stores at every point the bits the scalar form returns.
#include <string>

#include "boundary/module_context.h"
#include "membership/builtin_types.h"
#include "membership/membership.h"

namespace vondrel {

const float* requireParameters(const SingleArray* params, BuiltInMembershipType type) {
  const BuiltInMembershipEntry& entry = builtInEntry(type);
  const int64_t available = elementCount(params);
  if (available < entry.parameterCount) {
    const std::string text = "membership function type \"" + std::string(entry.name) + "\" needs " +
                             std::to_string(entry.parameterCount) + " parameter values, but its parameter row holds " +
                             std::to_string(available);
    const char* args[] = {text.c_str()};
    hostRaiseError(moduleContext(), "vondrel:system:tooFewParameters", 1, args);
  }
  return params->data;
}

namespace {

// Fills result (resized to 1 x n) with the formula at every one of the n points.
template <float (*Formula)(float, const float*)>
void evaluateRow(const SingleArray* points, const float* p, SingleArray* result) {
  const auto n = static_cast<int32_t>(elementCount(points));
  const float* x = points->data;
  resizeArray(result, 1, n);
  float* y = result->data;
  for (int32_t k = 0; k < n; ++k) y[k] = Formula(x[k], p);
}

}  // namespace

#define VONDREL_MEMBERSHIP_FORMS(type)                                                       \
  float type(float x, const SingleArray* params) {                                           \
    return type##Value(x, requireParameters(params, BuiltInMembershipType::type));           \
  }                                                                                          \
  void type(const SingleArray* points, const SingleArray* params, SingleArray* result) {     \
    evaluateRow<type##Value>(points, requireParameters(params, BuiltInMembershipType::type), \
                             result);                                                        \
  }

VONDREL_MEMBERSHIP_FORMS(trimf)
VONDREL_MEMBERSHIP_FORMS(trapmf)
VONDREL_MEMBERSHIP_FORMS(gaussmf)
VONDREL_MEMBERSHIP_FORMS(gbellmf)
VONDREL_MEMBERSHIP_FORMS(sigmf)
VONDREL_MEMBERSHIP_FORMS(smf)
VONDREL_MEMBERSHIP_FORMS(zmf)
VONDREL_MEMBERSHIP_FORMS(pimf)
VONDREL_MEMBERSHIP_FORMS(gauss2mf)
VONDREL_MEMBERSHIP_FORMS(dsigmf)
VONDREL_MEMBERSHIP_FORMS(psigmf)

#undef VONDREL_MEMBERSHIP_FORMS

}  // namespace vondrel
