/*
 * Drives the capture flash with simulated panels, a simulated workspace and a virtual clock, so
 * each animation step can be checked to the millisecond. The fixture's play posts the call to the
 * main queue and runs what is due, and the tests then advance the clock through the 35 ms fade-in
 * and 170 ms fade-out. A derived fixture adds a scaled second display to check flashFrame by
 * itself.
 */
#include "snapshot/capture_feedback.h"

#include <gtest/gtest.h>

#include "dispatch/virtual_scheduler.h"
#include "platform/sim/sim_panels.h"
#include "platform/sim/sim_workspace.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

class CaptureFeedbackTest : public ::testing::Test {
 protected:
  CaptureFeedbackTest() { panels->addDisplay(1, {0, 0, 1440, 900}); }

  // Plays on the main queue, as the coordinator does.
  void play(const CaptureRect& bounds, int* completions) {
    scheduler.mainQueue()->async(
        [this, bounds, completions] { feedback->play(bounds, [completions] { ++*completions; }); });
    // This runs the posted call without moving the clock, so the fade-in has started but not
    // progressed when the helper returns.
    scheduler.runUntilIdle();
  }

  VirtualScheduler scheduler;
  std::shared_ptr<SimPanels> panels = std::make_shared<SimPanels>();
  std::shared_ptr<SimWorkspace> workspace = std::make_shared<SimWorkspace>();
  std::shared_ptr<GlimpseCaptureFeedback> feedback =
      std::make_shared<GlimpseCaptureFeedback>(scheduler.mainQueue(), *panels, *workspace);
};

TEST_F(CaptureFeedbackTest, FlashesOverTheWindowWithTheGivenTimings) {
  int completions = 0;
  play({100, 50, 400, 300}, &completions);
  ASSERT_EQ(panels->createdPanelCount(), 1u);
  auto panel = panels->panel(0);
  ASSERT_TRUE(panel);
  // The y is the flipped lower edge: 900 - (50 + 300) = 550.
  EXPECT_EQ(panel->frame(), (PanelRect{100, 550, 400, 300}));
  EXPECT_EQ(panel->configuration.level, 1000);
  EXPECT_EQ(panel->configuration.collectionBehavior, 337u);
  EXPECT_TRUE(panel->configuration.ignoresMouseEvents);
  EXPECT_FALSE(panel->configuration.hasShadow);
  EXPECT_TRUE(panel->configuration.excludedFromCapture);
  EXPECT_EQ(panel->configuration.alpha, 0);
  EXPECT_EQ(panel->render(),
            (std::vector<SimPanel::Fill>{{{0, 0, 400, 300}, 10, PanelColor{1, 1, 1, 1}}}));
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(feedback->flashPanel(), panel);
  TimePoint start = scheduler.now();

  // The end of the fade-in starts the fade-out in the same instant, hence two animations at 35 ms.
  scheduler.advanceBy(35ms);
  ASSERT_EQ(panel->animations.size(), 2u);
  EXPECT_EQ(panel->animations[0],
            (SimPanel::Animation{0, 0.34, 35ms, AnimationTiming::easeOut, start}));
  EXPECT_EQ(panel->animations[1],
            (SimPanel::Animation{0.34, 0, 170ms, AnimationTiming::easeIn, start + 35ms}));
  // 35 + 169 = 204 ms, one short of the whole flash, so nothing may have completed yet.
  scheduler.advanceBy(169ms);
  EXPECT_EQ(completions, 0);
  EXPECT_TRUE(panel->isVisible());
  scheduler.advanceBy(1ms);
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(feedback->flashPanel(), nullptr);
  scheduler.advanceBy(10s);
  EXPECT_EQ(completions, 1);
}

TEST_F(CaptureFeedbackTest, ReducedMotionOrPanelsThatNeverShowCompleteBeforePlayReturns) {
  for (const bool reduceMotion : {true, false}) {
    SCOPED_TRACE(reduceMotion);
    workspace->setReduceMotion(reduceMotion);
    // Each pass leaves just one reason to skip: reduced motion with working panels, then normal
    // motion with panels that cannot show.
    panels->panelsReachScreen = reduceMotion;
    int completions = 0;
    bool completedInsidePlay = false;
    scheduler.mainQueue()->async([&] {
      feedback->play({100, 50, 400, 300}, [&] { ++completions; });
      // Read in the same task right after play, so a completion merely posted to the queue would
      // leave this false.
      completedInsidePlay = completions == 1;
    });
    scheduler.runUntilIdle();
    EXPECT_TRUE(completedInsidePlay);
    EXPECT_EQ(panels->createdPanelCount(), 0u);
  }
}

// The window is in display units from the top left, the expected frame in screen points from the
// bottom left; an empty value means no flash.
struct PlacementCase {
  const char* name;
  CaptureRect window;
  std::optional<PanelRect> expected;
};

class FlashPlacementTest : public CaptureFeedbackTest,
                           public ::testing::WithParamInterface<PlacementCase> {
 protected:
  FlashPlacementTest() {
    // A secondary display to the right whose screen has twice as many points per display unit.
    panels->displays[2] = {1440, 0, 1000, 1000};
    // The screen's top is -1100 + 2000 = 900, level with the main screen's, and 2000 points over
    // 1000 units give a scale of 2.
    panels->screenList.push_back({2, {1440, -1100, 2000, 2000}, {1440, -1100, 2000, 2000}});
    // A screen without a display identifier covering everything: never chosen.
    panels->screenList.push_back({std::nullopt, {-5000, -5000, 10000, 10000}, {}});
  }
};

TEST_P(FlashPlacementTest, ChoosesTheScreenWithTheLargestOverlap) {
  EXPECT_EQ(flashFrame(panels->screens(), *panels, GetParam().window), GetParam().expected);
}

// In the secondary case 200 of the 600 units lie on the main display and 400 on the second. Its x
// is 1440 + 2 × (1240 - 1440) = 1040 and its y is 900 - 2 × (100 + 300) = 100. In the tie both
// displays show 100 units.
INSTANTIATE_TEST_SUITE_P(
    Windows, FlashPlacementTest,
    ::testing::Values(
        PlacementCase{"OnTheMainDisplay", {100, 50, 400, 300}, PanelRect{100, 550, 400, 300}},
        // Two thirds on the secondary display: placed there with its scale, at full size.
        PlacementCase{
            "MostlyOnTheSecondary", {1240, 100, 600, 300}, PanelRect{1040, 100, 1200, 600}},
        // Equal overlap: the earlier screen wins.
        PlacementCase{"TieKeepsTheFirst", {1340, 0, 200, 100}, PanelRect{1340, 800, 200, 100}},
        PlacementCase{"OffEveryDisplay", {5000, 5000, 100, 100}, std::nullopt},
        PlacementCase{"TouchingOnlyAnEdge", {0, 900, 100, 100}, std::nullopt}),
    [](const ::testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST_F(CaptureFeedbackTest, SkipsTheFlashWhenTheWindowIsOnNoDisplay) {
  int completions = 0;
  play({-3000, -3000, 100, 100}, &completions);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(panels->createdPanelCount(), 0u);

  // A display of zero size overlaps nothing, so a window that was placeable before is now skipped
  // as well.
  panels->displays[1] = {0, 0, 0, 0};
  play({100, 50, 400, 300}, &completions);
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(panels->createdPanelCount(), 0u);
}

TEST_F(CaptureFeedbackTest, OverlappingFlashesEachCompleteOnceAndOnlyTheOwnerClearsThePanel) {
  int first = 0;
  int second = 0;
  play({100, 50, 400, 300}, &first);
  auto firstPanel = panels->panel(0);
  // The second flash starts at 20 ms, so its fade-in ends at 55 ms and its fade-out at 225 ms.
  scheduler.advanceBy(20ms);
  play({600, 50, 400, 300}, &second);
  EXPECT_FALSE(firstPanel->isVisible());
  auto secondPanel = panels->panel(1);
  ASSERT_TRUE(secondPanel);
  EXPECT_EQ(feedback->flashPanel(), secondPanel);
  // The test's own reference has to go too, or the first flash's callback would still find its
  // panel alive.
  firstPanel.reset();
  EXPECT_EQ(panels->panel(0), nullptr) << "the replaced panel is released";

  // The first flash's fade-in ends at 35 ms and finds its panel gone.
  scheduler.advanceBy(15ms);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(feedback->flashPanel(), secondPanel);
  // Now at 205 ms, when the first flash would have ended had it not been replaced; the second
  // still has 20 ms to go.
  scheduler.advanceBy(170ms);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(feedback->flashPanel(), secondPanel);
  scheduler.advanceBy(20ms);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(feedback->flashPanel(), nullptr);
  scheduler.advanceBy(1s);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
}

TEST_F(CaptureFeedbackTest, CompletesEvenWhenTheFeedbackIsReleasedMidFlash) {
  int completions = 0;
  play({100, 50, 400, 300}, &completions);
  // The callbacks hold only weak references, so this destroys the feedback, and the fade-in
  // callback must complete without it.
  feedback.reset();
  scheduler.advanceBy(1s);
  EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace glimpse
