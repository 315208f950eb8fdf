// The standalone host's internal state shared by its own sources: the handle and context
// records, the live-allocation table, error raising with scope cleanup, class conversion and
// the message catalogue. Embedding programs use runtime.h; only runtime/ and the runtime's own
// tests (tests/runtime/, which check the handle and context bookkeeping) include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "boundary/host_runtime.h"
#include "runtime/runtime.h"
#include "runtime/small_blocks.h"

namespace vondrel {

// A handle: a small record pointing at a shared value. `owner` is the context it was created in,
// or null for a handle the host owns (created outside a call, or handed to the host's result
// slots). A host-owned handle that the module destroyed stays allocated, marked released, until
// the host lets it go (releaseHostHandle), so its address cannot be reused meanwhile.
struct HostArrayRecord {
  runtime::ValuePtr value;
  HostContextRecord* owner = nullptr;
  bool released = false;

  static void* operator new(size_t bytes) { return runtime::allocateSmallBlock(bytes); }
  static void operator delete(void* p, size_t bytes) noexcept { runtime::freeSmallBlock(p, bytes); }
};

// A set of handles whose nodes are recycled blocks (handles come and go by the thousand).
using HandleSet = std::unordered_set<HostArrayRecord*, std::hash<HostArrayRecord*>, std::equal_to<HostArrayRecord*>,
                                     runtime::SmallBlockAllocator<HostArrayRecord*>>;

// One pending cleanup: the slot address and the function that frees it.
struct PendingCleanup {
  void* slot;
  CleanupFunction freeFunction;
};

// The context of one gateway call: its handles, its stack of cleanup scopes (the first scope is
// the base one, never left), the module allocations made in it and still live, and the
// bookkeeping of the context operations. A context is used by the thread that created it; only
// its handles are read from other threads (the live counts), under `handlesMutex`.
struct HostContextRecord {
  HostContext* slot = nullptr;  // where hostCreateContext stored it
  const RuntimeContextRecord* record = nullptr;
  uint64_t serial = 0;
  std::thread::id creator;
  std::mutex handlesMutex;
  HandleSet handles;
  std::vector<std::vector<PendingCleanup>> scopes = std::vector<std::vector<PendingCleanup>>(1);
  int32_t stackDepth = 0;
  int64_t allocationCount = 0;
  bool firstTime = false;
  // Live allocations made in this context, most recent last (the module frees mostly in
  // reverse order); what is left when the context goes moves to the host's table.
  std::vector<std::pair<void*, size_t>> allocations;
  // Allocations made in this context, for the host's totals (written by the owning thread).
  std::atomic<int64_t> allocationsMade{0};
  std::atomic<int64_t> liveAllocations{0};
};

}  // namespace vondrel

namespace vondrel::runtime {

// Requests for more bytes than this are refused without asking the allocator.
inline constexpr size_t kMaxAllocationBytes = static_cast<size_t>(PTRDIFF_MAX);

// Everything the host operations keep between calls. One per process; `mutex` guards it, as
// calls on several threads run at once.
struct HostState {
  std::mutex mutex;
  std::unordered_map<void*, size_t> allocations;  // live module allocations held by no context
  int64_t allocationsMade = 0;                     // every module allocation since the start,
                                                   // but those of the live contexts
  HandleSet hostHandles;
  int64_t releasedHostHandles = 0;
  std::unordered_set<HostContextRecord*> contexts;
  std::unordered_set<const RuntimeContextRecord*> recordsSeen;
  uint64_t nextContextSerial = 1;
  // Changes whenever a context is destroyed: a thread's memory of the context it uses is only
  // good while the epoch it was taken in lasts.
  std::atomic<uint64_t> epoch{1};
  std::vector<AtExitHook> atExitHooks;  // registered once each, in order
};
HostState& hostState();

// Runs every pending cleanup of every open scope of the context, innermost first, each once,
// and leaves only an empty base scope. Nothing happens for a null or dead context.
void runCleanups(HostContext ctx);
// Runs the context's cleanups, then throws the host error.
[[noreturn]] void failIn(HostContext ctx, std::string identifier, std::string message);

// Runs body; whatever it throws leaves as a host error after the context's cleanups ran, while
// the module's frames are still alive.
template <class F>
decltype(auto) guarded(HostContext ctx, F&& body) {
  try {
    return body();
  } catch (const HostError&) {
    runCleanups(ctx);
    throw;
  } catch (const std::bad_alloc&) {
    runCleanups(ctx);
    throw HostError(kOutOfMemory, "out of memory");
  } catch (...) {
    runCleanups(ctx);
    throw HostError("vondrel:host:internal", "the host failed unexpectedly", std::current_exception());
  }
}

// A new handle for the value, tracked by the context (host-owned when ctx is null).
HostArray newHandle(HostContext ctx, ValuePtr value);
// The value of a handle that is live in the context or host-owned and not released; anything
// else (null, another context's, freed, released) raises kBadHandle.
const ValuePtr& handleValue(HostContext ctx, HostArray array);
// Frees a host-owned handle, released by the module or not. Unknown handles are ignored.
void releaseHostHandle(HostArray array);
// A mark of the contexts created so far, and the destruction of every context created after a
// mark (those a call left behind when it ended in an error); their slots are nulled.
uint64_t contextMark();
void destroyContextsSince(uint64_t mark);
// The live context this thread created last, or null: where the host frees what a call of the
// core entry gave it before the call's context closes.
HostContext currentThreadContext();
// Takes a live module allocation out of the tables (for a host value that adopts it) and returns
// its size; anything else raises kBadBuffer with `what`.
size_t takeAllocation(HostContext ctx, void* buffer, const char* what);
// Forgets the row announced on this thread (at the start and the end of a gateway call).
void resetCurrentRow();

// The value converted to `cls` (a new value; the same value when the class already matches).
// To single: round to nearest; to int32 and uint8: round half away from zero, saturate, NaN to
// 0; to logical: non-zero is true, NaN refused; char converts as character codes. Structures
// convert to nothing else. Refusals raise kBadConversion naming both classes.
ValuePtr convertValue(const ValuePtr& value, HostClass cls);
// Element `index` of a numeric, char or logical value as a double.
double elementAsDouble(const Value& value, size_t index);

// The text the catalogue forms for an identifier and its arguments: the template's {1}, {2}
// ... replaced by the arguments (a placeholder without an argument stays as written); an
// identifier the catalogue does not hold gives the arguments joined by spaces.
std::string catalogueMessage(std::string_view identifier, std::span<const std::string> arguments);
// The same for a report raised as an error: the catalogue's error wording where it has one.
std::string catalogueErrorMessage(std::string_view identifier, std::span<const std::string> arguments);

// "a 1x3 double array", "a 2x1 struct array": how messages describe a value.
std::string describeValue(const Value& value);
// "1x3": extents joined by 'x'.
std::string dimsText(std::span<const int32_t> dims);

// Registers the built-in host functions with the host.
void registerBuiltIns(Host& host);

}  // namespace vondrel::runtime
