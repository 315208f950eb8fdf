// The one way work is shared among threads above the core: how many threads a count asks for
// (0: every core), and a loop whose items several threads take one at a time.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace vondrel::io {

// The cores of the machine, at least one; read once.
inline int coreCount() {
  static const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
  return cores;
}

// The threads that `threads` asks for: 0 means every core, any other count itself.
inline int threadsAsked(int threads) { return threads == 0 ? coreCount() : threads; }

// Runs work(0) ... work(count - 1), each once, on up to threadsAsked(threads) threads, the
// calling one among them. Each helper thread runs its share inside onHelper(loop), which calls
// loop() once (a helper that needs a scope of its own opens it there). A thread that cannot be
// started leaves its share to those that did. Returns once every item is done.
template <class Work, class OnHelper>
void parallelFor(size_t count, int threads, const Work& work, const OnHelper& onHelper) {
  std::atomic<size_t> next{0};
  const auto loop = [&] {
    for (size_t k = next++; k < count; k = next++) work(k);
  };
  const size_t helpers = std::min(static_cast<size_t>(std::max(threadsAsked(threads), 1)), std::max<size_t>(count, 1)) - 1;
  std::vector<std::jthread> started;
  try {
    for (size_t t = 0; t < helpers; ++t) started.emplace_back([&] { onHelper(loop); });
  } catch (const std::system_error&) {
    // No more threads to be had: the work is shared among those that started.
  }
  loop();
}

template <class Work>
void parallelFor(size_t count, int threads, const Work& work) {
  parallelFor(count, threads, work, [](const auto& loop) { loop(); });
}

}  // namespace vondrel::io
