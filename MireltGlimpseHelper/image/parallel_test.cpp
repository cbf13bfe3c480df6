#include "image/parallel.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

namespace glimpse {
namespace {

TEST(ParallelForTest, RunsEveryItemOnceOnNoMoreThreadsThanTheWorkNeeds) {
  struct Case {
    std::size_t count;
    std::size_t itemsPerThread;
    std::size_t mostThreads;
  };
  // Small work (a frame's few row tasks, say) stays on the calling thread.
  for (const Case& c : {Case{17, 17, 1}, Case{3, 100, 1}, Case{1, 1, 1}, Case{0, 1, 0},
                        Case{8, 4, 2}, Case{48, 16, 3}}) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.itemsPerThread << " per thread");
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int> runs(c.count, 0);
    parallelFor(
        c.count,
        [&](std::size_t index) {
          {
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++runs[index];
          }
          // Long enough for every woken worker to claim an item.
          std::this_thread::sleep_for(std::chrono::microseconds(300));
        },
        c.itemsPerThread);
    EXPECT_EQ(std::vector<int>(c.count, 1), runs);
    EXPECT_LE(threads.size(), c.mostThreads);
    if (c.mostThreads == 1) {
      EXPECT_EQ(std::set{std::this_thread::get_id()}, threads);
    }
  }
}

// An item that throws, on a worker or on the calling thread, makes the call throw that exception
// once every item already running has finished (they use the caller's data); later items are
// skipped and the pool serves the next call.
TEST(ParallelForTest, AnItemsExceptionReachesTheCallerAfterTheRunningItemsFinish) {
  cpu_set_t cores;
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  if (CPU_COUNT(&cores) < 2)
    GTEST_SKIP() << "the pool has no worker thread on one core";
  const std::thread::id caller = std::this_thread::get_id();
  for (const bool throwOnWorker : {true, false}) {
    SCOPED_TRACE(throwOnWorker ? "thrown on a worker" : "thrown on the calling thread");
    std::mutex mutex;
    std::condition_variable changed;
    bool workerStarted = false;
    int running = 0;
    std::vector<int> runs(64, 0);
    const auto item = [&](std::size_t index) {
      const bool onWorker = std::this_thread::get_id() != caller;
      {
        std::unique_lock lock(mutex);
        ++runs[index];
        if (onWorker) {
          workerStarted = true;
          changed.notify_all();
        } else {
          // The caller's first item waits until a worker is busy as well.
          changed.wait_for(lock, std::chrono::seconds(10), [&] { return workerStarted; });
        }
        if (onWorker == throwOnWorker)
          throw std::bad_alloc();
        ++running;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      std::lock_guard lock(mutex);
      --running;
    };
    EXPECT_THROW(parallelFor(runs.size(), item), std::bad_alloc);
    std::lock_guard lock(mutex);
    EXPECT_TRUE(workerStarted);
    EXPECT_EQ(running, 0);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 0) + std::count(runs.begin(), runs.end(), 1),
              static_cast<long>(runs.size()));
    EXPECT_GT(std::count(runs.begin(), runs.end(), 0), 0);
  }
  std::atomic<int> ran{0};
  parallelFor(64, [&](std::size_t) { ++ran; });
  EXPECT_EQ(ran, 64);
}

}  // namespace
}  // namespace glimpse
