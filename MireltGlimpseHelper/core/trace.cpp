#include "core/trace.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/file_io.h"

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

}  // namespace

bool traceEnabled() {
  return currentDescriptor() >= 0;
}

void redirectTrace(int fd) {
  traceDescriptor.store(fd >= 0 ? fd : decideFromEnvironment());
}

void writeTraceLine(std::string_view area, std::string_view text) {
  const int fd = currentDescriptor();
  if (fd < 0)
    return;
  std::string line = "[mirelt-glimpse-helper trace] ";
  line.append(area).append(": ").append(text).push_back('\n');
  const int saved = errno;  // a trace point never changes what the caller reads from errno
  writeAll(fd, {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
  errno = saved;
}

std::string describeErrno(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error) + " (errno " + std::to_string(error) + ")";
}

}  // namespace glimpse
