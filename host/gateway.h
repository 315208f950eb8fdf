// The plug-in module's exported entries: the gateway, the interface version, the per-call
// context, the at-exit hook and the build properties. A host loads the module and calls these.
#pragma once

#include <cstdint>

#include "boundary/export.h"
#include "boundary/host_runtime.h"

extern "C" {

// One evaluation: four arguments (inputs, fis, diagnostics, numSamples), up to six results.
// Raises "ZELKO:runTime:WrongNumberOfInputs" for another argument count and
// "ZELKO:runTime:TooManyOutputArguments" for more than six results; returns max(nlhs, 1)
// results, so a call asking for none still gets the crisp outputs.
VONDREL_EXPORT void qebFunction(int32_t nlhs, vondrel::HostArray* plhs, int32_t nrhs, const vondrel::HostArray* prhs);
// Writes the host interface release code and the required interface version.
VONDREL_EXPORT void qebfilerequiredapiversion(uint32_t* releaseCode, uint32_t* requiredVersion);
// Opens and closes the per-call context in the module's slot.
VONDREL_EXPORT void vondrel_initialize();
VONDREL_EXPORT void vondrel_terminate();
// The hook registered with hostAtExit.
VONDREL_EXPORT void vondrel_atexit();
// The build-properties structure; the host owns it. Defined in the module file only, beside
// the build description generated for it.
VONDREL_EXPORT vondrel::HostArray zelkoQebFcnProperties();
}

namespace vondrel {

// The entry's name, as the host's messages and the build properties give it.
inline constexpr const char* kEntryName = "vondrel";

// Checks and converts the four arguments, calls the core entry and hands the requested
// results to the six result slots: slot 1 always, slot k (k = 2 ... 6) when more than k - 1
// results are requested. A failed check raises the host's error naming the value by its path
// (fis.input.mf.params); everything made so far is then released by the scope's cleanup.
void gatewayCall(const HostArray* arguments, int32_t nlhs, HostArray* results);

// The module's static description for the host.
extern RuntimeContextRecord runtimeContextRecord;

}  // namespace vondrel
