/*
 * Covers a captured window with a white panel that fades in and out, then runs the caller's
 * completion. play takes the frame from flashFrame and moves the completion into the fade-in
 * callback, which hands it to fadeOut, whose own callback runs it at the end. flashPanel_ holds
 * the current panel strongly while the callbacks hold it weakly, so a callback can tell that its
 * panel was replaced or released.
 */
#include "snapshot/capture_feedback.h"

#include <algorithm>

namespace glimpse {

namespace {

void drawFlash(PanelCanvas& canvas, double width, double height) {
  canvas.fillRoundedRect({0, 0, width, height}, GlimpseCaptureFeedback::kCornerRadius,
                         PanelColor{1, 1, 1, 1});
}

}  // namespace

std::optional<PanelRect> flashFrame(const std::vector<PanelScreen>& screens, PanelsPlatform& panels,
                                    const CaptureRect& windowBounds) {
  struct Shown {
    const PanelScreen* screen;
    CaptureRect bounds;
  };
  std::vector<Shown> displays;
  // A screen without a display identifier has no display bounds to compare with the window, so it
  // cannot be chosen.
  for (const PanelScreen& screen : screens) {
    if (screen.displayID)
      displays.push_back({&screen, panels.displayBounds(*screen.displayID)});
  }
  const auto chosen = displayShowingMost(displays, windowBounds, &Shown::bounds);
  if (chosen == displays.end())
    return std::nullopt;
  const CaptureRect& chosenBounds = chosen->bounds;
  const PanelRect& screenFrame = chosen->screen->frame;
  // Display units and screen points can differ in size, so the offset from the display's origin
  // and the window's size are both scaled.
  double scaleX = screenFrame.width / chosenBounds.width;
  double scaleY = screenFrame.height / chosenBounds.height;
  // Window y grows downwards from the top and panel y upwards from the bottom, so the window's
  // lower edge is subtracted from the screen's top. On a 900-point screen at the origin, y 50 and
  // height 300 give 900 - 350 = 550.
  return PanelRect{
      screenFrame.x + scaleX * (windowBounds.x - chosenBounds.x),
      screenFrame.maxY() - scaleY * (windowBounds.y + windowBounds.height - chosenBounds.y),
      scaleX * windowBounds.width, scaleY * windowBounds.height};
}

GlimpseCaptureFeedback::GlimpseCaptureFeedback(std::shared_ptr<Queue> mainQueue,
                                               PanelsPlatform& panels, WorkspacePlatform& workspace)
    : mainQueue_(std::move(mainQueue)), panels_(panels), workspace_(workspace) {}

void GlimpseCaptureFeedback::play(const CaptureRect& windowBounds,
                                  OnceCallback<void()> completion) {
  GLIMPSE_ASSERT_ON_QUEUE(*mainQueue_);
  if (workspace_.reduceMotion() || !panels_.supportsPanels()) {
    std::move(completion)();
    return;
  }
  std::optional<PanelRect> frame = flashFrame(panels_.screens(), panels_, windowBounds);
  if (!frame) {
    std::move(completion)();
    return;
  }
  // An unfinished earlier flash is hidden here, because once its panel is released its callbacks
  // have nothing left to hide.
  if (flashPanel_)
    flashPanel_->orderOut();

  std::shared_ptr<Panel> panel =
      panels_.createPanel(PanelConfiguration{.frame = *frame,
                                             .level = kFlashLevel,
                                             .collectionBehavior = kFlashCollectionBehavior,
                                             .ignoresMouseEvents = true,
                                             .hasShadow = false,
                                             .excludedFromCapture = true,
                                             .alpha = 0,
                                             .content = drawFlash},
                          mainQueue_);
  flashPanel_ = panel;
  panel->orderFront();

  std::weak_ptr<Panel> weakPanel = panel;
  std::weak_ptr<GlimpseCaptureFeedback> weakSelf = weak_from_this();
  panel->animateAlpha(kFlashAlpha, kFadeInDuration, AnimationTiming::easeOut,
                      onceTask([weakSelf, weakPanel, completion = std::move(completion)]() mutable {
                        auto self = weakSelf.lock();
                        // With the panel or this object gone there is nothing to fade out, but the
                        // caller still needs its completion.
                        if (!self || weakPanel.expired()) {
                          std::move(completion)();
                          return;
                        }
                        self->fadeOut(weakPanel, std::move(completion));
                      }));
}

void GlimpseCaptureFeedback::fadeOut(const std::weak_ptr<Panel>& weakPanel,
                                     OnceCallback<void()> completion) {
  // The pointer is used without a check, so the caller must have just seen the panel alive, as
  // play's callback does.
  std::shared_ptr<Panel> panel = weakPanel.lock();
  std::weak_ptr<GlimpseCaptureFeedback> weakSelf = weak_from_this();
  panel->animateAlpha(0, kFadeOutDuration, AnimationTiming::easeIn,
                      onceTask([weakSelf, weakPanel, completion = std::move(completion)]() mutable {
                        std::shared_ptr<Panel> panel = weakPanel.lock();
                        if (panel)
                          panel->orderOut();
                        auto self = weakSelf.lock();
                        // A newer play may have stored its own panel during the fade, and that one
                        // must stay.
                        if (self && panel && self->flashPanel_ == panel)
                          self->flashPanel_.reset();
                        std::move(completion)();
                      }));
}

}  // namespace glimpse
