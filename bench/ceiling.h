// The cost of correct rounding in the fast path: the AVX2 kernel and the same kernel with exp and
// power as their vector approximations alone (ceiling_kernel.cpp), run on one plan of a Sugeno
// system's rows, so that the two differ only in what the rounding of exp and power costs.
#pragma once

#include <cstdint>
#include <memory>

#include "include/vondrel/vondrel.h"
#include "engine/fast_path/fast_path.h"
#include "runtime/runtime.h"

namespace vondrel {
struct FastPathPlan;
}

namespace vondrel::bench {

// The kernel's groups with unrounded exp and power (ceiling_kernel.cpp).
void runUnroundedGroups(const FastPathPlan& plan, float* crisp, ReferenceRow reference);

// A Sugeno system's fast-path plan for `inputs` (single, rows x inputs, lent for the session's
// lifetime), built once inside a module context that stays open with the session. Only one
// session (or CoreSession) may be open at a time.
class KernelSession {
 public:
  KernelSession(const SystemDescription& system, const runtime::Value& inputs);
  ~KernelSession();
  KernelSession(const KernelSession&) = delete;
  KernelSession& operator=(const KernelSession&) = delete;

  // The rows of the plan through the fast path's AVX2 kernel, or the unrounded one; rows the
  // kernel hands to the reference path are left as they are (the benchmark rows raise none).
  void runAvx2();
  void runUnrounded();
  // The rows a run evaluates.
  int64_t rows() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vondrel::bench
