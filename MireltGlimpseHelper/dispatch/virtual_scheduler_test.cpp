#include "dispatch/virtual_scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

class VirtualSchedulerTest : public testing::Test {
 protected:
  Duration elapsed() const { return scheduler_.now() - start_; }

  VirtualScheduler scheduler_;
  const TimePoint start_ = scheduler_.now();
  std::vector<std::string> log_;
};

TEST_F(VirtualSchedulerTest, NothingRunsUntilTheTestDrivesTheClock) {
  scheduler_.mainQueue()->async([&] { log_.push_back("ran"); });
  EXPECT_TRUE(log_.empty());
  EXPECT_EQ(scheduler_.pendingTaskCount(), 1u);
  scheduler_.runUntilIdle();
  EXPECT_THAT(log_, ElementsAre("ran"));
  EXPECT_EQ(elapsed(), 0s);
}

TEST_F(VirtualSchedulerTest, RunsTasksOfAllQueuesInQueueingOrderIncludingNewOnes) {
  auto main = scheduler_.mainQueue();
  auto capture = scheduler_.makeSerialQueue("capture");
  main->async([&] {
    log_.push_back("main 1");
    capture->async([&] { log_.push_back("capture 2"); });
  });
  capture->async([&] { log_.push_back("capture 1"); });
  main->async([&] { log_.push_back("main 2"); });
  scheduler_.runUntilIdle();
  EXPECT_THAT(log_, ElementsAre("main 1", "capture 1", "main 2", "capture 2"));
}

TEST_F(VirtualSchedulerTest, AfterRunsAtItsDueTimeInDueOrder) {
  auto main = scheduler_.mainQueue();
  main->after(6s, [&] { log_.push_back("6s at " + std::to_string(elapsed() / 1ms)); });
  main->after(1s, [&] { log_.push_back("1s a"); });
  main->after(1s, [&] { log_.push_back("1s b"); });
  scheduler_.runUntilIdle();
  EXPECT_TRUE(log_.empty());
  scheduler_.advanceBy(999ms);
  EXPECT_TRUE(log_.empty());
  scheduler_.advanceBy(1ms);
  EXPECT_THAT(log_, ElementsAre("1s a", "1s b"));
  scheduler_.advanceBy(10s);
  EXPECT_THAT(log_, ElementsAre("1s a", "1s b", "6s at 6000"));
  EXPECT_EQ(elapsed(), 11s);
}

TEST_F(VirtualSchedulerTest, ABlockedQueueHoldsOnlyItsOwnTasks) {
  auto main = scheduler_.mainQueue();
  auto worker = scheduler_.makeSerialQueue("worker");
  auto at = [&](const std::string& what) {
    log_.push_back(what + " at " + std::to_string(elapsed() / 1ms));
  };
  worker->async([&] {
    worker->async([&] { at("worker's next"); });
    scheduler_.block(10s);
    at("worker unblocked");
  });
  main->after(1s, [&] { at("main"); });
  main->after(12s, [&] { at("main later"); });
  scheduler_.advanceBy(2s);
  EXPECT_THAT(log_,
              ElementsAre("main at 1000", "worker unblocked at 10000", "worker's next at 10000"));
  EXPECT_EQ(elapsed(), 10s) << "the blocked task ran past the target";
  scheduler_.advanceBy(2s);
  EXPECT_EQ(log_.back(), "main later at 12000");
}

TEST_F(VirtualSchedulerTest, CancelledTasksNeverRun) {
  auto main = scheduler_.mainQueue();
  const TimerHandle handle = main->after(1s, [&] { log_.push_back("cancelled"); });
  main->after(2s, [&] { log_.push_back("kept"); });
  EXPECT_TRUE(handle.valid());
  handle.cancel();
  EXPECT_TRUE(handle.cancelled());
  EXPECT_EQ(scheduler_.pendingTaskCount(), 1u);
  scheduler_.advanceBy(3s);
  EXPECT_THAT(log_, ElementsAre("kept"));
  EXPECT_FALSE(TimerHandle().valid());
  TimerHandle().cancel();  // a handle to nothing may be cancelled too
}

TEST_F(VirtualSchedulerTest, EveryRepeatsAtAFixedRateUntilCancelled) {
  std::vector<Duration> ticks;
  TimerHandle handle;
  handle = scheduler_.mainQueue()->every(100ms, 500ms, [&] {
    ticks.push_back(elapsed());
    if (ticks.size() == 3)
      handle.cancel();  // cancelling from inside the task
  });
  scheduler_.advanceBy(10s);
  EXPECT_THAT(ticks, ElementsAre(100ms, 600ms, 1100ms));
  EXPECT_EQ(scheduler_.pendingTaskCount(), 0u);
}

TEST_F(VirtualSchedulerTest, SyncRunsInlineOnTheTargetQueue) {
  auto main = scheduler_.mainQueue();
  auto capture = scheduler_.makeSerialQueue("capture");
  EXPECT_FALSE(capture->isCurrent());
  capture->async([&] {
    EXPECT_TRUE(capture->isCurrent());
    main->sync([&] {
      EXPECT_TRUE(main->isCurrent());
      EXPECT_FALSE(capture->isCurrent());
      log_.push_back("on main");
    });
    EXPECT_TRUE(capture->isCurrent());
    log_.push_back("back on capture");
  });
  scheduler_.runUntilIdle();
  EXPECT_THAT(log_, ElementsAre("on main", "back on capture"));
  EXPECT_FALSE(capture->isCurrent());
}

// As on a real serial queue, whose thread ends with it: work queued on a queue that has been
// released is dropped, whether it was due at once or later.
TEST_F(VirtualSchedulerTest, TasksOfAReleasedQueueNeverRun) {
  auto capture = scheduler_.makeSerialQueue("capture");
  capture->async([&] { log_.push_back("async"); });
  capture->after(1s, [&] { log_.push_back("after"); });
  capture->every(1s, 1s, [&] { log_.push_back("every"); });
  auto kept = scheduler_.makeSerialQueue("kept");
  kept->after(1s, [&] { log_.push_back("kept"); });
  capture.reset();
  scheduler_.advanceBy(3s);
  EXPECT_THAT(log_, ElementsAre("kept"));
  EXPECT_EQ(scheduler_.pendingTaskCount(), 0u);
}

// A task that releases its own queue still finishes, as it does on the queue's own thread.
TEST_F(VirtualSchedulerTest, ATaskThatReleasesItsQueueFinishes) {
  auto capture = scheduler_.makeSerialQueue("capture");
  capture->async([&] {
    capture->async([&] { log_.push_back("queued after the release"); });
    capture.reset();
    log_.push_back("finished");
  });
  scheduler_.runUntilIdle();
  EXPECT_THAT(log_, ElementsAre("finished"));
}

TEST_F(VirtualSchedulerTest, QueuesShareTheVirtualClockAndCarryTheirLabels) {
  auto audio = scheduler_.makeSerialQueueWithLabel("mirelt.audio-level");
  auto capture = scheduler_.makeSerialQueue("capture");
  EXPECT_EQ(scheduler_.mainQueue()->label(), "main");
  EXPECT_EQ(audio->label(), "mirelt.audio-level");
  EXPECT_EQ(capture->label(), queueLabel("capture"));
  EXPECT_TRUE(capture->label().ends_with(".capture"));
  EXPECT_GT(capture->label().size(), std::string(".capture").size());
  EXPECT_THAT(scheduler_.queueLabels(), ElementsAre("mirelt.audio-level", queueLabel("capture")));
  scheduler_.advanceBy(3s);
  EXPECT_EQ(audio->now(), scheduler_.now());
  EXPECT_EQ(elapsed(), 3s);
}

// The test's thread runs the main queue between tasks; each task runs under its queue's label,
// and an object that belongs to one queue stops the process when called from another.
TEST_F(VirtualSchedulerTest, KnowsTheQueueItRunsAndAssertsItInDebugBuilds) {
  std::shared_ptr<Queue> main = scheduler_.mainQueue();
  std::shared_ptr<Queue> capture = scheduler_.makeSerialQueue("capture");
  EXPECT_TRUE(main->isCurrent());
  EXPECT_FALSE(capture->isCurrent());
  EXPECT_EQ(currentQueueLabel(), "main");
  capture->async([&] {
    EXPECT_TRUE(capture->isCurrent());
    EXPECT_FALSE(main->isCurrent());
    log_.push_back(currentQueueLabel());
    main->sync([&] { log_.push_back(currentQueueLabel()); });
    log_.push_back(currentQueueLabel());
  });
  scheduler_.runUntilIdle();
  EXPECT_THAT(log_, ElementsAre(queueLabel("capture"), "main", queueLabel("capture")));
  EXPECT_EQ(currentQueueLabel(), "main");
  std::thread([&] {
    EXPECT_FALSE(main->isCurrent()) << "another thread never runs the virtual main queue";
    EXPECT_EQ(currentQueueLabel(), "");
  }).join();

  GLIMPSE_ASSERT_ON_QUEUE(*main);
#ifndef NDEBUG
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(GLIMPSE_ASSERT_ON_QUEUE(*capture),
               "virtual_scheduler_test.cpp:[0-9]+ belongs to queue " + queueLabel("capture") +
                   ", called on main");
  EXPECT_DEATH(
      {
        capture->async([&] { GLIMPSE_ASSERT_ON_QUEUE(*main); });
        scheduler_.runUntilIdle();
      },
      "belongs to queue main, called on " + queueLabel("capture"));
#endif
}

}  // namespace
}  // namespace glimpse
