// The host operations the module calls: contexts, memory, cleanup scopes, handles, creation,
// access, import, conversion, calls by name, errors and the hand-over of results.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <new>
#include <utility>

#include "runtime/call_origin.h"
#include "runtime/host_state.h"


namespace vondrel::runtime {

// The state is built on the first call, and the language makes that initialisation safe when
// several threads arrive together. Every function here that reaches the shared tables of contexts,
// host-owned handles and stray allocations goes through this one object, so its mutex covers them
// for the whole process.
HostState& hostState() {
  // Never destroyed: handles and contexts may outlive static destruction order.
  static HostState* state = new HostState();
  return *state;
}

void HandleTable::grow() {
  if (size_ >= kMaxSlots) throw HostError(kOutOfMemory, "too many live array handles");
  blocks_.push_back(std::make_unique<HandleSlot[]>(kBlockSize));
  HandleSlot* block = blocks_.back().get();
  // The new slots join the free list lowest first.
  for (uint32_t k = kBlockSize; k-- > 0;) {
    block[k].nextFree = freeHead_;
    freeHead_ = size_ + k;
  }
  size_ += kBlockSize;
}

namespace {

// Context records live in one region the host never gives back, made a block at a time as
// more contexts are open at once: a pointer that once named a context can still be read, and
// one that never did is told by its address alone.
constexpr uint32_t kRecordsPerBlock = 64;
// Open at once; record numbers, from 1, fit the handle's table bits.
constexpr uint32_t kMaxRecords = kHandleTableBits >= 13 ? 4096 : ((1u << kHandleTableBits) - 1) / kRecordsPerBlock * kRecordsPerBlock;
alignas(HostContextRecord) unsigned char recordRegion[kMaxRecords * sizeof(HostContextRecord)];
// Read by every host operation, written once per block of records: on a cache line of their own.
struct alignas(64) RecordCounts {
  std::atomic<uint32_t> made{0};
  std::atomic<uintptr_t> bytes{0};  // the bytes of the records made
};
RecordCounts recordCounts;

inline bool isContextRecord(const HostContextRecord* ctx) {
  const uintptr_t offset = reinterpret_cast<uintptr_t>(ctx) - reinterpret_cast<uintptr_t>(recordRegion);
  return offset < recordCounts.bytes.load(std::memory_order_acquire) && offset % sizeof(HostContextRecord) == 0;
}

// A record for a new context (the caller holds the host's lock).
HostContextRecord* takeRecordLocked(HostState& state) {
  if (state.freeRecords.empty()) {
    // Reserved whole, so that giving a record back never allocates.
    if (state.freeRecords.capacity() < kMaxRecords) state.freeRecords.reserve(kMaxRecords);
    const uint32_t made = recordCounts.made.load(std::memory_order_relaxed);
    if (made == kMaxRecords) throw HostError(kBadContext, "too many runtime contexts are open at once");
    auto* block = reinterpret_cast<HostContextRecord*>(recordRegion) + made;
    for (uint32_t k = kRecordsPerBlock; k-- > 0;) {
      auto* record = new (block + k) HostContextRecord();
      record->number = made + k + 1;
      state.freeRecords.push_back(record);
    }
    recordCounts.made.store(made + kRecordsPerBlock, std::memory_order_relaxed);
    recordCounts.bytes.store((made + kRecordsPerBlock) * sizeof(HostContextRecord), std::memory_order_release);
  }
  HostContextRecord* record = state.freeRecords.back();
  state.freeRecords.pop_back();
  return record;
}

// The context this thread created last, while it is open.
thread_local HostContextRecord* lastCreated = nullptr;

// The record of the context this thread destroyed last, kept for its next context: a thread
// that makes one context after another takes no lock for their records. It goes back to the
// host's free records when the thread ends.
struct SpareRecord {
  HostContextRecord* record = nullptr;
  ~SpareRecord() {
    if (record == nullptr) return;
    const std::lock_guard<std::mutex> lock(hostState().mutex);
    hostState().freeRecords.push_back(record);
  }
};
thread_local SpareRecord spareRecord;

// Every record made so far, open or not, in the order made: the host's counts and the contexts
// of one thread are found among them.
template <class F>
void forEachRecord(F&& f) {
  auto* records = reinterpret_cast<HostContextRecord*>(recordRegion);
  const uint32_t made = recordCounts.made.load(std::memory_order_acquire);
  for (uint32_t k = 0; k < made; ++k) f(records[k]);
}

// The context record when ctx is a live context; null otherwise.
inline HostContextRecord* liveContext(HostContext ctx) {
  if (ctx == nullptr || !isContextRecord(ctx) || !ctx->live.load(std::memory_order_acquire)) return nullptr;
  return ctx;
}

[[noreturn, gnu::noinline, gnu::cold]] void refuseContext() {
  throw HostError(kBadContext, "the runtime context is not open");
}

// The live context; a null or dead one raises kBadContext (there are no cleanups to run then).
// Every operation in a call checks its context, so the refusal stays out of line.
inline HostContextRecord& requireContext(HostContext ctx) {
  HostContextRecord* record = liveContext(ctx);
  if (record == nullptr) refuseContext();
  return *record;
}

// A non-null context must be live; a null one means "outside any call".
void checkOptionalContext(HostContext ctx) {
  if (ctx != nullptr) requireContext(ctx);
}

// Destroys a live context of this thread. Allocations still live in it move to the host's table
// (under the host's lock: only then is it taken); its record keeps its grown tables, and its
// count of allocations made, for the next context.
void destroyContext(HostContextRecord* ctx) {
  HostState& state = hostState();
  // Moved before the context closes, so that the host's count sees them in one place or the
  // other.
  if (ctx->allocations.size() != 0) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& [buffer, bytes] : ctx->allocations.items()) state.allocations.emplace(buffer, bytes);
    ctx->allocations.clear();
    ctx->liveAllocations.store(0, std::memory_order_relaxed);
  }
  ctx->live.store(false, std::memory_order_release);
  ctx->ownerThread.store(0, std::memory_order_relaxed);
  if (ctx->liveHandles.load(std::memory_order_relaxed) != 0) ctx->handles.clear();
  ctx->liveHandles.store(0, std::memory_order_relaxed);
  ctx->cleanups.clear();
  ctx->scopeStarts.clear();
  if (ctx->slot != nullptr && *ctx->slot == ctx) *ctx->slot = nullptr;
  if (lastCreated == ctx) lastCreated = nullptr;
  if (spareRecord.record == nullptr) {
    spareRecord.record = ctx;
    return;
  }
  const std::lock_guard<std::mutex> lock(state.mutex);
  state.freeRecords.push_back(ctx);
}

// The slot of a handle of the context's own table, when it is live there.
HandleSlot* ownSlot(HostContextRecord* record, HostArray h) {
  if (record == nullptr || handleTable(h) != record->number) return nullptr;
  HandleSlot* slot = record->handles.find(handleIndex(h));
  if (slot == nullptr || slot->state != HandleSlot::kLive || slot->generation != handleGeneration(h)) return nullptr;
  return slot;
}

// The slot of a host-owned handle that is live or released; the caller holds the host's lock.
HandleSlot* hostSlotLocked(HostState& state, HostArray h) {
  if (h == nullptr || handleTable(h) != 0) return nullptr;
  HandleSlot* slot = state.hostHandles.find(handleIndex(h));
  if (slot == nullptr || slot->state == HandleSlot::kFree || slot->generation != handleGeneration(h)) return nullptr;
  return slot;
}

void freeOwnSlot(HostContextRecord* record, HandleSlot* slot, HostArray h) {
  record->handles.give(*slot, handleIndex(h));
  record->liveHandles.store(record->liveHandles.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
}

// Frees a context-owned handle or marks a host-owned one released; refuses anything else.
void destroyHandle(HostContext ctx, HostArray h) {
  HostContextRecord* record = liveContext(ctx);
  if (HandleSlot* slot = ownSlot(record, h); slot != nullptr) {
    freeOwnSlot(record, slot, h);
    return;
  }
  HostState& state = hostState();
  ValuePtr released;  // dropped once the lock is let go
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    HandleSlot* slot = hostSlotLocked(state, h);
    if (slot == nullptr || slot->state != HandleSlot::kLive)
      throw HostError(kBadHandle, "the array handle destroyed is not live in this call");
    slot->state = HandleSlot::kReleased;
    released = std::move(slot->value);
    ++state.releasedHostHandles;
  }
}

// Whether a handle is live for the context (its own, or host-owned and not released).
bool isLive(HostContext ctx, HostArray h) {
  if (h == nullptr) return false;
  if (handleTable(h) != 0) return ownSlot(liveContext(ctx), h) != nullptr;
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  const HandleSlot* slot = hostSlotLocked(state, h);
  return slot != nullptr && slot->state == HandleSlot::kLive;
}

// " (in evaluateAndMethod, line 39, column 20)" for a call site; empty without one.
std::string siteText(const CallSite* site) {
  // A site without a function name counts as no site, even if it carries a line and column.
  if (site == nullptr || site->functionName == nullptr) return {};
  return " (in " + std::string(site->functionName) + ", line " + std::to_string(site->line) + ", column " +
         std::to_string(site->column) + ")";
}

// Whether a value holds the target value anywhere in its tree.
bool holds(const Value& root, const Value* target) {
  // Compares addresses, not contents: an equal but separate value is no match. For instance, when
  // t is already a field of s, holds(s, t) is true, and hostSetField then refuses to put s into t,
  // which would close a ring of values that keep each other alive.
  if (&root == target) return true;
  if (!root.isStruct()) return false;
  for (size_t e = 0; e < root.numel(); ++e)
    for (size_t f = 0; f < root.fieldNames().size(); ++f)
      if (ValuePtr v = root.field(e, f); v && holds(*v, target)) return true;
  return false;
}

std::span<const int32_t> dimsFrom(int32_t nDims, const int32_t* dims) {
  if (nDims < 0 || (nDims > 0 && dims == nullptr))
    throw HostError(kBadDimensions, "an array needs " + std::to_string(nDims) + " extents, none given");
  return std::span<const int32_t>(dims, static_cast<size_t>(nDims));
}

[[noreturn, gnu::noinline, gnu::cold]] void refuseNumericClass(HostClass cls, const char* operation) {
  throw HostError(kBadArgument, std::string(operation) + " creates numeric, char or logical arrays, not " +
                                    std::string(className(cls)) + " arrays");
}

inline void requireNumericClass(HostClass cls, const char* operation) {
  if (cls == HostClass::Struct || elementBytes(cls) == 0) refuseNumericClass(cls, operation);
}

}  // namespace

void runCleanups(HostContext ctx) {
  HostContextRecord* record = liveContext(ctx);
  if (record == nullptr) return;
  // Taken out first: a cleanup may push or raise again.
  std::vector<PendingCleanup> pending = std::move(record->cleanups);
  record->cleanups.clear();
  record->scopeStarts.clear();
  for (auto entry = pending.rbegin(); entry != pending.rend(); ++entry) {
    try {
      entry->freeFunction(entry->slot);
    } catch (...) {
      // A failing cleanup must not stop the others or replace the error being raised.
    }
  }
  if (record->cleanups.empty()) {
    pending.clear();
    record->cleanups = std::move(pending);  // keeps the grown list
  }
}

// Does not return: it runs the pending cleanups and then throws. The texts are taken by value, so
// a cleanup that frees the memory they were formed from does no harm to the error.
void failIn(HostContext ctx, std::string identifier, std::string message) {
  runCleanups(ctx);
  throw HostError(std::move(identifier), std::move(message));
}

namespace {

HostArray newOwnHandle(HostContextRecord& record, ValuePtr value) {
  uint32_t index = 0;
  HandleSlot& slot = record.handles.take(index);
  slot.value = std::move(value);
  slot.state = HandleSlot::kLive;
  record.liveHandles.store(record.liveHandles.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return encodeHandle(record.number, index, slot.generation);
}

HostArray newHostHandle(ValuePtr value) {
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  uint32_t index = 0;
  HandleSlot& slot = state.hostHandles.take(index);
  slot.value = std::move(value);
  slot.state = HandleSlot::kLive;
  ++state.liveHostHandles;
  return encodeHandle(0, index, slot.generation);
}

}  // namespace

namespace {

// The record of a call's context, or null outside a call; a context that is not open raises
// kBadContext.
HostContextRecord* callContext(HostContext ctx) {
  if (ctx == nullptr) return nullptr;
  return &requireContext(ctx);
}

// A new handle for the value in the context's table (the host's for null).
HostArray handleIn(HostContextRecord* record, ValuePtr value) {
  return record != nullptr ? newOwnHandle(*record, std::move(value)) : newHostHandle(std::move(value));
}

}  // namespace

HostArray newHandle(HostContext ctx, ValuePtr value) {
  if (ctx != nullptr) return newOwnHandle(requireContext(ctx), std::move(value));
  return newHostHandle(std::move(value));
}

namespace {

[[noreturn, gnu::noinline, gnu::cold]] void refuseHandle(const char* message) { throw HostError(kBadHandle, message); }

// The value of a host-owned handle that is live (not released); anything else is refused.
[[gnu::noinline]] const ValuePtr& hostOwnedValue(HostArray array) {
  if (array == nullptr) refuseHandle("an array handle is null");
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  // A host-owned slot's value stays in place until the host lets the handle go.
  if (HandleSlot* slot = hostSlotLocked(state, array); slot != nullptr && slot->state == HandleSlot::kLive)
    return slot->value;
  refuseHandle("the array handle is not live in this call");
}

}  // namespace

const ValuePtr& handleValue(HostContext ctx, HostArray array) {
  if (array == nullptr || handleTable(array) == 0) return hostOwnedValue(array);
  if (HandleSlot* slot = ownSlot(liveContext(ctx), array); slot != nullptr) return slot->value;
  refuseHandle("the array handle is not live in this call");
}

void releaseHostHandle(HostArray array) {
  HostState& state = hostState();
  ValuePtr value;  // dropped once the lock is let go
  const std::lock_guard<std::mutex> lock(state.mutex);
  HandleSlot* slot = hostSlotLocked(state, array);
  if (slot == nullptr) return;
  if (slot->state == HandleSlot::kReleased) --state.releasedHostHandles;
  --state.liveHostHandles;
  value = std::move(slot->value);
  state.hostHandles.give(*slot, handleIndex(array));
}

uint64_t contextMark() { return hostState().nextContextSerial.load(std::memory_order_relaxed); }

void destroyContextsSince(uint64_t mark) {
  // Only this thread's: calls on other threads have contexts of their own, which this thread
  // neither opens nor closes.
  const std::thread::id self = std::this_thread::get_id();
  forEachRecord([&](HostContextRecord& ctx) {
    if (ctx.live.load(std::memory_order_acquire) && ctx.creator == self && ctx.serial >= mark) destroyContext(&ctx);
  });
}

int64_t liveAllocationsInContexts() {
  int64_t count = 0;
  forEachRecord([&](const HostContextRecord& ctx) {
    if (ctx.live.load(std::memory_order_acquire)) count += ctx.liveAllocations.load(std::memory_order_relaxed);
  });
  return count;
}

int64_t allocationsMadeInContexts() {
  int64_t count = 0;
  forEachRecord([&](const HostContextRecord& ctx) { count += ctx.allocationsMade.load(std::memory_order_relaxed); });
  return count;
}

int64_t liveHandlesInContexts() {
  int64_t count = 0;
  forEachRecord([&](const HostContextRecord& ctx) {
    if (ctx.live.load(std::memory_order_acquire)) count += ctx.liveHandles.load(std::memory_order_relaxed);
  });
  return count;
}

HostContext currentThreadContext() { return liveContext(lastCreated); }



namespace {

// Takes `buffer` out of a context's list; 0 when the list does not hold it. The caller is the
// context's thread, or holds the host's lock and the context is no thread's.
bool takeFromContext(HostContextRecord* record, void* buffer, size_t& bytes) {
  if (!record->allocations.take(buffer, bytes)) return false;
  record->liveAllocations.store(record->liveAllocations.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
  return true;
}

}  // namespace

// Strikes the buffer off the books and returns its recorded size, but does not free it. From then
// on the caller answers for it: hostFree frees it, hostSetData hands it to an array. It is looked
// for in the given context, then in this thread's current one, then in the host's table.
size_t takeAllocation(HostContext ctx, void* buffer, const char* what) {
  size_t bytes = 0;
  // Most buffers are freed in the context they were made in, on its thread.
  HostContextRecord* own = liveContext(ctx);
  if (own != nullptr && own->creator == std::this_thread::get_id() && takeFromContext(own, buffer, bytes)) return bytes;
  // Covers a buffer made inside a call but given back with a null context or another one.
  if (HostContextRecord* current = currentThreadContext(); current != nullptr && current != own &&
                                                           takeFromContext(current, buffer, bytes)) {
    return bytes;
  }
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  // Holds what was allocated outside a context and what destroyed contexts left behind.
  if (const auto it = state.allocations.find(buffer); it != state.allocations.end()) {
    bytes = it->second;
    state.allocations.erase(it);
    return bytes;
  }
  throw HostError(kBadBuffer, what);
}

}  // namespace vondrel::runtime

namespace vondrel {

using namespace vondrel::runtime;

// ---- Context -------------------------------------------------------------------------------

void hostCreateContext(HostContext* slot, const RuntimeContextRecord* record, int32_t, int32_t) {
  if (slot == nullptr) throw HostError(kBadContext, "hostCreateContext: no context slot given");
  if (record == nullptr) throw HostError(kBadContext, "hostCreateContext: no runtime context record given");
  if (record->version != kHostReleaseCode) {
    char text[160];
    std::snprintf(text, sizeof text, "the module speaks host release 0x%08x; this host speaks 0x%08x",
                  static_cast<unsigned>(record->version), static_cast<unsigned>(kHostReleaseCode));
    throw HostError(kBadContext, text);
  }
  HostState& state = hostState();
  // A context a failed call left in the slot is freed before the slot takes the new one.
  if (HostContextRecord* leftover = liveContext(*slot); leftover != nullptr) destroyContext(leftover);
  // The record this thread kept, or one of the host's (under its lock).
  HostContextRecord* ctx = std::exchange(spareRecord.record, nullptr);
  if (ctx == nullptr) {
    const std::lock_guard<std::mutex> lock(state.mutex);
    ctx = takeRecordLocked(state);
  }
  ctx->slot = slot;
  ctx->record = record;
  ctx->creator = std::this_thread::get_id();
  ctx->stackDepth = 0;
  ctx->allocationCount = 0;
  ctx->serial = state.nextContextSerial.fetch_add(1, std::memory_order_relaxed);
  // A module's record is seen first once; every later context of it looks at one pointer.
  if (state.lastRecordSeen.load(std::memory_order_acquire) == record) {
    ctx->firstTime = false;
  } else {
    const std::lock_guard<std::mutex> lock(state.mutex);
    ctx->firstTime = state.recordsSeen.insert(record).second;
    state.lastRecordSeen.store(record, std::memory_order_release);
  }
  ctx->ownerThread.store(currentThreadTag(), std::memory_order_relaxed);
  ctx->live.store(true, std::memory_order_release);
  lastCreated = ctx;
  *slot = ctx;
}

void hostDestroyContext(HostContext* slot) {
  if (slot == nullptr || *slot == nullptr) return;
  // A slot may hold a stale pointer; it is looked up, not followed, and raises kBadContext if no
  // context is open there.
  HostContextRecord* ctx = liveContext(*slot);
  if (ctx == nullptr) throw HostError(kBadContext, "hostDestroyContext: the slot holds no open context");
  // destroyContext clears the slot the context was created with; the assignment after it also
  // covers a caller that passes a copy kept elsewhere.
  destroyContext(ctx);
  *slot = nullptr;
}

void hostEnterStack(HostContext ctx) { ++requireContext(ctx).stackDepth; }

void hostLeaveStack(HostContext ctx) {
  HostContextRecord& record = requireContext(ctx);
  // Tested before the decrement so the depth cannot go below zero; enter and leave must come in
  // pairs.
  if (record.stackDepth == 0) failIn(ctx, kBadContext, "the run-time stack was left more often than entered");
  --record.stackDepth;
}

bool hostFirstTime(HostContext ctx) { return requireContext(ctx).firstTime; }

// Resets the per-context counter that recordAllocation raises; the totals in allocationsMade and
// the list of live buffers are not affected.
void hostClearAllocCount(HostContext ctx, int32_t, int32_t, int32_t) { requireContext(ctx).allocationCount = 0; }

void hostAtExit(AtExitHook hook) {
  if (hook == nullptr) return;
  const std::lock_guard<std::mutex> lock(hostState().mutex);
  auto& hooks = hostState().atExitHooks;
  // A hook registered twice is kept once, at its first position.
  for (AtExitHook h : hooks)
    if (h == hook) return;
  hooks.push_back(hook);
}

// ---- Memory --------------------------------------------------------------------------------

namespace {

void refuseHugeAllocation(HostContext ctx, size_t bytes) {
  // Tested before the allocator is asked; a request of exactly kMaxAllocationBytes still passes.
  if (bytes > kMaxAllocationBytes) failIn(ctx, kOutOfMemory, "out of memory allocating " + std::to_string(bytes) + " bytes");
}

// Module buffers of up to kMaxCachedBuffer bytes are made in whole steps of kBufferStep bytes, so
// that a freed one can serve any later request of its step: a context keeps a few of each step
// it freed for its next allocations (a diagnostic report makes and frees six such buffers).
// Under AddressSanitizer none is kept, so a use after free is still caught.
constexpr size_t kBufferStep = HostContextRecord::kBufferStep;
constexpr size_t kMaxCachedBuffer = kBufferStep * HostContextRecord::kBufferSteps;

size_t storageBytes(size_t bytes) {
  if (bytes == 0) return kBufferStep;
  return bytes <= kMaxCachedBuffer ? (bytes + kBufferStep - 1) / kBufferStep * kBufferStep : bytes;
}

// A kept buffer of the step of `bytes`, or null.
void* cachedBuffer(HostContextRecord* record, size_t bytes) {
#ifdef VONDREL_SMALL_BLOCKS_DIRECT
  (void)record;
  (void)bytes;
  return nullptr;
#else
  if (record == nullptr || bytes > kMaxCachedBuffer) return nullptr;
  const size_t step = bytes == 0 ? 0 : (bytes - 1) / kBufferStep;
  uint32_t& count = record->freeBufferCount[step];
  return count > 0 ? record->freeBuffers[step][--count] : nullptr;
#endif
}

// Keeps a buffer of `bytes` (as recorded) freed in the context, on its thread (the caller
// checked); false when it must go back to the allocator.
bool keepBuffer(HostContextRecord* record, void* buffer, size_t bytes) {
#ifdef VONDREL_SMALL_BLOCKS_DIRECT
  (void)record;
  (void)buffer;
  (void)bytes;
  return false;
#else
  if (bytes > kMaxCachedBuffer) return false;
  const size_t step = bytes == 0 ? 0 : (bytes - 1) / kBufferStep;
  uint32_t& count = record->freeBufferCount[step];
  if (count == HostContextRecord::kKeptBuffers) return false;
  record->freeBuffers[step][count++] = buffer;
  return true;
#endif
}

// Keeps an allocation in the context's list (or the host's table outside a call).
void* recordAllocation(HostContext ctx, HostContextRecord* record, void* p, size_t bytes) {
  if (p == nullptr) failIn(ctx, kOutOfMemory, "out of memory allocating " + std::to_string(bytes) + " bytes");
  if (record != nullptr) {
    guarded(ctx, [&] { record->allocations.add(p, bytes); });
    ++record->allocationCount;
    // Only this thread writes these; other threads read them for the host's totals.
    record->allocationsMade.store(record->allocationsMade.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    record->liveAllocations.store(record->liveAllocations.load(std::memory_order_relaxed) + 1,
                                  std::memory_order_relaxed);
    return p;
  }
  HostState& state = hostState();
  guarded(ctx, [&] {
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.allocations.emplace(p, bytes);
    ++state.allocationsMade;
  });
  return p;
}

// The live context of a call that allocates, or null outside a call; a dead one raises.
HostContextRecord* allocatingContext(HostContext ctx) {
  if (ctx == nullptr) return nullptr;
  return guarded(ctx, [&] { return &requireContext(ctx); });
}

}  // namespace

void* hostAlloc(HostContext ctx, size_t bytes) {
  HostContextRecord* record = allocatingContext(ctx);
  refuseHugeAllocation(ctx, bytes);
  void* p = cachedBuffer(record, bytes);
  return recordAllocation(ctx, record, p != nullptr ? p : std::malloc(storageBytes(bytes)), bytes);
}

void* hostAllocZeroed(HostContext ctx, size_t count, size_t elementSize) {
  HostContextRecord* record = allocatingContext(ctx);
  if (elementSize != 0 && count > std::numeric_limits<size_t>::max() / elementSize)
    failIn(ctx, kOutOfMemory,
           "out of memory allocating " + std::to_string(count) + " elements of " + std::to_string(elementSize) + " bytes");
  const size_t bytes = count * elementSize;
  refuseHugeAllocation(ctx, bytes);
  void* p = cachedBuffer(record, bytes);
  if (p != nullptr) {
    std::memset(p, 0, bytes);
  } else {
    p = std::calloc(storageBytes(bytes), 1);
  }
  return recordAllocation(ctx, record, p, bytes);
}

void hostFree(HostContext ctx, void* buffer) {
  if (buffer == nullptr) return;
  size_t bytes = 0;
  // The common case: a buffer of the context, freed on its thread, which may keep it.
  if (HostContextRecord* record = liveContext(ctx); record != nullptr && record->creator == std::this_thread::get_id() &&
                                                     takeFromContext(record, buffer, bytes)) {
    if (!keepBuffer(record, buffer, bytes)) std::free(buffer);
    return;
  }
  try {
    bytes = takeAllocation(ctx, buffer, "hostFree: the buffer is not a live host allocation");
  } catch (const HostError& e) {
    failIn(ctx, e.identifier(), e.message());
  }
  std::free(buffer);
}

// ---- Scopes --------------------------------------------------------------------------------

void hostEnterScope(HostContext ctx) {
  guarded(ctx, [&] {
    HostContextRecord& record = requireContext(ctx);
    record.scopeStarts.push_back(static_cast<uint32_t>(record.cleanups.size()));
  });
}

void hostPushCleanup(HostContext ctx, void* slot, CleanupFunction freeFunction) {
  guarded(ctx, [&] {
    HostContextRecord& record = requireContext(ctx);
    if (freeFunction == nullptr) throw HostError(kBadArgument, "hostPushCleanup: no free function given");
    record.cleanups.push_back({slot, freeFunction});
  });
}

void hostLeaveScope(HostContext ctx) {
  guarded(ctx, [&] {
    HostContextRecord& record = requireContext(ctx);
    if (record.scopeStarts.empty()) throw HostError(kBadScope, "hostLeaveScope: no cleanup scope is open");
    record.cleanups.resize(record.scopeStarts.back());
    record.scopeStarts.pop_back();
  });
}

// ---- Creation ------------------------------------------------------------------------------

HostArray hostCreateNumericMatrix(HostContext ctx, int32_t m, int32_t n, HostClass cls) {
  return guarded(ctx, [&] {
    requireNumericClass(cls, "hostCreateNumericMatrix");
    HostContextRecord* record = callContext(ctx);
    return handleIn(record, Value::matrix(cls, m, n, record));
  });
}

HostArray hostCreateNumericArray(HostContext ctx, int32_t nDims, const int32_t* dims, HostClass cls) {
  return guarded(ctx, [&] {
    requireNumericClass(cls, "hostCreateNumericArray");
    return newHandle(ctx, Value::make(cls, dimsFrom(nDims, dims)));
  });
}

HostArray hostCreateCharArray(HostContext ctx, int32_t nDims, const int32_t* dims, int32_t count, const char* chars) {
  return guarded(ctx, [&] {
    HostContextRecord* record = callContext(ctx);
    ValuePtr v = nDims == 2 && dims != nullptr ? Value::matrix(HostClass::Char, dims[0], dims[1], record)
                                               : Value::make(HostClass::Char, dimsFrom(nDims, dims));
    if (count < 0 || static_cast<size_t>(count) > v->numel())
      throw HostError(kBadDimensions, "hostCreateCharArray: " + std::to_string(count) + " characters do not fit in " +
                                          describeValue(*v));
    if (count > 0 && chars == nullptr) throw HostError(kBadArgument, "hostCreateCharArray: no characters given");
    if (count > 0) std::memcpy(v->data(), chars, static_cast<size_t>(count));
    return handleIn(record, std::move(v));
  });
}

namespace {

// The checked list of the field names, shared with the structures made before from the same
// names: the module makes its structures from a few constant lists, the diagnostic reports one
// per report. A thread keeps the last few lists it made.
Value::FieldNames sharedFieldNames(HostContextRecord* record, int32_t nFields, const char* const* fieldNames) {
  for (int32_t k = 0; k < nFields; ++k)
    if (fieldNames[k] == nullptr) throw HostError(kBadArgument, "hostCreateStructMatrix: field name " + std::to_string(k) + " is null");
  constexpr size_t kKept = HostContextRecord::kKeptFieldNames;
  thread_local Value::FieldNames threadKept[kKept];
  thread_local size_t threadNext = 0;
  // A context keeps its own lists (no thread-local lookup on the module's path).
  Value::FieldNames* kept = record != nullptr ? record->keptFieldNames : threadKept;
  size_t& next = record != nullptr ? record->nextFieldNames : threadNext;
  const auto sameNames = [&](const std::vector<std::string>& names) {
    if (names.size() != static_cast<size_t>(nFields)) return false;
    for (int32_t k = 0; k < nFields; ++k)
      if (std::strcmp(names[static_cast<size_t>(k)].c_str(), fieldNames[k]) != 0) return false;
    return true;
  };
  for (size_t k = 0; k < kKept; ++k)
    if (kept[k] && sameNames(*kept[k])) return kept[k];
  Value::FieldNames names = Value::checkedFieldNames(std::vector<std::string>(fieldNames, fieldNames + nFields));
  kept[next] = names;
  next = (next + 1) % kKept;
  return names;
}

}  // namespace

HostArray hostCreateStructMatrix(HostContext ctx, int32_t m, int32_t n, int32_t nFields, const char* const* fieldNames) {
  return guarded(ctx, [&] {
    if (nFields < 0 || (nFields > 0 && fieldNames == nullptr))
      throw HostError(kBadArgument, "hostCreateStructMatrix: " + std::to_string(nFields) + " field names, none given");
    HostContextRecord* record = callContext(ctx);
    return handleIn(record, Value::structure({m, n}, sharedFieldNames(record, nFields, fieldNames), record));
  });
}

HostArray hostCreateLogicalMatrix(HostContext ctx, int32_t m, int32_t n) {
  return guarded(ctx, [&] { return newHandle(ctx, Value::matrix(HostClass::Logical, m, n)); });
}

HostArray hostCreateDoubleScalar(HostContext ctx, double value) {
  return guarded(ctx, [&] {
    HostContextRecord* record = callContext(ctx);
    return handleIn(record, Value::scalar(HostClass::Double, value, record));
  });
}

HostArray hostCreateString(HostContext ctx, const char* text) {
  return guarded(ctx, [&] {
    if (text == nullptr) throw HostError(kBadArgument, "hostCreateString: no text given");
    HostContextRecord* record = callContext(ctx);
    return handleIn(record, Value::charRow(text, record));
  });
}

// ---- Access --------------------------------------------------------------------------------

void* hostGetData(HostContext ctx, HostArray array) {
  return guarded(ctx, [&] {
    const ValuePtr& v = handleValue(ctx, array);
    if (v->isStruct()) throw HostError(kBadArgument, "hostGetData: a struct array has no element data");
    // Points at the value's own storage. Handles made by hostAlias share that value, so a write
    // through this pointer shows in them too.
    return v->data();
  });
}

void hostSetData(HostContext ctx, HostArray array, void* buffer) {
  guarded(ctx, [&] {
    const ValuePtr& value = handleValue(ctx, array);
    // Tested before the buffer is taken off the books, so after this refusal it is still the
    // caller's and can go to hostFree.
    if (value->isStruct()) throw HostError(kBadArgument, "a struct array takes no element buffer");
    // After this the buffer is no longer a listed allocation, and a hostFree of it would be
    // refused.
    const size_t bytes = takeAllocation(ctx, buffer, "the buffer given to an array is not a live host allocation");
    value->adoptData(buffer, bytes);
  });
}

void hostSetDimensions(HostContext ctx, HostArray array, const int32_t* dims, int32_t nDims) {
  guarded(ctx, [&] { handleValue(ctx, array)->setDims(dimsFrom(nDims, dims)); });
}

HostArray hostGetField(HostContext ctx, HostArray structure, int32_t element, int32_t fieldNumber, const char* name) {
  return guarded(ctx, [&] {
    const ValuePtr& s = handleValue(ctx, structure);
    if (!s->isStruct()) throw HostError(kBadArgument, "hostGetField: expected a struct array, found " + describeValue(*s));
    // Elements count from 0 in one run over all dimensions: a 1-by-3 struct array accepts 0, 1 and
    // 2.
    if (element < 0 || static_cast<size_t>(element) >= s->numel())
      throw HostError(kNoSuchField, "hostGetField: element " + std::to_string(element) + " is outside " + describeValue(*s));
    // A name takes precedence; fieldNumber, also counted from 0, is used only when no name is
    // given. An unknown name gives a negative index, which the next test catches together with
    // numbers past the end.
    const int k = name != nullptr ? s->fieldIndex(name) : fieldNumber;
    if (k < 0 || static_cast<size_t>(k) >= s->fieldNames().size())
      throw HostError(kNoSuchField, name != nullptr ? "hostGetField: no field '" + std::string(name) + "'"
                                                    : "hostGetField: no field number " + std::to_string(fieldNumber));
    ValuePtr v = s->field(static_cast<size_t>(element), static_cast<size_t>(k));
    // A field that holds no value reads as an empty double array.
    return newHandle(ctx, v ? v : Value::make(HostClass::Double, {0, 0}));
  });
}

void hostSetField(HostContext ctx, HostArray structure, int32_t element, const char* name, HostArray value) {
  // The common case, which nothing below refuses: both handles live in the call's own context,
  // a structure and a value that is not one (so it cannot hold the structure), a field it has
  // and an element inside it. The value moves out of its handle into the field.
  if (HostContextRecord* record = liveContext(ctx); record != nullptr && name != nullptr && element >= 0) {
    HandleSlot* target = ownSlot(record, structure);
    HandleSlot* given = target != nullptr ? ownSlot(record, value) : nullptr;
    if (given != nullptr && target->value->isStruct() && !given->value->isStruct() &&
        static_cast<size_t>(element) < target->value->numel()) {
      if (const int k = target->value->fieldIndex(name); k >= 0) {
        ValuePtr moved = std::move(given->value);
        freeOwnSlot(record, given, value);
        target->value->setField(static_cast<size_t>(element), static_cast<size_t>(k), std::move(moved));
        return;
      }
    }
  }
  guarded(ctx, [&] {
    const ValuePtr& s = handleValue(ctx, structure);
    const ValuePtr& v = handleValue(ctx, value);
    if (!s->isStruct()) throw HostError(kBadArgument, "hostSetField: expected a struct array, found " + describeValue(*s));
    const int k = name != nullptr ? s->fieldIndex(name) : -1;
    if (k < 0) throw HostError(kNoSuchField, "hostSetField: no field '" + std::string(name ? name : "") + "'");
    if (element < 0 || static_cast<size_t>(element) >= s->numel())
      throw HostError(kNoSuchField, "hostSetField: element " + std::to_string(element) + " is outside " + describeValue(*s));
    if (holds(*v, s.get())) throw HostError(kBadArgument, "hostSetField: a struct array cannot hold itself");
    // The value passes to the structure: a handle of the context gives it up, a host-owned one
    // is released.
    HostContextRecord* record = liveContext(ctx);
    if (HandleSlot* slot = ownSlot(record, value); slot != nullptr) {
      ValuePtr given = std::move(slot->value);
      freeOwnSlot(record, slot, value);
      s->setField(static_cast<size_t>(element), static_cast<size_t>(k), std::move(given));
      return;
    }
    s->setField(static_cast<size_t>(element), static_cast<size_t>(k), v);
    destroyHandle(ctx, value);
  });
}

// ---- Handles -------------------------------------------------------------------------------

HostArray hostAlias(HostContext ctx, HostArray array) {
  // The new handle refers to the same value, not to a copy. Each handle is destroyed on its own,
  // and the value lasts until the last holder lets go.
  return guarded(ctx, [&] { return newHandle(ctx, handleValue(ctx, array)); });
}

void hostAssign(HostContext ctx, HostArray* slot, HostArray array) {
  guarded(ctx, [&] {
    if (slot == nullptr) throw HostError(kBadArgument, "hostAssign: no slot given");
    // Null is a valid assignment and clears the slot. Otherwise this call serves only as the
    // liveness check. No new handle is made and the one previously in the slot is not destroyed,
    // so both slots may name one handle.
    if (array != nullptr) handleValue(ctx, array);
    *slot = array;
  });
}

void hostDestroyArray(HostContext ctx, HostArray* slot) {
  guarded(ctx, [&] {
    if (slot == nullptr) throw HostError(kBadArgument, "hostDestroyArray: no slot given");
    // An empty slot is fine. As the slot is cleared after a successful destroy, running the same
    // cleanup twice does nothing the second time.
    if (*slot == nullptr) return;
    destroyHandle(ctx, *slot);
    *slot = nullptr;
  });
}

// ---- Import and conversion -----------------------------------------------------------------

void hostImportArray(HostContext ctx, HostArray array, void* destination, int32_t bytesPerElement) {
  guarded(ctx, [&] {
    const ValuePtr& v = handleValue(ctx, array);
    if (v->isStruct()) throw HostError(kBadArgument, "hostImportArray: a struct array has no element data");
    // The caller states the element width it expects; a mismatch is refused because the copy below
    // would otherwise over- or underfill the destination.
    if (bytesPerElement < 0 || static_cast<size_t>(bytesPerElement) != elementBytes(v->cls()))
      throw HostError(kBadArgument, "hostImportArray: " + std::string(className(v->cls())) + " elements take " +
                                        std::to_string(elementBytes(v->cls())) + " bytes, not " +
                                        std::to_string(bytesPerElement));
    // The destination needs room for this many bytes. An empty array gives 0, and then a null
    // destination is accepted.
    const size_t bytes = v->numel() * elementBytes(v->cls());
    if (bytes > 0 && destination == nullptr) throw HostError(kBadArgument, "hostImportArray: no destination given");
    if (bytes > 0) std::memcpy(destination, v->data(), bytes);
  });
}

HostArray hostCoerceToClass(HostContext ctx, HostArray array, HostClass cls) {
  return guarded(ctx, [&] {
    const ValuePtr& value = handleValue(ctx, array);
    try {
      return newHandle(ctx, convertValue(value, cls));
    } catch (const HostError& e) {
      // A function's result that holds no numbers: named with the function.
      if (e.identifier() == kBadConversion) refuseInvokedResult(ctx, kBadConversion, *value, "numbers");
      throw;
    }
  });
}

// ---- Calls by name -------------------------------------------------------------------------

namespace {

// The values of a call's inputs: inline for the few inputs calls have.
class CallArguments {
 public:
  explicit CallArguments(int32_t count) {
    if (count > kInline) {
      heap_.reserve(static_cast<size_t>(count));
      data_ = heap_.data();
    }
  }
  ~CallArguments() { clear(); }
  CallArguments(const CallArguments&) = delete;
  CallArguments& operator=(const CallArguments&) = delete;
  void push(ValuePtr value) {
    if (data_ == inlineData()) {
      new (data_ + count_) ValuePtr(std::move(value));
    } else {
      heap_.push_back(std::move(value));
    }
    ++count_;
  }
  const ValuePtr& operator[](size_t k) const { return data_[k]; }
  size_t size() const { return count_; }
  void clear() {
    if (data_ == inlineData()) {
      for (size_t k = 0; k < count_; ++k) data_[k].~ValuePtr();
    } else {
      heap_.clear();
    }
    count_ = 0;
  }
  std::span<const ValuePtr> values() const { return {data_, count_}; }

 private:
  static constexpr int32_t kInline = 8;
  ValuePtr* inlineData() { return reinterpret_cast<ValuePtr*>(storage_); }
  alignas(ValuePtr) unsigned char storage_[kInline * sizeof(ValuePtr)];
  std::vector<ValuePtr> heap_;
  ValuePtr* data_ = inlineData();
  size_t count_ = 0;
};

// The common case of a call's inputs: every one a handle of the call's own context. Their
// values go to `arguments` and the handles are released (one given twice, once); false, with
// nothing changed, when any input is something else.
bool takeOwnInputs(HostContext ctx, int32_t nIn, HostArray* inputs, CallArguments& arguments) {
  constexpr int32_t kMaxInputs = 16;
  HostContextRecord* record = liveContext(ctx);
  if (record == nullptr || nIn > kMaxInputs) return false;
  HandleSlot* slots[kMaxInputs];
  for (int32_t k = 0; k < nIn; ++k) {
    slots[k] = ownSlot(record, inputs[k]);
    if (slots[k] == nullptr) return false;
  }
  for (int32_t k = 0; k < nIn; ++k) {
    int32_t first = k;  // where a handle given twice came first
    for (int32_t j = 0; j < k; ++j) {
      if (inputs[j] == inputs[k]) {
        first = j;
        break;
      }
    }
    if (first != k) {
      arguments.push(arguments[static_cast<size_t>(first)]);
      continue;
    }
    arguments.push(std::move(slots[k]->value));
    freeOwnSlot(record, slots[k], inputs[k]);
  }
  return true;
}

}  // namespace

HostArray hostCall(HostContext ctx, int32_t nOut, HostArray* outSlots, int32_t nIn, HostArray* inputs,
                   const char* functionName, const CallSite* site) {
  std::string_view name;
  CallArguments arguments(nIn > 0 ? nIn : 0);
  guarded(ctx, [&] {
    checkOptionalContext(ctx);
    if (functionName == nullptr) throw HostError(kBadArgument, "hostCall: no function name given");
    name = functionName;
    if (nOut < 0 || nIn < 0 || (nIn > 0 && inputs == nullptr) || (nOut > 0 && outSlots == nullptr))
      throw HostError(kBadArgument, "hostCall: bad argument or result lists for '" + std::string(name) + "'");
    if (takeOwnInputs(ctx, nIn, inputs, arguments)) return;
    for (int32_t k = 0; k < nIn; ++k) arguments.push(handleValue(ctx, inputs[k]));
    // The inputs pass to the host; a handle given twice is released once.
    for (int32_t k = 0; k < nIn; ++k)
      if (isLive(ctx, inputs[k])) destroyHandle(ctx, inputs[k]);
  });

  std::vector<ValuePtr> results;
  try {
    results = Host::instance().call(name, nOut, arguments.values());
    noteInvocation(ctx, name, arguments.values(), site, results);
  } catch (const HostError& e) {
    runCleanups(ctx);
    const std::string& id = e.identifier();
    // The module has the host transpose a function's row: one that is not a matrix is named
    // with the function that returned it.
    if (id == kBadArgument && name == "transpose" && arguments.size() == 1 && arguments[0] != nullptr)
      refuseInvokedResult(ctx, kBadArgument, *arguments[0], "1xn");
    // The host's own refusals of the call say where it was made.
    if (id == kUndefinedFunction || id == kTooFewResults || id == kBadArgument)
      throw HostError(id, e.message() + siteText(site), e.cause());
    throw;
  } catch (...) {
    std::exception_ptr cause = std::current_exception();
    runCleanups(ctx);
    std::string what;
    try {
      std::rethrow_exception(cause);
    } catch (const std::exception& e) {
      what = std::string(": ") + e.what();
    } catch (...) {
    }
    throw HostError(kFunctionFailed, "function '" + std::string(name) + "' failed" + siteText(site) + what, cause);
  }

  return guarded(ctx, [&]() -> HostArray {
    for (int32_t k = 0; k < nOut; ++k) outSlots[k] = nullptr;
    for (int32_t k = 0; k < nOut; ++k) outSlots[k] = newHandle(ctx, std::move(results[static_cast<size_t>(k)]));
    return nOut > 0 ? outSlots[0] : nullptr;
  });
}

// ---- Errors, results, NaN ------------------------------------------------------------------

void hostRaiseError(HostContext ctx, const char* identifier, int32_t argCount, const char* const* arguments) {
  std::string id = identifier != nullptr ? identifier : "vondrel:host:unnamedError";
  std::vector<std::string> texts;
  try {
    // A null list counts as no arguments and a null entry as empty text, so reporting an error
    // does not itself fail on them.
    for (int32_t k = 0; arguments != nullptr && k < argCount; ++k) texts.emplace_back(arguments[k] ? arguments[k] : "");
  } catch (...) {
    failIn(ctx, kOutOfMemory, "out of memory forming the message of " + id);
  }
  // Formed before failIn, while the identifier is still whole: the next line moves it away.
  std::string message = catalogueMessage(id, texts);
  failIn(ctx, std::move(id), std::move(message));
}

void hostReturnArrays(HostContext ctx, int32_t count, HostArray* hostSlots, HostArray* arrays) {
  guarded(ctx, [&] {
    if (count < 0 || (count > 0 && (hostSlots == nullptr || arrays == nullptr)))
      throw HostError(kBadArgument, "hostReturnArrays: bad result lists");
    for (int32_t k = 0; k < count; ++k)
      if (arrays[k] != nullptr) handleValue(ctx, arrays[k]);
    HostContextRecord* record = liveContext(ctx);
    for (int32_t k = 0; k < count; ++k) {
      HostArray h = arrays[k];
      bool repeated = false;  // an array given twice goes to both slots as one host-owned handle
      for (int32_t j = 0; j < k && !repeated; ++j) {
        if (arrays[j] == h) {
          h = hostSlots[j];
          repeated = true;
        }
      }
      // A handle of the context passes to the host's result slots as a host-owned one.
      if (HandleSlot* slot = repeated ? nullptr : ownSlot(record, h); slot != nullptr) {
        HostArray owned = newHostHandle(slot->value);
        freeOwnSlot(record, slot, h);
        h = owned;
      }
      hostSlots[k] = h;
    }
  });
}

// A NaN compares unequal even to itself, so a result has to be tested with std::isnan and not with
// ==.
double hostNaN() { return std::numeric_limits<double>::quiet_NaN(); }

namespace {
// Per thread: a gateway call runs on its caller's thread, and calls on other threads have rows
// of their own.
thread_local int64_t announcedRow = -1;
}  // namespace

void hostSetRow(HostContext ctx, int64_t row) {
  // Every negative row is stored as -1, meaning no row, while 0 counts as a real one. A null or
  // dead context is ignored without an error.
  if (liveContext(ctx) != nullptr) announcedRow = row < 0 ? -1 : row;
}

namespace runtime {
int64_t currentRow() { return announcedRow; }
// Affects the calling thread alone, so it must run on the thread whose row is to be forgotten.
void resetCurrentRow() { announcedRow = -1; }
}  // namespace runtime

}  // namespace vondrel
