// Evaluation of a membership function by its type name: a built-in type (its validator, then its
// formula) or, for any other name, the host function of that name called through "feval".
#include <cstring>

#include "host/module_context.h"
#include "membership/builtin_types.h"
#include "membership/membership.h"

namespace vondrel {

namespace {

// Where the host call for a name that is not built in reports itself, in both forms.
constexpr CallSite kFevalSite = {59, 20, "evaluateCommonMembershipFcn",
                                 "+fuzzy\\+internal\\+codegen\\evaluateCommonMembershipFcn"};
// The name the host's shape checks give the returned value in their messages.
constexpr ArgumentPath kFevalResultPath = {"feval", nullptr};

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

// A 1 x L host char row holding the type name.
HostArray hostTypeName(HostContext ctx, const CharArray* type) {
  const int32_t length = textLength(type);
  const int32_t dims[] = {1, length};
  return hostCreateCharArray(ctx, 2, dims, length, length > 0 ? type->data : "");
}

// A real single host array with the extents of `array` (a one-dimensional one as a 1 x n row),
// holding a copy of its values.
HostArray hostSingleCopy(HostContext ctx, const SingleArray* array) {
  const int32_t rowDims[] = {1, array->size[0]};
  HostArray copy = array->dimCount >= 2 ? hostCreateNumericArray(ctx, array->dimCount, array->size, HostClass::Single)
                                        : hostCreateNumericArray(ctx, 2, rowDims, HostClass::Single);
  const int64_t count = elementCount(array);
  if (count > 0) std::memcpy(hostGetData(ctx, copy), array->data, static_cast<size_t>(count) * sizeof(float));
  return copy;
}

// Calls "feval" with the name, the point(s) and the parameters, and returns its result
// converted to single; the unconverted result is released.
HostArray callHostMembershipFcn(HostContext ctx, HostArray (&inputs)[3]) {
  HostArray output = nullptr;
  hostCall(ctx, 1, &output, 3, inputs, "feval", &kFevalSite);
  HostArray converted = hostCoerceToClass(ctx, output, HostClass::Single);
  hostDestroyArray(ctx, &output);
  return converted;
}

// The host function's degree at x, unchanged (neither clamped nor tested for NaN). A result
// that is not one real value after conversion to single fails the host's check under "feval".
float evaluateHostMembershipFcn(const CharArray* type, float x, const SingleArray* params) {
  HostContext ctx = moduleContext();
  HostArray inputs[3];
  inputs[0] = hostTypeName(ctx, type);
  inputs[1] = hostCreateNumericMatrix(ctx, 1, 1, HostClass::Single);
  *static_cast<float*>(hostGetData(ctx, inputs[1])) = x;
  inputs[2] = hostSingleCopy(ctx, params);
  HostArray value = callHostMembershipFcn(ctx, inputs);
  hostCheckBuiltIn(ctx, &kFevalResultPath, value, HostClass::Single, 0, nullptr);
  const float degree = *static_cast<const float*>(hostGetData(ctx, value));
  hostDestroyArray(ctx, &value);
  return degree;
}

// Fills result with the row the host function returns, of whatever length; a result that is
// not a real single row after conversion fails the host's check under "feval".
void evaluateHostMembershipFcn(const CharArray* type, const SingleArray* points, const SingleArray* params,
                               SingleArray* result) {
  HostContext ctx = moduleContext();
  HostArray inputs[3];
  inputs[0] = hostTypeName(ctx, type);
  inputs[2] = hostSingleCopy(ctx, params);
  inputs[1] = hostSingleCopy(ctx, points);
  HostArray value = callHostMembershipFcn(ctx, inputs);
  const int32_t bounds[] = {1, -1};
  const bool variable[] = {false, true};
  int32_t dims[2] = {0, 0};
  hostCheckVarSize(ctx, &kFevalResultPath, value, HostClass::Single, 2, bounds, variable, dims);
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
