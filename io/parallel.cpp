// The process's pool of helper threads behind parallelFor: started as loops ask for them, kept
// waiting for the next loop, and ended and joined when the process exits. A loop's helpers join
// it while it has items; the calling thread takes items too, so a loop finishes even when every
// helper is busy with other loops, and a loop started from inside another's item does not wait
// for a thread that waits for it.
#include "io/parallel.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace vondrel::io {

namespace {

// One loop handed to the pool, on its calling thread's stack until every helper has left it.
struct Job {
  void (*helper)(void*) = nullptr;
  void* context = nullptr;
  size_t wanted = 0;   // helpers still to join; the job is listed while some are
  size_t active = 0;   // helpers inside
  bool closed = false; // the calling thread is done with its own share and waits
  std::exception_ptr error;
  std::condition_variable left;
  Job* next = nullptr;  // in the list of jobs that want helpers
};

class Pool {
 public:
  static Pool& instance();

  void run(size_t helpers, void (*helper)(void*), void (*own)(void*), void* context);
  size_t threads() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return threads_;
  }

 private:
  Pool() = default;
  // A thread's life: joins jobs that want helpers, waits while none does, until the pool stops.
  void serve();
  // Ends every thread once it is done with its job, and joins it: at exit, so that no thread of
  // the pool outlives the program's own (a leak checker scans the threads of an ending process).
  static void stopAtExit();
  // Starts threads until `wanted` are idle or starting (the caller holds the lock); a thread the
  // system refuses is done without.
  void startThreads(size_t wanted);
  void unlist(Job* job);
  static void forgetThreadsAfterFork();

  std::mutex mutex_;
  std::condition_variable wake_;
  Job* jobs_ = nullptr;  // jobs that want helpers, oldest first
  size_t threads_ = 0;
  size_t idle_ = 0;      // threads waiting for a job, or started and not yet waiting
  bool stopping_ = false;
  std::vector<std::thread> started_;
};

Pool& Pool::instance() {
  // Never destroyed: its threads may still wait on it while static destructors run.
  static Pool* pool = [] {
    auto* made = new Pool();
    pthread_atfork(nullptr, nullptr, &Pool::forgetThreadsAfterFork);
    std::atexit(&Pool::stopAtExit);
    return made;
  }();
  return *pool;
}

void Pool::stopAtExit() {
  Pool& pool = instance();
  std::vector<std::thread> threads;
  {
    const std::lock_guard<std::mutex> lock(pool.mutex_);
    pool.stopping_ = true;
    threads = std::move(pool.started_);
  }
  pool.wake_.notify_all();
  for (std::thread& t : threads) t.join();
}

// A child process has none of its parent's threads: the pool starts again, empty. The old state
// is not destroyed (its condition variable counts waiters, and its threads' handles name
// threads, that do not exist here), only made anew.
void Pool::forgetThreadsAfterFork() { new (&instance()) Pool(); }

void Pool::unlist(Job* job) {
  for (Job** at = &jobs_; *at != nullptr; at = &(*at)->next) {
    if (*at == job) {
      *at = job->next;
      job->next = nullptr;
      return;
    }
  }
}

void Pool::startThreads(size_t wanted) {
  if (stopping_) return;
  if (started_.capacity() < started_.size() + wanted) started_.reserve(started_.size() + wanted);
  while (idle_ < wanted) {
    try {
      started_.emplace_back(&Pool::serve, this);
    } catch (const std::system_error&) {
      return;  // no more threads to be had: the work is shared among those there are
    }
    ++threads_;
    ++idle_;
  }
}

void Pool::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Job* job = jobs_;
    if (job == nullptr) {
      if (stopping_) return;
      wake_.wait(lock);
      continue;
    }
    if (--job->wanted == 0) unlist(job);
    ++job->active;
    --idle_;
    lock.unlock();
    std::exception_ptr error;
    try {
      job->helper(job->context);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !job->error) job->error = error;
    ++idle_;
    if (--job->active == 0 && job->closed) job->left.notify_one();
  }
}

void Pool::run(size_t helpers, void (*helper)(void*), void (*own)(void*), void* context) {
  Job job;
  job.helper = helper;
  job.context = context;
  job.wanted = helpers;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    Job** end = &jobs_;
    while (*end != nullptr) end = &(*end)->next;
    *end = &job;
    startThreads(helpers);
  }
  wake_.notify_all();
  std::exception_ptr ownError;
  try {
    own(context);
  } catch (...) {
    ownError = std::current_exception();
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Every item is taken once the calling thread's share is done: no helper joins any more.
  if (job.wanted > 0) unlist(&job);
  job.wanted = 0;
  job.closed = true;
  job.left.wait(lock, [&job] { return job.active == 0; });
  lock.unlock();
  if (ownError) std::rethrow_exception(ownError);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace

void detail::runOnPool(size_t helpers, void (*helper)(void*), void (*own)(void*), void* context) {
  Pool::instance().run(helpers, helper, own, context);
}

size_t poolThreads() { return Pool::instance().threads(); }

}  // namespace vondrel::io
