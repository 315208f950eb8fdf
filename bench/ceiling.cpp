// A Sugeno system's fast-path plan, built once, run through two kernels.
#include "bench/ceiling.h"

#include <stdexcept>
#include <vector>

#include "engine/fast_path/plan.h"
#include "formats/description.h"
#include "host/gateway.h"
#include "model/methods.h"
#include "tests/support/module_test.h"

namespace vondrel::bench {

namespace {

// The offset of each variable's first membership function among all of its kind, as the driver
// hands them to the fast path.
void setOffsets(DoubleArray* offsets, const VariableArray* variables) {
  const int32_t n = variables->size[1];
  resizeArray(offsets, 1, n);
  double before = 0;
  for (int32_t k = 0; k < n; ++k) {
    offsets->data[k] = before;
    before += variables->data[k].mf->size[1];
  }
}

struct ContextGuard {
  ContextGuard() { vondrel_initialize(); }
  ~ContextGuard() { vondrel_terminate(); }
};

void ignoreRow(void*, int32_t) {}

const SystemDescription& checkedSugeno(const SystemDescription& system) {
  if (system.type == formats::kMamdaniType) throw std::invalid_argument("a kernel session takes a Sugeno system");
  return system;
}

}  // namespace

struct KernelSession::State {
  State(const SystemDescription& system, const runtime::Value& rows) : fis(checkedSugeno(system)) {
    inputs.get()->size[0] = rows.rows();
    inputs.get()->size[1] = rows.cols();
    inputs.get()->capacity = static_cast<int32_t>(rows.numel());
    inputs.get()->data = const_cast<float*>(rows.as<float>());
    inputs.get()->ownsData = false;
    setOffsets(inputOffsets.get(), fis.get()->input);
    setOffsets(outputOffsets.get(), fis.get()->output);
    const FastPathCall call{inputs.get(), fis.get(), diagnostics.get(), resolveMethods(fis.get()), inputOffsets.get(),
                            outputOffsets.get(), nullptr, nullptr, 0};
    buildFastPathPlan(call, buffers, plan);
    plan.scratch = buffers.take<float>(fastPathScratchVectors(plan) * kFastPathLanes + plan.ns);
    crisp.resize(static_cast<size_t>(rows.rows()) * static_cast<size_t>(fis.get()->output->size[1]));
    // The plan reads the rows in place and writes the crisp outputs in place, column-major as the
    // host's matrices are: without its rows it would take none.
    const CoreBlock block{rows.as<float>(), 1, rows.rows(), static_cast<int32_t>(rows.rows()), crisp.data(), 1,
                          rows.rows()};
    setFastPathRows(plan, block);
  }
  ~State() { buffers.releaseAll(); }
  ContextGuard context;
  testing::OwnedFis fis;
  testing::OwnedDiagnostics diagnostics;
  testing::Owned<float> inputs;
  testing::Owned<double> inputOffsets;
  testing::Owned<double> outputOffsets;
  PlanBuffers buffers;
  FastPathPlan plan{};
  std::vector<float> crisp;
};

KernelSession::KernelSession(const SystemDescription& system, const runtime::Value& inputs)
    : state_(std::make_unique<State>(system, inputs)) {}
KernelSession::~KernelSession() = default;

void KernelSession::runAvx2() { runFastGroupsAvx2(state_->plan, state_->crisp.data(), {ignoreRow, nullptr}); }

void KernelSession::runUnrounded() { runUnroundedGroups(state_->plan, state_->crisp.data(), {ignoreRow, nullptr}); }

int64_t KernelSession::rows() const { return state_->plan.rowCount; }

}  // namespace vondrel::bench
