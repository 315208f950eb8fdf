// The fast path's choice and dispatch: whether a call can take the fast path, which kernel runs
// it (AVX2 where the processor has it, with the AVX-512 form of exp where the processor and the
// operating system support AVX-512, else the portable one), and the call's plan around it, built
// for one call or kept by a prepared call for all its blocks.
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "boundary/module_context.h"
#include "engine/fast_path/fast_path.h"
#include "engine/fast_path/plan.h"
#include "membership/builtin_types.h"
#include "membership/membership.h"

namespace vondrel {

namespace {

bool isSet(const char* value) { return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0; }

int32_t columnCount(const SingleArray* params) { return params->dimCount >= 2 ? params->size[1] : params->size[0]; }

// Whether every input membership function is built in and has no more parameters than its type
// reads: a host-evaluated function is called for every row, and six of the types warn for every
// row about surplus parameters, so either keeps the reference path.
bool inputsAreBuiltIn(const VariableArray* inputs) {
  for (int32_t k = 0; k < inputs->size[1]; ++k) {
    const MembershipFunctionArray* mf = inputs->data[k].mf;
    for (int32_t j = 0; j < mf->size[1]; ++j) {
      const int32_t count = builtInMembershipParameterCount(mf->data[j].type);
      if (count < 0 || columnCount(mf->data[j].params) > count) return false;
    }
  }
  return true;
}

// Whether the and-method and or-method are built in where some rule uses them.
bool rulesAreBuiltIn(const FuzzySystem* fis, const MethodChoice& methods) {
  bool andUsed = false, orUsed = false;
  for (int32_t r = 0; r < fis->rule->size[1]; ++r) {
    if (fis->rule->data[r].connection == 1.0f) {
      andUsed = true;
    } else {
      orUsed = true;
    }
  }
  return (!andUsed || methods.andMethod != AndMethod::host) && (!orUsed || methods.orMethod != OrMethod::host);
}

// Whether every function and method the system's rows use is one the kernels have.
bool systemTakesFastPath(const FastPathCall& call) {
  const FuzzySystem* fis = call.fis;
  const MethodChoice& methods = call.methods;
  if (methods.defuzz == DefuzzVariant::custom) return false;
  if (!inputsAreBuiltIn(fis->input) || !rulesAreBuiltIn(fis, methods)) return false;
  if (textEquals(fis->type, "mamdani")) {
    if (methods.implication == ImplicationMethod::host || methods.aggregation == AggregationMethod::host) return false;
  }
  return true;
}

// The kernel the environment asks for (read now), for a system that can take the fast path.
FastPathKernel kernelOfEnvironment() {
  if (isSet(std::getenv(kReferencePathVariable))) return FastPathKernel::none;
  const char* kernel = std::getenv(kFastKernelVariable);
  if (kernel != nullptr && std::strcmp(kernel, "portable") == 0) return FastPathKernel::portable;
  if (!processorHasAvx2()) return FastPathKernel::portable;
  if (kernel != nullptr && std::strcmp(kernel, "avx2") == 0) return FastPathKernel::avx2;
  return processorHasAvx512() ? FastPathKernel::avx512 : FastPathKernel::avx2;
}

// The plan in the buffers, with its scratch.
void buildPlanWithScratch(const FastPathCall& call, PlanBuffers& buffers, FastPathPlan& plan) {
  buildFastPathPlan(call, buffers, plan);
  plan.scratch = buffers.take<float>(fastPathScratchVectors(plan) * kFastPathLanes + plan.ns);
}

// The block's rows through `kernel`; returns the rows taken.
int32_t runPlan(FastPathKernel kernel, FastPathPlan& plan, const CoreBlock& block, ReferenceRow reference) {
  setFastPathRows(plan, block);
  if (kernel == FastPathKernel::avx512) {
    runFastGroupsAvx512(plan, block.crisp, reference);
  } else if (kernel == FastPathKernel::avx2) {
    runFastGroupsAvx2(plan, block.crisp, reference);
  } else {
    runFastGroupsPortable(plan, block.crisp, reference);
  }
  return plan.rowCount;
}

// The cleanup of a kept plan that a failed preparation leaves: the plan's own buffers are
// released by theirs, which run before it.
void releaseKeptSlot(void* slot) {
  auto** place = static_cast<KeptFastPath**>(slot);
  KeptFastPath* kept = *place;
  if (kept == nullptr) return;
  *place = nullptr;  // the slot lies in the plan itself: emptied before it goes
  hostFree(moduleContext(), kept);
}

}  // namespace

bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

// AVX-512F in the processor (cpuid leaf 7), and the operating system saving the mask registers and
// all 32 registers of 512 bits on a context switch: XCR0 (read by xgetbv, which OSXSAVE allows)
// has the SSE, AVX, opmask, ZMM_Hi256 and Hi16_ZMM states (bits 1, 2, 5, 6, 7).
bool processorHasAvx512() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0) return false;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0 || (b & bit_AVX512F) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (low & 0xe6u) == 0xe6u && processorHasAvx2();
  }();
  return has;
#else
  return false;
#endif
}

bool fastPathKernelAvailable(FastPathKernel kernel) {
  switch (kernel) {
    case FastPathKernel::none:
    case FastPathKernel::portable: return true;
    case FastPathKernel::avx2: return processorHasAvx2();
    case FastPathKernel::avx512: return processorHasAvx512();
  }
  return false;
}

FastPathKernel chooseFastPathKernel(const FastPathCall& call) {
  const FastPathKernel kernel = kernelOfEnvironment();
  if (kernel == FastPathKernel::none || !systemTakesFastPath(call)) return FastPathKernel::none;
  return kernel;
}

// The plan is built even when there is no row to take, so that a call's allocations do not
// depend on its row count.
int32_t runFastPath(const FastPathCall& call, const CoreBlock& block, ReferenceRow reference) {
  const FastPathKernel kernel = chooseFastPathKernel(call);
  if (kernel == FastPathKernel::none) return 0;
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  PlanBuffers buffers;
  FastPathPlan plan{};
  buildPlanWithScratch(call, buffers, plan);
  const int32_t taken = runPlan(kernel, plan, block, reference);
  buffers.releaseAll();
  hostLeaveScope(ctx);
  return taken;
}

struct KeptFastPath {
  PlanBuffers buffers;
  FastPathPlan plan;
  KeptFastPath* self;  // the slot its cleanup frees while the preparation runs
};

KeptFastPath* keepFastPath(const FastPathCall& call) {
  if (!systemTakesFastPath(call)) return nullptr;
  HostContext ctx = moduleContext();
  auto* kept = static_cast<KeptFastPath*>(hostAllocZeroed(ctx, 1, sizeof(KeptFastPath)));
  kept->self = kept;
  hostPushCleanup(ctx, &kept->self, &releaseKeptSlot);
  buildPlanWithScratch(call, kept->buffers, kept->plan);
  return kept;
}

int32_t runKeptFastPath(KeptFastPath* kept, const CoreBlock& block, ReferenceRow reference) {
  if (kept == nullptr || block.rows < 2) return 0;
  const FastPathKernel kernel = kernelOfEnvironment();
  if (kernel == FastPathKernel::none) return 0;
  return runPlan(kernel, kept->plan, block, reference);
}

void releaseKeptFastPath(KeptFastPath* kept) {
  if (kept == nullptr) return;
  kept->buffers.releaseAll();
  hostFree(moduleContext(), kept);
}

void fastMembershipValues(FastPathKernel kernel, int32_t type, const float* params, const float* x, int32_t n,
                          float* y) {
  const FastMembership f = fastMembership(static_cast<BuiltInMembershipType>(type), 0, params);
  if (kernel == FastPathKernel::avx512 && processorHasAvx512()) {
    fastMembershipValuesAvx512(f, x, n, y);
  } else if (kernel == FastPathKernel::avx2 && processorHasAvx2()) {
    fastMembershipValuesAvx2(f, x, n, y);
  } else {
    fastMembershipValuesPortable(f, x, n, y);
  }
}

void fastExpValues(FastPathKernel kernel, const float* x, int32_t n, float* y) {
  if (kernel == FastPathKernel::avx512 && processorHasAvx512()) {
    fastExpValuesAvx512(x, n, y);
  } else if (kernel == FastPathKernel::avx2 && processorHasAvx2()) {
    fastExpValuesAvx2(x, n, y);
  } else {
    fastExpValuesPortable(x, n, y);
  }
}

void fastPowValues(FastPathKernel kernel, const float* t, int32_t n, float b, float* y) {
  if ((kernel == FastPathKernel::avx2 || kernel == FastPathKernel::avx512) && processorHasAvx2()) {
    fastPowValuesAvx2(t, n, b, y);
  } else {
    fastPowValuesPortable(t, n, b, y);
  }
}

}  // namespace vondrel
