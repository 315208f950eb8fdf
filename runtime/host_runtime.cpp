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

namespace {

// The context this thread created last, and the epoch in which it was known to be live: while
// the epoch lasts no context was destroyed, so it still is (the host's table is then not read).
struct KnownContext {
  // May point at a context that is already gone; it must not be followed until liveContext has
  // matched the epoch or found the pointer in the table.
  HostContextRecord* context = nullptr;
  uint64_t epoch = 0;
};
thread_local KnownContext known;
// The emptied allocation list of the last context this thread destroyed, for its next one.
thread_local std::vector<std::pair<void*, size_t>> spareAllocationList;

// The context record when ctx is a live context; null otherwise.
HostContextRecord* liveContext(HostContext ctx) {
  if (ctx == nullptr) return nullptr;
  HostState& state = hostState();
  KnownContext& k = known;
  // The quick path takes no lock: an unchanged epoch means no context was destroyed since the pair
  // was stored. After a change the pointer is looked up by value in the table, so a dead one is
  // not dereferenced.
  if (ctx == k.context && k.epoch == state.epoch.load(std::memory_order_acquire)) return ctx;
  const std::lock_guard<std::mutex> lock(state.mutex);
  if (state.contexts.count(ctx) == 0) return nullptr;
  // Only the creating thread refreshes its pair, which keeps `known` meaning "my own context". A
  // relaxed load is enough because the epoch is raised under the lock held here.
  if (ctx->creator == std::this_thread::get_id()) k = {ctx, state.epoch.load(std::memory_order_relaxed)};
  return ctx;
}

// The live context; a null or dead one raises kBadContext (there are no cleanups to run then).
HostContextRecord& requireContext(HostContext ctx) {
  HostContextRecord* record = liveContext(ctx);
  if (record == nullptr) throw HostError(kBadContext, "the runtime context is not open");
  return *record;
}

// A non-null context must be live; a null one means "outside any call".
void checkOptionalContext(HostContext ctx) {
  if (ctx != nullptr) requireContext(ctx);
}

// Destroys a live context; the caller holds the host's lock. Allocations still live in it move
// to the host's table.
void destroyContextLocked(HostContextRecord* ctx) {
  HostState& state = hostState();
  // Raised before anything is freed, so the remembered pairs of all threads stop matching and
  // their next check waits on the host's lock, by which time the context has left the table.
  state.epoch.fetch_add(1, std::memory_order_acq_rel);
  {
    // The lock order is the host's mutex first, then a context's handlesMutex. Functions that need
    // both the other way round release handlesMutex before they take the host's; holding it while
    // waiting could deadlock with this one.
    const std::lock_guard<std::mutex> handles(ctx->handlesMutex);
    for (HostArrayRecord* h : ctx->handles) delete h;
    ctx->handles.clear();
  }
  // The buffers themselves are not freed. They stay known by address and size, so a later hostFree
  // or hostSetData still finds them through the host's table.
  for (const auto& [buffer, bytes] : ctx->allocations) state.allocations.emplace(buffer, bytes);
  // The spare list is thread-local, so a context destroyed from another thread would leave its
  // list with a thread that did not grow it. The clear drops the entries but keeps the capacity.
  if (ctx->creator == std::this_thread::get_id()) {
    ctx->allocations.clear();
    spareAllocationList = std::move(ctx->allocations);
  }
  // The context's own count dies with it, so it is folded into the host's total first.
  state.allocationsMade += ctx->allocationsMade.load(std::memory_order_relaxed);
  state.contexts.erase(ctx);
  // The creation slot is written through here, so it must stay valid as long as the context lives.
  // It is cleared only if it still names this context, since it may have been given another value
  // meanwhile.
  if (ctx->slot != nullptr && *ctx->slot == ctx) *ctx->slot = nullptr;
  if (known.context == ctx) known.context = nullptr;
  delete ctx;
}

// Takes the lock itself. Code that already holds the host's mutex must call destroyContextLocked
// instead, because std::mutex cannot be locked twice by one thread.
void destroyContext(HostContextRecord* ctx) {
  const std::lock_guard<std::mutex> lock(hostState().mutex);
  destroyContextLocked(ctx);
}

// Frees a context-owned handle or marks a host-owned one released; refuses anything else.
void destroyHandle(HostContext ctx, HostArray h) {
  HostState& state = hostState();
  if (HostContextRecord* record = liveContext(ctx); record != nullptr) {
    bool erased = false;
    {
      // The set is searched by pointer value before the handle is read, so an unknown handle is
      // not followed. The lock ends with this block, before the delete and before the host's mutex
      // is wanted.
      const std::lock_guard<std::mutex> handles(record->handlesMutex);
      erased = record->handles.erase(h) != 0;
    }
    if (erased) {
      delete h;
      return;
    }
  }
  const std::lock_guard<std::mutex> lock(state.mutex);
  // The record of a host-owned handle stays in the table, marked and without its value, until
  // releaseHostHandle deletes it. Destroying the same handle a second time therefore finds
  // `released` set and raises kBadHandle.
  if (state.hostHandles.count(h) != 0 && !h->released) {
    h->released = true;
    h->value.reset();
    ++state.releasedHostHandles;
    return;
  }
  throw HostError(kBadHandle, "the array handle destroyed is not live in this call");
}

// Whether a handle is live for the context (its own, or host-owned and not released).
bool isLive(HostContext ctx, HostArray h) {
  if (h == nullptr) return false;
  if (HostContextRecord* record = liveContext(ctx); record != nullptr) {
    // Released again at the end of this block, before the host's mutex is taken below, to keep to
    // the lock order.
    const std::lock_guard<std::mutex> handles(record->handlesMutex);
    if (record->handles.count(h) != 0) return true;
  }
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  // The table is asked first; `released` is read only once the pointer is known to name an
  // existing record.
  return state.hostHandles.count(h) != 0 && !h->released;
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

std::vector<int32_t> dimsFrom(int32_t nDims, const int32_t* dims) {
  // Zero extents with a null list pass and give an empty vector; a negative count is refused
  // before it can be used as an offset into `dims`.
  if (nDims < 0 || (nDims > 0 && dims == nullptr))
    throw HostError(kBadDimensions, "an array needs " + std::to_string(nDims) + " extents, none given");
  return std::vector<int32_t>(dims, dims + nDims);
}

void requireNumericClass(HostClass cls, const char* operation) {
  if (cls == HostClass::Struct || elementBytes(cls) == 0)
    throw HostError(kBadArgument, std::string(operation) + " creates numeric, char or logical arrays, not " +
                                      std::string(className(cls)) + " arrays");
}

}  // namespace

void runCleanups(HostContext ctx) {
  // Without a live context there is nothing to run, so failIn can call this for a null one too.
  HostContextRecord* record = liveContext(ctx);
  if (record == nullptr) return;
  // The scopes are taken out of the context before any entry runs. A cleanup that raises through
  // failIn comes back here, finds an empty list and cannot run the same entries again. One fresh
  // scope is put back because hostPushCleanup uses the last one without a check.
  std::vector<std::vector<PendingCleanup>> scopes = std::move(record->scopes);
  record->scopes.assign(1, {});
  // Innermost scope first and the latest entry first within each, so what was registered last is
  // released first.
  for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
    for (auto entry = scope->rbegin(); entry != scope->rend(); ++entry) {
      try {
        // The function gets the address of the slot, not its content, so it sees whatever the slot
        // holds now rather than when the cleanup was pushed.
        entry->freeFunction(entry->slot);
      } catch (...) {
        // A failing cleanup must not stop the others or replace the error being raised.
      }
    }
  }
}

// Does not return: it runs the pending cleanups and then throws. The texts are taken by value, so
// a cleanup that frees the memory they were formed from does no harm to the error.
void failIn(HostContext ctx, std::string identifier, std::string message) {
  runCleanups(ctx);
  throw HostError(std::move(identifier), std::move(message));
}

HostArray newHandle(HostContext ctx, ValuePtr value) {
  // Held by a unique_ptr until the set has taken the pointer; if the context is dead or the
  // insertion throws, the record is freed on the way out.
  auto h = std::make_unique<HostArrayRecord>(HostArrayRecord{std::move(value), nullptr, false});
  if (ctx != nullptr) {
    HostContextRecord& record = requireContext(ctx);
    h->owner = &record;
    const std::lock_guard<std::mutex> handles(record.handlesMutex);
    record.handles.insert(h.get());
  } else {
    // Without a context the handle belongs to the host. No context's end frees it; it lives until
    // releaseHostHandle.
    HostState& state = hostState();
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.hostHandles.insert(h.get());
  }
  return h.release();
}

// The reference points into the handle's record and ends with it. A caller that goes on to destroy
// the handle must copy the pointer first, as hostSetField does.
const ValuePtr& handleValue(HostContext ctx, HostArray array) {
  if (array == nullptr) throw HostError(kBadHandle, "an array handle is null");
  if (!isLive(ctx, array)) throw HostError(kBadHandle, "the array handle is not live in this call");
  return array->value;
}

void releaseHostHandle(HostArray array) {
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  // Erasing by pointer value makes null, a context's own handle or one already removed a quiet
  // no-op.
  if (array == nullptr || state.hostHandles.erase(array) == 0) return;
  // Keeps the counter equal to the number of marked records still in the table; destroyHandle
  // raised it when it marked this one.
  if (array->released) --state.releasedHostHandles;
  delete array;
}

// Returns the serial the next context will get. If the mark is 7, contexts 7 and 8 opened
// afterwards fall to destroyContextsSince(7), while 6 stays.
uint64_t contextMark() {
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  return state.nextContextSerial;
}

void destroyContextsSince(uint64_t mark) {
  // Only this thread's: calls on other threads have contexts of their own.
  HostState& state = hostState();
  const std::lock_guard<std::mutex> lock(state.mutex);
  // Collected first, because destroyContextLocked erases from the very set this loop walks.
  std::vector<HostContextRecord*> doomed;
  for (HostContextRecord* ctx : state.contexts)
    if (ctx->serial >= mark && ctx->creator == std::this_thread::get_id()) doomed.push_back(ctx);
  for (HostContextRecord* ctx : doomed) destroyContextLocked(ctx);
}

// Checked again on each call, so a context that was destroyed in the meantime, even by another
// thread, comes back as null.
HostContext currentThreadContext() { return liveContext(known.context); }

namespace {

// Takes `buffer` out of a context's list; 0 when the list does not hold it. The caller is the
// context's thread, or holds the host's lock and the context is no thread's.
bool takeFromContext(HostContextRecord* record, void* buffer, size_t& bytes) {
  auto& list = record->allocations;
  // Searches from the end, where the newest buffers tend to be. The test takes i before lowering
  // it, so a list of 3 is tried at 2, 1, 0 and an empty one not at all.
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].first != buffer) continue;
    bytes = list[i].second;
    // The last entry fills the gap, which saves shifting the rest; the list keeps no strict order
    // of allocation.
    list[i] = list.back();
    list.pop_back();
    record->liveAllocations.store(record->liveAllocations.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    return true;
  }
  return false;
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
  // Checked before the slot or the host's tables are touched, so a refused module leaves both as
  // they were.
  if (record->version != kHostReleaseCode) {
    char text[160];
    std::snprintf(text, sizeof text, "the module speaks host release 0x%08x; this host speaks 0x%08x",
                  static_cast<unsigned>(record->version), static_cast<unsigned>(kHostReleaseCode));
    throw HostError(kBadContext, text);
  }
  HostState& state = hostState();
  // A context a failed call left in the slot is freed before the slot takes the new one.
  if (HostContextRecord* leftover = liveContext(*slot); leftover != nullptr) destroyContext(leftover);
  auto* ctx = new HostContextRecord();
  ctx->slot = slot;
  ctx->record = record;
  ctx->creator = std::this_thread::get_id();
  // The list a context of this thread left behind, already grown: most calls allocate alike.
  ctx->allocations = std::move(spareAllocationList);
  // The spare list arrives with its capacity; clearing keeps that and makes sure the new context
  // starts without entries.
  ctx->allocations.clear();
  {
    const std::lock_guard<std::mutex> lock(state.mutex);
    // Serials rise under the lock, which is what lets contextMark split older contexts from newer
    // ones.
    ctx->serial = state.nextContextSerial++;
    // insert reports true only when this record's address was not in the set, so firstTime holds
    // for the first context opened with a given record and is false for later ones, even after
    // that first context is gone.
    ctx->firstTime = state.recordsSeen.insert(record).second;
    state.contexts.insert(ctx);
    // Stored while the lock is held, so no context can be destroyed between the insertion and the
    // reading of the epoch.
    known = {ctx, state.epoch.load(std::memory_order_relaxed)};
  }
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

// Keeps an allocation in the context's list (or the host's table outside a call).
void* recordAllocation(HostContext ctx, void* p, size_t bytes) {
  // A failed allocation is reported here for both hostAlloc and hostAllocZeroed, which pass the
  // allocator's result straight in.
  if (p == nullptr) failIn(ctx, kOutOfMemory, "out of memory allocating " + std::to_string(bytes) + " bytes");
  // The buffer goes to exactly one place, the live context's list or the host's table, and
  // takeAllocation searches both.
  if (HostContextRecord* record = liveContext(ctx)) {
    guarded(ctx, [&] { record->allocations.emplace_back(p, bytes); });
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

}  // namespace

void* hostAlloc(HostContext ctx, size_t bytes) {
  guarded(ctx, [&] { checkOptionalContext(ctx); });
  refuseHugeAllocation(ctx, bytes);
  // A request for 0 bytes asks for 1, because malloc(0) may return null and would be taken for
  // exhausted memory. The size recorded remains 0.
  return recordAllocation(ctx, std::malloc(bytes == 0 ? 1 : bytes), bytes);
}

void* hostAllocZeroed(HostContext ctx, size_t count, size_t elementSize) {
  guarded(ctx, [&] { checkOptionalContext(ctx); });
  // Divides instead of multiplying, because the product could wrap. With a 64-bit size_t, 2^61
  // elements of 16 bytes would wrap to 0 and pass as a tiny request; the limit here is 2^60 - 1,
  // so it is refused. The zero test guards the division.
  if (elementSize != 0 && count > std::numeric_limits<size_t>::max() / elementSize)
    failIn(ctx, kOutOfMemory,
           "out of memory allocating " + std::to_string(count) + " elements of " + std::to_string(elementSize) + " bytes");
  const size_t bytes = count * elementSize;
  refuseHugeAllocation(ctx, bytes);
  return recordAllocation(ctx, std::calloc(bytes == 0 ? 1 : bytes, 1), bytes);
}

void hostFree(HostContext ctx, void* buffer) {
  if (buffer == nullptr) return;
  try {
    (void)takeAllocation(ctx, buffer, "hostFree: the buffer is not a live host allocation");
  } catch (const HostError& e) {
    // Goes through failIn so that the pending cleanups run before the error leaves.
    failIn(ctx, e.identifier(), e.message());
  }
  // Reached only after takeAllocation found the buffer, so a foreign pointer or a second free of
  // the same one raises an error and does not get to std::free.
  std::free(buffer);
}

// ---- Scopes --------------------------------------------------------------------------------

void hostEnterScope(HostContext ctx) {
  // Cleanups pushed from now on belong to this new scope until the matching hostLeaveScope.
  guarded(ctx, [&] { requireContext(ctx).scopes.emplace_back(); });
}

void hostPushCleanup(HostContext ctx, void* slot, CleanupFunction freeFunction) {
  guarded(ctx, [&] {
    HostContextRecord& record = requireContext(ctx);
    if (freeFunction == nullptr) throw HostError(kBadArgument, "hostPushCleanup: no free function given");
    // Only the slot's address is stored. It must stay valid until its scope is left or the
    // cleanups have run, since runCleanups calls the function with it.
    record.scopes.back().push_back({slot, freeFunction});
  });
}

void hostLeaveScope(HostContext ctx) {
  guarded(ctx, [&] {
    HostContextRecord& record = requireContext(ctx);
    // The bottom scope cannot be left, so `scopes` keeps at least one element for hostPushCleanup
    // to add to.
    if (record.scopes.size() <= 1) throw HostError(kBadScope, "hostLeaveScope: no cleanup scope is open");
    // Drops the scope's entries without calling them. On the normal path the module has to release
    // its slots itself; the entries serve the error path alone.
    record.scopes.pop_back();
  });
}

// ---- Creation ------------------------------------------------------------------------------

HostArray hostCreateNumericMatrix(HostContext ctx, int32_t m, int32_t n, HostClass cls) {
  return guarded(ctx, [&] {
    requireNumericClass(cls, "hostCreateNumericMatrix");
    return newHandle(ctx, Value::make(cls, {m, n}));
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
    ValuePtr v = Value::make(HostClass::Char, dimsFrom(nDims, dims));
    // Fewer characters than elements are allowed: 3 characters for a 1-by-5 array fill the first 3
    // elements and leave the others as Value::make set them, while 6 are refused. The negative
    // test comes first, as the cast would turn -1 into a huge count.
    if (count < 0 || static_cast<size_t>(count) > v->numel())
      throw HostError(kBadDimensions, "hostCreateCharArray: " + std::to_string(count) + " characters do not fit in " +
                                          describeValue(*v));
    if (count > 0 && chars == nullptr) throw HostError(kBadArgument, "hostCreateCharArray: no characters given");
    if (count > 0) std::memcpy(v->data(), chars, static_cast<size_t>(count));
    return newHandle(ctx, std::move(v));
  });
}

namespace {

// The checked list of the field names, shared with the structures made before from the same
// names: the module makes its structures from a few constant lists, the diagnostic reports one
// per report. A thread keeps the last few lists it made.
Value::FieldNames sharedFieldNames(int32_t nFields, const char* const* fieldNames) {
  // Done before any comparison, since both sameNames and the building of the strings read through
  // these pointers.
  for (int32_t k = 0; k < nFields; ++k)
    if (fieldNames[k] == nullptr) throw HostError(kBadArgument, "hostCreateStructMatrix: field name " + std::to_string(k) + " is null");
  constexpr size_t kKept = 8;
  thread_local Value::FieldNames kept[kKept];
  thread_local size_t next = 0;
  // Compares the text and the order of the names, not the pointers, so equal lists at different
  // addresses share one entry. The count is compared first, which keeps the indexing in range.
  const auto sameNames = [&](const std::vector<std::string>& names) {
    if (names.size() != static_cast<size_t>(nFields)) return false;
    for (int32_t k = 0; k < nFields; ++k)
      if (names[static_cast<size_t>(k)] != fieldNames[k]) return false;
    return true;
  };
  // Entries not filled yet are null and are skipped.
  for (const Value::FieldNames& names : kept)
    if (names && sameNames(*names)) return names;
  Value::FieldNames names = Value::checkedFieldNames(std::vector<std::string>(fieldNames, fieldNames + nFields));
  // Stored only once the check has returned, so a list that was refused is not kept.
  kept[next] = names;
  // The 8 places are used in a ring: after index 7 comes 0, and the oldest list is replaced. A hit
  // does not move an entry, so even a list in steady use is replaced in its turn.
  next = (next + 1) % kKept;
  return names;
}

}  // namespace

HostArray hostCreateStructMatrix(HostContext ctx, int32_t m, int32_t n, int32_t nFields, const char* const* fieldNames) {
  return guarded(ctx, [&] {
    // No fields at all is accepted, and then the name list may be null.
    if (nFields < 0 || (nFields > 0 && fieldNames == nullptr))
      throw HostError(kBadArgument, "hostCreateStructMatrix: " + std::to_string(nFields) + " field names, none given");
    return newHandle(ctx, Value::structure({m, n}, sharedFieldNames(nFields, fieldNames)));
  });
}

HostArray hostCreateLogicalMatrix(HostContext ctx, int32_t m, int32_t n) {
  return guarded(ctx, [&] { return newHandle(ctx, Value::make(HostClass::Logical, {m, n})); });
}

HostArray hostCreateDoubleScalar(HostContext ctx, double value) {
  return guarded(ctx, [&] { return newHandle(ctx, Value::doubleScalar(value)); });
}

HostArray hostCreateString(HostContext ctx, const char* text) {
  return guarded(ctx, [&] {
    if (text == nullptr) throw HostError(kBadArgument, "hostCreateString: no text given");
    return newHandle(ctx, Value::charRow(text));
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
  guarded(ctx, [&] {
    const ValuePtr& s = handleValue(ctx, structure);
    // A copy of the pointer, not a reference: it keeps the value alive when its handle is
    // destroyed at the end.
    ValuePtr v = handleValue(ctx, value);
    if (!s->isStruct()) throw HostError(kBadArgument, "hostSetField: expected a struct array, found " + describeValue(*s));
    if (name == nullptr || s->fieldIndex(name) < 0)
      throw HostError(kNoSuchField, "hostSetField: no field '" + std::string(name ? name : "") + "'");
    if (element < 0 || static_cast<size_t>(element) >= s->numel())
      throw HostError(kNoSuchField, "hostSetField: element " + std::to_string(element) + " is outside " + describeValue(*s));
    // Also catches the same array given as both structure and value, because holds starts with the
    // root itself.
    if (holds(*v, s.get())) throw HostError(kBadArgument, "hostSetField: a struct array cannot hold itself");
    s->setField(static_cast<size_t>(element), name, std::move(v));
    // On success the value's handle is used up and the caller must not use it again. All the
    // checks come before the first change, so after a refusal both handles are as they were.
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
  // The result gets its own handle; the one given in stays live and remains the caller's to
  // destroy.
  return guarded(ctx, [&] { return newHandle(ctx, convertValue(handleValue(ctx, array), cls)); });
}

// ---- Calls by name -------------------------------------------------------------------------

namespace {

// The common case of a call's inputs: every one a handle of the call's own context. Their
// values go to `arguments` and the handles are released (one given twice, once), under one
// lock; false, with nothing changed, when any input is something else.
bool takeOwnInputs(HostContext ctx, int32_t nIn, HostArray* inputs, std::vector<ValuePtr>& arguments) {
  HostContextRecord* record = liveContext(ctx);
  if (record == nullptr) return false;
  HostArrayRecord* taken[16];
  // Longer lists take the general path in hostCall; the fixed array spares the common case a heap
  // allocation.
  if (nIn > 16) return false;
  int32_t count = 0;
  {
    const std::lock_guard<std::mutex> handles(record->handlesMutex);
    // All inputs are checked before the first change, so hostCall can start afresh on its general
    // path after a false.
    for (int32_t k = 0; k < nIn; ++k)
      if (inputs[k] == nullptr || record->handles.count(inputs[k]) == 0) return false;
    for (int32_t k = 0; k < nIn; ++k) arguments.push_back(inputs[k]->value);
    // Erasing tells which handles are still to be freed. For the inputs a, a, b, `arguments` gets
    // three values, but the second erase of a returns 0, so `taken` holds a and b and each is
    // deleted once.
    for (int32_t k = 0; k < nIn; ++k)
      if (record->handles.erase(inputs[k]) != 0) taken[count++] = inputs[k];
  }
  // Outside the lock; the values live on through `arguments`.
  for (int32_t k = 0; k < count; ++k) delete taken[k];
  return true;
}

}  // namespace


HostArray hostCall(HostContext ctx, int32_t nOut, HostArray* outSlots, int32_t nIn, HostArray* inputs,
                   const char* functionName, const CallSite* site) {
  // Declared outside the guarded block because the call itself and its error texts need them
  // afterwards.
  std::string name;
  std::vector<ValuePtr> arguments;
  guarded(ctx, [&] {
    checkOptionalContext(ctx);
    if (functionName == nullptr) throw HostError(kBadArgument, "hostCall: no function name given");
    name = functionName;
    if (nOut < 0 || nIn < 0 || (nIn > 0 && inputs == nullptr) || (nOut > 0 && outSlots == nullptr))
      throw HostError(kBadArgument, "hostCall: bad argument or result lists for '" + name + "'");
    arguments.reserve(static_cast<size_t>(nIn));
    // Leaves only the lambda; the call below still goes ahead.
    if (takeOwnInputs(ctx, nIn, inputs, arguments)) return;
    // The general path also takes host-owned handles. All values are fetched first, so a null or
    // dead input raises its error before any handle has been released.
    for (int32_t k = 0; k < nIn; ++k) arguments.push_back(handleValue(ctx, inputs[k]));
    // The inputs pass to the host; a handle given twice is released once.
    for (int32_t k = 0; k < nIn; ++k)
      if (isLive(ctx, inputs[k])) destroyHandle(ctx, inputs[k]);
  });

  std::vector<ValuePtr> results;
  try {
    results = Host::instance().call(name, nOut, arguments);
  } catch (const HostError& e) {
    // The module's cleanups run here because the error goes on through the module's own code; the
    // inputs are already released at this point.
    runCleanups(ctx);
    const std::string& id = e.identifier();
    // The host's own refusals of the call say where it was made.
    if (id == kUndefinedFunction || id == kTooFewResults || id == kBadArgument)
      throw HostError(id, e.message() + siteText(site), e.cause());
    throw;
  } catch (...) {
    // Captured first, so the original exception can travel with the new error as its cause after
    // the cleanups have run.
    std::exception_ptr cause = std::current_exception();
    runCleanups(ctx);
    std::string what;
    try {
      std::rethrow_exception(cause);
    } catch (const std::exception& e) {
      what = std::string(": ") + e.what();
    } catch (...) {
    }
    throw HostError(kFunctionFailed, "function '" + name + "' failed" + siteText(site) + what, cause);
  }

  return guarded(ctx, [&]() -> HostArray {
    // All slots are cleared before the first handle is made. If making one fails part way, the
    // slots behind it hold null and not old pointers that a cleanup could destroy.
    for (int32_t k = 0; k < nOut; ++k) outSlots[k] = nullptr;
    // Reads one result per slot, so it relies on the call to have returned at least nOut of them.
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
    // All arrays are checked before any is moved, so a dead handle among them leaves ownership
    // unchanged; null entries are allowed and passed on as null.
    for (int32_t k = 0; k < count; ++k)
      if (arrays[k] != nullptr) handleValue(ctx, arrays[k]);
    HostState& state = hostState();
    HostContextRecord* record = liveContext(ctx);
    for (int32_t k = 0; k < count; ++k) {
      HostArray h = arrays[k];
      // Detach from the context: the host's result slots own it from now on.
      bool detached = false;
      if (h != nullptr && record != nullptr) {
        const std::lock_guard<std::mutex> handles(record->handlesMutex);
        // False for a handle that the host already owns, or for the second mention of the same
        // one; such a handle goes into its slot without being entered again.
        detached = record->handles.erase(h) != 0;
      }
      if (detached) {
        // From here the end of the context does not free the array; releaseHostHandle does. The
        // context's handle lock has been released by now, in keeping with the lock order.
        h->owner = nullptr;
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.hostHandles.insert(h);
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
