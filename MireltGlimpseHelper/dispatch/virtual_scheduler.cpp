/*
 * Runs queues on simulated time, with tasks executed on the thread that drives the scheduler. All
 * queues share one pending collection keyed by due time and sequence number; runNextDueBy takes
 * the first runnable entry, moves the clock to its due time and runs it. runUntilIdle, advanceBy
 * and block repeat that step up to different limits. mutex_ covers the shared state but is
 * released while a task runs, because tasks call back in to schedule work or read the clock.
 */
#include "dispatch/virtual_scheduler.h"

#include <algorithm>

namespace glimpse {

class VirtualScheduler::VirtualQueue : public Queue,
                                       public std::enable_shared_from_this<VirtualQueue> {
 public:
  VirtualQueue(VirtualScheduler& scheduler, std::string label)
      : scheduler_(scheduler), label_(std::move(label)) {}

  void async(Task task) override {
    // Due now, behind entries already queued for this moment. The weak reference means a pending
    // task does not keep its queue alive.
    scheduler_.schedule(weak_from_this(), scheduler_.now(), std::move(task), TimerHandle::make());
  }

  TimerHandle after(Duration delay, Task task) override {
    auto handle = TimerHandle::make();
    scheduler_.schedule(weak_from_this(), scheduler_.now() + delay, std::move(task), handle);
    return handle;
  }

  TimerHandle every(Duration first, Duration interval, Task task) override {
    auto handle = TimerHandle::make();
    auto shared = std::make_shared<Task>(std::move(task));
    scheduler_.scheduleRepeating(weak_from_this(), scheduler_.now() + first, interval, shared,
                                 handle);
    return handle;
  }

  // Runs at once on the calling thread, ahead of anything pending for this queue.
  void sync(Task task) override { scheduler_.runOn(this, task); }
  // Descriptors live outside virtual time.
  std::shared_ptr<void> watchReadable(int, Task) override { return nullptr; }

  bool isCurrent() const override {
    MutexLock lock(scheduler_.mutex_);
    // Between tasks the test thread counts as the main queue.
    if (scheduler_.current_ == nullptr)
      return this == scheduler_.main_.get() && std::this_thread::get_id() == scheduler_.testThread_;
    return scheduler_.current_ == this;
  }

  TimePoint now() const override { return scheduler_.now(); }
  const std::string& label() const override { return label_; }

 private:
  VirtualScheduler& scheduler_;
  std::string label_;
};

VirtualScheduler::VirtualScheduler()
    : now_(TimePoint{} + std::chrono::hours(1)),
      main_(std::make_shared<VirtualQueue>(*this, "main")),
      testThreadLabel_(main_->label()) {}

VirtualScheduler::~VirtualScheduler() = default;

std::shared_ptr<Queue> VirtualScheduler::makeSerialQueue(const std::string& suffix) {
  return makeSerialQueueWithLabel(queueLabel(suffix));
}

std::shared_ptr<Queue> VirtualScheduler::makeSerialQueueWithLabel(const std::string& label) {
  auto queue = std::make_shared<VirtualQueue>(*this, label);
  MutexLock lock(mutex_);
  queues_.push_back(queue);
  return queue;
}

void VirtualScheduler::schedule(std::weak_ptr<VirtualQueue> queue, TimePoint due, Task task,
                                TimerHandle handle) {
  MutexLock lock(mutex_);
  // The sequence number breaks ties, so tasks due at the same time run in the order they were
  // scheduled.
  pending_.emplace(Key{due, sequence_++},
                   Entry{std::move(queue), std::move(task), std::move(handle)});
}

void VirtualScheduler::scheduleRepeating(const std::weak_ptr<VirtualQueue>& queue, TimePoint due,
                                         Duration interval, const std::shared_ptr<Task>& task,
                                         const TimerHandle& handle) {
  schedule(
      queue, due,
      [this, queue, due, interval, task, handle] {
        (*task)();
        // The next run is due an interval after the last due time, not after the clock: 5, 10, 15
        // ms even if a task blocks for a while.
        if (!handle.cancelled())
          scheduleRepeating(queue, due + interval, interval, task, handle);
      },
      handle);
}

void VirtualScheduler::runOn(VirtualQueue* queue, const Task& task) {
  VirtualQueue* previous;
  {
    MutexLock lock(mutex_);
    // Saved because runs nest: a task on one queue that calls sync() on another must find its own
    // queue current again afterwards.
    previous = current_;
    current_ = queue;
  }
  {
    CurrentQueueScope running(queue->label());
    task();
  }
  MutexLock lock(mutex_);
  current_ = previous;
}

bool VirtualScheduler::runNextDueBy(TimePoint limit) {
  Entry entry;
  {
    MutexLock lock(mutex_);
    // The first entry due whose queue is not blocked.
    auto next = std::find_if(
        pending_.begin(), pending_.end(), [&](const auto& item) GLIMPSE_REQUIRES(mutex_) {
          return std::get<0>(item.first) > limit ||
                 std::find(blocked_.begin(), blocked_.end(), item.second.queue.lock().get()) ==
                     blocked_.end();
        });
    // The search also stops at an entry past the limit, so that case is told apart here.
    if (next == pending_.end() || std::get<0>(next->first) > limit)
      return false;
    // An entry held up by a blocked queue can be overdue: due at 10 ms but run at 50 ms, it must
    // not turn the clock back.
    now_ = std::max(now_, std::get<0>(next->first));
    entry = std::move(next->second);
    pending_.erase(next);
  }
  // Holding the queue while its task runs lets a task release its own queue and still finish.
  if (const std::shared_ptr<VirtualQueue> queue = entry.queue.lock();
      queue && !entry.handle.cancelled()) {
    runOn(queue.get(), entry.task);
  }
  // True even if the entry was cancelled or its queue is gone, since later entries may still be
  // due.
  return true;
}

void VirtualScheduler::runUntilIdle() {
  // Tasks queued by these tasks run too, while timers due after the current time stay pending.
  while (runNextDueBy(now())) {
  }
}

void VirtualScheduler::advanceBy(Duration delta) {
  const TimePoint target = now() + delta;
  // The target is fixed up front: advancing 10 ms runs a 5 ms repetition twice, at 5 and 10 ms.
  while (runNextDueBy(target)) {
  }
  MutexLock lock(mutex_);
  // A task that blocked past the target has moved the clock beyond it.
  now_ = std::max(now_, target);
}

void VirtualScheduler::block(Duration duration) {
  TimePoint until;
  {
    MutexLock lock(mutex_);
    // Marks the calling task's queue as busy, so the loop below runs only other queues' work, as
    // if this task were holding its thread. Nested blocks end in reverse order, so pop_back()
    // removes the right entry.
    blocked_.push_back(current_);
    until = now_ + duration;
  }
  while (runNextDueBy(until)) {
  }
  MutexLock lock(mutex_);
  blocked_.pop_back();
  now_ = std::max(now_, until);
}

TimePoint VirtualScheduler::now() const {
  MutexLock lock(mutex_);
  return now_;
}

std::size_t VirtualScheduler::pendingTaskCount() const {
  MutexLock lock(mutex_);
  // Cancelled and orphaned entries stay in the collection until they come due, so they are left
  // out here.
  return std::count_if(pending_.begin(), pending_.end(), [](const auto& item) {
    return !item.second.handle.cancelled() && !item.second.queue.expired();
  });
}

// Lists the serial queues still alive, in order of creation; the main queue is never added to
// queues_.
std::vector<std::string> VirtualScheduler::queueLabels() const {
  MutexLock lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& queue : queues_) {
    if (auto alive = queue.lock())
      labels.push_back(alive->label());
  }
  return labels;
}

}  // namespace glimpse
