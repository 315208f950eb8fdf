// Recycled small blocks for the host's many short-lived records: values, handles and the nodes
// of the handle tables. A diagnostic report makes and drops about twenty host values, each a
// few records, so the general allocator's cost dominated it. Blocks of up to kMaxSmallBlock
// bytes are kept per thread in free lists by size (rounded up to 16 bytes), a bounded number of
// each; a block freed on another thread joins that thread's list (every block of a size comes
// from the same operator new). Under AddressSanitizer blocks go straight to operator new and
// delete, so a use after free is still caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

// Under AddressSanitizer no block is recycled (see above).
#if defined(__SANITIZE_ADDRESS__)
#define VONDREL_SMALL_BLOCKS_DIRECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VONDREL_SMALL_BLOCKS_DIRECT 1
#endif
#endif

#if defined(__has_builtin) && (defined(__x86_64__) || defined(__aarch64__))
#if __has_builtin(__builtin_thread_pointer)
#define VONDREL_THREAD_POINTER 1
#endif
#endif
#ifndef VONDREL_THREAD_POINTER
#include <pthread.h>
#endif

namespace vondrel::runtime {

inline constexpr size_t kMaxSmallBlock = 256;

// A number that tells the calling thread from every other running one: the thread pointer (one
// instruction) where the compiler offers it.
inline uintptr_t currentThreadTag() noexcept {
#ifdef VONDREL_THREAD_POINTER
  return reinterpret_cast<uintptr_t>(__builtin_thread_pointer());
#else
  return static_cast<uintptr_t>(pthread_self());
#endif
}

void* allocateSmallBlock(size_t bytes);
void freeSmallBlock(void* block, size_t bytes) noexcept;

// A standard allocator over the small blocks (larger requests use operator new).
template <class T>
struct SmallBlockAllocator {
  using value_type = T;
  SmallBlockAllocator() noexcept = default;
  template <class U>
  SmallBlockAllocator(const SmallBlockAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return static_cast<T*>(allocateSmallBlock(n * sizeof(T))); }
  void deallocate(T* p, size_t n) noexcept { freeSmallBlock(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const SmallBlockAllocator<U>&) const noexcept { return true; }
};

}  // namespace vondrel::runtime
