// The engine's predictions on a fixed table of rows, on every core: the rows are cut into as many
// parts as there are threads (each part large enough to be worth a call), and a pool of threads
// that lives as long as the table evaluates the parts at once, each with one call of the engine.
// Rows are evaluated independently, so the predictions are the same bits for any count.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "tune/tuning.h"

namespace vondrel::tuning {

namespace {

// Fewer rows than this in a part would cost more in the call than the part saves (measured: a
// call of the engine costs about as much as 300 rows of a small system, more when several run
// at once).
constexpr size_t kMinPartRows = 1024;
// How long an idle helper spins (yielding to whatever else wants the core) for the next
// evaluation before it sleeps.
constexpr double kSpinSeconds = 5e-4;

}  // namespace

int usableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

// Helpers that spin a while for the next evaluation before they sleep: a search asks for one
// evaluation after another, and waking a sleeping thread takes about as long as a part.
class RowPool::Threads {
 public:
  std::mutex lock;
  std::condition_variable wake, done;
  std::atomic<uint64_t> generation{0};
  std::atomic<bool> quit{false};
  std::atomic<size_t> pending{0};  // helpers still working on this generation
  std::function<void(size_t)> work;
  size_t parts = 0;
  std::atomic<size_t> next{0};
  std::exception_ptr failure;
  std::vector<std::jthread> helpers;

  void runParts() {
    for (size_t p = next++; p < parts; p = next++) {
      try {
        work(p);
      } catch (...) {
        const std::lock_guard<std::mutex> g(lock);
        if (!failure) failure = std::current_exception();
      }
    }
  }

  // Waits until `ready` holds: spinning for up to kSpinSeconds, then asleep on `signal`.
  template <class Ready>
  void await(std::condition_variable& signal, Ready ready) {
    const double until = now() + kSpinSeconds;
    while (!ready()) {
      if (now() > until) {
        std::unique_lock<std::mutex> g(lock);
        signal.wait(g, ready);
        return;
      }
      std::this_thread::yield();
    }
  }

  explicit Threads(size_t threads) {
    for (size_t t = 1; t < threads; ++t)
      helpers.emplace_back([this] {
        uint64_t seen = 0;
        for (;;) {
          await(wake, [&] { return quit.load() || generation.load() != seen; });
          if (quit) return;
          seen = generation;
          runParts();
          if (--pending == 0) {
            const std::lock_guard<std::mutex> g(lock);
            done.notify_one();
          }
        }
      });
  }

  ~Threads() {
    {
      const std::lock_guard<std::mutex> g(lock);
      quit = true;
    }
    wake.notify_all();
  }

  void run(size_t count, const std::function<void(size_t)>& job) {
    {
      const std::lock_guard<std::mutex> g(lock);
      work = job;
      parts = count;
      next = 0;
      failure = nullptr;
      pending = helpers.size();
      ++generation;
    }
    wake.notify_all();
    runParts();
    await(done, [&] { return pending.load() == 0; });
    if (failure) std::rethrow_exception(failure);
  }
};

RowPool::RowPool(int threads) : threads_(static_cast<size_t>(threads == 0 ? usableCores() : std::max(threads, 1))) {}
RowPool::~RowPool() = default;

void RowPool::run(size_t parts, const std::function<void(size_t)>& job) {
  if (parts <= 1 || threads_ <= 1) {
    for (size_t p = 0; p < parts; ++p) job(p);
    return;
  }
  if (!pool_) pool_ = std::make_unique<Threads>(threads_);
  pool_->run(parts, job);
}

EngineRows::EngineRows(const Examples& data, RowPool& pool, double numSamples) : target_(data.target), pool_(pool) {
  rows_ = data.rows;
  inputs_ = data.inputs;
  // Row after row, so that each part is one contiguous span.
  values_.resize(rows_ * inputs_);
  for (size_t r = 0; r < rows_; ++r)
    for (size_t k = 0; k < inputs_; ++k) values_[r * inputs_ + k] = data.at(r, k);
  options_.numSamples = numSamples;
  options_.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  options_.threads = 1;
  parts_ = std::max<size_t>(1, std::min(pool.threads(), rows_ / kMinPartRows));
}

std::vector<float> EngineRows::predict(const System& system) const {
  std::vector<float> out(rows_);
  pool_.run(parts_, [&](size_t p) {
    const size_t first = rows_ * p / parts_, last = rows_ * (p + 1) / parts_;
    const std::span<const float> values(values_.data() + first * inputs_, (last - first) * inputs_);
    const Evaluation e = system.evaluate(values, last - first, inputs_, Layout::rowMajor, options_);
    const std::vector<float>& crisp = e.crispOutputs().values;
    std::copy(crisp.begin(), crisp.begin() + static_cast<ptrdiff_t>(last - first),
              out.begin() + static_cast<ptrdiff_t>(first));
  });
  return out;
}

}  // namespace vondrel::tuning
