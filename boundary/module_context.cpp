// The module's single runtime-context slot.
#include "boundary/module_context.h"

namespace vondrel {

namespace {
HostContext contextSlot = nullptr;
}

HostContext* moduleContextSlot() { return &contextSlot; }

}  // namespace vondrel
