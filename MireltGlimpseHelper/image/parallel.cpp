#include "image/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "dispatch/mutex.h"

namespace glimpse {

namespace {

// One parallelFor call: its items are claimed one at a time by whoever is free. `finished` is
// guarded by the pool's mutex.
struct Job {
  const std::function<void(std::size_t)>* body = nullptr;
  std::size_t count = 0;
  std::size_t openSeats = 0;  // workers that may still join; guarded by the pool's mutex
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;    // guarded by the pool's mutex
  std::exception_ptr failure;  // the first exception an item threw; guarded by the pool's mutex
  ConditionVariable done;
};

// The cores this process may run on (its affinity mask), which can be fewer than the machine's.
unsigned usableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  return std::max(1u, std::thread::hardware_concurrency());
}

class WorkerPool {
 public:
  static WorkerPool& shared() {
    // Never destroyed: worker threads may still be parked when static destructors run.
    static WorkerPool* pool = new WorkerPool(usableCores() - 1);
    return *pool;
  }

  void run(std::size_t count, const std::function<void(std::size_t)>& body,
           std::size_t itemsPerThread) {
    if (count == 0)
      return;
    const std::size_t threads =
        (count + itemsPerThread - 1) / std::max<std::size_t>(1, itemsPerThread);
    const std::size_t helpers = std::min(workers_.size(), threads - 1);
    if (helpers == 0) {
      for (std::size_t index = 0; index < count; ++index)
        body(index);
      return;
    }
    auto job = std::make_shared<Job>();
    job->body = &body;
    job->count = count;
    job->openSeats = helpers;
    {
      MutexLock lock(mutex_);
      jobs_.push_back(job);
    }
    for (std::size_t i = 0; i < helpers; ++i)
      wake_.notifyOne();
    work(*job);
    MutexLock lock(mutex_);
    job->done.wait(mutex_, [&] { return job->finished == job->count; });
    if (job->failure)
      std::rethrow_exception(job->failure);
  }

 private:
  explicit WorkerPool(unsigned workerCount) {
    for (unsigned i = 0; i < workerCount; ++i)
      workers_.emplace_back([this] { workerLoop(); });
  }

  // Claims and runs items of `job` until none is left. An item that throws ends the job: the
  // items nobody has claimed yet are dropped, and the caller rethrows the exception once the
  // items already running have finished.
  void work(Job& job) {
    std::size_t claimed = 0;
    std::exception_ptr failure;
    for (std::size_t index = job.next++; index < job.count; index = job.next++) {
      ++claimed;
      try {
        (*job.body)(index);
      } catch (...) {
        failure = std::current_exception();
        claimed += job.count - std::min(job.count, job.next.exchange(job.count));
        break;
      }
    }
    if (claimed == 0)
      return;
    MutexLock lock(mutex_);
    if (failure && !job.failure)
      job.failure = failure;
    job.finished += claimed;
    if (job.finished == job.count)
      job.done.notifyAll();
  }

  void workerLoop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        MutexLock lock(mutex_);
        wake_.wait(mutex_, [&]() GLIMPSE_REQUIRES(mutex_) { return !jobs_.empty(); });
        job = jobs_.front();
        // A job whose items are all claimed, or that has all the workers it woke, leaves the
        // list; its claimers finish it. A worker woken for an earlier job thus joins no later
        // one beyond the workers that one asked for.
        if (job->next.load() >= job->count || job->openSeats == 0) {
          jobs_.pop_front();
          continue;
        }
        --job->openSeats;
      }
      work(*job);
    }
  }

  Mutex mutex_;
  ConditionVariable wake_;
  std::deque<std::shared_ptr<Job>> jobs_ GLIMPSE_GUARDED_BY(mutex_);
  std::vector<std::thread> workers_;
};

}  // namespace

void parallelFor(std::size_t count, const std::function<void(std::size_t index)>& body,
                 std::size_t itemsPerThread) {
  WorkerPool::shared().run(count, body, itemsPerThread);
}

}  // namespace glimpse
