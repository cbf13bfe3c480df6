/*
 * Turns work, timers, descriptor waits and signals into handlers on an asio io_context that one
 * thread runs, so the handlers of a queue never overlap and need no lock among themselves. The
 * main loop's context runs on the thread that calls run(), while a serial queue starts a thread
 * for its own. Each queue records its thread's id, which sync() uses to choose between running
 * inline and posting with a wait. A work guard keeps an idle context running, so a loop ends
 * through stop() and not by running dry.
 */
#include "dispatch/main_loop.h"

#include <asio.hpp>
#include <atomic>
#include <future>

namespace glimpse {

namespace {

// A watch of one descriptor; releasing it gives up the wait that is pending.
struct FdWatch {
  FdWatch(asio::io_context& context, int fd, Task onReadable)
      : descriptor(context, fd), onReadable(std::move(onReadable)) {}
  // The descriptor's own destructor would close fd, which belongs to the caller.
  ~FdWatch() { descriptor.release(); }

  // Waits for the next time the descriptor is readable. The wait holds no reference, so the
  // watch ends with the last token, also from inside its own callback.
  static void wait(const std::shared_ptr<FdWatch>& watch) {
    watch->descriptor.async_wait(
        asio::posix::stream_descriptor::wait_read,
        [weak = std::weak_ptr<FdWatch>(watch)](const std::error_code& error) {
          // Releasing the descriptor completes the pending wait with an error, which ends the
          // chain here.
          if (error)
            return;
          // The locked reference keeps the watch alive while onReadable runs. If the callback
          // drops the token, `current` is the last owner: the wait armed below is cancelled when
          // it goes out of scope.
          if (std::shared_ptr<FdWatch> current = weak.lock()) {
            current->onReadable();
            wait(current);
          }
        });
  }

  asio::posix::stream_descriptor descriptor;
  Task onReadable;
};

// A Queue on an io_context that exactly one thread runs.
class AsioQueue : public Queue {
 public:
  AsioQueue(asio::io_context& context, std::string label)
      : context_(context), label_(std::move(label)) {}

  void setThread(std::thread::id id) { thread_.store(id); }

  void async(Task task) override { asio::post(context_, std::move(task)); }

  TimerHandle after(Duration delay, Task task) override {
    auto handle = TimerHandle::make();
    auto timer = std::make_shared<asio::steady_timer>(context_, delay);
    // The handler owns the timer, which would otherwise be destroyed on return and cancel its
    // wait. Cancelling the handle does not wake the timer: it runs out its delay and then skips
    // the task.
    timer->async_wait([timer, handle, task = std::move(task)](const std::error_code& error) {
      if (!error && !handle.cancelled())
        task();
    });
    return handle;
  }

  TimerHandle every(Duration first, Duration interval, Task task) override {
    auto handle = TimerHandle::make();
    auto timer = std::make_shared<asio::steady_timer>(context_, first);
    auto shared = std::make_shared<Task>(std::move(task));
    arm(timer, interval, shared, handle);
    return handle;
  }

  void sync(Task task) override {
    if (isCurrent()) {
      task();
      return;
    }
    std::promise<void> done;
    // Capturing by reference works because this frame waits until the task has run.
    asio::post(context_, [&] {
      task();
      done.set_value();
    });
    done.get_future().wait();
  }

  std::shared_ptr<void> watchReadable(int fd, Task onReadable) override {
    auto watch = std::make_shared<FdWatch>(context_, fd, std::move(onReadable));
    FdWatch::wait(watch);
    return watch;
  }

  bool isCurrent() const override { return std::this_thread::get_id() == thread_.load(); }
  TimePoint now() const override { return Clock::now(); }
  const std::string& label() const override { return label_; }

 private:
  // Fixed-rate repetition: each deadline is the previous deadline plus the interval.
  static void arm(const std::shared_ptr<asio::steady_timer>& timer, Duration interval,
                  const std::shared_ptr<Task>& task, const TimerHandle& handle) {
    timer->async_wait([timer, interval, task, handle](const std::error_code& error) {
      if (error || handle.cancelled())
        return;
      (*task)();
      // The task may have cancelled its own handle, so the flag is read again before another wait
      // is armed.
      if (handle.cancelled())
        return;
      // Counting from the old expiry keeps lateness from adding up: with 5 ms for both times the
      // deadlines are 5, 10 and 15 ms, however late a run starts. An overrun leaves the next
      // deadline in the past, and it fires at once.
      timer->expires_at(timer->expiry() + interval);
      arm(timer, interval, task, handle);
    });
  }

  asio::io_context& context_;
  std::string label_;
  std::atomic<std::thread::id> thread_;
};

// A serial queue with a thread of its own. The thread shares ownership of the event loop, so a
// queue that is released by one of its own tasks leaves the loop alive until that task returns.
class ThreadQueue : public AsioQueue {
  struct Loop {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(context)};
  };

 public:
  explicit ThreadQueue(std::string label)
      : ThreadQueue(std::make_shared<Loop>(), std::move(label)) {}

  ~ThreadQueue() override {
    loop_->work.reset();
    // Lets the running task finish; tasks that have not started are dropped with the loop.
    loop_->context.stop();
    if (thread_.get_id() == std::this_thread::get_id()) {
      // The last reference was dropped by a task on this very thread, which cannot join itself.
      thread_.detach();
    } else {
      thread_.join();
    }
  }

 private:
  // The base is initialised first, so it takes the context before `loop` is moved from.
  ThreadQueue(std::shared_ptr<Loop> loop, std::string label)
      : AsioQueue(loop->context, std::move(label)), loop_(std::move(loop)) {
    // The closure has its own label because CurrentQueueScope keeps a pointer to it, and the queue
    // may be gone before the thread ends.
    thread_ = std::thread([loop = loop_, label = this->label()] {
      CurrentQueueScope running(label);
      loop->context.run();
    });
    // Early enough, since nobody can post a task before the constructor returns.
    setThread(thread_.get_id());
  }

  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace

struct MainLoop::State {
  asio::io_context context;
  asio::executor_work_guard<asio::io_context::executor_type> work{asio::make_work_guard(context)};
  // Declared after the context, so the sets are destroyed before the context they refer to.
  std::vector<std::unique_ptr<asio::signal_set>> signals;
};

MainLoop::MainLoop()
    : state_(std::make_unique<State>()),
      queue_(std::make_shared<AsioQueue>(state_->context, "main")),
      constructingThread_(queue_->label()) {
  static_cast<AsioQueue&>(*queue_).setThread(std::this_thread::get_id());
}

MainLoop::~MainLoop() = default;

void MainLoop::run() {
  static_cast<AsioQueue&>(*queue_).setThread(std::this_thread::get_id());
  CurrentQueueScope running(queue_->label());
  // Clears the stopped state; without it a run() after a stop() would return at once.
  state_->context.restart();
  state_->context.run();
}

void MainLoop::stop() {
  state_->context.stop();
}

void MainLoop::onSignal(int signal, std::function<void()> action) {
  // Held by pointer because the pending handler refers to the set, whose address must not change
  // when the vector grows.
  auto set = std::make_unique<asio::signal_set>(state_->context, signal);
  auto shared = std::make_shared<std::function<void()>>(std::move(action));
  struct Rearm {
    static void wait(asio::signal_set& set, const std::shared_ptr<std::function<void()>>& action) {
      set.async_wait([&set, action](const std::error_code& error, int) {
        if (error)
          return;
        (*action)();
        // A signal set serves one wait at a time, so each delivery arms the next. A signal that
        // arrives during the action is queued by asio and delivered to this new wait.
        wait(set, action);
      });
    }
  };
  Rearm::wait(*set, shared);
  state_->signals.push_back(std::move(set));
}

std::shared_ptr<Queue> SerialQueue::make(std::string label) {
  return std::make_shared<ThreadQueue>(std::move(label));
}

std::shared_ptr<Queue> SystemDispatcher::makeSerialQueue(const std::string& suffix) {
  return SerialQueue::make(queueLabel(suffix));
}

std::shared_ptr<Queue> SystemDispatcher::makeSerialQueueWithLabel(const std::string& label) {
  return SerialQueue::make(label);
}

}  // namespace glimpse
