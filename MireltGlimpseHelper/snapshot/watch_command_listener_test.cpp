#include "snapshot/watch_command_listener.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"

namespace glimpse {
namespace {

class WatchCommandListenerTest : public ::testing::Test {
 protected:
  std::shared_ptr<WatchCommandListener> makeListener(bool emitsReady) {
    return std::make_shared<WatchCommandListener>(
        recorder.emitter(),
        WatchCommandListener::Options{
            .emitsReady = emitsReady,
            .onTrigger = [this] { calls.push_back("trigger"); },
            .onListWindows =
                [this](const std::string& requestId) { calls.push_back("list " + requestId); },
            .onCaptureWindow =
                [this](const std::string& requestId, std::uint32_t windowID) {
                  calls.push_back("capture " + requestId + " " + std::to_string(windowID));
                },
            .mainQueue = scheduler.mainQueue()});
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  std::vector<std::string> calls;
};

struct CommandCase {
  const char* name;
  std::string line;
  // The callback made on the main queue, or empty.
  std::string call;
  // The error message, or empty.
  std::string error;
  std::optional<std::string> errorId;
};

const std::string kUnknown = "Unknown Glimpse helper request.";
const std::string kNotNumeric = "capture-window requires a numeric window id.";

class CommandParsingTest : public WatchCommandListenerTest,
                           public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandParsingTest, DispatchesOrRefuses) {
  const CommandCase& c = GetParam();
  auto listener = makeListener(false);
  listener->consume(c.line + "\n");
  // Errors are written at once, from the reading thread; callbacks wait for the main queue.
  auto emitted = recorder.take();
  EXPECT_TRUE(calls.empty());
  scheduler.runUntilIdle();
  EXPECT_EQ(calls, c.call.empty() ? std::vector<std::string>{} : std::vector{c.call});
  if (c.error.empty()) {
    EXPECT_TRUE(emitted.empty());
    return;
  }
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["type"], "error");
  EXPECT_EQ(emitted[0]["code"], "invalid_request");
  EXPECT_EQ(emitted[0]["message"], c.error);
  EXPECT_TRUE(emitted[0].contains("capturedAt"));
  EXPECT_FALSE(emitted[0].contains("requestId"));
  if (c.errorId) {
    EXPECT_EQ(emitted[0]["id"], *c.errorId);
  } else {
    EXPECT_FALSE(emitted[0].contains("id"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandParsingTest,
    ::testing::Values(
        CommandCase{"Trigger", "trigger", "trigger", "", {}},
        CommandCase{"TriggerWithAWord", "trigger now", "", kUnknown, {}},
        CommandCase{"ListWithoutId", "list-windows", "", kUnknown, {}},
        CommandCase{"List", "list-windows r1", "list r1", "", {}},
        CommandCase{"ListSeparatedBySpaces", "list-windows    r1", "list r1", "", {}},
        CommandCase{"ListWithExtraWord", "list-windows r1 more", "", kUnknown, {}},
        CommandCase{"Capture", "capture-window r2 4711", "capture r2 4711", "", {}},
        CommandCase{"CapturePlusSign", "capture-window r2 +4711", "capture r2 4711", "", {}},
        CommandCase{"CaptureLeadingZeros", "capture-window r2 0004711", "capture r2 4711", "", {}},
        CommandCase{"CaptureMinusZero", "capture-window r2 -0", "capture r2 0", "", {}},
        CommandCase{
            "CaptureLargest", "capture-window r2 4294967295", "capture r2 4294967295", "", {}},
        CommandCase{"CaptureNegative", "capture-window r2 -1", "", kNotNumeric, "r2"},
        CommandCase{"CaptureOverflow", "capture-window r2 4294967296", "", kNotNumeric, "r2"},
        CommandCase{"CaptureNotDigits", "capture-window r2 12a", "", kNotNumeric, "r2"},
        CommandCase{"CaptureSignOnly", "capture-window r2 +", "", kNotNumeric, "r2"},
        CommandCase{"CaptureTwoNumbers", "capture-window r2 12 34", "", kNotNumeric, "r2"},
        CommandCase{"CaptureSpacesKeptInThirdWord", "capture-window  r2   4711", "", kNotNumeric,
                    "r2"},
        CommandCase{"CaptureWithoutNumber", "capture-window r2", "", kUnknown, {}},
        CommandCase{"CapitalTrigger", "TRIGGER", "", kUnknown, {}},
        CommandCase{"CapitalList", "List-Windows r1", "", kUnknown, {}},
        CommandCase{"TabIsNoSeparator", "trigger\tnow", "", kUnknown, {}},
        CommandCase{"OtherCommand", "quit", "", kUnknown, {}}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(WatchCommandListenerTest, ValidCommandsReachTheMainQueueInOrderAroundBadOnes) {
  auto listener = makeListener(false);
  std::string input;
  std::vector<std::string> expectedCalls;
  int expectedErrors = 0;
  for (int i = 0; i < 3000; ++i) {
    const std::string id = "r" + std::to_string(i);
    switch (i % 5) {
      case 0:
        input += "capture-window " + id + " " + std::to_string(i) + "\n";
        expectedCalls.push_back("capture " + id + " " + std::to_string(i));
        break;
      case 1:
        input += "list-windows " + id + "\r\n";
        expectedCalls.push_back("list " + id);
        break;
      case 2:
        input += "capture-window " + id + " x" + std::to_string(i) + "\n";
        ++expectedErrors;
        break;
      case 3:
        input += "bogus " + id + "\n";
        ++expectedErrors;
        break;
      default:
        input += "  trigger \n";
        expectedCalls.push_back("trigger");
    }
  }
  // Chunks that cut lines anywhere.
  for (std::size_t offset = 0; offset < input.size(); offset += 997) {
    listener->consume(std::string_view(input).substr(offset, 997));
  }
  scheduler.runUntilIdle();
  EXPECT_EQ(calls, expectedCalls);
  auto emitted = recorder.take();
  EXPECT_EQ(static_cast<int>(emitted.size()), expectedErrors);
  for (std::size_t i = 0; i < emitted.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(emitted[i]["id"], "r" + std::to_string(5 * (i / 2) + 2));
    } else {
      EXPECT_FALSE(emitted[i].contains("id"));
    }
  }
}

TEST_F(WatchCommandListenerTest, WritesReadyOnlyWithExternalTrigger) {
  for (bool emitsReady : {true, false}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto listener = makeListener(emitsReady);
    listener->start(fds[0]);
    auto emitted = recorder.take();
    if (emitsReady) {
      ASSERT_EQ(emitted.size(), 1u);
      EXPECT_EQ(emitted[0], (nlohmann::json{{"type", "ready"}}));
    } else {
      EXPECT_TRUE(emitted.empty());
    }
    ::close(fds[1]);
    listener.reset();
    ::close(fds[0]);
  }
  EXPECT_TRUE(recorder.take().empty()) << "the end of input writes nothing";
}

}  // namespace
}  // namespace glimpse
