/*
 * Checks the chord monitor with simulated events and permissions on a virtual clock. The
 * parameterized suite feeds sequences of key events and compares the running chord count after
 * each. The other tests cover installation, the 5-second retry, the errors written to the emitter,
 * a disabled tap and a released monitor. Delivered events wait on a queue, so a test must run the
 * scheduler before it looks at their effect.
 */
#include "snapshot/option_chord_monitor.h"

#include <gtest/gtest.h>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_permissions.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

// Real Option events carry the general flag together with a bit for the side. handleEvent needs
// both, so each constant combines them.
constexpr std::uint64_t kLeft = event_flag::option | event_flag::deviceLeftOption;
constexpr std::uint64_t kRight = event_flag::option | event_flag::deviceRightOption;
constexpr std::uint64_t kBoth = kLeft | kRight;
constexpr std::uint64_t kShift = event_flag::shift | event_flag::deviceLeftShift;

class OptionChordMonitorTest : public ::testing::Test {
 protected:
  // Permission is granted by default; tests of the ungranted state clear it before start.
  OptionChordMonitorTest() { permissions->granted.insert(GlimpsePermission::inputMonitoring); }

  // The monitor has to live in a shared_ptr. Its callbacks are bound through weak_from_this, which
  // would be empty for an object on the stack, and no event would arrive.
  std::shared_ptr<OptionChordMonitor> makeMonitor() {
    return std::make_shared<OptionChordMonitor>(
        recorder.emitter(),
        OptionChordMonitor::Options{.seam = {.permissions = *permissions, .events = *events},
                                    .mainQueue = scheduler.mainQueue(),
                                    .onChord = [this] { ++chords; }});
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  std::shared_ptr<SimPermissions> permissions = std::make_shared<SimPermissions>();
  std::shared_ptr<SimEvents> events = std::make_shared<SimEvents>();
  int chords = 0;
};

// chordsAfter is the total since the start of the case, not the number fired by this step.
struct ChordStep {
  std::uint32_t type;
  std::uint16_t keyCode;
  std::uint64_t flags;
  int chordsAfter;
};

struct ChordCase {
  const char* name;
  std::vector<ChordStep> steps;
};

constexpr std::uint32_t kFlags = event_type::flagsChanged;

class ChordRecognitionTest : public OptionChordMonitorTest,
                             public ::testing::WithParamInterface<ChordCase> {};

// Compares the count after each step, so a chord that fires too early or too late fails at that
// step and not just in the final sum.
TEST_P(ChordRecognitionTest, FiresOncePerPressOfBothOptionKeys) {
  auto monitor = makeMonitor();
  monitor->start();
  ASSERT_TRUE(monitor->isInstalled());
  int index = 0;
  for (const ChordStep& step : GetParam().steps) {
    events->deliver(InputEvent{.type = step.type, .keyCode = step.keyCode, .flags = step.flags});
    scheduler.runUntilIdle();
    EXPECT_EQ(chords, step.chordsAfter) << "after step " << index;
    ++index;
  }
  // A quiet minute must not add a chord: nothing repeats while the keys stay held.
  scheduler.advanceBy(60s);
  EXPECT_EQ(chords, GetParam().steps.back().chordsAfter);
}

// 58 and 61 are the left and right Option key codes; 56, 59 and 63 belong to other keys and are
// ignored even with both Option bits set. In RightReleasedAndPressedAgainWhileLeftHeld the third
// step has the left bit alone, which clears the latch, so the fourth raises the count to 2. In
// DeviceBitsWithoutOptionFlagClearTheLatch the second step lacks the general flag and has the same
// effect.
INSTANTIATE_TEST_SUITE_P(
    Sequences, ChordRecognitionTest,
    ::testing::Values(
        ChordCase{"LeftThenRight", {{kFlags, 58, kLeft, 0}, {kFlags, 61, kBoth, 1}}},
        ChordCase{"RightThenLeft", {{kFlags, 61, kRight, 0}, {kFlags, 58, kBoth, 1}}},
        ChordCase{"RightReleasedAndPressedAgainWhileLeftHeld",
                  {{kFlags, 58, kLeft, 0},
                   {kFlags, 61, kBoth, 1},
                   {kFlags, 61, kLeft, 1},
                   {kFlags, 61, kBoth, 2}}},
        ChordCase{"BothReleasedAndPressedAgain",
                  {{kFlags, 58, kLeft, 0},
                   {kFlags, 61, kBoth, 1},
                   {kFlags, 61, kLeft, 1},
                   {kFlags, 58, 0, 1},
                   {kFlags, 58, kLeft, 1},
                   {kFlags, 61, kBoth, 2}}},
        ChordCase{"ShiftWhileBothHeldIsIgnored",
                  {{kFlags, 58, kLeft, 0},
                   {kFlags, 61, kBoth, 1},
                   {kFlags, 56, kBoth | kShift, 1},
                   {kFlags, 56, kBoth, 1}}},
        ChordCase{"OtherModifiersDoNotBlock",
                  {{kFlags, 59, event_flag::control | event_flag::deviceLeftControl, 0},
                   {kFlags, 58, kLeft | event_flag::control | event_flag::deviceLeftControl, 0},
                   {kFlags, 61, kBoth | event_flag::control | event_flag::deviceLeftControl, 1}}},
        ChordCase{"RightAloneTwice",
                  {{kFlags, 61, kRight, 0},
                   {kFlags, 61, 0, 0},
                   {kFlags, 61, kRight, 0},
                   {kFlags, 61, 0, 0}}},
        ChordCase{"OtherKeyCodeWithBothDeviceBitsIsIgnored",
                  {{kFlags, 56, kBoth, 0}, {kFlags, 63, kBoth, 0}, {kFlags, 58, kBoth, 1}}},
        ChordCase{"DeviceBitsWithoutOptionFlagClearTheLatch",
                  {{kFlags, 58, kBoth, 1},
                   {kFlags, 61, event_flag::deviceLeftOption | event_flag::deviceRightOption, 1},
                   {kFlags, 61, kBoth, 2}}},
        ChordCase{"KeyDownEventsAreIgnored",
                  {{event_type::keyDown, 58, kBoth, 0}, {kFlags, 58, kBoth, 1}}}),
    [](const ::testing::TestParamInfo<ChordCase>& info) { return info.param.name; });

TEST_F(OptionChordMonitorTest, InstallsAListenOnlyTapForModifierChangesAndReportsReadyOnce) {
  auto monitor = makeMonitor();
  monitor->start();
  // A second call finds the existing tap and returns true, without creating another or reporting
  // ready again.
  EXPECT_TRUE(monitor->installEventTap());
  auto taps = events->liveTaps();
  ASSERT_EQ(taps.size(), 1u);
  // 4096 is a single bit, 2 to the power of 12, so the tap asks for one event type and no key
  // presses.
  EXPECT_EQ(taps[0]->mask, 4096u);
  EXPECT_TRUE(taps[0]->isEnabled());
  EXPECT_EQ(events->tapCreationCount, 1);
  EXPECT_FALSE(monitor->isRetrying());
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0], (nlohmann::json{{"type", "ready"}}));
}

TEST_F(OptionChordMonitorTest, WithoutInputMonitoringReportsOnceAndBecomesReadyAfterTheGrant) {
  permissions->granted.clear();
  auto monitor = makeMonitor();
  monitor->start();
  EXPECT_TRUE(monitor->isRetrying());
  // Attempts fall at 0, 5, 10, 15 and 20 seconds. All five fail for the same reason, and one error
  // is written.
  scheduler.advanceBy(20s);
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["type"], "error");
  EXPECT_EQ(emitted[0]["code"], "input-monitoring-required");
  EXPECT_EQ(emitted[0]["message"],
            "Input Monitoring permission is required to watch both Option keys.");
  EXPECT_TRUE(emitted[0].contains("capturedAt"));
  EXPECT_FALSE(emitted[0].contains("id"));
  // The permission check comes before the install, so the refused attempts did not reach the
  // creation of a tap.
  EXPECT_EQ(events->tapCreationCount, 0);

  permissions->granted.insert(GlimpsePermission::inputMonitoring);
  // The next tick, at 25 seconds, finds the permission and installs the tap.
  scheduler.advanceBy(5s);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  EXPECT_TRUE(monitor->isInstalled());
  EXPECT_FALSE(monitor->isRetrying());
  // The timer was cancelled on success, so six more intervals create no further tap and write
  // nothing.
  scheduler.advanceBy(30s);
  EXPECT_EQ(events->tapCreationCount, 1);
  EXPECT_TRUE(recorder.take().empty());
}

// The permission is granted here, so the error comes from the missing platform support. start
// returns before it tries an install or arms the timer.
TEST_F(OptionChordMonitorTest, WithoutAGlobalTapAnswersUnavailableOnceAndNeverRetries) {
  events->globalKeyTap = false;
  auto monitor = makeMonitor();
  monitor->start();
  EXPECT_FALSE(monitor->isRetrying());
  scheduler.advanceBy(60s);
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["code"], "event_tap_unavailable");
  EXPECT_EQ(emitted[0]["message"],
            "The compositor shows no application the input of others, so the passive Option-key "
            "listener cannot be created.");
  EXPECT_EQ(events->tapCreationCount, 0);
  EXPECT_FALSE(monitor->isInstalled());
}

// Walks through four reasons in turn: no permission at 0 seconds, a failed creation at 5, a failed
// attachment at 10 and 15, and no permission again at 20. Three errors result, because the
// attachment failure has the same code as the one before it.
TEST_F(OptionChordMonitorTest, ReportsEachChangeOfFailureReasonOnce) {
  permissions->granted.clear();
  auto monitor = makeMonitor();
  monitor->start();
  events->tapCreationFailure = GlimpseFailure{"x", "no tap"};
  permissions->granted.insert(GlimpsePermission::inputMonitoring);
  scheduler.advanceBy(5s);
  // Same code, other message: not written again.
  events->tapCreationFailure.reset();
  events->tapAttachFailure = GlimpseFailure{"x", "no source"};
  scheduler.advanceBy(10s);
  // Creation succeeded on these attempts and attachment did not, so each new tap has to be
  // invalidated, or one more would be left behind every 5 seconds.
  EXPECT_TRUE(events->liveTaps().empty()) << "an unattached tap stays valid";
  permissions->granted.clear();
  scheduler.advanceBy(5s);

  auto emitted = recorder.take();
  std::vector<std::pair<std::string, std::string>> errors;
  for (const auto& event : emitted)
    errors.emplace_back(event["code"], event["message"]);
  // The permission error appears twice: a reason that returns after a different one is reported
  // again.
  EXPECT_EQ(errors, (std::vector<std::pair<std::string, std::string>>{
                        {"input-monitoring-required",
                         "Input Monitoring permission is required to watch both Option keys."},
                        {"event_tap_unavailable",
                         "The desktop could not create the passive Option-key listener."},
                        {"input-monitoring-required",
                         "Input Monitoring permission is required to watch both Option keys."}}));
  EXPECT_TRUE(monitor->isRetrying());
}

// Attachment is the first failure here, so its own message is written; after a failed creation it
// would be held back as a repeat of the same code.
TEST_F(OptionChordMonitorTest, AttachFailureIsReportedWithItsOwnMessage) {
  events->tapAttachFailure = GlimpseFailure{"x", "no source"};
  auto monitor = makeMonitor();
  monitor->start();
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["code"], "event_tap_unavailable");
  EXPECT_EQ(emitted[0]["message"],
            "The helper could not attach the Option-key listener to its event loop.");
  EXPECT_TRUE(events->liveTaps().empty());
  EXPECT_FALSE(monitor->isInstalled());
}

TEST_F(OptionChordMonitorTest, DisabledTapClearsTheChordStateAndIsReEnabled) {
  auto monitor = makeMonitor();
  monitor->start();
  // Discards the ready event, so the later take holds just the error about the disabled tap.
  recorder.take();
  events->deliverFlagsChanged(58, kLeft);
  events->deliverFlagsChanged(61, kBoth);
  scheduler.runUntilIdle();
  ASSERT_EQ(chords, 1);

  events->disableTaps(event_type::tapDisabledByTimeout);
  scheduler.runUntilIdle();
  auto tap = events->liveTaps().at(0);
  EXPECT_TRUE(tap->isEnabled());
  // Enabled once at installation and once more by handleEvent.
  EXPECT_EQ(tap->enableCount, 2);
  auto emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["code"], "event_tap_disabled");
  EXPECT_EQ(emitted[0]["message"],
            "The desktop disabled the Option-key listener; the helper re-enabled it.");

  // The keys are still held; another modifier's change does not fire, an Option key's does.
  events->deliverFlagsChanged(56, kBoth | kShift);
  scheduler.runUntilIdle();
  EXPECT_EQ(chords, 1);
  // No release was seen since the first chord. It fires because disabling the tap cleared the
  // latch.
  events->deliverFlagsChanged(61, kBoth);
  scheduler.runUntilIdle();
  EXPECT_EQ(chords, 2);

  // The second kind of disabling takes the same branch and writes its own error, since these
  // errors are not held back as repeats.
  events->disableTaps(event_type::tapDisabledByUserInput);
  scheduler.runUntilIdle();
  EXPECT_EQ(recorder.take().size(), 1u);
}

TEST_F(OptionChordMonitorTest, ReleasedMonitorDropsLateEvents) {
  auto monitor = makeMonitor();
  monitor->start();
  // This event alone would fire the chord, but it is still queued when the monitor is released.
  // The weakly bound handler then finds no monitor and the event is dropped.
  events->deliverFlagsChanged(58, kBoth);
  monitor.reset();
  scheduler.runUntilIdle();
  EXPECT_EQ(chords, 0);
}

}  // namespace
}  // namespace glimpse
