/*
 * Drives the controller against a simulated desktop and a scheduler whose clock the tests advance,
 * and checks the events, panels and timing that result. Actions on the controller are queued and
 * run until idle, because its methods assert the main queue. replies() hands out the events since
 * its previous call, so a bare call discards what came before. One parameterised suite runs the
 * causes that release all shields, and another checks the coordinate flip without any controller.
 */
#include "shield/activation_shield_controller.h"

#include <gtest/gtest.h>

#include <functional>

#include "shield/testing/sim_shield_desktop.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

class ShieldControllerTest : public ::testing::Test, public SimShieldDesktop {
  // Public: the release-cause table drives the fixture from outside.
 public:
  // Starts the controller through the queue that start() asserts, so the hooks are in place before
  // a test engages anything.
  ShieldControllerTest() {
    onMain([this] { controller->start(); });
  }

  // Returns once the queue has nothing left to run, so a test can read the events on its next
  // line.
  void onMain(Task task) {
    scheduler.mainQueue()->async(std::move(task));
    scheduler.runUntilIdle();
  }
  void engage(const std::string& id, CaptureRect frame = {0, 0, 300, 200},
              std::optional<std::string> label = std::nullopt) {
    onMain([=, this] { controller->engage(id, frame, label); });
  }
  void release(const std::string& id, ShieldReason reason = ShieldReason::explicitRelease) {
    onMain([=, this] { controller->release(id, reason); });
  }
};

TEST_F(ShieldControllerTest, EngagesAClickThroughPanelAtLevel25AndShowsIt) {
  engage("a1", {100, 0, 300, 100}, "Editing");
  EXPECT_EQ(replies(), std::vector<std::string>{"a1 engaged"});
  ASSERT_EQ(panels.createdPanelCount(), 1u);
  auto panel = panels.panel(0);
  ASSERT_TRUE(panel);
  // The flip gives y = 1080 - 0 - 100 = 980, with 1080 as the height of the simulated primary
  // screen.
  EXPECT_EQ(panel->frame(), (PanelRect{100, 980, 300, 100}));
  EXPECT_EQ(panel->configuration.level, 25);
  EXPECT_EQ(panel->configuration.collectionBehavior, 320u);
  EXPECT_TRUE(panel->configuration.ignoresMouseEvents);
  EXPECT_FALSE(panel->configuration.hasShadow);
  EXPECT_EQ(panel->configuration.alpha, 1);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->orderFrontCount, 1);
  const SimPanel::Rendering drawn = panel->renderAll();
  ASSERT_EQ(drawn.texts.size(), 1u);
  EXPECT_EQ(drawn.texts[0].text, "Editing");
}

TEST_F(ShieldControllerTest, TheNinthShieldIsRefusedButAnEngagedIdIsAnsweredAgain) {
  // Fills all kMaxShields places; the panels are created in id order, so panel(3) belongs to "s3".
  for (int i = 0; i < 8; ++i)
    engage("s" + std::to_string(i));
  EXPECT_EQ(replies().size(), 8u);
  engage("s8");
  engage("s3", {5, 5, 10, 10}, "other");
  EXPECT_EQ(replies(), (std::vector<std::string>{"s8 refused shield-limit", "s3 engaged"}));
  EXPECT_EQ(panels.createdPanelCount(), 8u);
  EXPECT_EQ(controller->engagedCount(), 8u);
  // The duplicate keeps its panel as it was.
  EXPECT_EQ(panels.panel(3)->frame(), (PanelRect{0, 880, 300, 200}));
  EXPECT_EQ(panels.panel(3)->orderFrontCount, 1);

  release("s0");
  // Releasing "s0" leaves seven shields, so the id that was refused before now fits.
  engage("s8");
  EXPECT_EQ(replies(), (std::vector<std::string>{"s0 released explicit", "s8 engaged"}));
}

// Where panels never reach the screen (a compositor without the layer shell), no shield is
// made: every engage says so instead of claiming a cover nobody sees.
TEST_F(ShieldControllerTest, EveryEngageIsRefusedWhereThePanelsCannotBeShown) {
  // Changing this after start() is enough, because engage() asks supportsPanels() on each call.
  panels.panelsReachScreen = false;
  engage("a1");
  engage("a1", {5, 5, 10, 10}, "again");
  // A refused engage leaves no entry behind, so the release finds nothing to take down.
  release("a1");
  EXPECT_EQ(replies(), (std::vector<std::string>{"a1 refused panels-unavailable",
                                                 "a1 refused panels-unavailable",
                                                 "a1 released already-gone"}));
  EXPECT_EQ(panels.createdPanelCount(), 0u);
  EXPECT_EQ(controller->engagedCount(), 0u);
}

TEST_F(ShieldControllerTest, ReleasingAnIdWithoutAPanelSaysAlreadyGone) {
  release("never", ShieldReason::quit);
  engage("a1");
  release("a1");
  release("a1");
  // With no shield left releaseAll() has no ids to walk through, so the expected list gains no
  // further event.
  onMain([this] { controller->releaseAll(ShieldReason::explicitRelease); });
  EXPECT_EQ(replies(),
            (std::vector<std::string>{"never released already-gone", "a1 engaged",
                                      "a1 released explicit", "a1 released already-gone"}));
  // The lookup comes back empty because release() dropped the controller's reference to the panel.
  EXPECT_FALSE(panels.panel(0)) << "a released panel is closed";
}

TEST_F(ShieldControllerTest, AShieldExpiresThirtySecondsAfterItsFirstEngage) {
  engage("a1");
  scheduler.advanceBy(20s);
  // Engaging again at 20 s keeps the first deadline. The next step stops at 29.999 s with the
  // shield still up, and one more millisecond reaches 30 s.
  engage("a1");
  scheduler.advanceBy(10s - 1ms);
  EXPECT_EQ(replies(), (std::vector<std::string>{"a1 engaged", "a1 engaged"}));
  scheduler.advanceBy(1ms);
  EXPECT_EQ(replies(), std::vector<std::string>{"a1 released ttl-expired"});
  EXPECT_EQ(controller->engagedCount(), 0u);
  // Had the second engage started a timer of its own, it would have fired at 50 s and written an
  // "already-gone" event. The clock now runs to 90 s without one.
  scheduler.advanceBy(60s);
  EXPECT_TRUE(replies().empty());
}

TEST_F(ShieldControllerTest, TheOldTimerNeverFiresForAReEngagedId) {
  engage("a1");
  scheduler.advanceBy(10s);
  release("a1");
  engage("a1");
  // The first timer would have been due at 30 s on the test's clock. This step runs from 10 s to
  // 39.999 s, so the silence shows that release() cancelled it; the second timer is due at 40 s.
  scheduler.advanceBy(30s - 1ms);
  EXPECT_EQ(replies(),
            (std::vector<std::string>{"a1 engaged", "a1 released explicit", "a1 engaged"}));
  scheduler.advanceBy(1ms);
  EXPECT_EQ(replies(), std::vector<std::string>{"a1 released ttl-expired"});
  // Neither the cancelled timer nor the one that fired is left in the scheduler.
  EXPECT_EQ(scheduler.pendingTaskCount(), 0u);
}

// One way to release shields, applied to the fixture from outside.
struct ReleaseCause {
  const char* name;
  std::function<void(ShieldControllerTest&)> cause;
  // The reason every shield is released with; empty when the cause releases nothing.
  std::string reason;
};

class ReleaseCauses : public ShieldControllerTest,
                      public ::testing::WithParamInterface<ReleaseCause> {};

// Applies the cause twice: first with no shield, where it must write nothing, then with two.
TEST_P(ReleaseCauses, ReleaseEveryShieldWithTheirReason) {
  const ReleaseCause& c = GetParam();
  c.cause(*this);
  scheduler.runUntilIdle();
  EXPECT_TRUE(replies().empty()) << "nothing to release";

  engage("a1");
  engage("b2");
  // Discards the two "engaged" events, so that only the effect of the cause is compared.
  replies();
  c.cause(*this);
  scheduler.runUntilIdle();
  // Stays empty for a key other than Escape, in which case both shields must still be engaged.
  // Otherwise the events come in id order, as releaseAll() walks a sorted map.
  std::vector<std::string> expected;
  if (!c.reason.empty())
    expected = {"a1 released " + c.reason, "b2 released " + c.reason};
  EXPECT_EQ(replies(), expected);
  EXPECT_EQ(controller->engagedCount(), expected.empty() ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, ReleaseCauses,
    ::testing::Values(
        ReleaseCause{"SpaceChange", [](auto& t) { t.workspace.postActiveSpaceChange(); },
                     "space-changed"},
        ReleaseCause{"DisplayChange", [](auto& t) { t.workspace.postDisplayChange(); },
                     "display-changed"},
        ReleaseCause{"EscapeInAnotherApplication",
                     [](auto& t) { t.events.pressKeyInOtherApplication(key_code::escape); },
                     "operator-escape"},
        ReleaseCause{"OtherKey",
                     [](auto& t) { t.events.pressKeyInOtherApplication(key_code::returnKey); }, ""},
        ReleaseCause{"HostDisconnected",
                     [](auto& t) {
                       // Calls releaseAll() directly, because none of the controller's own hooks
                       // leads to this reason; the command listener uses it at the end of input.
                       t.onMain([&t] { t.controller->releaseAll(ShieldReason::hostDisconnected); });
                     },
                     "host-disconnected"},
        ReleaseCause{
            "Quit",
            [](auto& t) { t.onMain([&t] { t.controller->releaseAll(ShieldReason::quit); }); },
            "quit"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShieldControllerTest, HooksDoNothingOnceTheControllerIsGone) {
  engage("a1");
  replies();
  // The hooks and the expiry timer hold only weak references, so the controller is destroyed here.
  // The steps below then trigger each hook and pass the 30-second deadline of "a1".
  controller.reset();
  workspace.postActiveSpaceChange();
  workspace.postDisplayChange();
  events.pressKeyInOtherApplication(key_code::escape);
  scheduler.advanceBy(31s);
  EXPECT_TRUE(replies().empty());
}

struct FlipCase {
  const char* name;
  std::vector<PanelScreen> screens;
  CaptureRect frame;
  PanelRect expected;
};

class PanelFrameFlip : public ::testing::TestWithParam<FlipCase> {};

TEST_P(PanelFrameFlip, FlipsAgainstThePrimaryDisplay) {
  const FlipCase& c = GetParam();
  EXPECT_EQ(shieldPanelFrame(c.screens, c.frame), c.expected);
}

// Gives the screen the same rectangle twice, so the cases do not depend on which of the two the
// flip reads.
PanelScreen screen(double x, double y, double width, double height) {
  return {1, {x, y, width, height}, {x, y, width, height}};
}

// Each expected y is the reference screen's top edge minus the frame's y and height. With the
// origin screen listed second that is 900 - 20.25 - 40 = 839.75. With no screen at the origin the
// first one counts, and its top edge is 50 + 700 = 750, which gives 750 - 0 - 100 = 650. Without
// screens the frame's own bottom edge, 40 + 60 = 100, is the reference and the result is 0. The
// off-screen frame gives 1080 - 2000 - 100 = -1020.
INSTANTIATE_TEST_SUITE_P(
    Screens, PanelFrameFlip,
    ::testing::Values(
        FlipCase{"Primary1080", {screen(0, 0, 1920, 1080)}, {0, 0, 400, 100}, {0, 980, 400, 100}},
        FlipCase{"OriginScreenSecond",
                 {screen(1920, 200, 1280, 800), screen(0, 0, 1440, 900)},
                 {10.5, 20.25, 30, 40},
                 {10.5, 839.75, 30, 40}},
        FlipCase{"NoScreenAtTheOriginUsesTheFirst",
                 {screen(100, 50, 1000, 700), screen(0, 1, 800, 600)},
                 {0, 0, 100, 100},
                 {0, 650, 100, 100}},
        FlipCase{"NoScreensPutsTheBottomEdgeAtZero", {}, {30, 40, 50, 60}, {30, 0, 50, 60}},
        FlipCase{"OffScreenIsNotClamped",
                 {screen(0, 0, 1920, 1080)},
                 {-500, 2000, 100, 100},
                 {-500, -1020, 100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glimpse
