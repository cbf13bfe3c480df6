#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "core/trace.h"

namespace glimpse {

// Test support: the helper's trace, enabled or not, sent into a pipe from construction until
// `finish`, which answers everything written. The trace must fit in the pipe.
class CapturedTrace {
 public:
  CapturedTrace() {
    EXPECT_EQ(::pipe(fds_), 0);
    redirectTrace(fds_[1]);
  }
  ~CapturedTrace() {
    redirectTrace(-1);
    for (const int fd : fds_)
      if (fd >= 0)
        ::close(fd);
  }
  CapturedTrace(const CapturedTrace&) = delete;
  CapturedTrace& operator=(const CapturedTrace&) = delete;

  std::string finish() {
    redirectTrace(-1);
    ::close(fds_[1]);
    fds_[1] = -1;
    std::string trace;
    char buffer[4096];
    for (ssize_t length; (length = ::read(fds_[0], buffer, sizeof buffer)) > 0;)
      trace.append(buffer, static_cast<std::size_t>(length));
    return trace;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace glimpse
