/*
 * Stands in for capture, input events and panels where no display can be reached. Capture and
 * event requests end in a failure, returned directly or posted to the caller's queue. Panels are
 * real objects that keep their state without drawing, so code that shows, moves or animates them
 * runs unchanged.
 */
#include "platform/headless/headless_platform.h"

#include "dispatch/bind.h"
#include "platform/common/animated_panel.h"

namespace glimpse {

namespace {

GlimpseFailure noInputDisplay() {
  return {"no_display", "No X server is available."};
}

class HeadlessPanel : public AnimatedPanel {
 public:
  // The alpha and the queue go to the animating base; the frame is kept here so that `frame`
  // returns what `setFrame` last stored.
  HeadlessPanel(const PanelConfiguration& configuration, std::shared_ptr<Queue> queue)
      : AnimatedPanel(configuration.alpha, std::move(queue)), frame_(configuration.frame) {}
  void orderFront() override { visible_ = true; }
  void orderOut() override { visible_ = false; }
  bool isVisible() const override { return visible_; }
  PanelRect frame() const override { return frame_; }
  void setFrame(const PanelRect& frame) override { frame_ = frame; }
  void setContent(PanelDrawing) override {}
  // Nothing can be dragged without a display.
  void beginDrag(PanelDrag drag) override {
    // The drag ends at once, within this call, with no operation, so a caller waiting for its end
    // is not left hanging.
    if (drag.onEnd)
      std::move(drag.onEnd)(drag_operation::none);
  }

 private:
  // There is no surface to draw on.
  void repaint() override {}
  PanelRect frame_;
  bool visible_ = false;
};

}  // namespace

void HeadlessCapture::shareableContent(std::shared_ptr<Queue> queue, ContentCompletion completion) {
  // The failure takes the same route as a real answer, through `queue`, so the completion is not
  // run directly here.
  postReply(*queue, std::move(completion), failure());
}

void HeadlessCapture::captureScreenshot(const ShareableWindow&, int, int,
                                        std::shared_ptr<Queue> queue,
                                        ScreenshotCompletion completion) {
  postReply(*queue, std::move(completion), failure());
}

Result<std::shared_ptr<PlatformStream>> HeadlessCapture::makeStream(const ShareableWindow&,
                                                                    const StreamConfiguration&,
                                                                    std::shared_ptr<Queue>,
                                                                    PlatformStreamHandlers) {
  // The stream's handlers are dropped unused: the caller learns of the failure from the returned
  // result.
  return failure();
}

Result<std::shared_ptr<EventTap>> HeadlessEvents::createListenOnlyTap(EventMask,
                                                                      InputEventHandler) {
  return noInputDisplay();
}

Result<PostedEvent> HeadlessEvents::makeEvent(std::uint32_t, int, EventLocation) {
  return noInputDisplay();
}

PanelSize HeadlessPanels::measureText(const std::string& text, const PanelTextStyle& style) {
  // Average glyph advance and line height of sans-serif faces, as fractions of the font size.
  constexpr double kAdvance = 0.6, kLineHeight = 1.2;
  // Counts UTF-8 code points by skipping continuation bytes, whose top two bits are 10: "né" has
  // three bytes but counts as 2. At font size 10 it measures 12 wide and 12 high. Line breaks add
  // no height, and empty text still has the height of one line.
  double codePoints = 0;
  for (unsigned char byte : text)
    codePoints += (byte & 0xC0) != 0x80 ? 1 : 0;
  return {codePoints * kAdvance * style.fontSize, kLineHeight * style.fontSize};
}

std::shared_ptr<Panel> HeadlessPanels::createPanel(const PanelConfiguration& configuration,
                                                   std::shared_ptr<Queue> queue) {
  return std::make_shared<HeadlessPanel>(configuration, std::move(queue));
}

}  // namespace glimpse
