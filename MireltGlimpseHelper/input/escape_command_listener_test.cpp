/*
 * Feeds raw text to the listener, then checks the changes that reach the main queue and the errors
 * that are emitted. The virtual scheduler holds posted tasks until a test runs it, which lets a
 * test tell a posted change from a direct call.
 */
#include "input/escape_command_listener.h"

#include <gtest/gtest.h>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"

namespace glimpse {
namespace {

class EscapeCommandListenerTest : public ::testing::Test {
 protected:
  std::shared_ptr<EscapeCommandListener> makeListener() {
    return std::make_shared<EscapeCommandListener>(
        recorder.emitter(), EscapeCommandListener::Options{
                                .mainQueue = scheduler.mainQueue(),
                                .onArmChange = [this](bool armed) { changes.push_back(armed); }});
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  std::vector<bool> changes;
};

TEST_F(EscapeCommandListenerTest, ArmAndDisarmReachTheMainQueueInLineOrder) {
  struct Case {
    const char* name;
    std::string input;
    std::vector<bool> changes;
    int errors;
  };
  // Lines are trimmed before they are matched and blank ones are skipped without an error, but
  // case and extra words count: "ARM" and "arm now" are both refused.
  const Case cases[] = {
      {"Arm", "arm\n", {true}, 0},
      {"ArmTwicePassesBoth", "arm\narm\n", {true, true}, 0},
      {"DisarmWithSpacesAndCarriageReturn", "   disarm\r\n", {false}, 0},
      {"InOrder", "arm\ndisarm\narm\n", {true, false, true}, 0},
      {"CapitalLetters", "ARM\n", {}, 1},
      {"WithAnArgument", "arm now\n", {}, 1},
      {"EmptyAndBlankLines", "\n \t\n", {}, 0},
      {"UnfinishedLine", "arm", {}, 0},
      {"ErrorsDoNotStopLaterLines", "Disarm\ndisarm\n", {false}, 1},
  };
  for (const Case& c : cases) {
    // The fixture's list is shared by the cases, so the changes of the case before must go first.
    changes.clear();
    auto listener = makeListener();
    listener->consume(c.input);
    EXPECT_TRUE(changes.empty()) << c.name << ": the monitor is called on the main queue only";
    scheduler.runUntilIdle();
    EXPECT_EQ(changes, c.changes) << c.name;
    std::vector<nlohmann::json> emitted = recorder.take();
    ASSERT_EQ(emitted.size(), static_cast<std::size_t>(c.errors)) << c.name;
    for (const nlohmann::json& error : emitted) {
      EXPECT_EQ(error.at("type"), "error");
      EXPECT_EQ(error.at("code"), "invalid_request");
      EXPECT_EQ(error.at("message"), "Unknown Escape monitor request.");
      EXPECT_TRUE(error.at("capturedAt").is_string());
    }
  }
}

TEST_F(EscapeCommandListenerTest, EndOfInputDisarmsAfterTheCommandsBeforeIt) {
  auto listener = makeListener();
  // The unfinished "disarm" is dropped. The expected false comes from the end of input; had the
  // text been handled too, there would be a second false.
  listener->consume("arm\ndisarm");
  listener->finishInput();
  // Input after the end changes nothing, so the monitor cannot be armed again by a late line.
  listener->consume("arm\n");
  scheduler.runUntilIdle();
  EXPECT_EQ(changes, (std::vector<bool>{true, false}));
  EXPECT_FALSE(listener->reading());
  EXPECT_TRUE(recorder.take().empty());
}

}  // namespace
}  // namespace glimpse
