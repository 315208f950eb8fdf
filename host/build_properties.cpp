// The build-properties entry: a new structure describing the entry point and this build on
// every call.
#include "host/build_properties.h"

#include "host/gateway.h"
#include "boundary/module_context.h"

namespace {

constexpr const char* kPropertyFields[] = {"Version", "ResolvedFunctions", "EntryPoints", "CoverageInfo"};
constexpr const char* kEntryPointFields[] = {"Name",           "NumberOfInputs", "NumberOfOutputs",
                                             "ConstantInputs", "FullPath",       "TimeStamp"};
constexpr double kNumberOfInputs = 4;
constexpr double kNumberOfOutputs = 6;

}  // namespace

// Runs between calls, outside any per-call context: the context slot is empty, so every value
// made here belongs to the host from the start. "CoverageInfo" is created and left without a
// value.
extern "C" vondrel::HostArray zelkoQebFcnProperties() {
  using namespace vondrel;
  HostContext ctx = moduleContext();
  HostArray entry = hostCreateStructMatrix(ctx, 1, 1, 6, kEntryPointFields);
  HostArray constantInputs = hostCreateLogicalMatrix(ctx, 1, static_cast<int32_t>(kNumberOfInputs));
  hostSetField(ctx, entry, 0, kEntryPointFields[0], hostCreateString(ctx, kEntryName));
  hostSetField(ctx, entry, 0, kEntryPointFields[1], hostCreateDoubleScalar(ctx, kNumberOfInputs));
  hostSetField(ctx, entry, 0, kEntryPointFields[2], hostCreateDoubleScalar(ctx, kNumberOfOutputs));
  hostSetField(ctx, entry, 0, kEntryPointFields[3], constantInputs);
  hostSetField(ctx, entry, 0, kEntryPointFields[4], hostCreateString(ctx, build::kEntrySourcePath));
  hostSetField(ctx, entry, 0, kEntryPointFields[5], hostCreateDoubleScalar(ctx, build::kBuildTimeStamp));

  HostArray properties = hostCreateStructMatrix(ctx, 1, 1, 4, kPropertyFields);
  hostSetField(ctx, properties, 0, kPropertyFields[0], hostCreateString(ctx, build::kHostVersion));
  hostSetField(ctx, properties, 0, kPropertyFields[1],
               hostDeserializeArray(ctx, build::kResolvedFunctionsChunks, build::kResolvedFunctionsByteCount));
  hostSetField(ctx, properties, 0, kPropertyFields[2], entry);
  return properties;
}
