// Temporary: raises a host error for a stage that is not built yet.
#pragma once

#include "host/module_context.h"

namespace vondrel {

[[noreturn]] inline void raiseNotBuilt(const char* what) {
  const char* args[] = {what, " is not built yet"};
  hostRaiseError(moduleContext(), "vondrel:internal:notBuilt", 2, args);
}

}  // namespace vondrel
