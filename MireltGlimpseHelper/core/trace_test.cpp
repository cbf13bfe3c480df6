#include "core/trace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace glimpse {
namespace {

std::string drain(int fd) {
  std::string text;
  char chunk[512];
  ssize_t count;
  while ((count = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(count));
  return text;
}

TEST(TraceTest, WritesOneLabelledLinePerPointOnlyWhenOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  redirectTrace(fds[1]);
  errno = EAGAIN;
  trace("x11", "BadWindow (code 3) on GetGeometry, ", 7, " tries");
  EXPECT_EQ(errno, EAGAIN) << "tracing keeps errno";
  trace("capture", describeErrno("shmat", ENOMEM));
  redirectTrace(-1);
  ::close(fds[1]);
  EXPECT_EQ(drain(fds[0]),
            "[mirelt-glimpse-helper trace] x11: BadWindow (code 3) on GetGeometry, 7 tries\n"
            "[mirelt-glimpse-helper trace] capture: shmat: " +
                std::string(std::strerror(ENOMEM)) + " (errno " + std::to_string(ENOMEM) + ")\n");
  ::close(fds[0]);
  // The test runs without the variable: the trace is off again and writes nowhere.
  if (std::getenv(kTraceVariable) == nullptr) {
    EXPECT_FALSE(traceEnabled());
  }
}

}  // namespace
}  // namespace glimpse
