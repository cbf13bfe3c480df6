/*
 * Exercises the real queues with actual threads, timers, a pipe and signals. The main-loop tests
 * queue everything first, including the stop() that ends them and a safety stop, and then block in
 * run(), so their lambdas can refer to locals. The serial-queue tests have no loop to run and meet
 * the queue's thread through sync() or a promise. Delays are checked as lower bounds or by leaving
 * spare time, because real timers may fire late.
 */
#include "dispatch/main_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;

// Stops `loop` after `limit` in case a test's own stop never comes.
void stopAfter(MainLoop& loop, Duration limit) {
  // This timer runs on the loop it guards, so it catches a missing stop() but not a task that
  // never returns. In a passing test it is still pending when the loop is destroyed and does not
  // fire.
  loop.queue()->after(limit, [&loop] {
    ADD_FAILURE() << "the loop had to be stopped by the safety time-out";
    loop.stop();
  });
}

TEST(MainLoopTest, RunsQueuedWorkInOrderOnTheRunningThread) {
  MainLoop loop;
  auto main = loop.queue();
  std::vector<int> order;
  for (int index = 0; index < 100; ++index) {
    // The index is copied because the for loop is over before any task runs.
    main->async([&, index] {
      EXPECT_TRUE(main->isCurrent());
      EXPECT_EQ(currentQueueLabel(), "main");
      order.push_back(index);
    });
  }
  EXPECT_EQ(currentQueueLabel(), "main") << "the start-up before the loop runs";
  // Queued behind the 100 tasks, so in queue order they have all run before the loop stops.
  main->async([&] { loop.stop(); });
  stopAfter(loop, 10s);
  loop.run();
  ASSERT_EQ(order.size(), 100u);
  for (int index = 0; index < 100; ++index)
    EXPECT_EQ(order[index], index);
  EXPECT_EQ(main->label(), "main");
}

TEST(MainLoopTest, TimersFireAfterTheirDelayAndStopWhenCancelled) {
  MainLoop loop;
  auto main = loop.queue();
  const TimePoint start = main->now();
  std::vector<std::string> log;
  int ticks = 0;
  TimerHandle repeating;
  // Ticks are due at 5, 10 and 15 ms, and the third cancels the handle from inside its own task.
  // The stop at 60 ms leaves time for further ticks to show up if that failed.
  repeating = main->every(5ms, 5ms, [&] {
    if (++ticks == 3)
      repeating.cancel();
  });
  const TimerHandle cancelled = main->after(1ms, [&] { log.push_back("cancelled"); });
  // The loop is not running yet, so the cancellation comes before the task can start.
  cancelled.cancel();
  main->after(20ms, [&] {
    EXPECT_GE(main->now() - start, 20ms);
    log.push_back("after");
  });
  main->after(60ms, [&] { loop.stop(); });
  stopAfter(loop, 10s);
  loop.run();
  EXPECT_EQ(ticks, 3);
  EXPECT_THAT(log, ElementsAre("after"));
}

TEST(MainLoopTest, SyncFromAnotherQueueRunsOnTheMainThread) {
  MainLoop loop;
  auto main = loop.queue();
  // Declared after the loop, so it is destroyed first and joins its thread while the loop still
  // exists.
  auto serial = SerialQueue::make("test.serial");
  const auto mainThread = std::this_thread::get_id();
  std::thread::id ranOn;
  serial->async([&] {
    EXPECT_FALSE(main->isCurrent());
    // Blocks the serial thread until run() below gets to the task.
    main->sync([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, mainThread);  // sync waited for the task
    main->async([&] { loop.stop(); });
  });
  stopAfter(loop, 10s);
  loop.run();
  EXPECT_EQ(ranOn, mainThread);
}

TEST(MainLoopTest, WatchesADescriptorUntilTheTokenIsReleased) {
  MainLoop loop;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::shared_ptr<void> watch;
  // The first call reads "ab" and keeps watching. The write at 10 ms causes a second call, which
  // completes "abc!" and releases the token from inside the callback.
  watch = loop.queue()->watchReadable(fds[0], [&] {
    EXPECT_TRUE(loop.queue()->isCurrent());
    char chunk[64];
    const ssize_t count = read(fds[0], chunk, sizeof chunk);
    ASSERT_GT(count, 0);
    received.append(chunk, count);
    if (received.find('!') != std::string::npos) {
      watch.reset();
      // Bytes written after the release are left unread.
      ASSERT_EQ(write(fds[1], "late", 4), 4);
      // Leaves 30 ms in which a watch that was still active would read "late" and spoil the
      // result.
      loop.queue()->after(30ms, [&] { loop.stop(); });
    }
  });
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  loop.queue()->after(10ms, [&] { ASSERT_EQ(write(fds[1], "c!", 2), 2); });
  stopAfter(loop, 10s);
  loop.run();
  EXPECT_EQ(received, "abc!");
  char rest[8];
  EXPECT_EQ(read(fds[0], rest, sizeof rest), 4);  // the descriptor was left open and unread
  close(fds[0]);
  close(fds[1]);
}

// The first signal is raised by a queued task and the second 20 ms later, so reaching two shows
// that the wait is armed again after a delivery.
TEST(MainLoopTest, SignalActionRunsAsOrdinaryMainQueueWork) {
  MainLoop loop;
  std::atomic<int> actions = 0;
  loop.onSignal(SIGTERM, [&] {
    EXPECT_TRUE(loop.queue()->isCurrent());
    if (++actions == 2)
      loop.stop();
  });
  loop.queue()->async([] { std::raise(SIGTERM); });
  loop.queue()->after(20ms, [] { std::raise(SIGTERM); });
  stopAfter(loop, 10s);
  loop.run();
  EXPECT_EQ(actions, 2);
}

TEST(SerialQueueTest, RunsTasksOneAtATimeInOrderOnItsOwnThread) {
  auto queue = SerialQueue::make("test.order");
  EXPECT_EQ(queue->label(), "test.order");
  EXPECT_FALSE(queue->isCurrent());
  std::vector<int> order;
  std::atomic<int> running = 0;
  for (int index = 0; index < 500; ++index) {
    queue->async([&, index] {
      // Would see 2 if another task had started before this one finished.
      EXPECT_EQ(++running, 1);
      EXPECT_TRUE(queue->isCurrent());
      order.push_back(index);
      --running;
    });
  }
  std::thread::id queueThread;
  // Waits behind the 500 queued tasks, so once it returns `order` is complete and this thread can
  // read it.
  queue->sync([&] {
    queueThread = std::this_thread::get_id();
    queue->sync([] {});  // sync from the queue itself runs inline instead of deadlocking
  });
  EXPECT_NE(queueThread, std::this_thread::get_id());
  std::string labelOnQueue;
  queue->sync([&] { labelOnQueue = currentQueueLabel(); });
  EXPECT_EQ(labelOnQueue, "test.order");
  ASSERT_EQ(order.size(), 500u);
  for (int index = 0; index < 500; ++index)
    EXPECT_EQ(order[index], index);
}

TEST(SerialQueueTest, TimersRunOnTheQueue) {
  auto queue = SerialQueue::make("test.timers");
  std::promise<void> done;
  std::mutex mutex;
  int ticks = 0;
  TimerHandle repeating;
  // The handle is stored and used on the queue only.
  queue->async([&] {
    // Started from a task on the queue because the first tick is due at once: it cannot run before
    // this task returns, and by then `repeating` is assigned.
    repeating = queue->every(0ms, 2ms, [&] {
      EXPECT_TRUE(queue->isCurrent());
      std::lock_guard lock(mutex);
      if (++ticks == 4) {
        repeating.cancel();
        // A separate task, so the promise is set only after the fourth tick has returned and
        // unlocked the mutex.
        queue->after(1ms, [&] { done.set_value(); });
      }
    });
  });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ticks, 4);
}

TEST(SerialQueueTest, AQueueReleasedByItsOwnTaskFinishesThatTask) {
  auto queue = SerialQueue::make("test.release");
  std::promise<void> callerReleased;
  std::promise<void> done;
  // The task holds the last reference once the caller lets go, and drops it while it runs on
  // the queue's own thread.
  queue->async([queue, released = callerReleased.get_future().share(), &done]() mutable {
    // The caller signals after its own reset, so the copy held here is the last. The future is
    // shared because a Task must be copyable.
    released.wait();
    // Runs the queue's destructor on the queue's own thread, which detaches that thread instead of
    // joining it.
    queue.reset();
    done.set_value();
  });
  queue.reset();
  callerReleased.set_value();
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
}

TEST(SystemDispatcherTest, LabelsSerialQueues) {
  MainLoop loop;
  SystemDispatcher dispatcher(loop);
  EXPECT_EQ(dispatcher.mainQueue(), loop.queue());
  EXPECT_EQ(dispatcher.makeSerialQueue("capture")->label(), queueLabel("capture"));
  EXPECT_EQ(dispatcher.makeSerialQueueWithLabel("mirelt.audio-level")->label(),
            "mirelt.audio-level");
}

}  // namespace
}  // namespace glimpse
