/*
 * Drives the monitor against simulated permissions, events, windows and workspace, with a virtual
 * clock in place of real waiting. The first tests check the two pure rules, what counts as a
 * physical Escape and which window lies under a point. The later ones arm a monitor, deliver
 * events or break the platform, advance the clock past the five-second re-checks and compare the
 * emitted events in order. Taking the recorded events also empties the recorder, so each check
 * sees only what happened since the one before.
 */
#include "input/escape_kill_switch_monitor.h"

#include <gtest/gtest.h>

#include "core/testing/emitted_events.h"
#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr std::int64_t kHardware = source_state::hidSystem;
constexpr std::uint32_t kKeyDown = event_type::keyDown;

// One row of the truth table. The rows fill the fields by position, so a new field has to go into
// every row.
struct EscapeRuleCase {
  const char* name;
  std::uint32_t type;
  std::uint16_t keyCode;
  std::uint64_t flags;
  std::int64_t sourcePID;
  std::int64_t sourceState;
  std::int64_t userData;
  bool armed;
  bool physicalEscape;
};

// The first row is the accepted event, and every row that expects false differs from it in a
// single field. A failure therefore points to the one condition that stopped working. Key code 53
// is Escape here.
TEST(EscapePhysicalClassifierTest, OnlyAHardwareEscapeWithoutCommandModifiersWhileArmed) {
  const EscapeRuleCase cases[] = {
      {"PlainEscape", kKeyDown, 53, 0, 0, kHardware, 0, true, true},
      {"Disarmed", kKeyDown, 53, 0, 0, kHardware, 0, false, false},
      {"CapsLockAndFunctionDoNotMatter", kKeyDown, 53,
       event_flag::capsLock | event_flag::function | event_flag::numericPad, 0, kHardware, 0, true,
       true},
      {"DeviceBitsAloneDoNotMatter", kKeyDown, 53, event_flag::deviceLeftShift, 0, kHardware, 0,
       true, true},
      {"Shift", kKeyDown, 53, event_flag::shift, 0, kHardware, 0, true, false},
      {"Control", kKeyDown, 53, event_flag::control, 0, kHardware, 0, true, false},
      {"Option", kKeyDown, 53, event_flag::option, 0, kHardware, 0, true, false},
      {"Command", kKeyDown, 53, event_flag::command, 0, kHardware, 0, true, false},
      {"PostedByAProcess", kKeyDown, 53, 0, 812, kHardware, 0, true, false},
      {"PrivateSourceState", kKeyDown, 53, 0, 0, source_state::privateState, 0, true, false},
      {"CombinedSessionState", kKeyDown, 53, 0, 0, source_state::combinedSession, 0, true, false},
      {"TaggedWithUserData", kKeyDown, 53, 0, 0, kHardware, 0x6d69726c, true, false},
      {"NegativeUserData", kKeyDown, 53, 0, 0, kHardware, -1, true, false},
      {"AnotherKey", kKeyDown, 36, 0, 0, kHardware, 0, true, false},
      {"KeyUp", event_type::keyUp, 53, 0, 0, kHardware, 0, true, false},
      {"FlagsChangedWithEscapeCode", event_type::flagsChanged, 53, 0, 0, kHardware, 0, true, false},
      {"Click", event_type::leftMouseDown, 53, 0, 0, kHardware, 0, true, false},
  };
  for (const EscapeRuleCase& c : cases) {
    EXPECT_EQ(EscapePhysicalClassifier::isPhysicalEscape(c.type, c.keyCode, c.flags, c.sourcePID,
                                                         c.sourceState, c.userData, c.armed),
              c.physicalEscape)
        << c.name;
  }
}

// Takes the window by value, so the caller's description stays as it was.
WindowDescription withValue(WindowDescription window, const char* key, WindowValue value) {
  window[key] = std::move(value);
  return window;
}

// Each case puts one window in front of a valid one that covers everything. If the front window is
// rejected, the answer has to be the one behind, which shows that the search goes on instead of
// giving up.
TEST(TopmostLayerZeroWindowAtTest, TakesTheFrontmostQualifyingWindowContainingThePoint) {
  const CaptureRect everywhere{0, 0, 1000, 1000};
  const WindowDescription behind = simWindow(9, 900, everywhere);
  struct Case {
    const char* name;
    WindowDescription front;
    EventLocation point;
    std::optional<WindowAtPoint> expected;
  };
  // The bounds include the left and top edges but not the right and bottom ones. The window at
  // 100, 100 of size 50 × 40 covers x from 100 up to 150 and y from 100 up to 140, so (100, 100)
  // hits it while (150, 120) and (120, 140) fall through to window 9.
  const Case cases[] = {
      {"FrontWindowContainsThePoint",
       simWindow(5, 500, {100, 100, 50, 40}),
       {120, 130},
       WindowAtPoint{500, 5}},
      {"TopLeftCornerIsInside",
       simWindow(5, 500, {100, 100, 50, 40}),
       {100, 100},
       WindowAtPoint{500, 5}},
      {"RightEdgeIsOutside",
       simWindow(5, 500, {100, 100, 50, 40}),
       {150, 120},
       WindowAtPoint{900, 9}},
      {"BottomEdgeIsOutside",
       simWindow(5, 500, {100, 100, 50, 40}),
       {120, 140},
       WindowAtPoint{900, 9}},
      {"PointElsewhere", simWindow(5, 500, {100, 100, 50, 40}), {10, 10}, WindowAtPoint{900, 9}},
      {"PanelLayer",
       withValue(simWindow(5, 500, everywhere), window_key::layer, 25.0),
       {1, 1},
       WindowAtPoint{900, 9}},
      {"LayerAsText",
       withValue(simWindow(5, 500, everywhere), window_key::layer, "0"),
       {1, 1},
       WindowAtPoint{900, 9}},
      {"OwnerZero",
       withValue(simWindow(5, 500, everywhere), window_key::ownerPID, 0.0),
       {1, 1},
       WindowAtPoint{900, 9}},
      {"OwnerAsText",
       withValue(simWindow(5, 500, everywhere), window_key::ownerPID, "500"),
       {1, 1},
       WindowAtPoint{900, 9}},
      {"NumberAsText",
       withValue(simWindow(5, 500, everywhere), window_key::number, "5"),
       {1, 1},
       WindowAtPoint{900, 9}},
      {"BoundsAsText",
       withValue(simWindow(5, 500, everywhere), window_key::bounds, "everywhere"),
       {1, 1},
       WindowAtPoint{900, 9}},
      {"BoundsWithoutHeight",
       withValue(simWindow(5, 500, everywhere), window_key::bounds,
                 WindowDictionary{
                     {bounds_key::x, 0.0}, {bounds_key::y, 0.0}, {bounds_key::width, 1000.0}}),
       {1, 1},
       WindowAtPoint{900, 9}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(topmostLayerZeroWindowAt({c.front, behind}, c.point), c.expected) << c.name;
  }
  // Here nothing lies behind the rejected window, so the result is empty rather than another
  // window.
  WindowDescription withoutNumber = simWindow(5, 500, everywhere);
  withoutNumber.erase(window_key::number);
  EXPECT_EQ(topmostLayerZeroWindowAt({withoutNumber}, {1, 1}), std::nullopt);
  EXPECT_EQ(topmostLayerZeroWindowAt({}, {1, 1}), std::nullopt);
}

// The members are public because the failure scripts further down, which are plain lambdas, change
// the simulated permissions and events through a reference to the fixture.
class EscapeKillSwitchMonitorTest : public ::testing::Test {
 public:
  EscapeKillSwitchMonitorTest() {
    permissions.granted.insert(GlimpsePermission::inputMonitoring);
    workspace.addApplication({.processIdentifier = 321, .localizedName = "Editor"});
    workspace.setFrontmostApplication(RunningApplication{.processIdentifier = 321});
    // Front to back: a panel on layer 25 across the top 150 rows, window 41 over x 100 to 500 and
    // y 100 to 400, and window 42 over x 300 to 700 and y 200 to 500. Windows 41 and 42 overlap,
    // and the panel covers the top of 41, so both stacking and layer matter.
    windows.setOnScreenWindows(std::vector<WindowDescription>{
        withValue(simWindow(70, 700, {0, 0, 1600, 150}), window_key::layer, 25.0),
        simWindow(41, 410, {100, 100, 400, 300}),
        simWindow(42, 420, {300, 200, 400, 300}),
    });
  }

  // The callback captures the fixture, so the monitor must not outlive the test body.
  std::shared_ptr<EscapeKillSwitchMonitor> makeMonitor() {
    return EscapeKillSwitchMonitor::make(recorder.emitter(), {.seam = {.permissions = permissions,
                                                                       .events = events,
                                                                       .windows = windows,
                                                                       .workspace = workspace},
                                                              .mainQueue = scheduler.mainQueue(),
                                                              .onEscape = [this] { ++escapes; }});
  }

  // Takes the two events of a successful arming out of the recorder, so that a test starts with an
  // empty one. `ready` comes first because the tap is installed before the state is written.
  std::shared_ptr<EscapeKillSwitchMonitor> armedMonitor() {
    auto monitor = makeMonitor();
    monitor->setArmed(true);
    scheduler.runUntilIdle();
    EXPECT_EQ(recorder.takeTypes(), (std::vector<std::string>{"ready", "escape-monitor-state"}));
    return monitor;
  }

  // The tap delivers through the main queue, so the monitor sees the event only once the scheduler
  // has run.
  void deliver(const InputEvent& event) {
    events.deliver(event);
    scheduler.runUntilIdle();
  }

  VirtualScheduler scheduler;
  EmittedEvents recorder;
  SimPermissions permissions;
  SimEvents events;
  SimWindows windows;
  SimWorkspace workspace;
  int escapes = 0;
};

// Leaves the source fields at their defaults, which the classifier accepts as hardware. Tests for
// synthesized input then change one of them.
InputEvent hardware(std::uint32_t type, std::uint16_t keyCode = 0, std::uint64_t flags = 0,
                    EventLocation location = {}) {
  return InputEvent{.type = type, .keyCode = keyCode, .flags = flags, .location = location};
}

struct InputCase {
  const char* name;
  InputEvent event;
  int escapes;
  // The physical-input event without capturedAt; null when nothing is reported.
  Json report;
};

// Builds the report expected of a hardware event. `extra` adds the keys that depend on the case; a
// key left out must be missing from the real event too, since the objects are compared whole.
Json physicalInput(const char* kind, std::uint32_t type, Json extra = Json::object()) {
  Json report = {{"type", "physical-input"}, {"kind", kind},       {"eventType", type},
                 {"sourcePid", 0},           {"sourceStateId", 1}, {"sourceTagged", false}};
  report.update(extra);
  return report;
}

TEST_F(EscapeKillSwitchMonitorTest, ReportsEachKindOfPhysicalInputAndIgnoresSynthesizedInput) {
  // Each of the next three events would count as physical but for one source field: the process,
  // the state or the user data.
  InputEvent posted = hardware(kKeyDown, key_code::escape);
  posted.sourceProcessID = 812;
  InputEvent privateState = hardware(event_type::leftMouseDown, 0, 0, {150, 150});
  privateState.sourceStateID = source_state::privateState;
  InputEvent tagged = hardware(event_type::flagsChanged, key_code::leftCommand);
  tagged.sourceUserData = 7;

  // The point (350, 250) lies in both windows and goes to 41, which is in front; (650, 450) lies
  // only in 42. The points (150, 120) and (120, 120) are under the panel, whose layer rules it
  // out, so they find 41. At (1500, 900) there is no window, and the click is reported without pid
  // or window.
  const InputCase cases[] = {
      {"Escape", hardware(kKeyDown, key_code::escape), 1, nullptr},
      {"EscapeWithCapsLock", hardware(kKeyDown, key_code::escape, event_flag::capsLock), 1,
       nullptr},
      {"ShiftEscape",
       hardware(kKeyDown, key_code::escape, event_flag::shift | event_flag::deviceLeftShift), 0,
       physicalInput("keyboard", 10, {{"pid", 321}})},
      {"LetterKey", hardware(kKeyDown, 0), 0, physicalInput("keyboard", 10, {{"pid", 321}})},
      {"LeftCommand",
       hardware(event_type::flagsChanged, key_code::leftCommand,
                event_flag::command | event_flag::deviceLeftCommand),
       0, physicalInput("keyboard", 12, {{"pid", 321}, {"modifierKey", true}})},
      {"FunctionKeyIsAModifierKey", hardware(event_type::flagsChanged, key_code::function), 0,
       physicalInput("keyboard", 12, {{"pid", 321}, {"modifierKey", true}})},
      {"FlagsChangedOfAnotherKey", hardware(event_type::flagsChanged, 100), 0,
       physicalInput("keyboard", 12, {{"pid", 321}, {"modifierKey", false}})},
      {"ClickOnTheFrontWindow", hardware(event_type::leftMouseDown, 0, 0, {350, 250}), 0,
       physicalInput("pointer", 1, {{"pid", 410}, {"windowId", 41}})},
      {"RightClickOnTheWindowBehind", hardware(event_type::rightMouseDown, 0, 0, {650, 450}), 0,
       physicalInput("pointer", 3, {{"pid", 420}, {"windowId", 42}})},
      {"OtherClickUnderAPanelFindsTheWindow",
       hardware(event_type::otherMouseDown, 0, 0, {150, 120}), 0,
       physicalInput("pointer", 25, {{"pid", 410}, {"windowId", 41}})},
      {"ScrollOverTheWindow", hardware(event_type::scrollWheel, 0, 0, {120, 120}), 0,
       physicalInput("pointer", 22, {{"pid", 410}, {"windowId", 41}})},
      {"ClickOnTheDesktop", hardware(event_type::leftMouseDown, 0, 0, {1500, 900}), 0,
       physicalInput("pointer", 1)},
      {"PostedEscape", posted, 0, nullptr},
      {"ClickFromAPrivateSource", privateState, 0, nullptr},
      {"TaggedModifier", tagged, 0, nullptr},
  };
  auto monitor = armedMonitor();
  for (const InputCase& c : cases) {
    // One monitor serves all the cases, so the count starts again for each.
    escapes = 0;
    deliver(c.event);
    EXPECT_EQ(escapes, c.escapes) << c.name;
    std::vector<Json> emitted = recorder.take();
    // Covers both silent outcomes: synthesized input, and a plain Escape, which reaches the
    // callback but must not be reported as physical input as well.
    if (c.report.is_null()) {
      EXPECT_TRUE(emitted.empty()) << c.name << ": " << Json(emitted).dump();
      continue;
    }
    ASSERT_EQ(emitted.size(), 1u) << c.name;
    EXPECT_TRUE(emitted[0].at("capturedAt").is_string()) << c.name;
    // The time differs from run to run; with its type checked, it is removed so that the rest can
    // be compared exactly.
    emitted[0].erase("capturedAt");
    EXPECT_EQ(emitted[0], c.report) << c.name;
  }
}

// Missing context must not hide the input: the key press and the click are still reported, only
// without the fields that could not be found.
TEST_F(EscapeKillSwitchMonitorTest, KeysWithoutAFrontmostApplicationAndClicksWithoutAWindowList) {
  workspace.setFrontmostApplication(std::nullopt);
  windows.setOnScreenWindows(std::nullopt);
  auto monitor = armedMonitor();
  deliver(hardware(kKeyDown, 0));
  deliver(hardware(event_type::leftMouseDown, 0, 0, {150, 150}));
  std::vector<Json> emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  for (Json& event : emitted)
    event.erase("capturedAt");
  EXPECT_EQ(emitted[0], physicalInput("keyboard", 10));
  EXPECT_EQ(emitted[1], physicalInput("pointer", 1));
}

TEST_F(EscapeKillSwitchMonitorTest, ListensOnlyWhileArmedAndReportsEachChangeOnce) {
  auto monitor = makeMonitor();
  // A new monitor is disarmed, so this neither installs a tap nor starts the timer.
  monitor->start();
  scheduler.advanceBy(30s);
  EXPECT_EQ(events.tapCreationCount, 0) << "a disarmed monitor installs nothing";
  EXPECT_TRUE(recorder.take().empty());

  monitor->setArmed(true);
  // The second call changes nothing and must be silent; otherwise more than two events would
  // follow.
  monitor->setArmed(true);
  std::vector<Json> emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], (Json{{"type", "ready"}}));
  EXPECT_EQ(emitted[1].at("type"), "escape-monitor-state");
  EXPECT_EQ(emitted[1].at("armed"), true);
  ASSERT_EQ(events.liveTaps().size(), 1u);
  // The listened types are 1, 3, 10, 12, 22 and 25. Bits 1 and 3 give 0xA, bits 10 and 12 give
  // 0x1400, and bits 22 and 25 give 0x2400000, which together make 0x240140A.
  EXPECT_EQ(events.liveTaps()[0]->mask, EventMask{0x240140A});
  EXPECT_TRUE(monitor->isRechecking());

  // A healthy tap stays as it is through the re-checks.
  scheduler.advanceBy(30s);
  // Thirty seconds hold six re-checks, and none of them may replace a tap that works.
  EXPECT_EQ(events.tapCreationCount, 1);
  EXPECT_TRUE(recorder.take().empty());

  // An event already on its way when the monitor is disarmed is dropped with the tap.
  events.deliver(hardware(kKeyDown, key_code::escape));
  monitor->setArmed(false);
  monitor->setArmed(false);
  // The queued Escape runs only now, after disarming has released the tap, so the callback finds
  // no tap and drops it.
  scheduler.runUntilIdle();
  EXPECT_EQ(escapes, 0);
  emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].at("type"), "escape-monitor-state");
  EXPECT_EQ(emitted[0].at("armed"), false);
  EXPECT_TRUE(events.liveTaps().empty());
  EXPECT_FALSE(monitor->isRechecking());
  // With the timer cancelled, no later check may bring the tap back.
  scheduler.advanceBy(30s);
  EXPECT_EQ(events.tapCreationCount, 1);

  // Arming again installs a new tap; a held Escape counts once per repeated press.
  monitor->setArmed(true);
  EXPECT_EQ(recorder.takeTypes(), (std::vector<std::string>{"ready", "escape-monitor-state"}));
  for (int repeat = 0; repeat < 3; ++repeat)
    deliver(hardware(kKeyDown, key_code::escape));
  EXPECT_EQ(escapes, 3);
}

// `script` breaks the platform when `failing` is true and repairs it when false, so one test body
// can run every kind of failure through the same steps.
struct InstallFailureCase {
  const char* name;
  std::function<void(EscapeKillSwitchMonitorTest&, bool failing)> script;
  GlimpseFailure failure;
};

class InstallFailureTest : public EscapeKillSwitchMonitorTest,
                           public ::testing::WithParamInterface<InstallFailureCase> {};

TEST_P(InstallFailureTest, IsReportedOnceThenTheTapComesUpWithinFiveSecondsOfTheFix) {
  const InstallFailureCase& c = GetParam();
  c.script(*this, true);
  auto monitor = makeMonitor();
  monitor->setArmed(true);
  // Covers the attempt made on arming and the re-checks from 5 to 60 seconds, all of which fail
  // the same way, yet only one error may come out.
  scheduler.advanceBy(61s);
  std::vector<Json> emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].at("type"), "error");
  EXPECT_EQ(emitted[0].at("code"), c.failure.code);
  EXPECT_EQ(emitted[0].at("message"), c.failure.message);
  EXPECT_EQ(emitted[1].at("type"), "escape-monitor-state");
  // A failed installation does not undo the arming: the monitor stays armed without a tap and
  // keeps trying.
  EXPECT_EQ(emitted[1].at("armed"), true);
  EXPECT_TRUE(monitor->armed());
  EXPECT_FALSE(monitor->hasEventTap());
  EXPECT_TRUE(events.liveTaps().empty()) << "a tap that could not be attached is invalidated";

  c.script(*this, false);
  // The clock goes from 61 to 66 seconds, which takes in the re-check at 65.
  scheduler.advanceBy(5s);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  deliver(hardware(kKeyDown, key_code::escape));
  EXPECT_EQ(escapes, 1);

  // A new arming reports the same failure again.
  monitor->setArmed(false);
  c.script(*this, true);
  // Arming, disarming and arming again must give error and state, then a state, then error and
  // state. The 12 seconds that follow hold two more re-checks, which add nothing.
  monitor->setArmed(true);
  monitor->setArmed(false);
  monitor->setArmed(true);
  scheduler.advanceBy(12s);
  EXPECT_EQ(recorder.takeTypes(),
            (std::vector<std::string>{"escape-monitor-state", "error", "escape-monitor-state",
                                      "escape-monitor-state", "error", "escape-monitor-state"}));
}

// The three cases fail at successive stages: permission, creation, attachment. The last two share
// a code and differ only in the message, which is why the test compares both. The simulator's own
// texts, such as "No tap.", must not appear in the output.
INSTANTIATE_TEST_SUITE_P(
    Failures, InstallFailureTest,
    ::testing::Values(
        InstallFailureCase{
            "InputMonitoringMissing",
            [](EscapeKillSwitchMonitorTest& test, bool failing) {
              if (failing) {
                test.permissions.granted.clear();
              } else {
                test.permissions.granted.insert(GlimpsePermission::inputMonitoring);
              }
            },
            {"input-monitoring-required",
             "Input Monitoring permission is required for Escape and human takeover detection."}},
        InstallFailureCase{
            "TapNotCreated",
            [](EscapeKillSwitchMonitorTest& test, bool failing) {
              test.events.tapCreationFailure =
                  failing ? std::optional<GlimpseFailure>(GlimpseFailure{"sim", "No tap."})
                          : std::nullopt;
            },
            {"event_tap_unavailable", "The desktop could not create the passive Escape listener."}},
        InstallFailureCase{"TapNotAttached",
                           [](EscapeKillSwitchMonitorTest& test, bool failing) {
                             test.events.tapAttachFailure =
                                 failing ? std::optional<GlimpseFailure>(
                                               GlimpseFailure{"sim", "No source."})
                                         : std::nullopt;
                           },
                           {"event_tap_unavailable",
                            "The helper could not attach the Escape listener to its event loop."}}),
    [](const auto& info) { return std::string(info.param.name); });

// What counts as a repeat is decided by the code, not by the message.
TEST_F(EscapeKillSwitchMonitorTest, FailuresSharingACodeAreReportedOnceInARow) {
  events.tapCreationFailure = GlimpseFailure{"sim", "No tap."};
  auto monitor = makeMonitor();
  monitor->setArmed(true);
  // From here creation succeeds and attachment fails. The re-checks at 5 and 10 seconds meet that
  // new failure, but its code equals the one already reported, so nothing is added.
  events.tapCreationFailure.reset();
  events.tapAttachFailure = GlimpseFailure{"sim", "No source."};
  scheduler.advanceBy(10s);
  EXPECT_EQ(recorder.takeTypes(), (std::vector<std::string>{"error", "escape-monitor-state"}));

  // Another code in between makes the first one worth reporting again.
  permissions.granted.clear();
  // The check at 15 seconds reports the missing permission. The one at 20 seconds then meets the
  // attachment failure again and reports it, because the last reported code is now a different
  // one.
  scheduler.advanceBy(5s);
  permissions.granted.insert(GlimpsePermission::inputMonitoring);
  scheduler.advanceBy(5s);
  std::vector<Json> emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].at("code"), "input-monitoring-required");
  EXPECT_EQ(emitted[1].at("message"),
            "The helper could not attach the Escape listener to its event loop.");
}

// A Wayland compositor gives no global tap and denies Input Monitoring: the answer is that the
// listener cannot exist, not a permission the user could grant, and it is not checked again.
TEST_F(EscapeKillSwitchMonitorTest, WithoutAGlobalTapEachArmingAnswersUnavailableOnce) {
  events.globalKeyTap = false;
  // The permission is missing as well, so the test fails if the permission is checked before the
  // platform's ability to give a tap.
  permissions.granted.clear();
  auto monitor = makeMonitor();
  // The second round shows that a new arming forgets the reported failure and gives the answer
  // again.
  for (int arming = 0; arming < 2; ++arming) {
    monitor->setArmed(true);
    scheduler.advanceBy(30s);
    std::vector<Json> emitted = recorder.take();
    // Just the error and the state, although 30 seconds have passed: no timer was started, so
    // nothing tries again.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].at("code"), "event_tap_unavailable");
    EXPECT_EQ(emitted[0].at("message"),
              "The compositor shows no application the input of others, so the passive Escape "
              "listener cannot be created.");
    EXPECT_EQ(emitted[1].at("type"), "escape-monitor-state");
    EXPECT_FALSE(monitor->isRechecking());
    monitor->setArmed(false);
    // Discards the state event of the disarming, which would otherwise be counted in the next
    // round.
    recorder.take();
  }
  EXPECT_EQ(events.tapCreationCount, 0);
}

TEST_F(EscapeKillSwitchMonitorTest, AccessWithdrawnWhileListeningRemovesTheTapAtTheNextCheck) {
  auto monitor = armedMonitor();
  permissions.granted.clear();
  // The first of the six re-checks removes the tap and reports the missing access; the others find
  // the same failure and stay silent.
  scheduler.advanceBy(30s);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"error"});
  EXPECT_TRUE(events.liveTaps().empty());
  EXPECT_FALSE(monitor->hasEventTap());
}

TEST_F(EscapeKillSwitchMonitorTest, ATapSwitchedOffIsReportedEveryTimeAndReinstalledAtOnce) {
  auto monitor = armedMonitor();
  // The third notice repeats the first one on purpose. Unlike installation failures, which are
  // reported once, every switched-off tap gets its own error.
  for (std::uint32_t notice : {event_type::tapDisabledByTimeout, event_type::tapDisabledByUserInput,
                               event_type::tapDisabledByTimeout}) {
    // Kept so that the old tap can still be examined after the monitor has let go of it.
    const std::shared_ptr<SimEventTap> previous = events.liveTaps().at(0);
    events.disableTaps(notice);
    scheduler.runUntilIdle();
    std::vector<Json> emitted = recorder.take();
    // Two events without advancing the clock: the replacement does not wait for the next re-check.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].at("code"), "event_tap_disabled");
    EXPECT_EQ(
        emitted[0].at("message"),
        "The desktop disabled the computer input listener; checking access before reconnecting.");
    EXPECT_EQ(emitted[1], (Json{{"type", "ready"}}));
    EXPECT_TRUE(previous->invalidated);
    ASSERT_EQ(events.liveTaps().size(), 1u);
    EXPECT_TRUE(events.liveTaps()[0]->isEnabled());
  }
  deliver(hardware(kKeyDown, key_code::escape));
  EXPECT_EQ(escapes, 1);

  // Switched off without a notice: the next re-check finds it and installs a new one.
  events.liveTaps()[0]->setEnabled(false);
  scheduler.advanceBy(5s);
  EXPECT_EQ(recorder.takeTypes(), std::vector<std::string>{"ready"});
  // One tap from arming, three from the notices and one from the re-check make five.
  EXPECT_EQ(events.tapCreationCount, 5);

  // Without access the reinstallation reports that instead of `ready`.
  permissions.granted.clear();
  // The monitor removes the tap on the notice and then finds the permission gone, so it ends
  // without a tap and writes two errors, the notice first.
  events.disableTaps(event_type::tapDisabledByTimeout);
  scheduler.runUntilIdle();
  std::vector<Json> emitted = recorder.take();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].at("code"), "event_tap_disabled");
  EXPECT_EQ(emitted[1].at("code"), "input-monitoring-required");
}

}  // namespace
}  // namespace glimpse
