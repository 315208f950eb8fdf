// The fast path's choice and dispatch: whether a call can take the fast path, which kernel runs
// it (AVX2 where the processor has it, else the portable one), and the call's plan around it.
#include <cstdlib>
#include <cstring>

#include "boundary/module_context.h"
#include "engine/fast_path/fast_path.h"
#include "engine/fast_path/plan.h"
#include "membership/builtin_types.h"
#include "membership/membership.h"

namespace vondrel {

namespace {

bool isSet(const char* value) { return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0; }

int32_t columnCount(const SingleArray* params) { return params->dimCount >= 2 ? params->size[1] : params->size[0]; }

bool processorHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}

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

}  // namespace

FastPathKernel chooseFastPathKernel(const FastPathCall& call) {
  if (isSet(std::getenv(kReferencePathVariable))) return FastPathKernel::none;
  const FuzzySystem* fis = call.fis;
  const MethodChoice& methods = call.methods;
  if (methods.defuzz == DefuzzVariant::custom) return FastPathKernel::none;
  if (!inputsAreBuiltIn(fis->input) || !rulesAreBuiltIn(fis, methods)) return FastPathKernel::none;
  if (textEquals(fis->type, "mamdani")) {
    if (methods.implication == ImplicationMethod::host || methods.aggregation == AggregationMethod::host) {
      return FastPathKernel::none;
    }
  }
  const char* kernel = std::getenv(kFastKernelVariable);
  if (kernel != nullptr && std::strcmp(kernel, "portable") == 0) return FastPathKernel::portable;
  return processorHasAvx2() ? FastPathKernel::avx2 : FastPathKernel::portable;
}

// The plan is built even when there is no row to take, so that a call's allocations do not
// depend on its row count.
int32_t runFastPath(const FastPathCall& call, SingleArray* crispOutputs, ReferenceRow reference) {
  const FastPathKernel kernel = chooseFastPathKernel(call);
  if (kernel == FastPathKernel::none) return 0;
  HostContext ctx = moduleContext();
  hostEnterScope(ctx);
  PlanBuffers buffers;
  FastPathPlan plan{};
  buildFastPathPlan(call, buffers, plan);
  plan.scratch = buffers.take<float>(fastPathScratchVectors(plan) * kFastPathLanes + plan.ns);
  if (kernel == FastPathKernel::avx2) {
    runFastGroupsAvx2(plan, crispOutputs->data, reference);
  } else {
    runFastGroupsPortable(plan, crispOutputs->data, reference);
  }
  buffers.releaseAll();
  hostLeaveScope(ctx);
  return plan.rowCount;
}

void fastMembershipValues(FastPathKernel kernel, int32_t type, const float* params, const float* x, int32_t n,
                          float* y) {
  const FastMembership f = fastMembership(static_cast<BuiltInMembershipType>(type), 0, params);
  if (kernel == FastPathKernel::avx2 && processorHasAvx2()) {
    fastMembershipValuesAvx2(f, x, n, y);
  } else {
    fastMembershipValuesPortable(f, x, n, y);
  }
}

void fastExpValues(FastPathKernel kernel, const float* x, int32_t n, float* y) {
  if (kernel == FastPathKernel::avx2 && processorHasAvx2()) {
    fastExpValuesAvx2(x, n, y);
  } else {
    fastExpValuesPortable(x, n, y);
  }
}

void fastPowValues(FastPathKernel kernel, const float* t, int32_t n, float b, float* y) {
  if (kernel == FastPathKernel::avx2 && processorHasAvx2()) {
    fastPowValuesAvx2(t, n, b, y);
  } else {
    fastPowValuesPortable(t, n, b, y);
  }
}

}  // namespace vondrel
