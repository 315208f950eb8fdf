// The prepared calls a system keeps: made once per set of options on first use, run by every
// evaluation with those options, released with the system.
#include "api/workspace.h"

#include <cstring>

#include "api/core_records.h"
#include "api/prepared.h"

namespace vondrel::api {

bool CallKey::sameAs(const CallKey& other) const {
  return std::memcmp(&numSamples, &other.numSamples, sizeof numSamples) == 0 && outOfRange == other.outOfRange &&
         noRuleFired == other.noRuleFired && emptyOutput == other.emptyOutput;
}

Workspace::~Workspace() { release(); }

void Workspace::release() {
  if (call_ != nullptr) defaultPlugin().releasePrepared(call_);
  call_ = nullptr;
  tried_ = false;
  secondsPerRow_ = 0;
}

CorePreparedCall* Workspace::call(const CoreRecords& records, int32_t numColumns, const CallKey& key) {
  if (tried_ && key_.sameAs(key)) return call_;
  release();
  tried_ = true;
  key_ = key;
  const DiagnosticOptions diagnostics = records.diagnostics(key.outOfRange, key.noRuleFired, key.emptyOutput);
  runtime::CoreArguments arguments;
  arguments.fis = records.fis();
  arguments.diagnostics = &diagnostics;
  arguments.numSamples = key.numSamples;
  // A preparation that warns would have to warn again on every evaluation, and one that fails
  // fails every evaluation's own call the same way: neither is kept.
  runtime::WarningCapture capture;
  try {
    call_ = defaultPlugin().prepareCore(arguments, numColumns);
  } catch (const runtime::HostError&) {
    call_ = nullptr;
  }
  if (!capture.take().empty()) {
    release();
    tried_ = true;
  }
  return call_;
}

void Workspace::measured(double seconds, size_t rows) {
  if (rows == 0) return;
  const double perRow = seconds / static_cast<double>(rows);
  // The latest blocks count most: the machine's load changes.
  secondsPerRow_ = secondsPerRow_ > 0 ? 0.5 * (secondsPerRow_ + perRow) : perRow;
}

namespace {

// Where a thread looks first for a workspace and gives it back: threads spread over the slots.
size_t homeSlot(size_t slots) {
  static std::atomic<size_t> next{0};
  thread_local const size_t home = next++;
  return home % slots;
}

}  // namespace

WorkspacePool::~WorkspacePool() {
  for (std::atomic<Workspace*>& slot : slots_) delete slot.exchange(nullptr);
}

Workspace* WorkspacePool::take() {
  const size_t home = homeSlot(kSlots);
  for (size_t i = 0; i < kSlots; ++i) {
    std::atomic<Workspace*>& slot = slots_[(home + i) % kSlots];
    if (slot.load(std::memory_order_relaxed) == nullptr) continue;
    if (Workspace* w = slot.exchange(nullptr, std::memory_order_acquire); w != nullptr) return w;
  }
  return new Workspace();
}

void WorkspacePool::give(Workspace* workspace) {
  const size_t home = homeSlot(kSlots);
  for (size_t i = 0; i < kSlots; ++i) {
    Workspace* empty = nullptr;
    if (slots_[(home + i) % kSlots].compare_exchange_strong(empty, workspace, std::memory_order_release)) return;
  }
  delete workspace;  // more threads than slots evaluated at once: the extra one goes
}

}  // namespace vondrel::api
