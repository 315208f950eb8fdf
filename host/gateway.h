// The plug-in module's exported entries: the gateway, the interface version, the per-call
// context, the at-exit hook and the build properties. A host loads the module and calls these.
#pragma once

#include <cstdint>

#include "host/host_runtime.h"

extern "C" {

// One evaluation: four arguments (inputs, fis, diagnostics, numSamples), up to six results.
void qebFunction(int32_t nlhs, vondrel::HostArray* plhs, int32_t nrhs, const vondrel::HostArray* prhs);
// Writes the host interface release code and the required interface version.
void qebfilerequiredapiversion(uint32_t* releaseCode, uint32_t* requiredVersion);
// Opens and closes the per-call context in the module's slot.
void vondrel_initialize();
void vondrel_terminate();
// The hook registered with hostAtExit.
void vondrel_atexit();
// The build-properties structure; the host owns it.
vondrel::HostArray zelkoQebFcnProperties();
}

namespace vondrel {

// Checks and converts the four arguments, calls the core entry and hands the requested
// results to the six result slots.
void gatewayCall(const HostArray* arguments, int32_t nlhs, HostArray* results);

// The module's static description for the host.
extern RuntimeContextRecord runtimeContextRecord;

}  // namespace vondrel
