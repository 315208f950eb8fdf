// The host function whose result the module checks next. The module calls a function by name
// through "invoke", converts the result and checks its class and size under the name "invoke"
// (or "transpose", for a result it had the host transpose); the host remembers, per context,
// which function that call ran when it came from one of the module's call sites whose result is
// a membership degree or a method's, so that a failed check names the function and its role in
// the system instead of "invoke".
#pragma once

#include <span>
#include <string_view>

#include "boundary/host_runtime.h"
#include "runtime/runtime.h"

namespace vondrel::runtime {

// Notes a call that hostCall made in `ctx` from `site`: for "invoke" from a site with a role, the
// function named by its first argument and the class of its first result; any other "invoke"
// call only clears the note (every warning the module reports makes three such calls), so
// nothing is copied or looked up per thread on that path.
void noteInvocation(HostContext ctx, std::string_view function, std::span<const ValuePtr> arguments,
                    const CallSite* site, std::span<const ValuePtr> results);

// When the last function run through "invoke" in `ctx` was called from a call site
// whose result is a membership degree or a method's, raises the error `identifier` saying that
// the function, named with its role, returned `returned` where `expected` was expected
// (`aggregation method "myagg" returned a 1x1 struct array; expected 1xn`). Returns otherwise.
void refuseInvokedResult(HostContext ctx, const char* identifier, const Value& returned, std::string_view expected);

}  // namespace vondrel::runtime
