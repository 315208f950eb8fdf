// The one way work is shared among threads above the core: how many threads a count asks for
// (0: every core), and a loop whose items several threads take one at a time. The threads are
// the process's pool, started once and kept waiting for work, so that a loop starts no thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>

namespace vondrel::io {

// The cores of the machine, at least one; read once.
inline int coreCount() {
  static const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return cores;
}

// The threads that `threads` asks for: 0 means every core, any other count itself.
inline int threadsAsked(int threads) { return threads == 0 ? coreCount() : threads; }

namespace detail {
// One loop handed to the pool: `helpers` of its threads each call helper(context) once, beside
// the calling thread's own call of own(context); returns once every call has returned. The
// first exception a helper's call let out is rethrown here (after the calling thread's own, if
// it let one out).
void runOnPool(size_t helpers, void (*helper)(void*), void (*own)(void*), void* context);
}  // namespace detail

// Runs work(0) ... work(count - 1), each once, on up to threadsAsked(threads) threads, the
// calling one among them. Each helper thread runs its share inside onHelper(loop), which calls
// loop() once (a helper that needs a scope of its own opens it there). A helper the pool cannot
// start leaves its share to those that did. Returns once every item is done; an exception that
// work lets out stops the items not yet taken and leaves parallelFor once the others are done.
template <class Work, class OnHelper>
void parallelFor(size_t count, int threads, const Work& work, const OnHelper& onHelper) {
  struct Loop {
    const Work& work;
    const OnHelper& onHelper;
    size_t count;
    std::atomic<size_t> next{0};
    void run() {
      for (size_t k = next++; k < count; k = next++) {
        try {
          work(k);
        } catch (...) {
          next = count;  // the items not yet taken are left
          throw;
        }
      }
    }
  };
  Loop loop{work, onHelper, count};
  const size_t helpers = std::min(static_cast<size_t>(std::max(threadsAsked(threads), 1)), std::max<size_t>(count, 1)) - 1;
  if (helpers == 0) {
    loop.run();
    return;
  }
  detail::runOnPool(
      helpers,
      [](void* context) {
        Loop& l = *static_cast<Loop*>(context);
        l.onHelper([&l] { l.run(); });
      },
      [](void* context) { static_cast<Loop*>(context)->run(); }, &loop);
}

template <class Work>
void parallelFor(size_t count, int threads, const Work& work) {
  parallelFor(count, threads, work, [](const auto& loop) { loop(); });
}

// The pool's threads started so far (they never end): for tests.
size_t poolThreads();

}  // namespace vondrel::io
