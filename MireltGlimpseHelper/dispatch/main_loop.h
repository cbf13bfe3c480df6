#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dispatch/queue.h"

namespace asio {
class io_context;
}

namespace glimpse {

// The main thread's loop: runs queued work, timers, file-descriptor callbacks and signal actions
// until stop() (most modes never stop it: the process ends through exitProcess).
class MainLoop {
 public:
  MainLoop();
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  std::shared_ptr<Queue> queue() const { return queue_; }
  // Runs the loop on the calling thread, which becomes the main queue's thread.
  void run();
  void stop();

  // Runs `action` on the main queue when the process receives `signal`. Installing it replaces
  // the signal's default action.
  void onSignal(int signal, std::function<void()> action);

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::shared_ptr<Queue> queue_;
  // The thread that makes the loop is the main queue's until run() is called elsewhere: the
  // start-up before the loop runs there.
  CurrentQueueScope constructingThread_;
};

// A private serial queue with a thread of its own.
class SerialQueue {
 public:
  static std::shared_ptr<Queue> make(std::string label);
};

// The dispatcher of the real process: the main loop's queue and thread-backed serial queues.
class SystemDispatcher : public Dispatcher {
 public:
  explicit SystemDispatcher(MainLoop& loop) : loop_(loop) {}
  std::shared_ptr<Queue> mainQueue() override { return loop_.queue(); }
  std::shared_ptr<Queue> makeSerialQueue(const std::string& suffix) override;
  std::shared_ptr<Queue> makeSerialQueueWithLabel(const std::string& label) override;

 private:
  MainLoop& loop_;
};

}  // namespace glimpse
