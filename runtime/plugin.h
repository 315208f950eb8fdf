// A loaded plug-in module and the calls into it: the gateway, and the core entry on records of the
// caller's own, with the results it gives back.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "boundary/core_entry.h"
#include "runtime/value_ptr.h"

namespace vondrel::runtime {

// The arguments of one call of the core entry: the records are the caller's; the six results
// are given empty (initCoreResult) and come back sized and filled.
struct CoreArguments {
  const SingleArray* inputs = nullptr;
  const FuzzySystem* fis = nullptr;
  const DiagnosticOptions* diagnostics = nullptr;
  double numSamples = 0;
  SingleArray* results[6] = {};
};

// An empty result of the core entry over `size` (dimCount extents, zeroed here): no buffer,
// capacity 0, owning; dimCount 1 for the fifth result (the firing strengths), 2 otherwise.
void initCoreResult(SingleArray& result, int32_t* size, int32_t dimCount);
// Releases the buffer the core entry gave a result (in the call's context, or after it) and
// leaves it empty again.
void freeCoreResult(SingleArray& result);

// A callable lent for the length of one call, without the allocation a std::function may make.
class CallbackRef {
 public:
  template <class F>
  CallbackRef(F& f) : fn_([](const void* c) { (*static_cast<F*>(const_cast<void*>(c)))(); }), context_(&f) {}  // NOLINT
  void operator()() const { fn_(context_); }

 private:
  void (*fn_)(const void*);
  const void* context_;
};

// A loaded plug-in module.
class Plugin {
 public:
  // Loads a module file: checks qebfilerequiredapiversion against the host's release code and
  // the presence of every entry; refuses with "vondrel:host:badPlugin" naming the file.
  static Plugin load(const std::string& path);
  ~Plugin();
  Plugin(Plugin&&) noexcept;
  Plugin& operator=(Plugin&&) noexcept;

  // Calls qebFunction with the arguments, asking for nOut results. Returns the results, or
  // throws the HostError that ended the call (after its cleanup ran and its context was freed).
  std::vector<ValuePtr> call(int nOut, std::span<const ValuePtr> arguments) const;
  // Calls the core entry `vondrel` on records the caller built (boundary/core_entry.h), in a
  // context of its own on the calling thread: vondrel_initialize, vondrel, then `consume` (which
  // reads the results and releases them with freeCoreResult while the context is open), then
  // vondrel_terminate. Throws the HostError that ended the call, with its row, after the call's
  // cleanup ran and its context was freed; the results are then the caller's to free. Calls on
  // different threads run at the same time.
  void callCore(const CoreArguments& arguments, const std::function<void()>& consume) const;
  // The prepared call of the core entry (boundary/core_entry.h): vondrel_prepare on the records
  // and options of `arguments` (its inputs and results unused) for rows of `numColumns` columns,
  // in a context of its own on the calling thread. Returns null when the module cannot keep the
  // call or has no prepared calls (every call must be made afresh then); throws the HostError a call of the core entry
  // raises before its first row.
  CorePreparedCall* prepareCore(const CoreArguments& arguments, int32_t numColumns) const;
  // One run of a prepared call on a block, in a context of its own on the calling thread, with
  // `consume` called while the context is open (it reads results 2-6 of the call's last row);
  // throws the HostError that ended the run, with its row, as callCore does.
  void runPrepared(CorePreparedCall* call, const CoreBlock& block, CallbackRef consume) const;
  // Releases a prepared call (null is skipped), on any thread.
  void releasePrepared(CorePreparedCall* call) const;
  // Calls zelkoQebFcnProperties.
  ValuePtr buildProperties() const;
  // The address of an exported entry (null when absent).
  void* entry(const char* name) const;
  const std::string& path() const { return path_; }

 private:
  Plugin() = default;
  std::string path_;
  void* handle_ = nullptr;
  // The entries callCore calls, looked up once.
  CoreEntry core_ = nullptr;
  LifecycleEntry initialize_ = nullptr;
  LifecycleEntry terminate_ = nullptr;
  PrepareEntry prepare_ = nullptr;
  RunPreparedEntry runPrepared_ = nullptr;
  ReleasePreparedEntry releasePrepared_ = nullptr;
};

// The module file found from the runtime library's own place: beside it (a build tree, the
// Python package) or in the "vondrel" folder beside it (an installed tree).
std::string defaultPluginPath();

}  // namespace vondrel::runtime
