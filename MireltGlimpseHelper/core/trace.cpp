#include "core/trace.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/file_io.h"
#include "dispatch/mutex.h"
#include "dispatch/queue.h"

namespace glimpse {

namespace {

// -2: not decided yet; -1: off; otherwise the descriptor written to.
std::atomic<int> traceDescriptor{-2};

int decideFromEnvironment() {
  const char* value = std::getenv(kTraceVariable);
  return value != nullptr && std::string_view(value) == "1" ? STDERR_FILENO : -1;
}

int currentDescriptor() {
  int fd = traceDescriptor.load(std::memory_order_relaxed);
  if (fd == -2) {
    fd = decideFromEnvironment();
    traceDescriptor.store(fd, std::memory_order_relaxed);
  }
  return fd;
}

// A pipe takes a write of up to PIPE_BUF bytes whole or not at all; a line and a drop report
// together stay below it, so no line is ever cut or interleaved with another writer's.
constexpr std::size_t kLongestLine = PIPE_BUF / 2;

std::string formatLine(std::string_view area, std::string_view text) {
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  const std::string& queue = currentQueueLabel();
  std::string line = "[mirelt-glimpse-helper trace] ";
  line.append(std::to_string(stamp.count()))
      .append(" ")
      .append(queue.empty() ? std::string_view("-") : std::string_view(queue))
      .append(" ")
      .append(area)
      .append(": ")
      .append(text);
  if (line.size() >= kLongestLine) {
    std::size_t cut = kLongestLine - 4;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
      --cut;  // not inside a UTF-8 sequence
    line.resize(cut);
    line.append("...");
  }
  line.push_back('\n');
  return line;
}

// Writes trace lines without ever waiting: a line that finds no room (a full pipe that nobody
// reads) is dropped and counted, and the count goes out ahead of the next line that fits.
class TraceWriter {
 public:
  static TraceWriter& shared() {
    // Never destroyed: any thread may trace until the process ends.
    static TraceWriter* writer = new TraceWriter;
    return *writer;
  }

  void write(int fd, std::string_view area, std::string_view text) {
    MutexLock lock(mutex_);  // stamped under the lock, so the stamps of the lines only rise
    std::string line = formatLine(area, text);
    attach(fd);
    if (dropped_ > 0) {
      line.insert(0, formatLine("trace", std::to_string(dropped_) +
                                             " earlier lines dropped: the output was full"));
    }
    if (writeWithoutWaiting(line))
      dropped_ = 0;
    else
      ++dropped_;
  }

  // Forgets the descriptor written to, closing the trace's own description of it.
  void detach() {
    MutexLock lock(mutex_);
    attach(-1);
  }

 private:
  // O_NONBLOCK belongs to the open file description, which a dup of the descriptor shares with
  // standard error itself (and with the parent that handed it over): setting it there would
  // change every other writer. A pipe opened again through /proc is a description of its own,
  // non-blocking for the trace alone. Anything else (a terminal, a file, a socket) is asked
  // with a zero-timeout poll before each write.
  void attach(int fd) GLIMPSE_REQUIRES(mutex_) {
    if (fd == target_)
      return;
    if (ownDescription_ >= 0)
      ::close(ownDescription_);
    target_ = fd;
    ownDescription_ = -1;
    struct stat status {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode)) {
      const std::string path = "/proc/self/fd/" + std::to_string(fd);
      ownDescription_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
  }

  bool writeWithoutWaiting(const std::string& line) GLIMPSE_REQUIRES(mutex_) {
    int fd = ownDescription_;
    if (fd < 0) {
      if (!waitUntilReady(target_, POLLOUT, {}))
        return false;
      fd = target_;
    }
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(line.size());
  }

  Mutex mutex_;
  int target_ GLIMPSE_GUARDED_BY(mutex_) = -1;
  int ownDescription_ GLIMPSE_GUARDED_BY(mutex_) = -1;
  std::uint64_t dropped_ GLIMPSE_GUARDED_BY(mutex_) = 0;
};

}  // namespace

bool traceEnabled() {
  return currentDescriptor() >= 0;
}

void redirectTrace(int fd) {
  TraceWriter::shared().detach();
  traceDescriptor.store(fd >= 0 ? fd : decideFromEnvironment());
}

void writeTraceLine(std::string_view area, std::string_view text) {
  const int fd = currentDescriptor();
  if (fd < 0)
    return;
  const int saved = errno;  // a trace point never changes what the caller reads from errno
  TraceWriter::shared().write(fd, area, text);
  errno = saved;
}

std::string describeErrno(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

}  // namespace glimpse
