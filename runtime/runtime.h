// The standalone host's interface for the tree's programs (the library behind the public API, the
// tests, the benchmarks and the fuzzers), one header per concern: host values, errors, named
// functions, the host with its warnings, and plug-in loading. The module itself never includes
// these headers, and they are not installed: an embedding program registers its functions
// through the public API (<vondrel/functions.h>).
#pragma once

#include "boundary/core_entry.h"
#include "boundary/host_runtime.h"
#include "runtime/errors.h"
#include "runtime/functions.h"
#include "runtime/host.h"
#include "runtime/plugin.h"
#include "runtime/value.h"
#include "runtime/value_ptr.h"
#include "runtime/warning_list.h"
