// The per-call context entries, the at-exit hook, the interface version and the record that
// describes the module to the host.
#include "host/gateway.h"
#include "boundary/module_context.h"

namespace vondrel {

RuntimeContextRecord runtimeContextRecord = {
    1, 0, kHostReleaseCode, nullptr, kEntryName, nullptr, 0, {0x766f6e64u, 0x72656c00u, 0x00000001u, 0x20261218u},
    nullptr};

}  // namespace vondrel

extern "C" {

void vondrel_initialize() {
  using namespace vondrel;
  hostCreateContext(moduleContextSlot(), &runtimeContextRecord, 0, 1);
  HostContext ctx = moduleContext();
  hostClearAllocCount(ctx, 0, 0, 0);
  hostEnterStack(ctx);
  (void)hostFirstTime(ctx);
}

void vondrel_terminate() {
  using namespace vondrel;
  HostContext* slot = moduleContextSlot();
  hostLeaveStack(*slot);
  hostDestroyContext(slot);
}

void vondrel_atexit() {
  using namespace vondrel;
  hostCreateContext(moduleContextSlot(), &runtimeContextRecord, 0, 1);
  hostEnterStack(moduleContext());
  hostLeaveStack(moduleContext());
  hostDestroyContext(moduleContextSlot());
}

void qebfilerequiredapiversion(uint32_t* releaseCode, uint32_t* requiredVersion) {
  *releaseCode = vondrel::kHostReleaseCode;
  *requiredVersion = vondrel::kRequiredApiVersion;
}

}  // extern "C"
