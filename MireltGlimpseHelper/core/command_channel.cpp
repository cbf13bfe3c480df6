/*
 * Moves host commands from a file descriptor to a queue. A reader thread polls and reads chunks,
 * the framer cuts them into lines, and a listener's handler may post work to a backlog that runs
 * one command per queue turn. After each line the reader thread waits while the backlog is full,
 * which slows the host down. The guide reader skips framing and backlog and judges each chunk as
 * it comes.
 */
#include "core/command_channel.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <utility>

#include "core/text.h"

namespace glimpse {

namespace {

// True on an FdReader's own thread: only there may a listener wait for its backlog to drain.
thread_local bool tOnCommandReaderThread = false;

}  // namespace

void LineFramer::consume(std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t lineFeed = bytes.find('\n');
    if (lineFeed == std::string_view::npos) {
      if (skippingLine_)
        return;
      // The sum is checked before appending, so the buffer never grows past the cap.
      if (buffer_.size() + bytes.size() <= kMaximumLineBytes) {
        buffer_.append(bytes);
        return;
      }
      // Too long to be a command: give its memory back now and skip the rest of it.
      std::string().swap(buffer_);
      skippingLine_ = true;
      return;
    }
    const std::string_view tail = bytes.substr(0, lineFeed);
    bytes.remove_prefix(lineFeed + 1);
    // The second test catches a line that passes the cap in the same chunk that brings its line
    // feed, when skipping never began.
    if (skippingLine_ || buffer_.size() + tail.size() > kMaximumLineBytes) {
      std::string().swap(buffer_);
      skippingLine_ = false;
      onOverlongLine_();
      continue;
    }
    if (buffer_.empty()) {
      handleLine(tail);
    } else {
      buffer_.append(tail);
      const std::string line = std::exchange(buffer_, {});
      handleLine(line);
    }
  }
}

void LineFramer::handleLine(std::string_view raw) {
  // Validity is judged on the whole line, so a character split between two chunks is already
  // joined here.
  if (!isValidUTF8(raw))
    return;
  const std::string_view line = trimWhitespaceAndNewlines(raw);
  if (!line.empty())
    onLine_(std::string(line));
}

// Shared by the FdReader and its thread, so a detached thread can still finish with it after the
// FdReader is gone.
struct FdReader::State {
  State(int fd, ChunkHandler onChunk, Task onEndOfInput)
      : fd(fd),
        wakeFd(eventfd(0, EFD_CLOEXEC)),
        onChunk(std::move(onChunk)),
        onEndOfInput(std::move(onEndOfInput)) {}
  ~State() {
    if (wakeFd >= 0)
      close(wakeFd);
  }

  void wake() const {
    // An eventfd becomes readable once its counter is above zero. Nobody reads it back, so the
    // wake stays in force.
    const std::uint64_t one = 1;
    if (wakeFd >= 0)
      (void)!write(wakeFd, &one, sizeof one);
  }

  // Waits until `fd` can be read without blocking; false when the reader is being stopped.
  bool waitReadable() const {
    std::array<pollfd, 2> watched{{{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}}};
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    while (!stopping.load()) {
      // The wait has no timeout, so a return means that something is ready. A hang-up on `fd` also
      // counts, and the following read then reports the end. A wake wins over bytes that are still
      // unread.
      if (poll(watched.data(), count, -1) >= 0)
        return !stopping.load() && watched[1].revents == 0;
      if (errno != EINTR)
        return !stopping.load();
    }
    return false;
  }

  void run() const {
    tOnCommandReaderThread = true;
    std::array<char, 64 * 1024> chunk;
    while (waitReadable()) {
      const ssize_t count = read(fd, chunk.data(), chunk.size());
      if (count > 0) {
        onChunk(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
        continue;
      }
      if (count < 0 && (errno == EINTR || errno == EAGAIN))
        continue;
      // Zero bytes: the writer closed its end. A failing read ends the input the same way.
      if (!stopping.load())
        onEndOfInput();
      return;
    }
  }

  const int fd;
  const int wakeFd;
  const ChunkHandler onChunk;
  const Task onEndOfInput;
  std::atomic<bool> stopping{false};
};

FdReader::FdReader(int fd, ChunkHandler onChunk, Task onEndOfInput)
    : state_(std::make_shared<State>(fd, std::move(onChunk), std::move(onEndOfInput))) {
  thread_ = std::thread([state = state_] { state->run(); });
}

FdReader::~FdReader() {
  state_->stopping.store(true);
  // The flag is set before the wake, so the thread finds it set when poll returns.
  state_->wake();
  // The last owner of a listener may be its own reader thread, inside a callback: that thread
  // sees `stopping` when the callback returns and ends by itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    // A thread cannot join itself.
    thread_.detach();
  } else {
    thread_.join();
  }
}

void CommandBacklog::post(Task command) {
  {
    MutexLock lock(mutex_);
    pending_.push_back(std::move(command));
    // Only the post that finds no drain in progress queues a turn, so a single chain of runNext
    // calls exists and the order is kept.
    if (std::exchange(draining_, true))
      return;
  }
  queue_->async([self = shared_from_this()] { self->runNext(); });
}

void CommandBacklog::waitForRoom() {
  MutexLock lock(mutex_);
  roomAvailable_.wait(mutex_, [this]() GLIMPSE_REQUIRES(mutex_) {
    return closed_ || pending_.size() < kMaximumPendingCommands;
  });
}

void CommandBacklog::close() {
  {
    MutexLock lock(mutex_);
    closed_ = true;
  }
  roomAvailable_.notifyAll();
}

void CommandBacklog::runNext() {
  Task command;
  {
    MutexLock lock(mutex_);
    // The front always exists: a turn is queued only after a push or after finding commands left.
    command = std::move(pending_.front());
    pending_.pop_front();
  }
  // Room appears when a command leaves the deque, before it runs, so the reader may get one
  // command further ahead than the cap.
  roomAvailable_.notifyAll();
  command();
  {
    MutexLock lock(mutex_);
    // The empty check and the flag change share one lock, so a command posted at this moment
    // either is seen here or starts a new chain.
    if (pending_.empty()) {
      draining_ = false;
      return;
    }
  }
  // One command per turn: whatever else was queued meanwhile runs before the next command.
  queue_->async([self = shared_from_this()] { self->runNext(); });
}

CommandLineListener::CommandLineListener()
    : framer_([this](const std::string& line) { handleAndWaitForRoom(line); },
              [this] { handleOverlongLine(); }) {}

CommandLineListener::~CommandLineListener() {
  if (backlog_)
    backlog_->close();
}

void CommandLineListener::postCommand(const std::shared_ptr<Queue>& queue, Task command) {
  if (!backlog_)
    backlog_ = std::make_shared<CommandBacklog>(queue);
  backlog_->post(std::move(command));
}

void CommandLineListener::handleAndWaitForRoom(const std::string& line) {
  handle(line);
  // Anywhere else the caller may be the thread that runs the queue, and waiting there would block
  // the very commands that make room.
  if (backlog_ && tOnCommandReaderThread)
    backlog_->waitForRoom();
}

void CommandLineListener::startReading(int fd) {
  std::weak_ptr<CommandLineListener> weak = weak_from_this();
  reader_ = std::make_unique<FdReader>(
      fd,
      [weak](std::string_view chunk) {
        // The lock keeps the listener alive for the whole chunk, even if a handler drops the last
        // other owner.
        if (auto listener = weak.lock())
          listener->consume(chunk);
      },
      [weak] {
        if (auto listener = weak.lock())
          listener->finishInput();
      });
}

void CommandLineListener::consume(std::string_view bytes) {
  if (reading_)
    framer_.consume(bytes);
}

void CommandLineListener::finishInput() {
  if (!reading_)
    return;
  // Cleared before the callback, so a repeated call or late bytes have no effect.
  reading_ = false;
  onEndOfInput();
}

void GuideCommandReader::start(int fd) {
  // Capturing `this` works because `reader_` is the last member: it is destroyed first and joins
  // its thread while `onClose_` still exists.
  reader_ = std::make_unique<FdReader>(
      fd, [this](std::string_view chunk) { consume(chunk); }, [] {});
}

void GuideCommandReader::consume(std::string_view chunk) const {
  if (isValidUTF8(chunk) && trimWhitespaceAndNewlines(chunk) == "close")
    onClose_();
}

}  // namespace glimpse
