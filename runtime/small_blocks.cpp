// Per-thread free lists of small blocks (see small_blocks.h).
#include "runtime/small_blocks.h"

#include <cstdint>


namespace vondrel::runtime {

#ifdef VONDREL_SMALL_BLOCKS_DIRECT

void* allocateSmallBlock(size_t bytes) { return ::operator new(bytes == 0 ? 1 : bytes); }
void freeSmallBlock(void* block, size_t) noexcept { ::operator delete(block); }

#else

namespace {

constexpr size_t kGranule = 16;
constexpr size_t kClasses = kMaxSmallBlock / kGranule;
// At most this many free blocks of one size stay with a thread.
constexpr uint32_t kMaxKept = 4096;

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so reaching it costs one thread-local lookup; `gone` is set when the
// thread's releaser ran (at thread exit), after which frees go to operator delete.
struct BlockCache {
  FreeBlock* heads[kClasses];
  uint32_t counts[kClasses];
  bool gone;
  bool armed;  // the releaser is armed
};
thread_local BlockCache cache = {};

// Gives the thread's kept blocks back when the thread ends; made when a list of the thread's
// gets its first block.
struct CacheReleaser {
  bool armed = false;
  ~CacheReleaser() {
    BlockCache& k = cache;
    k.gone = true;
    for (size_t c = 0; c < kClasses; ++c) {
      while (k.heads[c] != nullptr) {
        FreeBlock* next = k.heads[c]->next;
        ::operator delete(k.heads[c]);
        k.heads[c] = next;
      }
      k.counts[c] = 0;
    }
  }
};
thread_local CacheReleaser releaser;

// The thread's cache, looked up once per call (the compiler would look a thread-local of a
// shared library up again after each branch).
[[gnu::noinline]] BlockCache* threadCache() { return &cache; }

// Arms the thread's releaser (once per thread).
[[gnu::noinline]] void armReleaser(BlockCache* k) {
  releaser.armed = true;
  k->armed = true;
}

// The size class of a request of 1..kMaxSmallBlock bytes.
size_t classOf(size_t bytes) { return (bytes - 1) / kGranule; }

}  // namespace

void* allocateSmallBlock(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > kMaxSmallBlock) return ::operator new(bytes);
  const size_t c = classOf(bytes);
  BlockCache* k = threadCache();
  if (FreeBlock* block = k->heads[c]; block != nullptr) {
    k->heads[c] = block->next;
    --k->counts[c];
    return block;
  }
  if (!k->gone && !k->armed) armReleaser(k);
  return ::operator new((c + 1) * kGranule);
}

void freeSmallBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes == 0) bytes = 1;
  if (bytes > kMaxSmallBlock) {
    ::operator delete(block);
    return;
  }
  const size_t c = classOf(bytes);
  BlockCache* k = threadCache();
  if (k->gone || k->counts[c] >= kMaxKept) {
    ::operator delete(block);
    return;
  }
  if (!k->armed) armReleaser(k);  // the lists are given back at thread exit
  auto* free = static_cast<FreeBlock*>(block);
  free->next = k->heads[c];
  k->heads[c] = free;
  ++k->counts[c];
}

#endif

}  // namespace vondrel::runtime
