#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace glimpse {

using Task = std::function<void()>;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;
using TimePoint = Clock::time_point;

// Cancels a scheduled task. Copies share one cancellation flag; cancelling is safe from any
// thread, and a task that was cancelled before it started never runs. A default-constructed
// handle refers to nothing.
class TimerHandle {
 public:
  TimerHandle() = default;
  static TimerHandle make() { return TimerHandle(std::make_shared<std::atomic<bool>>(false)); }

  void cancel() const {
    if (cancelled_)
      cancelled_->store(true);
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(); }
  bool valid() const { return cancelled_ != nullptr; }

 private:
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> flag) : cancelled_(std::move(flag)) {}
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

// A serial queue: tasks run one at a time, in the order they were queued, on the queue's thread
// (or, on virtual time, in the test's scheduler). All time and all threads of the helper's core
// go through this interface.
class Queue {
 public:
  virtual ~Queue() = default;

  virtual void async(Task task) = 0;
  // Runs `task` once, `delay` from now.
  virtual TimerHandle after(Duration delay, Task task) = 0;
  // Runs `task` `first` from now, then every `interval`, until the handle is cancelled.
  virtual TimerHandle every(Duration first, Duration interval, Task task) = 0;
  // Runs `task` on this queue and waits for it; runs it inline when called on this queue.
  virtual void sync(Task task) = 0;
  // Runs `onReadable` on this queue each time `fd` becomes readable, until the returned token is
  // released, on this queue and before `fd` is closed. The descriptor stays the caller's. Null
  // where the queue cannot watch descriptors (virtual time).
  virtual std::shared_ptr<void> watchReadable(int fd, Task onReadable) = 0;
  virtual bool isCurrent() const = 0;
  // The clock that this queue's timers follow.
  virtual TimePoint now() const = 0;
  virtual const std::string& label() const = 0;
};

// Makes the queues of a process: the one main queue and any number of private serial queues.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual std::shared_ptr<Queue> mainQueue() = 0;
  // `suffix` is appended to the build's reverse-DNS label prefix, e.g. "capture".
  virtual std::shared_ptr<Queue> makeSerialQueue(const std::string& suffix) = 0;
  // A queue with exactly this label, for the audio queues whose labels are fixed.
  virtual std::shared_ptr<Queue> makeSerialQueueWithLabel(const std::string& label) = 0;
};

// The build setting that prefixes queue labels, plus "." and the suffix.
std::string queueLabel(const std::string& suffix);

// The label of the queue whose work the calling thread runs; empty on a thread of no queue.
const std::string& currentQueueLabel();

// Marks the calling thread as running the queue labelled `label` for its scope; the queue
// implementations open one around the work they run. `label` must outlive the scope, and the
// scopes of one thread end in the reverse order of their start (as locals and members do).
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const std::string& label);
  ~CurrentQueueScope();
  CurrentQueueScope(const CurrentQueueScope&) = delete;
  CurrentQueueScope& operator=(const CurrentQueueScope&) = delete;

 private:
  const std::string* previous_;
};

// Ends the process with a message naming `queue` and the queue the caller runs on, unless the
// caller runs on `queue`. Objects that belong to one queue check it at their entry points
// through GLIMPSE_ASSERT_ON_QUEUE, in debug builds only.
void assertOnQueue(const Queue& queue, const char* file, int line);

}  // namespace glimpse

#ifdef NDEBUG
#define GLIMPSE_ASSERT_ON_QUEUE(queue) static_cast<void>(0)
#else
#define GLIMPSE_ASSERT_ON_QUEUE(queue) ::glimpse::assertOnQueue(queue, __FILE__, __LINE__)
#endif
