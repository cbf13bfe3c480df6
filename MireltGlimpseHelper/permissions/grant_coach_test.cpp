/*
 * Tests of the permission guide, run on simulated platforms and a virtual clock. The two free
 * functions are checked first with tables: where the panel goes for a settings window, and which
 * window of a list counts as one. The fixture tests then present a coach, change the simulated
 * windows, permissions or keys, advance the scheduler and read the result from the simulated panel
 * and two callback counters. The coach acts on timers, so a change made after present shows only
 * once enough virtual time has passed. Each test must keep its coach pointer, because dropping it
 * ends the guide.
 */
#include "permissions/grant_coach.h"

#include <gtest/gtest.h>

#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_events.h"
#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_permissions.h"
#include "platform/sim/sim_windows.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

// Bounds here have a top-left origin, as in a window list, unlike the bottom-left rectangles that
// guidePanelFrame takes.
WindowDescription settingsWindow(const CaptureRect& bounds,
                                 const std::string& owner = "System Settings") {
  WindowDescription window = simWindow(7, 300, bounds, "Privacy & Security");
  window[window_key::ownerName] = owner;
  return window;
}

class GrantCoachTest : public ::testing::Test {
 protected:
  // This height is what turns window bounds into panel coordinates. A window at top 100 and 600
  // high has its bottom edge at 1000 - 100 - 600 = 300, and the panel's origin is then 300 + 28 -
  // 100 = 228, the y that many tests expect.
  GrantCoachTest() {
    // A primary display 1000 points high with a menu bar of 25 points.
    panels.screenList = {{1, {0, 0, 1440, 1000}, {0, 0, 1440, 975}}};
  }

  // The seam holds references to the fixture's simulators, so a coach must not outlive the
  // fixture. The coaches are locals of the test bodies and go first.
  std::shared_ptr<GrantCoach> makeCoach(const std::string& pane = "accessibility") {
    return std::make_shared<GrantCoach>(GrantCoach::Options{.seam = {.permissions = permissions,
                                                                     .windows = windows,
                                                                     .panels = panels,
                                                                     .events = events,
                                                                     .workspace = workspace},
                                                            .mainQueue = scheduler.mainQueue(),
                                                            .appName = "Mirelt",
                                                            .appPath = "/Applications/Mirelt.app",
                                                            .pane = pane});
  }

  // Makes and presents a guide that counts its callbacks.
  std::shared_ptr<GrantCoach> presentCoach(const std::string& pane = "accessibility") {
    auto coach = makeCoach(pane);
    coach->present([this] { ++granted; }, [this] { ++dismissed; });
    return coach;
  }

  void showWindows(std::vector<WindowDescription> list) {
    windows.setOnScreenWindows(std::move(list));
  }

  // The first panel created. It is null once the coach that owned it is gone, so tests that expect
  // a panel hold on to their coach.
  std::shared_ptr<SimPanel> panel() const { return panels.panel(0); }

  VirtualScheduler scheduler;
  SimPermissions permissions;
  SimWindows windows;
  SimPanels panels;
  SimEvents events;
  SimWorkspace workspace;
  int granted = 0;
  int dismissed = 0;
};

// Expected x is the window's left edge plus the sidebar, plus half of what the 360-point panel
// leaves free in the content. For the first case that is 100 + 272 + (528 - 360) / 2 = 456.
TEST(GuidePanelFrame, FollowsTheSettingsWindow) {
  const std::vector<PanelScreen> screens = {{1, {0, 0, 1440, 1000}, {0, 0, 1440, 975}}};
  struct Case {
    const char* name;
    PanelRect settings;  // bottom-left origin
    PanelRect expected;
  };
  // The sidebar grows with the window between two limits: 238 points at a width of 700, but 200 at
  // 500 and 280 at 1200. At 500 the content is 300 wide, narrower than the panel, so the panel
  // starts at the sidebar's edge instead of being centred across it. Near the bottom two rules
  // meet: the panel is raised to 8 above the visible frame, yet its origin stays at least 8 below
  // the window's bottom edge, so a window at 5 gives -3.
  const Case cases[] = {
      {"centred right of a 272-point sidebar", {100, 300, 800, 600}, {456, 228, 360, 100}},
      {"700 wide: centred on the 462-point content", {100, 300, 700, 600}, {389, 228, 360, 100}},
      {"500 wide: left edge at the 200-point sidebar", {100, 300, 500, 600}, {300, 228, 360, 100}},
      {"wide window: the sidebar stays at 280", {0, 300, 1200, 600}, {560, 228, 360, 100}},
      {"near the bottom: raised to the visible frame", {100, 20, 800, 600}, {456, 8, 360, 100}},
      {"at the bottom: never above 8 below the window", {100, 5, 800, 600}, {456, -3, 360, 100}},
      {"far right: kept 12 inside the right edge", {1200, 300, 800, 600}, {1068, 228, 360, 100}},
      {"far left: kept 12 inside the left edge", {-400, 300, 500, 600}, {12, 228, 360, 100}},
  };
  for (const Case& testCase : cases) {
    EXPECT_EQ(guidePanelFrame(testCase.settings, 360, 100, screens, std::nullopt),
              testCase.expected)
        << testCase.name;
  }
  // The limits come from the first screen that the window meets, else from the fallback.
  const std::vector<PanelScreen> two = {{1, {0, 0, 1440, 1000}, {0, 0, 1440, 975}},
                                        {2, {1440, 0, 1000, 800}, {1440, 100, 1000, 700}}};
  // This window meets only the second screen. Its visible frame would raise the panel to 108, but
  // the rule of 8 below the window's bottom edge wins: 50 - 8 = 42.
  EXPECT_EQ(guidePanelFrame({1500, 50, 800, 600}, 360, 100, two, std::nullopt),
            (PanelRect{1856, 42, 360, 100}));
  // With an empty screen list the fallback limits both axes: x falls from 5356 to 1440 - 360 - 12
  // = 1068, and y rises from -22 to 8.
  EXPECT_EQ(guidePanelFrame({5000, 50, 800, 600}, 360, 100, {}, two[0]),
            (PanelRect{1068, 8, 360, 100}));
  // Without any screen the unclamped position comes out: 5000 + 272 + 84 = 5356 and 50 + 28 - 100
  // = -22.
  EXPECT_EQ(guidePanelFrame({5000, 50, 800, 600}, 360, 100, {}, std::nullopt),
            (PanelRect{5356, -22, 360, 100}));
}

TEST(SettingsWindowBounds, ChoosesTheLargestQualifyingSettingsWindow) {
  // Takes the description by value, so each case edits its own copy. An absent layer erases the
  // key, which differs from storing a value of the wrong type.
  auto withLayer = [](WindowDescription window, std::optional<WindowValue> layer) {
    if (layer) {
      window[window_key::layer] = *layer;
    } else {
      window.erase(std::string(window_key::layer));
    }
    return window;
  };
  WindowDescription withoutBounds = settingsWindow({0, 0, 800, 600});
  withoutBounds.erase(std::string(window_key::bounds));
  WindowDescription withoutX = settingsWindow({50, 100, 800, 600});
  // std::get returns a reference into the description, so this erases x from the stored bounds
  // themselves and leaves the other three keys in place.
  std::get<WindowDictionary>(withoutX[window_key::bounds]).erase(std::string(bounds_key::x));
  struct Case {
    const char* name;
    std::vector<WindowDescription> windows;
    std::optional<CaptureRect> expected;
  };
  // A missing layer is accepted as 0, whereas a layer of the wrong type disqualifies the window.
  // Missing bounds also count as zero, which then fails the minimum size. Size is compared by
  // area: 800 × 600 and 600 × 800 are both 480000, so the earlier entry, which is nearer the
  // front, must win that tie.
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"479 × 800 is too narrow", {settingsWindow({0, 0, 479, 800})}, std::nullopt},
      {"800 × 359 is too low", {settingsWindow({0, 0, 800, 359})}, std::nullopt},
      {"480 × 360 is enough", {settingsWindow({0, 0, 480, 360})}, CaptureRect{0, 0, 480, 360}},
      {"another owner", {settingsWindow({0, 0, 800, 600}, "Finder")}, std::nullopt},
      {"owner names are exact",
       {settingsWindow({0, 0, 800, 600}, "system settings")},
       std::nullopt},
      {"the older name",
       {settingsWindow({0, 0, 800, 600}, "System Preferences")},
       CaptureRect{0, 0, 800, 600}},
      {"another layer", {withLayer(settingsWindow({0, 0, 800, 600}), 3.0)}, std::nullopt},
      {"a layer that is no number",
       {withLayer(settingsWindow({0, 0, 800, 600}), "0")},
       std::nullopt},
      {"no layer counts as 0",
       {withLayer(settingsWindow({0, 0, 800, 600}), std::nullopt)},
       CaptureRect{0, 0, 800, 600}},
      {"no bounds count as 0 × 0", {withoutBounds}, std::nullopt},
      {"a missing bounds key counts as 0", {withoutX}, CaptureRect{0, 100, 800, 600}},
      {"the larger of two",
       {settingsWindow({0, 0, 600, 400}), settingsWindow({100, 100, 800, 600})},
       CaptureRect{100, 100, 800, 600}},
      {"the frontmost of equal ones",
       {settingsWindow({100, 100, 800, 600}), settingsWindow({300, 50, 600, 800})},
       CaptureRect{100, 100, 800, 600}},
  };
  for (const Case& testCase : cases)
    EXPECT_EQ(settingsWindowBounds(testCase.windows), testCase.expected) << testCase.name;
}

// The window appears only after present, so the first look finds nothing and the next comes a full
// follow interval later. Advancing 999 ms and then 1 ms pins that interval to exactly one second.
TEST_F(GrantCoachTest, ShowsUnderTheSettingsWindowOnceOneIsOnScreen) {
  auto coach = presentCoach();
  ASSERT_TRUE(panel());
  EXPECT_TRUE(coach->isPresented());
  EXPECT_FALSE(panel()->isVisible()) << "present itself shows nothing";
  EXPECT_EQ(panel()->configuration.level, 25);
  EXPECT_EQ(panel()->configuration.collectionBehavior, 273u);
  EXPECT_FALSE(panel()->configuration.ignoresMouseEvents);
  EXPECT_TRUE(panel()->configuration.becomesKeyOnClick);

  showWindows({settingsWindow({100, 100, 800, 600})});
  scheduler.advanceBy(999ms);
  EXPECT_FALSE(panel()->isVisible());
  scheduler.advanceBy(1ms);
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_TRUE(coach->settingsOpen());
  EXPECT_EQ(panel()->frame(), (PanelRect{456, 228, 360, 100}));
}

// With no screen height to flip against, the window's own rectangle puts its bottom edge at 0. The
// panel's y is then 0 + 28 - 100 = -72, and nothing raises it into view.
TEST_F(GrantCoachTest, WithoutScreensTheWindowsOwnRectangleFlipsAndNoLimitsApply) {
  panels.screenList.clear();
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_EQ(panel()->frame(), (PanelRect{456, -72, 360, 100}));
}

// A list that is absent altogether must act like an empty one: the panel hides, but the guide
// stays presented and can show again.
TEST_F(GrantCoachTest, NoWindowListCountsAsNoSettingsWindow) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  ASSERT_TRUE(panel()->isVisible());
  windows.setOnScreenWindows(std::nullopt);
  scheduler.advanceBy(1s);
  EXPECT_FALSE(panel()->isVisible());
  EXPECT_TRUE(coach->isPresented());
}

// Each step is measured from the last position applied, not from the previous step. Otherwise a
// slow drift of small moves would never add up to a move.
TEST_F(GrantCoachTest, MovesOfLessThanThreePointsAreNotApplied) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  const PanelRect first = panel()->frame();
  struct Step {
    CaptureRect window;
    PanelRect expected;
  };
  // The third step reaches 3 points from the starting x of 456 and is applied as 459. The fourth
  // is only 1 point from that and is dropped, so the last step differs from the applied frame in y
  // alone: the window's bottom edge is now 1000 - 103 - 600 = 297, which gives 225.
  const Step steps[] = {
      {{102, 100, 800, 600}, first},                 // 2 points right: stays
      {{100, 98, 800, 600}, first},                  // 2 points up: stays
      {{103, 100, 800, 600}, {459, 228, 360, 100}},  // 3 points right: follows
      {{104, 100, 800, 600}, {459, 228, 360, 100}},  // 1 more: measured from there
      {{103, 103, 800, 600}, {459, 225, 360, 100}},  // 3 points down
  };
  for (const Step& step : steps) {
    showWindows({settingsWindow(step.window)});
    scheduler.advanceBy(1s);
    EXPECT_EQ(panel()->frame(), step.expected) << step.window.x << ", " << step.window.y;
  }
}

// Moves are compared with the position that follow last computed, not with where the panel stands.
// Measured from the real frame, the dropped panel would be about 50 points off and would snap back
// on the next tick.
TEST_F(GrantCoachTest, APanelDraggedByItsBackgroundStaysUntilTheWindowMoves) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  // The point lies above every panel part, since the parts start at y 16, so the press drags the
  // panel itself. Pointer movement counts downwards and the frame upwards: 20 down turns 228 into
  // 208.
  ASSERT_TRUE(panel()->pressAndRelease({200, 8}, 50, 20));
  const PanelRect dropped{506, 208, 360, 100};
  EXPECT_EQ(panel()->frame(), dropped);
  showWindows({settingsWindow({102, 100, 800, 600})});
  scheduler.advanceBy(3s);
  EXPECT_EQ(panel()->frame(), dropped);
  // The target is now 459, which is 3 points from the last computed 456, so following resumes and
  // overrides the user's placement.
  showWindows({settingsWindow({103, 100, 800, 600})});
  scheduler.advanceBy(1s);
  EXPECT_EQ(panel()->frame(), (PanelRect{459, 228, 360, 100}));
}

// The frame after the return is the old one because the window came back to the same place. The
// count of 2 shows that the panel is ordered to the front once per appearance.
TEST_F(GrantCoachTest, HidesWhenTheWindowClosesAndReturnsToTheSameFrame) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  const PanelRect shown = panel()->frame();
  showWindows({});
  scheduler.advanceBy(1s);
  EXPECT_FALSE(panel()->isVisible());
  EXPECT_FALSE(coach->settingsOpen());
  showWindows({settingsWindow({100, 100, 800, 600})});
  scheduler.advanceBy(1s);
  EXPECT_TRUE(panel()->isVisible());
  EXPECT_EQ(panel()->frame(), shown);
  EXPECT_EQ(panel()->orderFrontCount, 2);
}

// No settings window is on screen in this test, so the grant check is shown to run independently
// of the follow timer and of the panel's visibility.
TEST_F(GrantCoachTest, TheGrantEndsTheGuideWithinAFewTenthsEvenWhileHidden) {
  struct Case {
    const char* pane;
    GlimpsePermission permission;
  };
  for (const Case& testCase : {Case{"accessibility", GlimpsePermission::accessibility},
                               Case{"input-monitoring", GlimpsePermission::inputMonitoring},
                               Case{"screen-recording", GlimpsePermission::screenRecording}}) {
    // The simulator is shared by all the cases, so grants left by the previous pane must go before
    // the next coach starts polling.
    permissions.granted.clear();
    granted = 0;
    auto coach = presentCoach(testCase.pane);
    // Three check intervals of 400 ms pass without a grant. The clock then stands on a multiple of
    // the interval, so each later advance of 400 ms covers exactly one more check.
    scheduler.advanceBy(1200ms);
    EXPECT_EQ(granted, 0);
    // Another permission does not count.
    for (GlimpsePermission other :
         {GlimpsePermission::accessibility, GlimpsePermission::inputMonitoring,
          GlimpsePermission::screenRecording}) {
      if (other != testCase.permission)
        permissions.granted.insert(other);
    }
    scheduler.advanceBy(400ms);
    EXPECT_EQ(granted, 0) << testCase.pane;
    permissions.granted.insert(testCase.permission);
    scheduler.advanceBy(400ms);
    EXPECT_EQ(granted, 1) << testCase.pane;
    EXPECT_FALSE(coach->isPresented());
    scheduler.advanceBy(5s);
    EXPECT_EQ(granted, 1) << "the timers stop with the guide";
    EXPECT_EQ(dismissed, 0);
  }
}

// The monitor sees keys pressed in the helper's own windows. Only Escape may be consumed; the
// others must reach the window unchanged and in order.
TEST_F(GrantCoachTest, EscapeInTheGuideClosesItAndOtherKeysPassOn) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  events.pressKeyInHelperWindow(key_code::returnKey);
  events.pressKeyInHelperWindow(key_code::space);
  scheduler.runUntilIdle();
  EXPECT_EQ(events.keysPassedOn,
            (std::vector<std::uint16_t>{key_code::returnKey, key_code::space}));
  EXPECT_EQ(dismissed, 0);

  events.pressKeyInHelperWindow(key_code::escape);
  scheduler.runUntilIdle();
  EXPECT_EQ(events.keysPassedOn.size(), 2u) << "Escape is swallowed";
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(coach->isPresented());
  EXPECT_FALSE(panel()->isVisible());

  // Once dismissed the monitor is gone, and Escape reaches the window again.
  events.pressKeyInHelperWindow(key_code::escape);
  scheduler.runUntilIdle();
  EXPECT_EQ(events.keysPassedOn.back(), key_code::escape);
  EXPECT_EQ(dismissed, 1);
}

TEST_F(GrantCoachTest, TheCloseButtonClosesOnARelease) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  // The centre of kCloseButtonFrame, 324 + 10 and 16 + 10. A release 30 points to the right lands
  // at x 364, outside the button, and so must not close the guide.
  const PanelPoint closeButton{334, 26};
  // Pressed on the button and released away from it: nothing.
  ASSERT_TRUE(panel()->pressAndRelease(closeButton, 30, 0));
  EXPECT_EQ(dismissed, 0);
  EXPECT_EQ(panel()->frame(), (PanelRect{456, 228, 360, 100})) << "the button does not move it";
  ASSERT_TRUE(panel()->pressAndRelease(closeButton));
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(coach->isPresented());
  EXPECT_FALSE(panel()->isVisible());
  // The dismissed callback must run once at most per presentation, so a second close, as when the
  // host and the user both close the guide, has no effect.
  coach->closeGuide();
  EXPECT_EQ(dismissed, 1) << "closing a dismissed guide does nothing";
}

// The coach can be reused. The panel is built once and kept through dismiss, while the callbacks
// belong to a single presentation.
TEST_F(GrantCoachTest, APresentAgainStartsOverWithTheSamePanel) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  coach->dismiss();
  EXPECT_EQ(dismissed, 0) << "dismiss calls back nothing";
  EXPECT_FALSE(panel()->isVisible());
  int secondDismissals = 0;
  coach->present([] {}, [&] { ++secondDismissals; });
  EXPECT_EQ(panels.createdPanelCount(), 1u);
  EXPECT_TRUE(panel()->isVisible());
  coach->closeGuide();
  EXPECT_EQ(secondDismissals, 1);
  EXPECT_EQ(dismissed, 0) << "the new callbacks replaced the old ones";
}

// Dropping the last pointer without dismissing must be enough to end the guide. If a timer or the
// monitor kept a strong reference to the coach, the panel would survive the reset and the first
// expectation would fail.
TEST_F(GrantCoachTest, TimersAndMonitorDoNothingOnceTheGuideIsGone) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  coach.reset();
  EXPECT_FALSE(panel()) << "the guide owned its panel";
  // The grant and the Escape key would each have triggered a callback in a live guide. Five
  // seconds cover several ticks of both timers.
  permissions.granted.insert(GlimpsePermission::accessibility);
  events.pressKeyInHelperWindow(key_code::escape);
  scheduler.advanceBy(5s);
  EXPECT_EQ(granted, 0);
  EXPECT_EQ(dismissed, 0);
}

TEST_F(GrantCoachTest, DrawsTheInstructionTheCloseButtonAndTheTile) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach("input-monitoring");
  const SimPanel::Rendering drawn = panel()->renderAll();
  ASSERT_FALSE(drawn.fills.empty());
  EXPECT_EQ(drawn.fills.front(),
            (SimPanel::Fill{{0, 0, 360, 100}, 12, kLightSystemColors.windowBackground}));
  ASSERT_EQ(drawn.texts.size(), 2u);
  EXPECT_EQ(drawn.texts[0].text, "Drop Mirelt on the list above.");
  EXPECT_EQ(drawn.texts[0].rect, (PanelRect{44, 16, 272, 20}));
  EXPECT_EQ(drawn.texts[0].style,
            (PanelTextStyle{13, PanelFontWeight::medium, kLightSystemColors.label}));
  EXPECT_EQ(drawn.texts[1].text, "Mirelt");
  // The tile's own text position, 46 and 8, shifted by the tile's origin in the panel, 16 and 48.
  // The drag image test expects the same text without that shift.
  EXPECT_EQ(drawn.texts[1].rect, (PanelRect{62, 56, 274, 20}));
  // The reference points into the panel's configuration, which stays valid because the coach still
  // owns the panel.
  const auto& toolTipAt = panel()->configuration.toolTipAt;
  EXPECT_EQ(toolTipAt({30, 60}), "Drag Mirelt onto the Input Monitoring list");
  EXPECT_EQ(toolTipAt({334, 26}), "Close permission guide");
  EXPECT_EQ(toolTipAt({200, 8}), std::nullopt);
  EXPECT_EQ(paneTitle("accessibility"), "Accessibility");
  EXPECT_EQ(paneTitle("screen-recording"), "Screen Recording");
}

TEST_F(GrantCoachTest, APressOnTheTileDragsTheBundleAndHidesTheTileUntilTheDragEnds) {
  showWindows({settingsWindow({100, 100, 800, 600})});
  auto coach = presentCoach();
  // Both a refused and an accepted drop must bring the tile back and leave the guide open, as only
  // the permission check ends it with success. The second round also shows that a drag can start
  // again after a failed one.
  for (std::uint64_t outcome : {drag_operation::none, drag_operation::copy}) {
    ASSERT_TRUE(panel()->pressAndRelease({30, 60}, 200, -150));
    EXPECT_EQ(panel()->frame(), (PanelRect{456, 228, 360, 100})) << "the tile never moves it";
    ASSERT_TRUE(panel()->activeDrag);
    // Refers to the panel's active drag, so it is read only before endDrag.
    const PanelDrag& drag = *panel()->activeDrag;
    EXPECT_EQ(drag.type, "public.file-url");
    EXPECT_EQ(drag.allowedOperations, drag_operation::copy);
    EXPECT_EQ(drag.provideData("public.file-url"), "file:///Applications/Mirelt.app");
    EXPECT_EQ(drag.provideData("public.url"), std::nullopt);
    EXPECT_EQ(drag.frame, GrantCoach::kTileFrame);
    EXPECT_TRUE(drag.slidesBackOnFailure);
    const SimPanel::Rendering image = SimPanel::renderDrawing(drag.image, 328, 36);
    ASSERT_EQ(image.texts.size(), 1u);
    EXPECT_EQ(image.texts[0].rect, (PanelRect{46, 8, 274, 20})) << "drawn at the image's origin";

    EXPECT_TRUE(coach->tile()->hidden());
    EXPECT_EQ(panel()->renderAll().texts.size(), 1u) << "only the instruction while dragging";
    ASSERT_TRUE(panel()->endDrag(outcome));
    EXPECT_FALSE(coach->tile()->hidden());
    EXPECT_EQ(panel()->renderAll().texts.size(), 2u);
  }
  EXPECT_EQ(dismissed, 0);
}

}  // namespace
}  // namespace glimpse
