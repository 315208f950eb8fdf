// The module's runtime-context slot, shared by every part of the module: one per thread, so that
// calls on several threads run at once. It is empty between calls; vondrel_initialize fills it
// and vondrel_terminate empties it.
#pragma once

#include "boundary/host_runtime.h"

namespace vondrel {

// The slot itself (its address goes to hostCreateContext).
HostContext* moduleContextSlot();
// The context of the call in progress.
inline HostContext moduleContext() { return *moduleContextSlot(); }

}  // namespace vondrel
