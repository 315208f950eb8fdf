// Per-thread free lists of small blocks (see small_blocks.h).
#include "runtime/small_blocks.h"

#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define VONDREL_SMALL_BLOCKS_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VONDREL_SMALL_BLOCKS_DIRECT 1
#endif
#endif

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

struct BlockCache {
  FreeBlock* heads[kClasses] = {};
  uint32_t counts[kClasses] = {};
  ~BlockCache();
};

// Set once the thread's cache is gone (at thread exit): later frees go to operator delete.
thread_local bool cacheGone = false;
thread_local BlockCache cache;

BlockCache::~BlockCache() {
  cacheGone = true;
  for (FreeBlock*& head : heads) {
    while (head != nullptr) {
      FreeBlock* next = head->next;
      ::operator delete(head);
      head = next;
    }
  }
}

// The size class of a request of 1..kMaxSmallBlock bytes.
size_t classOf(size_t bytes) { return (bytes - 1) / kGranule; }

}  // namespace

void* allocateSmallBlock(size_t bytes) {
  if (bytes == 0) bytes = 1;
  if (bytes > kMaxSmallBlock || cacheGone) return ::operator new(bytes > kMaxSmallBlock ? bytes : (classOf(bytes) + 1) * kGranule);
  const size_t c = classOf(bytes);
  BlockCache& k = cache;
  if (FreeBlock* block = k.heads[c]; block != nullptr) {
    k.heads[c] = block->next;
    --k.counts[c];
    return block;
  }
  return ::operator new((c + 1) * kGranule);
}

void freeSmallBlock(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (bytes == 0) bytes = 1;
  if (bytes > kMaxSmallBlock || cacheGone) {
    ::operator delete(block);
    return;
  }
  const size_t c = classOf(bytes);
  BlockCache& k = cache;
  if (k.counts[c] >= kMaxKept) {
    ::operator delete(block);
    return;
  }
  auto* free = static_cast<FreeBlock*>(block);
  free->next = k.heads[c];
  k.heads[c] = free;
  ++k.counts[c];
}

#endif

}  // namespace vondrel::runtime
