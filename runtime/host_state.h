// The standalone host's internal state shared by its own sources: the handle and context
// records, the live-allocation table, error raising with scope cleanup, class conversion and
// the message catalogue. Embedding programs use runtime.h; only runtime/ and the runtime's own
// tests (tests/runtime/, which check the handle and context bookkeeping) include this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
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

namespace runtime {

// How a handle's bits divide: where pointers have 64 bits, generation (24 bits), table (16) and
// slot index (24); where they have 32 (WebAssembly), generation (8), table (8) and index (16),
// which bounds the contexts open at once (192) and the live handles of one context (65,536).
#if UINTPTR_MAX > 0xffffffffu
inline constexpr uint32_t kHandleIndexBits = 24;
inline constexpr uint32_t kHandleTableBits = 16;
inline constexpr uint32_t kHandleGenerationBits = 24;
#else
inline constexpr uint32_t kHandleIndexBits = 16;
inline constexpr uint32_t kHandleTableBits = 8;
inline constexpr uint32_t kHandleGenerationBits = 8;
#endif

// One handle's place in a table: the value it holds while live. A handle names its slot by the
// table (0: the host's own, else a context's number), the slot's index and the slot's
// generation, which changes whenever the slot is freed: a freed, foreign or made-up handle is
// told from a live one without following any pointer of its own.
struct HandleSlot {
  ValuePtr value;
  uint32_t generation = 1;
  uint32_t nextFree = 0;
  // kFree, kLive, or kReleased for a host-owned handle the module destroyed: it stays taken,
  // refused, until the host lets it go (releaseHostHandle).
  uint8_t state = 0;
  static constexpr uint8_t kFree = 0;
  static constexpr uint8_t kLive = 1;
  static constexpr uint8_t kReleased = 2;
};

// The slots of one table, in blocks that never move (a value read through a handle stays where
// it is while other handles are made), and the list of the free ones.
class HandleTable {
 public:
  static constexpr uint32_t kBlockBits = 8;
  static constexpr uint32_t kBlockSize = 1u << kBlockBits;
  static constexpr uint32_t kMaxSlots = 1u << kHandleIndexBits;
  static constexpr uint32_t kNoSlot = 0xffffffffu;

  HandleSlot* find(uint32_t index) {
    if (index >= size_) return nullptr;
    return &blocks_[index >> kBlockBits][index & (kBlockSize - 1)];
  }
  // A free slot (made live by the caller), its index in `index`.
  HandleSlot& take(uint32_t& index) {
    if (freeHead_ == kNoSlot) grow();
    index = freeHead_;
    HandleSlot& slot = blocks_[index >> kBlockBits][index & (kBlockSize - 1)];
    freeHead_ = slot.nextFree;
    return slot;
  }
  // Frees a slot: its value goes, its generation changes.
  void give(HandleSlot& slot, uint32_t index) {
    slot.value.reset();
    slot.state = HandleSlot::kFree;
    slot.generation = (slot.generation + 1) & kGenerationMask;
    if (slot.generation == 0) slot.generation = 1;
    slot.nextFree = freeHead_;
    freeHead_ = index;
  }
  // Frees every live or released slot.
  void clear() {
    for (uint32_t i = 0; i < size_; ++i) {
      HandleSlot& slot = blocks_[i >> kBlockBits][i & (kBlockSize - 1)];
      if (slot.state != HandleSlot::kFree) give(slot, i);
    }
  }
  static constexpr uint32_t kGenerationMask = (1u << kHandleGenerationBits) - 1;

 private:
  void grow();
  std::vector<std::unique_ptr<HandleSlot[]>> blocks_;
  uint32_t size_ = 0;
  uint32_t freeHead_ = kNoSlot;
};

// The encoding of a handle: generation, table, slot index (see kHandleIndexBits).
inline HostArray encodeHandle(uint32_t table, uint32_t index, uint32_t generation) {
  const uint64_t bits = (static_cast<uint64_t>(generation) << (kHandleIndexBits + kHandleTableBits)) |
                        (static_cast<uint64_t>(table) << kHandleIndexBits) | index;
  return reinterpret_cast<HostArray>(static_cast<uintptr_t>(bits));
}
inline uint32_t handleTable(HostArray h) {
  return static_cast<uint32_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)) >> kHandleIndexBits) &
                               ((1u << kHandleTableBits) - 1));
}
inline uint32_t handleIndex(HostArray h) {
  return static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)) & ((1u << kHandleIndexBits) - 1));
}
inline uint32_t handleGeneration(HostArray h) {
  return static_cast<uint32_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)) >> (kHandleIndexBits + kHandleTableBits)) &
                               ((1u << kHandleGenerationBits) - 1));
}

}  // namespace runtime

// The live module allocations of one context, with their sizes. Most calls hold a few and free
// them in about the reverse order, so a short list searched from its end is the quickest; a
// call that holds many (a system of 10^5 rules, freed first to last) also keeps an index from
// buffer to position, an open-addressed table of positions, so that taking one out never scans
// the list and costs no allocation.
class AllocationList {
 public:
  // Throws std::bad_alloc with nothing added.
  void add(void* buffer, size_t bytes) {
    if (items_.size() == items_.capacity()) items_.reserve(items_.empty() ? 16 : 2 * items_.size());
    const size_t count = items_.size() + 1;
    if (!slots_.empty() || count > kIndexFrom) {
      if (slots_.empty() || 2 * count > slots_.size()) reindex(4 * count);
      place(buffer, static_cast<uint32_t>(items_.size()));
    }
    items_.emplace_back(buffer, bytes);
  }
  // Takes `buffer` out; false when the list does not hold it.
  bool take(void* buffer, size_t& bytes) {
    size_t i = 0;
    if (slots_.empty()) {
      for (i = items_.size(); i-- > 0;)
        if (items_[i].first == buffer) break;
      if (i == static_cast<size_t>(-1)) return false;
    } else {
      const size_t s = find(buffer);
      if (s == kAbsent) return false;
      i = slots_[s] - 1;
      erase(s);
    }
    bytes = items_[i].second;
    const size_t last = items_.size() - 1;
    if (i != last) {
      items_[i] = items_[last];
      if (!slots_.empty()) slots_[find(items_[i].first)] = static_cast<uint32_t>(i + 1);
    }
    items_.pop_back();
    if (!slots_.empty() && items_.size() < kIndexFrom / 2) slots_.clear();
    return true;
  }
  const std::vector<std::pair<void*, size_t>>& items() const { return items_; }
  size_t size() const { return items_.size(); }
  void clear() {
    items_.clear();
    slots_.clear();
  }

 private:
  static constexpr size_t kIndexFrom = 64;
  static constexpr size_t kAbsent = static_cast<size_t>(-1);

  size_t home(const void* buffer) const {
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(bits >> 32) & (slots_.size() - 1);
  }
  // The slot that holds the buffer's position, or kAbsent.
  size_t find(const void* buffer) const {
    const size_t mask = slots_.size() - 1;
    for (size_t s = home(buffer);; s = (s + 1) & mask) {
      if (slots_[s] == 0) return kAbsent;
      if (items_[slots_[s] - 1].first == buffer) return s;
    }
  }
  void place(const void* buffer, uint32_t position) {
    const size_t mask = slots_.size() - 1;
    size_t s = home(buffer);
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = position + 1;
  }
  // Empties slot s, moving back the entries after it that their home no longer reaches.
  void erase(size_t s) {
    const size_t mask = slots_.size() - 1;
    size_t hole = s;
    slots_[hole] = 0;
    for (size_t j = (hole + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
      const size_t k = home(items_[slots_[j] - 1].first);
      // The entry at j stays when its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < k && k <= j) : (hole < k || k <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      slots_[j] = 0;
      hole = j;
    }
  }
  // A table of at least `wanted` slots (a power of two) holding every item; on bad_alloc the
  // old table stays.
  void reindex(size_t wanted) {
    size_t n = 2 * kIndexFrom;
    while (n < wanted) n *= 2;
    std::vector<uint32_t> fresh(n, 0);
    slots_.swap(fresh);
    for (size_t i = 0; i < items_.size(); ++i) place(items_[i].first, static_cast<uint32_t>(i));
  }

  std::vector<std::pair<void*, size_t>> items_;
  std::vector<uint32_t> slots_;  // position + 1 of an item, 0 for an empty slot; empty while few
};

// The last function the module ran through "invoke" from one of its call sites whose result is
// a membership degree or a method's (site null after any other "invoke" call): what a failed
// check of that result names. Only such calls copy the function's name.
struct InvokedFunction {
  const CallSite* site = nullptr;
  std::string function;  // keeps its capacity from one call to the next
  HostClass resultClass = HostClass::Double;
};

// One pending cleanup: the slot address and the function that frees it.
struct PendingCleanup {
  void* slot;
  CleanupFunction freeFunction;
};

// The context of one gateway call: its handles, its stack of cleanup scopes (the base one is
// never left), the module allocations made in it and still live, and the bookkeeping of the
// context operations. A context is used by the thread that created it; other threads read only
// its counts. Records are kept by the host once made and reused for later contexts (with their
// tables and lists already grown): a pointer to a record stays safe to read, and `live` tells
// whether it names an open context. Each record has cache lines of its own: the records of
// contexts on different threads sit side by side, and each thread writes its own all the time.
struct alignas(64) HostContextRecord {
  std::atomic<bool> live{false};
  uint32_t number = 0;  // the table number its handles carry (from 1)
  HostContext* slot = nullptr;  // where hostCreateContext stored it
  const RuntimeContextRecord* record = nullptr;
  uint64_t serial = 0;
  std::thread::id creator;
  runtime::HandleTable handles;
  std::atomic<int64_t> liveHandles{0};
  // The pending cleanups of every open scope, oldest first, and where each scope after the base
  // one starts in that list.
  std::vector<PendingCleanup> cleanups;
  std::vector<uint32_t> scopeStarts;
  int32_t stackDepth = 0;
  int64_t allocationCount = 0;
  bool firstTime = false;
  // Live allocations made in this context; what is left when the context goes moves to the
  // host's table.
  AllocationList allocations;
  // Small buffers freed in this context on its thread, kept for its next allocations: by size,
  // in steps of kBufferStep bytes.
  static constexpr size_t kBufferStep = 16;
  static constexpr size_t kBufferSteps = 4;
  static constexpr uint32_t kKeptBuffers = 16;
  void* freeBuffers[kBufferSteps][kKeptBuffers] = {};
  uint32_t freeBufferCount[kBufferSteps] = {};
  // The field-name lists of the structures made last in this context (see sharedFieldNames).
  static constexpr size_t kKeptFieldNames = 8;
  runtime::Value::FieldNames keptFieldNames[kKeptFieldNames];
  size_t nextFieldNames = 0;
  // The thread that owns the open context (0 while none does), and the blocks of the values made
  // in it and freed on that thread, kept for its next values. Only the owning thread takes and
  // gives blocks; a value freed elsewhere, or after the context closed, goes to its thread's
  // small blocks.
  std::atomic<uintptr_t> ownerThread{0};
  static constexpr uint32_t kKeptValueBlocks = 64;
  void* valueBlocks[kKeptValueBlocks] = {};
  uint32_t valueBlockCount = 0;
  // Allocations made in the contexts this record held, for the host's totals (written by the
  // owning thread).
  std::atomic<int64_t> allocationsMade{0};
  std::atomic<int64_t> liveAllocations{0};
  // Written by the owning thread on every call through "invoke", read when a check fails.
  InvokedFunction invoked;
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
  int64_t allocationsMade = 0;                     // every module allocation made outside the
                                                   // contexts (each record counts its own)
  HandleTable hostHandles;      // table 0: the handles the host owns
  int64_t liveHostHandles = 0;   // live or released
  int64_t releasedHostHandles = 0;
  std::vector<HostContextRecord*> freeRecords;     // records of closed contexts, for reuse
  std::unordered_set<const RuntimeContextRecord*> recordsSeen;
  std::atomic<const RuntimeContextRecord*> lastRecordSeen{nullptr};  // read without the lock
  std::atomic<uint64_t> nextContextSerial{1};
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
// The counts of every open context (live allocations, live handles) and of every context there
// has been (allocations made), for the host's totals.
int64_t liveAllocationsInContexts();
int64_t allocationsMadeInContexts();
int64_t liveHandlesInContexts();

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

// A block for a value made in the context on its thread, or null (then the thread's small
// blocks serve); and the return of a value's block to the context it was made in, false when the
// context is closed, not this thread's or keeps enough (the caller frees it then).
inline void* takeValueBlock(HostContext home) noexcept {
#ifdef VONDREL_SMALL_BLOCKS_DIRECT
  (void)home;
  return nullptr;
#else
  if (home->valueBlockCount == 0 || home->ownerThread.load(std::memory_order_relaxed) != currentThreadTag()) return nullptr;
  return home->valueBlocks[--home->valueBlockCount];
#endif
}
inline bool keepValueBlock(HostContext home, void* block) noexcept {
#ifdef VONDREL_SMALL_BLOCKS_DIRECT
  (void)home;
  (void)block;
  return false;
#else
  if (home->ownerThread.load(std::memory_order_relaxed) != currentThreadTag() ||
      home->valueBlockCount == HostContextRecord::kKeptValueBlocks)
    return false;
  home->valueBlocks[home->valueBlockCount++] = block;
  return true;
#endif
}

// Registers the built-in host functions with the host.
void registerBuiltIns(Host& host);
// Registers the host's own membership functions (runtime/membership_functions.cpp).
void registerMembershipFunctions(Host& host);

}  // namespace vondrel::runtime
