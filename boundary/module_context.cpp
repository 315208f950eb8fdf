// The module's runtime-context slot, one per thread.
#include "boundary/module_context.h"

namespace vondrel {

namespace {
// One slot per thread: a host may run calls on several threads at once, each in a context of
// its own; on one thread a call never starts before the previous one returned.
thread_local HostContext contextSlot = nullptr;
}

HostContext* moduleContextSlot() { return &contextSlot; }

}  // namespace vondrel
