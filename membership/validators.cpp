// The parameter-count validators of six built-in types: each warns through the host when the
// parameter row holds more values than its type reads; the values themselves are never touched.
#include <cstring>

#include "boundary/module_context.h"
#include "membership/formulas.h"
#include "membership/membership.h"

namespace vondrel {

namespace {

// The message identifier all six validators warn with.
constexpr char kRedundantParamValuesId[] = "fuzzy:general:warnShape_RedundantParamValues";
static_assert(sizeof kRedundantParamValuesId - 1 == 44);

struct ValidatorInfo {
  const char* displayName;
  int32_t parameterCount;
  CallSite messageSite;
  CallSite warningSite;
};

// Every validator reports its "message" call at column 17 and its "warning" call at column 9 of
// the same line.
constexpr int32_t kMessageColumn = 17;
constexpr int32_t kWarningColumn = 9;

// The validator's call sites: its name as the function, its source file as the path.
#define VONDREL_VALIDATOR_INFO(function, displayName, count, line)                               \
  ValidatorInfo{displayName, count,                                                              \
                {line, kMessageColumn, #function, "vondrel\\checks\\" #function},      \
                {line, kWarningColumn, #function, "vondrel\\checks\\" #function}}

constexpr ValidatorInfo kGaussValidator =
    VONDREL_VALIDATOR_INFO(validateGaussMFParameterValues, "Gaussian", kGaussmfParameterCount, 20);
constexpr ValidatorInfo kSigValidator =
    VONDREL_VALIDATOR_INFO(validateSigMFParameterValues, "Sigmoid", kSigmfParameterCount, 17);
constexpr ValidatorInfo kGauss2Validator =
    VONDREL_VALIDATOR_INFO(validateGauss2MFParameterValues, "Two sided Gaussian", kGauss2mfParameterCount, 20);
constexpr ValidatorInfo kDSigValidator =
    VONDREL_VALIDATOR_INFO(validateDSigMFParameterValues, "Sigmoid difference", kDsigmfParameterCount, 17);
constexpr ValidatorInfo kPSigValidator =
    VONDREL_VALIDATOR_INFO(validatePSigMFParameterValues, "Sigmoid product", kPsigmfParameterCount, 17);
constexpr ValidatorInfo kPiValidator =
    VONDREL_VALIDATOR_INFO(validatePiMFParameterValues, "Pi-shaped curve", kPimfParameterCount, 17);

#undef VONDREL_VALIDATOR_INFO

// Warns through "message" and "warning" when the row has more columns than the type reads;
// returns at once for a row of at most that many (an empty or short row never warns).
void warnIfRedundant(const SingleArray* params, const ValidatorInfo& info) {
  const int32_t columns = params->dimCount >= 2 ? params->size[1] : params->size[0];
  if (columns <= info.parameterCount) return;
  HostContext ctx = moduleContext();
  const int32_t idDims[] = {1, sizeof kRedundantParamValuesId - 1};
  const auto nameLength = static_cast<int32_t>(std::strlen(info.displayName));
  const int32_t nameDims[] = {1, nameLength};
  HostArray inputs[3];
  inputs[0] = hostCreateCharArray(ctx, 2, idDims, idDims[1], kRedundantParamValuesId);
  inputs[1] = hostCreateCharArray(ctx, 2, nameDims, nameLength, info.displayName);
  inputs[2] = hostCreateDoubleScalar(ctx, info.parameterCount);
  HostArray message = nullptr;
  hostCall(ctx, 1, &message, 3, inputs, "message", &info.messageSite);
  hostCall(ctx, 0, nullptr, 1, &message, "warning", &info.warningSite);
}

}  // namespace

void validateGaussMFParameterValues(const SingleArray* params) { warnIfRedundant(params, kGaussValidator); }
void validateSigMFParameterValues(const SingleArray* params) { warnIfRedundant(params, kSigValidator); }
void validateGauss2MFParameterValues(const SingleArray* params) { warnIfRedundant(params, kGauss2Validator); }
void validateDSigMFParameterValues(const SingleArray* params) { warnIfRedundant(params, kDSigValidator); }
void validatePSigMFParameterValues(const SingleArray* params) { warnIfRedundant(params, kPSigValidator); }
void validatePiMFParameterValues(const SingleArray* params) { warnIfRedundant(params, kPiValidator); }

}  // namespace vondrel
