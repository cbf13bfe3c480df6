#include "image/parallel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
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

}  // namespace
}  // namespace glimpse
