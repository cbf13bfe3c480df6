#include "core/trace.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch/virtual_scheduler.h"

namespace glimpse {
namespace {

using testing::ElementsAre;

std::string drain(int fd) {
  std::string text;
  char chunk[512];
  ssize_t count;
  while ((count = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(count));
  return text;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

// "[mirelt-glimpse-helper trace] <ms> <queue> <area>: <text>" split into stamp, queue and rest.
struct TraceLine {
  long long stamp = -1;
  std::string queue;
  std::string rest;
};

TraceLine parse(const std::string& line) {
  static const std::regex shape(R"(\[mirelt-glimpse-helper trace\] (\d+) (\S+) (.*))");
  std::smatch match;
  if (!std::regex_match(line, match, shape))
    return {.rest = "unparsed: " + line};
  return {std::stoll(match[1]), match[2], match[3]};
}

class TraceTest : public testing::Test {
 protected:
  TraceTest() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~TraceTest() override {
    redirectTrace(-1);
    ::close(fds[0]);
    if (fds[1] >= 0)
      ::close(fds[1]);
  }
  // Ends the trace into the pipe and answers everything it holds.
  std::string finish() {
    redirectTrace(-1);
    ::close(fds[1]);
    fds[1] = -1;
    return drain(fds[0]);
  }

  int fds[2] = {-1, -1};
};

TEST_F(TraceTest, WritesOneStampedLinePerPointNamingTheQueue) {
  VirtualScheduler scheduler;
  std::shared_ptr<Queue> capture = scheduler.makeSerialQueue("capture");
  redirectTrace(fds[1]);
  errno = EAGAIN;
  trace("x11", "BadWindow (code 3) on GetGeometry, ", 7, " tries");
  EXPECT_EQ(errno, EAGAIN) << "tracing keeps errno";
  capture->async([] { trace("capture", describeErrno("shmat", ENOMEM)); });
  scheduler.runUntilIdle();
  std::thread([] { trace("pump", "event"); }).join();
  const std::string text = finish();

  std::vector<TraceLine> lines;
  for (const std::string& line : linesOf(text))
    lines.push_back(parse(line));
  ASSERT_EQ(lines.size(), 3u) << text;
  EXPECT_EQ(lines[0].queue, "main") << "the test's thread runs the virtual main queue";
  EXPECT_EQ(lines[0].rest, "x11: BadWindow (code 3) on GetGeometry, 7 tries");
  EXPECT_EQ(lines[1].queue, queueLabel("capture"));
  EXPECT_EQ(lines[1].rest, "capture: shmat: " + std::string(std::strerror(ENOMEM)) + " (errno " +
                               std::to_string(ENOMEM) + ")");
  EXPECT_EQ(lines[2].queue, "-") << "a thread of no queue";
  EXPECT_EQ(lines[2].rest, "pump: event");
  const long long now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
  EXPECT_GT(lines[0].stamp, 0);
  EXPECT_LE(lines[0].stamp, lines[1].stamp);
  EXPECT_LE(lines[1].stamp, lines[2].stamp);
  EXPECT_LE(lines[2].stamp, now) << "milliseconds of the steady clock";
  // The test runs without the variable: the trace is off again and writes nowhere.
  if (std::getenv(kTraceVariable) == nullptr) {
    EXPECT_FALSE(traceEnabled());
  }
}

TEST_F(TraceTest, CutsALongLineAtACharacterBoundary) {
  std::string accents;
  for (int i = 0; i < 300; ++i)
    accents += "\u00e9";
  redirectTrace(fds[1]);
  trace("text", std::string(1500, 'a'), accents, "never written");
  const std::vector<std::string> lines = linesOf(finish());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LT(lines[0].size(), 2048u);
  EXPECT_THAT(lines[0], testing::EndsWith("\u00e9..."))
      << "a cut never splits the two bytes of a character";
}

// A pipe that nobody reads fills up: tracing goes on without waiting, drops what does not fit,
// and reports the count once the reader catches up. Standard error's own description (shared
// with the parent) stays blocking.
TEST_F(TraceTest, NeverWaitsForAFullPipeAndCountsWhatItDrops) {
  ASSERT_GT(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
  redirectTrace(fds[1]);
  constexpr int kLines = 2000;
  auto traced = std::async(std::launch::async, [] {
    for (int i = 0; i < kLines; ++i)
      trace("flood", "line ", i);
  });
  const bool finished = traced.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(finished) << "a trace point waited for the full pipe";
  if (!finished) {
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    while (!drain(fds[0]).empty() ||
           traced.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    }
    return;
  }
  EXPECT_EQ(::fcntl(fds[1], F_GETFL) & O_NONBLOCK, 0);

  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const std::vector<std::string> kept = linesOf(drain(fds[0]));
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(kept.size(), static_cast<std::size_t>(kLines)) << "the pipe held every line";
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(parse(kept[i]).rest, "flood: line " + std::to_string(i)) << "whole lines, in order";

  trace("flood", "after");
  const std::vector<std::string> later = linesOf(finish());
  std::vector<std::string> rests;
  for (const std::string& line : later)
    rests.push_back(parse(line).rest);
  EXPECT_THAT(rests, ElementsAre("trace: " + std::to_string(kLines - kept.size()) +
                                     " earlier lines dropped: the output was full",
                                 "flood: after"));
}

}  // namespace
}  // namespace glimpse
