#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "core/testing/case_names.h"
#include "modes/escape_monitor_mode.h"
#include "modes/release_held_input_mode.h"
#include "modes/testing/mode_with_commands.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

class InputModesTest : public ModeWithCommandsTest {
 protected:
  InputModesTest() { permissions->granted.insert(GlimpsePermission::inputMonitoring); }

  // Runs the main queue until `count` events have been written, the reader thread feeding it
  // meanwhile; fails the test when they do not come.
  std::vector<nlohmann::json> takeEvents(std::size_t count) {
    std::vector<nlohmann::json> emitted;
    for (int attempt = 0; attempt < 5000 && emitted.size() < count; ++attempt) {
      scheduler.runUntilIdle();
      for (nlohmann::json& event : recorder.take())
        emitted.push_back(std::move(event));
      if (emitted.size() < count)
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(emitted.size(), count);
    return emitted;
  }
};

TEST_F(InputModesTest, EscapeMonitorWaitsDisarmedAndTheHostArmsItThroughItsCommands) {
  ASSERT_TRUE(runEscapeMonitorMode({}, context).ok());
  EXPECT_TRUE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 1);
  scheduler.advanceBy(10s);
  EXPECT_TRUE(recorder.take().empty()) << "no start event";
  EXPECT_EQ(events->tapCreationCount, 0);

  ASSERT_EQ(::write(commands[1], "arm\n", 4), 4);
  std::vector<nlohmann::json> emitted = takeEvents(2);
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], (nlohmann::json{{"type", "ready"}}));
  EXPECT_EQ(emitted[1].at("armed"), true);

  events->deliver(InputEvent{.type = event_type::keyDown, .keyCode = key_code::escape});
  emitted = takeEvents(1);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].at("type"), "escape");
  EXPECT_TRUE(emitted[0].at("capturedAt").is_string());
  EXPECT_EQ(emitted[0].size(), 2u);

  // The host going away disarms the monitor; the mode keeps running.
  closeCommands();
  emitted = takeEvents(1);
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].at("type"), "escape-monitor-state");
  EXPECT_EQ(emitted[0].at("armed"), false);
  EXPECT_TRUE(events->liveTaps().empty());
}

TEST_F(InputModesTest, ReleaseHeldInputWritesOneEventWithoutTheLongRunningStartUp) {
  events->pointer = EventLocation{10, 20};
  ASSERT_TRUE(runReleaseHeldInputMode({}, context).ok());
  EXPECT_FALSE(waited);
  EXPECT_EQ(application->accessoryPolicyCalls, 0);
  EXPECT_EQ(events->posted.size(), 4u);
  EXPECT_EQ(
      recorder.take(),
      (std::vector<nlohmann::json>{
          {{"type", "release-held-input"},
           {"released", true},
           {"details", {"left_mouse_up", "right_mouse_up", "other_mouse_up", "modifier_flags"}}}}));
  EXPECT_EQ(scheduler.pendingTaskCount(), 0u) << "no parent-process monitor";

  events->failingEventTypes = {event_type::flagsChanged};
  events->posted.clear();
  ASSERT_TRUE(runReleaseHeldInputMode({}, context).ok());
  EXPECT_TRUE(events->posted.empty());
  EXPECT_EQ(recorder.take(),
            (std::vector<nlohmann::json>{{{"type", "release-held-input"},
                                          {"released", false},
                                          {"reason", "flags_event_create_failed"}}}));
}

// Each failure of the events area (and the permission the tap needs) in the Escape monitor mode,
// injected once around the host's `arm`, and the events it gives, by type and code; the mode
// keeps running in every row. The messages, the re-check that reinstalls the tap and the failures
// reported once in a row are pinned by EscapeKillSwitchMonitorTest; the Option-key tap of the
// watch mode by OptionChordMonitorTest; an event that the held-input release cannot make, which
// posts nothing and names its reason, by HeldInputReleaseTest.AFailedCreationPostsNothing and
// ReleaseHeldInputWritesOneEventWithoutTheLongRunningStartUp above. Posting has no failure to
// report: the seam's post answers nothing.
struct EscapeFaultCase {
  const char* name;
  // Before the host arms the monitor.
  std::function<void(SimPermissions&, SimEvents&)> breakIt;
  // Once the armed monitor has settled.
  std::function<void(SimPermissions&, SimEvents&)> act;
  std::vector<std::string> events;  // "type" or "type code"
};

const EscapeFaultCase kEscapeFaults[] = {
    {"input monitoring not granted",
     [](SimPermissions& p, SimEvents&) { p.granted.clear(); },
     nullptr,
     {"error input-monitoring-required", "escape-monitor-state"}},
    {"tap not created",
     [](SimPermissions&, SimEvents& e) {
       e.tapCreationFailure = GlimpseFailure{"x", "No tap."};
     },
     nullptr,
     {"error event_tap_unavailable", "escape-monitor-state"}},
    {"tap not attached",
     [](SimPermissions&, SimEvents& e) {
       e.tapAttachFailure = GlimpseFailure{"x", "No source."};
     },
     nullptr,
     {"error event_tap_unavailable", "escape-monitor-state"}},
    {"tap disabled by a time-out",
     nullptr,
     [](SimPermissions&, SimEvents& e) { e.disableTaps(event_type::tapDisabledByTimeout); },
     {"ready", "escape-monitor-state", "error event_tap_disabled", "ready"}},
    {"tap disabled by user input",
     nullptr,
     [](SimPermissions&, SimEvents& e) { e.disableTaps(event_type::tapDisabledByUserInput); },
     {"ready", "escape-monitor-state", "error event_tap_disabled", "ready"}},
    {"input monitoring withdrawn while listening",
     nullptr,
     [](SimPermissions& p, SimEvents&) { p.granted.clear(); },
     {"ready", "escape-monitor-state", "error input-monitoring-required"}},
};

class EscapeMonitorModeFaultTest : public InputModesTest,
                                   public ::testing::WithParamInterface<EscapeFaultCase> {
 protected:
  std::vector<int> exits;
  ScopedExitInterceptor interceptor{[this](int status) { exits.push_back(status); }};
};

TEST_P(EscapeMonitorModeFaultTest, GivesItsEventsAndKeepsRunning) {
  const EscapeFaultCase& c = GetParam();
  if (c.breakIt)
    c.breakIt(*permissions, *events);
  ASSERT_TRUE(runEscapeMonitorMode({}, context).ok());
  ASSERT_EQ(::write(commands[1], "arm\n", 4), 4);
  std::vector<nlohmann::json> emitted = takeEvents(c.act ? 2 : c.events.size());
  if (c.act) {
    c.act(*permissions, *events);
    scheduler.advanceBy(5s);  // the monitor's next re-check
    for (nlohmann::json& event : takeEvents(c.events.size() - 2))
      emitted.push_back(std::move(event));
  }
  scheduler.advanceBy(5s);
  for (nlohmann::json& event : recorder.take())
    emitted.push_back(std::move(event));
  std::vector<std::string> seen;
  for (const nlohmann::json& event : emitted) {
    seen.push_back(event["type"].get<std::string>() +
                   (event.contains("code") ? " " + event["code"].get<std::string>() : ""));
  }
  EXPECT_EQ(seen, c.events);
  EXPECT_TRUE(waited);
  EXPECT_TRUE(exits.empty()) << "the mode keeps running";
}

INSTANTIATE_TEST_SUITE_P(EachEscapeFault, EscapeMonitorModeFaultTest,
                         ::testing::ValuesIn(kEscapeFaults), CaseNameOfRow{});

}  // namespace
}  // namespace glimpse
