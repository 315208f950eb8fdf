// Evaluation of a membership function by its type name: a built-in type (its validator, then its
// formula) or, for any other name, the host function of that name called through "invoke".
#include "model/host_values.h"
#include "boundary/module_context.h"
#include "membership/builtin_types.h"
#include "membership/membership.h"

namespace vondrel {

namespace {

// Where the host call for a name that is not built in reports itself, in both forms.
constexpr CallSite kInvokeSite = {59, 20, "evaluateCommonMembershipFcn",
                                 "vondrel\\core\\evaluateCommonMembershipFcn"};
// The name the host's shape checks give the returned value in their messages.
constexpr ArgumentPath kInvokeResultPath = {"invoke", nullptr};

// The validator (or none) and the two forms of each built-in type, in table order.
struct BuiltInForms {
  void (*validate)(const SingleArray* params);
  float (*scalar)(float x, const SingleArray* params);
  void (*vector)(const SingleArray* points, const SingleArray* params, SingleArray* result);
};

const BuiltInForms kBuiltInForms[kBuiltInMembershipTypeCount] = {
    {nullptr, trimf, trimf},
    {nullptr, trapmf, trapmf},
    {validateGaussMFParameterValues, gaussmf, gaussmf},
    {nullptr, gbellmf, gbellmf},
    {validateSigMFParameterValues, sigmf, sigmf},
    {nullptr, smf, smf},
    {nullptr, zmf, zmf},
    {validateGauss2MFParameterValues, gauss2mf, gauss2mf},
    {validateDSigMFParameterValues, dsigmf, dsigmf},
    {validatePSigMFParameterValues, psigmf, psigmf},
    {validatePiMFParameterValues, pimf, pimf},
};

// The host function's degree at x, unchanged (neither clamped nor tested for NaN). A result
// that is not one real value after conversion to single fails the host's check under "invoke".
float evaluateHostMembershipFcn(const CharArray* type, float x, const SingleArray* params) {
  HostContext ctx = moduleContext();
  HostArray inputs[3];
  inputs[0] = hostCharRow(ctx, type);
  inputs[1] = hostSingleScalar(ctx, x);
  inputs[2] = hostArrayCopy(ctx, params, HostClass::Single);
  return hostInvokeSingleScalar(ctx, 3, inputs, kInvokeSite);
}

// Fills result with the row the host function returns, of whatever length; a result that is
// not a real single row after conversion fails the host's check under "invoke".
void evaluateHostMembershipFcn(const CharArray* type, const SingleArray* points, const SingleArray* params,
                               SingleArray* result) {
  HostContext ctx = moduleContext();
  HostArray inputs[3];
  inputs[0] = hostCharRow(ctx, type);
  inputs[2] = hostArrayCopy(ctx, params, HostClass::Single);
  inputs[1] = hostArrayCopy(ctx, points, HostClass::Single);
  HostArray output = nullptr;
  hostCall(ctx, 1, &output, 3, inputs, "invoke", &kInvokeSite);
  HostArray value = hostCoerceToClass(ctx, output, HostClass::Single);
  hostDestroyArray(ctx, &output);
  const int32_t bounds[] = {1, -1};
  const bool variable[] = {false, true};
  int32_t dims[2] = {0, 0};
  hostCheckVarSize(ctx, &kInvokeResultPath, value, HostClass::Single, 2, bounds, variable, dims);
  const int32_t n = dims[0] * dims[1];
  resizeArray(result, 1, n);
  if (n > 0) hostImportArray(ctx, value, result->data, sizeof(float));
  hostDestroyArray(ctx, &value);
}

}  // namespace

int32_t findBuiltInMembershipType(const CharArray* type) {
  for (int32_t k = 0; k < kBuiltInMembershipTypeCount; ++k) {
    if (textEquals(type, kBuiltInMembershipTypes[k].name, kBuiltInMembershipTypes[k].nameLength)) return k;
  }
  return -1;
}

int32_t builtInMembershipParameterCount(const CharArray* type) {
  const int32_t k = findBuiltInMembershipType(type);
  return k < 0 ? -1 : kBuiltInMembershipTypes[k].parameterCount;
}

float evaluateCommonMembershipFcn(const CharArray* type, float x, const SingleArray* params) {
  const int32_t k = findBuiltInMembershipType(type);
  if (k < 0) return evaluateHostMembershipFcn(type, x, params);
  const BuiltInForms& forms = kBuiltInForms[k];
  if (forms.validate != nullptr) forms.validate(params);
  return forms.scalar(x, params);
}

void evaluateCommonMembershipFcn(const CharArray* type, const SingleArray* points, const SingleArray* params,
                                 SingleArray* result) {
  const int32_t k = findBuiltInMembershipType(type);
  if (k < 0) {
    evaluateHostMembershipFcn(type, points, params, result);
    return;
  }
  const BuiltInForms& forms = kBuiltInForms[k];
  if (forms.validate != nullptr) forms.validate(params);
  forms.vector(points, params, result);
}

}  // namespace vondrel
