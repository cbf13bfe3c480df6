#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "dispatch/mutex.h"
#include "dispatch/queue.h"

namespace glimpse {

// Cuts the bytes of the host command channel into lines. Each line ends at a line feed; it is
// dropped silently when it is not valid UTF-8, otherwise trimmed of white space and line breaks at
// both ends (so a carriage return before the line feed goes too), and handed to `onLine` unless
// it is empty. Bytes after the last line feed wait for the rest of their line, up to
// kMaximumLineBytes: a longer line is dropped whole (its bytes are released as they come) and
// `onOverlongLine` runs once when its line feed arrives, in its place among the lines.
class LineFramer {
 public:
  static constexpr std::size_t kMaximumLineBytes = 1024 * 1024;
  using LineHandler = std::function<void(const std::string& line)>;
  explicit LineFramer(
      LineHandler onLine, std::function<void()> onOverlongLine = [] {})
      : onLine_(std::move(onLine)), onOverlongLine_(std::move(onOverlongLine)) {}

  // Appends `bytes` and handles every complete line in them, in order, before returning. Only
  // the new bytes are searched for line feeds.
  void consume(std::string_view bytes);
  std::size_t bufferedByteCount() const { return buffer_.size(); }

 private:
  void handleLine(std::string_view raw);

  LineHandler onLine_;
  std::function<void()> onOverlongLine_;
  std::string buffer_;
  // True while the bytes of an over-long line are being skipped up to its line feed.
  bool skippingLine_ = false;
};

// One blocking reader thread on a file descriptor that it does not own. Each chunk read is
// handed to `onChunk` on that thread, one at a time and in order. When the descriptor reaches
// its end (a read of zero bytes) or fails, the thread stops reading and calls `onEndOfInput`
// once. Destroying the reader stops the thread; no callback starts after that.
class FdReader {
 public:
  using ChunkHandler = std::function<void(std::string_view chunk)>;
  FdReader(int fd, ChunkHandler onChunk, Task onEndOfInput);
  ~FdReader();
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

// The host's valid commands on their way to one queue (the main queue). They run there one per
// turn of the queue, in the order they were posted, so work that finishes elsewhere and is queued
// meanwhile (a capture's result) waits behind one command at most, never behind every line the
// host wrote after it. At most kMaximumPendingCommands wait; `waitForRoom` then holds the reader
// thread, so a flood stays in the host's pipe (back-pressure) instead of in the helper's memory.
class CommandBacklog : public std::enable_shared_from_this<CommandBacklog> {
 public:
  static constexpr std::size_t kMaximumPendingCommands = 32;
  explicit CommandBacklog(std::shared_ptr<Queue> queue) : queue_(std::move(queue)) {}

  void post(Task command);
  // Returns once fewer than kMaximumPendingCommands commands wait, or once closed.
  void waitForRoom();
  // Wakes a waiting reader for good; commands already posted still run.
  void close();

 private:
  void runNext();

  const std::shared_ptr<Queue> queue_;
  Mutex mutex_;
  ConditionVariable roomAvailable_;
  std::deque<Task> pending_ GLIMPSE_GUARDED_BY(mutex_);
  // A runNext is queued and has not yet found the backlog empty.
  bool draining_ GLIMPSE_GUARDED_BY(mutex_) = false;
  bool closed_ GLIMPSE_GUARDED_BY(mutex_) = false;
};

// The base of the line-oriented command listeners (watch, Escape monitor, shield). A listener
// supplies `handle(line)` for its vocabulary and `onEndOfInput()` for what the host closing the
// channel means; both run on the reader thread, so work for the main thread must be queued there.
// Listeners are made with std::make_shared: the reader holds its listener weakly and drops what it
// reads once the listener is gone.
class CommandLineListener : public std::enable_shared_from_this<CommandLineListener> {
 public:
  virtual ~CommandLineListener();
  CommandLineListener(const CommandLineListener&) = delete;
  CommandLineListener& operator=(const CommandLineListener&) = delete;

  // What the reader does with each chunk: every complete line reaches handle(line). Public so
  // that tests can feed bytes without a thread. Bytes that come after end of input are dropped.
  void consume(std::string_view bytes);
  // What the reader does when the host closes its end: stop reading, then onEndOfInput(). Bytes
  // still waiting for a line feed are never handled. Runs once.
  void finishInput();
  bool reading() const { return reading_; }

 protected:
  CommandLineListener();
  // Installs the reader thread on `fd`. Call once, from the listener's start().
  void startReading(int fd);
  // Queues a valid command's work on `queue` (the same queue at every call) through the
  // listener's CommandBacklog. On the reader thread, the next line is handled only once the
  // backlog has room; a test that feeds bytes itself never waits.
  void postCommand(const std::shared_ptr<Queue>& queue, Task command);

  // One trimmed, non-empty line of valid UTF-8.
  virtual void handle(const std::string& line) = 0;
  // A line longer than LineFramer::kMaximumLineBytes, dropped unread. Listeners that answer
  // malformed lines answer this one the same way; by default it is ignored.
  virtual void handleOverlongLine() {}
  virtual void onEndOfInput() = 0;

 private:
  void handleAndWaitForRoom(const std::string& line);

  LineFramer framer_;
  bool reading_ = true;
  std::shared_ptr<CommandBacklog> backlog_;
  std::unique_ptr<FdReader> reader_;
};

// The permission guide's reader: no line framing. Each chunk as read is decoded whole and
// trimmed; when it is exactly "close", `onClose` runs on the reader thread (it queues the
// dismissal itself). Any other chunk, invalid UTF-8 included, is ignored. End of input stops
// reading and does nothing else.
class GuideCommandReader {
 public:
  explicit GuideCommandReader(Task onClose) : onClose_(std::move(onClose)) {}

  void start(int fd);
  void consume(std::string_view chunk) const;

 private:
  Task onClose_;
  std::unique_ptr<FdReader> reader_;
};

}  // namespace glimpse
