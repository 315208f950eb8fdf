// A stand-in module file for the loader's tests: the seven entries, doing as little as a module
// may. How it is built chooses its fault: VONDREL_STAND_IN_RELEASE_CODE reports another host
// release code, VONDREL_STAND_IN_WITHOUT_PROPERTIES leaves out zelkoQebFcnProperties. Its
// at-exit hook calls the host function "atExitProbe", so a test sees when the host ran it.
#include <cstdint>

#include "boundary/host_runtime.h"

#ifndef VONDREL_STAND_IN_RELEASE_CODE
#define VONDREL_STAND_IN_RELEASE_CODE vondrel::kHostReleaseCode
#endif

#define STAND_IN_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

vondrel::HostContext contextSlot = nullptr;
const vondrel::RuntimeContextRecord kRecord = {
    1, 0, vondrel::kHostReleaseCode, nullptr, "standIn", nullptr, 0, {0, 0, 0, 0}, nullptr};
const vondrel::CallSite kProbeSite = {1, 1, "vondrel_atexit", "standIn"};

}  // namespace

STAND_IN_ENTRY void vondrel_initialize() { vondrel::hostCreateContext(&contextSlot, &kRecord, 0, 1); }
STAND_IN_ENTRY void vondrel_terminate() { vondrel::hostDestroyContext(&contextSlot); }

STAND_IN_ENTRY void vondrel_atexit() {
  vondrel_initialize();
  vondrel::hostCall(contextSlot, 0, nullptr, 0, nullptr, "atExitProbe", &kProbeSite);
  vondrel_terminate();
}

// Returns the double 1 whatever it is given.
STAND_IN_ENTRY void qebFunction(int32_t, vondrel::HostArray* plhs, int32_t, const vondrel::HostArray*) {
  vondrel::hostAtExit(&vondrel_atexit);
  vondrel_initialize();
  vondrel::HostArray one = vondrel::hostCreateDoubleScalar(contextSlot, 1);
  vondrel::hostReturnArrays(contextSlot, 1, plhs, &one);
  vondrel_terminate();
}

STAND_IN_ENTRY void qebfilerequiredapiversion(uint32_t* releaseCode, uint32_t* requiredVersion) {
  *releaseCode = VONDREL_STAND_IN_RELEASE_CODE;
  *requiredVersion = vondrel::kRequiredApiVersion;
}

// The core entry; C linkage gives it its bare name, beside the namespace of the same name.
namespace vondrel {
STAND_IN_ENTRY void vondrel() {}
}  // namespace vondrel

#ifndef VONDREL_STAND_IN_WITHOUT_PROPERTIES
STAND_IN_ENTRY vondrel::HostArray zelkoQebFcnProperties() { return vondrel::hostCreateDoubleScalar(nullptr, 0); }
#endif
