// Once a System has been evaluated with some options on a thread, a call of one row (or of a
// few) with those options makes no heap allocation: this program counts every malloc, calloc,
// realloc and aligned allocation of the process (operator new among them) while such calls run.
// It replaces the allocator's entry points, so it is built without the sanitizers, which replace
// them too.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

#include <vondrel/vondrel.h>

#include "bench/systems/input_rows.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void count() {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
  count();
  return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, size_t alignment, size_t size) {
  count();
  *p = __libc_memalign(alignment, size);
  return *p == nullptr && size != 0 ? 12 : 0;  // ENOMEM
}
void free(void* p) { __libc_free(p); }
}

namespace {

using vondrel::Layout;

// The allocations made while `body` runs.
template <class F>
long allocationsOf(F&& body) {
  allocations = 0;
  counting = true;
  body();
  counting = false;
  return allocations.load();
}

TEST(Allocations, TheCounterSeesAnAllocation) {
  EXPECT_GE(allocationsOf([] { delete new std::string(100, 'x'); }), 1);
}

TEST(Allocations, ACallOfOneRowOrAFewAfterTheFirstMakesNone) {
  for (const char* name : {"mamdani-small", "mamdani-large", "sugeno-small", "sugeno-large"}) {
    SCOPED_TRACE(name);
    const vondrel::System system =
        vondrel::System::fromFile(std::string(VONDREL_BENCH_SYSTEMS_DIR) + "/" + name + ".json");
    constexpr size_t kFew = 20;
    const std::vector<float> rows = vondrel::bench::inputRows(vondrel::bench::inputRanges(system.description()), kFew);
    const size_t cols = system.numInputs();
    std::vector<float> outputs(kFew * system.numOutputs());
    vondrel::EvaluateOptions options;
    options.threads = 1;
    const auto row = [&](size_t r) { return std::span<const float>(rows).subspan(r * cols, cols); };
    const auto one = std::span<float>(outputs).first(system.numOutputs());
    // The first call of a thread prepares; the next ones reuse.
    (void)system.evaluateInto(row(0), one, options);
    (void)system.evaluateInto(rows, kFew, cols, Layout::rowMajor, outputs, options);
    EXPECT_EQ(allocationsOf([&] {
                for (size_t r = 0; r < kFew; ++r) (void)system.evaluateInto(row(r), one, options);
              }),
              0);
    EXPECT_EQ(allocationsOf([&] { (void)system.evaluateInto(rows, kFew, cols, Layout::rowMajor, outputs, options); }), 0);
    // Other options prepare again, once.
    options.numSamples = 51;
    (void)system.evaluateInto(row(0), one, options);
    EXPECT_EQ(allocationsOf([&] { (void)system.evaluateInto(row(1), one, options); }), 0);
  }
}

}  // namespace
