#include "platform/common/animated_panel.h"

#include <gtest/gtest.h>

#include <utility>

#include "dispatch/virtual_scheduler.h"

namespace glimpse {
namespace {

using namespace std::chrono_literals;

class CountingPanel : public AnimatedPanel {
 public:
  using AnimatedPanel::AnimatedPanel;
  void orderFront() override {}
  void orderOut() override {}
  bool isVisible() const override { return false; }
  PanelRect frame() const override { return {}; }
  void setFrame(const PanelRect&) override {}
  void setContent(PanelDrawing) override {}
  void beginDrag(PanelDrag) override {}
  int repaints = 0;

 private:
  void repaint() override { ++repaints; }
};

// A platform that tells when to draw: the test presents each requested frame.
class FramePacedPanel : public CountingPanel {
 public:
  using CountingPanel::CountingPanel;
  // Presents the frame asked for last; false when none was asked for.
  bool present() {
    if (!requested_)
      return false;
    queue()->async(std::exchange(requested_, nullptr));
    return true;
  }

 private:
  bool requestAnimationFrame(Task onFrame) override {
    requested_ = std::move(onFrame);
    return true;
  }
  Task requested_;
};

TEST(AnimationProgressTest, CurvesStartAndEndInPlaceAndEaseAsNamed) {
  for (AnimationTiming timing : {AnimationTiming::linear, AnimationTiming::easeIn,
                                 AnimationTiming::easeOut, AnimationTiming::easeInEaseOut}) {
    EXPECT_NEAR(animationProgress(timing, 0), 0, 1e-9);
    EXPECT_NEAR(animationProgress(timing, 1), 1, 1e-9);
  }
  EXPECT_EQ(animationProgress(AnimationTiming::linear, 0.25), 0.25);
  EXPECT_LT(animationProgress(AnimationTiming::easeIn, 0.25), 0.25);
  EXPECT_GT(animationProgress(AnimationTiming::easeOut, 0.25), 0.25);
  EXPECT_NEAR(animationProgress(AnimationTiming::easeInEaseOut, 0.5), 0.5, 1e-6);
}

TEST(AnimatedPanelTest, FollowsTheCurveEndsOnTheTargetAndCompletesEvenWhenReleased) {
  VirtualScheduler scheduler;
  auto panel = std::make_shared<CountingPanel>(0.0, scheduler.mainQueue());
  int completions = 0;
  panel->animateAlpha(1.0, 160ms, AnimationTiming::linear, [&] { ++completions; });
  scheduler.advanceBy(80ms);
  EXPECT_NEAR(panel->alpha(), 0.5, 1e-9);
  EXPECT_EQ(panel->repaints, 5);
  scheduler.advanceBy(80ms);
  EXPECT_EQ(panel->alpha(), 1.0);
  EXPECT_EQ(completions, 1);

  // A later animation takes over: the first completion still runs, the alpha is the second's.
  panel->animateAlpha(0.0, 100ms, AnimationTiming::easeIn, [&] { ++completions; });
  panel->animateAlpha(0.5, 200ms, AnimationTiming::easeOut, [&] { ++completions; });
  scheduler.advanceBy(100ms);
  EXPECT_EQ(completions, 2);
  // The last tick was at 96 ms of 200: from 1 toward 0.5 on the ease-out curve.
  EXPECT_NEAR(panel->alpha(), 1 - 0.5 * animationProgress(AnimationTiming::easeOut, 0.48), 1e-9);
  EXPECT_LT(panel->alpha(), 0.75) << "ease-out is past half way";
  panel->setAlpha(0.3);
  scheduler.advanceBy(100ms);
  EXPECT_EQ(completions, 3);
  EXPECT_EQ(panel->alpha(), 0.3) << "setAlpha stopped the animation";

  panel->animateAlpha(1.0, 50ms, AnimationTiming::linear, [&] { ++completions; });
  panel.reset();
  scheduler.advanceBy(50ms);
  EXPECT_EQ(completions, 4);
  EXPECT_EQ(scheduler.pendingTaskCount(), 0u);
}

// Frames come when the platform presents them, not on the tick; the duration and the
// completion stay the core's.
TEST(AnimatedPanelTest, APacedAnimationDrawsAFramePerPresentationAndEndsOnTime) {
  VirtualScheduler scheduler;
  auto panel = std::make_shared<FramePacedPanel>(0.0, scheduler.mainQueue());
  int completions = 0;
  panel->animateAlpha(1.0, 100ms, AnimationTiming::linear, [&] { ++completions; });
  EXPECT_EQ(panel->repaints, 1) << "the first frame shows the start";
  scheduler.advanceBy(50ms);
  EXPECT_EQ(panel->repaints, 1) << "no frame without a presentation";
  EXPECT_EQ(panel->alpha(), 0.0);
  ASSERT_TRUE(panel->present());
  scheduler.runUntilIdle();
  EXPECT_EQ(panel->repaints, 2);
  EXPECT_NEAR(panel->alpha(), 0.5, 1e-9);
  scheduler.advanceBy(20ms);
  ASSERT_TRUE(panel->present());
  scheduler.runUntilIdle();
  EXPECT_NEAR(panel->alpha(), 0.7, 1e-9);
  scheduler.advanceBy(30ms);
  EXPECT_EQ(panel->alpha(), 1.0);
  EXPECT_EQ(completions, 0) << "the last frame is not on screen yet";
  const int repaints = panel->repaints;
  // The last frame's presentation completes the animation and draws nothing more.
  ASSERT_TRUE(panel->present());
  scheduler.runUntilIdle();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(panel->repaints, repaints);
  EXPECT_FALSE(panel->present());
  scheduler.advanceBy(1s);
  EXPECT_EQ(completions, 1) << "the deadline does not complete it twice";
  EXPECT_EQ(scheduler.pendingTaskCount(), 0u);

  // A last frame that is never presented completes the animation 250 ms after its end.
  panel->animateAlpha(0.0, 100ms, AnimationTiming::linear, [&] { ++completions; });
  scheduler.advanceBy(100ms + 249ms);
  EXPECT_EQ(completions, 1);
  scheduler.advanceBy(1ms);
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(panel->alpha(), 0.0);
}

}  // namespace
}  // namespace glimpse
