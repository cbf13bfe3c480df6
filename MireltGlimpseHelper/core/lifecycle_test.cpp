/*
 * Tests the parent monitor against a fake process table in virtual time, the system probe and the
 * descriptor reservation in real forked children, and the two error reporters through captured
 * emitter output. In the monitor tests an exit interceptor records each status and the virtual
 * time of the first, so ending the process becomes a value to compare. Forked children answer
 * through their exit status, because an expectation that fails inside a child does not reach the
 * parent's test result.
 */
#include "core/lifecycle.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

// A process table the test controls: the current parent and whether the original one is gone.
struct FakeProcesses {
  pid_t parent = 4242;
  bool originalParentGone = false;
  int goneChecks = 0;

  // The returned functions capture this object, so it must outlive every monitor built from them.
  // The start-up parent stays unset, which makes the monitor take the current parent as the
  // original one.
  ProcessProbe probe() {
    return {[this] { return parent; },
            [this](pid_t pid) {
              EXPECT_EQ(pid, 4242);
              ++goneChecks;
              return originalParentGone;
            }};
  }
};

class ParentProcessMonitorTest : public testing::Test {
 protected:
  std::shared_ptr<ParentProcessMonitor> startMonitor() {
    auto monitor =
        std::make_shared<ParentProcessMonitor>(scheduler_.mainQueue(), processes_.probe());
    monitor->start();
    return monitor;
  }
  // How long after the start the process was ended, if it was.
  std::optional<Duration> exitedAfter() const {
    if (!exitTime_)
      return std::nullopt;
    return *exitTime_ - startTime_;
  }

  VirtualScheduler scheduler_;
  FakeProcesses processes_;
  std::vector<int> statuses_;
  const TimePoint startTime_ = scheduler_.now();
  std::optional<TimePoint> exitTime_;
  // Declared last, so it is built after the members its lambda writes and destroyed before them.
  // An intercepted exit returns to the caller, so more statuses may follow; only the first sets
  // the time.
  ScopedExitInterceptor interceptor_{[this](int status) {
    statuses_.push_back(status);
    if (!exitTime_)
      exitTime_ = scheduler_.now();
  }};
};

TEST_F(ParentProcessMonitorTest, AnAdoptedHelperExitsAtOnceWithoutATimer) {
  for (const pid_t parent : {1, 0}) {
    statuses_.clear();
    processes_.parent = parent;
    const auto monitor = startMonitor();
    EXPECT_EQ(monitor->originalParentProcessIdentifier(), parent);
    EXPECT_EQ(statuses_, std::vector<int>{0});
    // No pending task and no gone check show that the parent number alone decided, before a timer
    // was set.
    EXPECT_EQ(scheduler_.pendingTaskCount(), 0u);
    EXPECT_EQ(processes_.goneChecks, 0);
  }
}

TEST_F(ParentProcessMonitorTest, ChecksOnceImmediately) {
  const auto monitor = startMonitor();
  EXPECT_EQ(processes_.goneChecks, 1);
  EXPECT_TRUE(statuses_.empty());
}

TEST_F(ParentProcessMonitorTest, ExitsAtTheFirstTickAfterTheParentChanges) {
  const auto monitor = startMonitor();
  // 1200 ms lies between two ticks: those at 500 and 1000 ms have run, so the change made below is
  // first seen at 1500 ms.
  scheduler_.advanceBy(1200ms);
  EXPECT_TRUE(statuses_.empty());
  EXPECT_EQ(processes_.goneChecks, 3);  // at start, 0.5 s and 1 s
  processes_.parent = 1;                // re-parented to init
  scheduler_.advanceBy(1s);
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.front(), 0);
  EXPECT_EQ(exitedAfter(), 1500ms);
}

TEST_F(ParentProcessMonitorTest, ExitsWhenTheParentNoLongerExists) {
  const auto monitor = startMonitor();
  scheduler_.advanceBy(2s);
  processes_.originalParentGone = true;
  scheduler_.advanceBy(500ms);
  ASSERT_FALSE(statuses_.empty());
  EXPECT_EQ(statuses_.front(), 0);
  EXPECT_EQ(exitedAfter(), 2500ms);
}

// The host exited while the helper started up, and a subreaper adopted the helper: the parent
// recorded at the start differs from the one the monitor sees, so the host is gone.
TEST_F(ParentProcessMonitorTest, AParentThatChangedDuringStartUpIsGone) {
  ProcessProbe probe = processes_.probe();
  probe.startupParentProcessIdentifier = [] { return 4242; };
  processes_.parent = 777;
  // 777 is not init and the fake reports nobody as gone, so only the comparison with the recorded
  // 4242 can reveal the loss.
  const auto monitor = std::make_shared<ParentProcessMonitor>(scheduler_.mainQueue(), probe);
  EXPECT_EQ(monitor->originalParentProcessIdentifier(), 4242);
  monitor->start();
  EXPECT_EQ(statuses_, std::vector<int>{0});
  EXPECT_EQ(exitedAfter(), Duration::zero());
}

TEST_F(ParentProcessMonitorTest, DoesNothingOnceTheMonitorIsGone) {
  auto monitor = startMonitor();
  // Drops the test's own reference; the silence that follows shows that a pending timer does not
  // keep the monitor working.
  monitor.reset();
  processes_.originalParentGone = true;
  scheduler_.advanceBy(5s);
  EXPECT_TRUE(statuses_.empty());
}

TEST(ProcessProbeTest, SystemProbeSeesParentAndExitedProcesses) {
  const ProcessProbe probe = ProcessProbe::system();
  EXPECT_EQ(probe.parentProcessIdentifier(), getppid());
  EXPECT_FALSE(probe.processIsGone(getpid()));

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    _exit(0);
  int status = 0;
  // An exited child stays a zombie until it is waited for, and the null signal still reaches a
  // zombie, so the wait must come before the check.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(probe.processIsGone(child));
}

TEST(ProcessProbeTest, APermissionFailureCountsAsAlive) {
  // As an unprivileged user, the null signal to process 1 fails with EPERM.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root may signal process 1, so a root run first changes its user. That cannot be undone,
    // hence the child; status 2 marks a failed change.
    if (getuid() == 0 && setuid(65534) != 0)
      _exit(2);
    _exit(ProcessProbe::system().processIsGone(1) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// With standard input and output closed, the next file opened must not take their numbers.
TEST(StandardDescriptorsTest, ClosedStandardDescriptorsAreNotReused) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(STDIN_FILENO);
    ::close(STDOUT_FILENO);
    reserveStandardDescriptors();
    // `open` takes the lowest free number. Without the reservation this file would become
    // descriptor 0, and the read below would return a zero byte instead of end of file.
    const int opened = ::open("/dev/zero", O_RDONLY);
    char byte = 'x';
    const bool stdinIsEmpty = ::read(STDIN_FILENO, &byte, 1) == 0;
    const bool stdoutWritable = ::write(STDOUT_FILENO, "x", 1) == 1;
    _exit(opened > STDERR_FILENO && stdinIsEmpty && stdoutWritable ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Reads back what the emitter wrote.
class ErrorPathTest : public testing::Test {
 protected:
  std::string output() { return events_.takeText(); }

  // Must be declared before `emitter_`, which is initialised from it.
  EmittedEvents events_;
  NDJSONEmitter& emitter_ = events_.emitter();
};

TEST_F(ErrorPathTest, AGlimpseFailureIsOneErrorEventAndStatus64) {
  EXPECT_EQ(
      reportStartupFailure(emitter_, {"invalid_arguments", "Choose exactly one helper mode."}), 64);
  const Event event = Event::parse(output());
  EXPECT_EQ(event.at("type"), "error");
  EXPECT_EQ(event.at("code"), "invalid_arguments");
  EXPECT_EQ(event.at("message"), "Choose exactly one helper mode.");
  EXPECT_TRUE(event.contains("capturedAt"));
  EXPECT_FALSE(event.contains("id"));
  EXPECT_FALSE(event.contains("requestId"));
}

TEST_F(ErrorPathTest, AnyOtherErrorIsHelperFailedAndStatus1) {
  EXPECT_EQ(reportUnexpectedError(emitter_, "Out of memory."), 1);
  const Event event = Event::parse(output());
  EXPECT_EQ(event.at("code"), "helper_failed");
  EXPECT_EQ(event.at("message"), "Out of memory.");
}

}  // namespace
}  // namespace glimpse
