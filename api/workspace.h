// What a prepared system keeps between its evaluations: prepared calls of the core entry
// (boundary/core_entry.h), each made once for one set of options and run on every block of rows
// evaluated with them, one per thread evaluating at once.
#pragma once

#include <atomic>
#include <cstdint>

#include "boundary/core_entry.h"

namespace vondrel::api {

class CoreRecords;

// The options a prepared call is made for: what the core entry reads of them before its first
// row. Equal when their bits are.
struct CallKey {
  double numSamples = 0;
  uint8_t outOfRange = 0, noRuleFired = 0, emptyOutput = 0;
  bool sameAs(const CallKey& other) const;
};

// One prepared call, used by one thread at a time, and what its runs measured.
class Workspace {
 public:
  Workspace() = default;
  ~Workspace();
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  // The prepared call for `key` on the system's records, made now when the last one was made for
  // other options; null when the module cannot keep such a call, or its preparation warned or
  // failed (each evaluation then makes its own call, which gives those warnings and errors).
  CorePreparedCall* call(const CoreRecords& records, int32_t numColumns, const CallKey& key);

  // Seconds per row of the rows evaluated with the current call, as measured (0: not yet).
  double secondsPerRow() const { return secondsPerRow_; }
  void measured(double seconds, size_t rows);

 private:
  void release();
  CorePreparedCall* call_ = nullptr;
  CallKey key_;
  bool tried_ = false;  // key_ is the key of call_ (or of a refused preparation)
  double secondsPerRow_ = 0;
};

// A system's workspaces: taken by a thread for an evaluation or its share of one, given back
// after. Held without a lock; a thread tends to get back the one it gave.
class WorkspacePool {
 public:
  WorkspacePool() = default;
  ~WorkspacePool();
  WorkspacePool(const WorkspacePool&) = delete;
  WorkspacePool& operator=(const WorkspacePool&) = delete;

  Workspace* take();
  void give(Workspace* workspace);

 private:
  static constexpr size_t kSlots = 64;
  std::atomic<Workspace*> slots_[kSlots] = {};
};

// A workspace taken from a pool for a scope.
class WorkspaceLease {
 public:
  explicit WorkspaceLease(WorkspacePool& pool) : pool_(pool), workspace_(pool.take()) {}
  ~WorkspaceLease() { pool_.give(workspace_); }
  WorkspaceLease(const WorkspaceLease&) = delete;
  WorkspaceLease& operator=(const WorkspaceLease&) = delete;
  Workspace& operator*() const { return *workspace_; }
  Workspace* operator->() const { return workspace_; }

 private:
  WorkspacePool& pool_;
  Workspace* workspace_;
};

}  // namespace vondrel::api
