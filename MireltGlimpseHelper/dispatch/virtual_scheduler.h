#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dispatch/mutex.h"
#include "dispatch/queue.h"

namespace glimpse {

// Virtual time for unit tests: any number of serial queues on one virtual clock. Nothing runs
// until the test calls runUntilIdle() or advanceBy(), and then everything runs on the test's own
// thread, in due-time order (queueing order for equal times), so tests are deterministic and a
// six-second time-out passes in microseconds. Like a real serial queue, whose thread ends with it,
// a queue holds its tasks only while it lives: the scheduler refers to queues weakly, and the
// tasks of a released queue are dropped. Between tasks the test's thread (the one that made the
// scheduler) runs the main queue, as the process's start-up does before its loop runs.
class VirtualScheduler : public Dispatcher {
 public:
  VirtualScheduler();
  ~VirtualScheduler() override;

  std::shared_ptr<Queue> mainQueue() override { return main_; }
  std::shared_ptr<Queue> makeSerialQueue(const std::string& suffix) override;
  std::shared_ptr<Queue> makeSerialQueueWithLabel(const std::string& label) override;

  // Runs every task that is due now, including tasks those tasks queue for now.
  void runUntilIdle();
  // Moves the clock forward by `delta`, running each task when its due time is reached.
  void advanceBy(Duration delta);
  // Called by a task: holds the task's queue for `duration`, as a call that blocks its thread
  // would. The other queues' tasks due meanwhile run first; the task resumes with the clock
  // `duration` later.
  void block(Duration duration);
  TimePoint now() const;
  // Tasks waiting, cancelled ones excluded.
  std::size_t pendingTaskCount() const;
  // The labels of the queues made so far, in order.
  std::vector<std::string> queueLabels() const;

 private:
  class VirtualQueue;
  struct Entry {
    std::weak_ptr<VirtualQueue> queue;
    Task task;
    TimerHandle handle;
  };
  using Key = std::tuple<TimePoint, std::uint64_t>;

  void schedule(std::weak_ptr<VirtualQueue> queue, TimePoint due, Task task, TimerHandle handle);
  void scheduleRepeating(const std::weak_ptr<VirtualQueue>& queue, TimePoint due, Duration interval,
                         const std::shared_ptr<Task>& task, const TimerHandle& handle);
  bool runNextDueBy(TimePoint limit);
  void runOn(VirtualQueue* queue, const Task& task);

  mutable Mutex mutex_;
  TimePoint now_ GLIMPSE_GUARDED_BY(mutex_);
  std::uint64_t sequence_ GLIMPSE_GUARDED_BY(mutex_) = 0;
  std::map<Key, Entry> pending_ GLIMPSE_GUARDED_BY(mutex_);
  VirtualQueue* current_ GLIMPSE_GUARDED_BY(mutex_) = nullptr;
  // The queues whose tasks are blocked, innermost last.
  std::vector<const VirtualQueue*> blocked_ GLIMPSE_GUARDED_BY(mutex_);
  std::shared_ptr<Queue> main_;
  const std::thread::id testThread_ = std::this_thread::get_id();
  CurrentQueueScope testThreadLabel_;
  std::vector<std::weak_ptr<Queue>> queues_ GLIMPSE_GUARDED_BY(mutex_);
};

}  // namespace glimpse
