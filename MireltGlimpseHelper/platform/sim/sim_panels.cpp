/*
 * Simulates panels, screens and text measurement without showing anything. Drawings run against a
 * canvas that logs each operation, while panels track their frame, visibility, animations and
 * drags for tests to inspect. Mouse and drag callbacks run directly inside the simulating call,
 * not on the panel's queue. SimPanels refers to its panels weakly, so whoever called createPanel
 * must keep them alive.
 */
#include "platform/sim/sim_panels.h"

namespace glimpse {

namespace {

// Each kind of operation has its own list, so the order between kinds, such as a fill before or
// after a text, is not kept.
class RecordingCanvas : public PanelCanvas {
 public:
  void fillRoundedRect(const PanelRect& rect, double cornerRadius, PanelColor color) override {
    rendering.fills.push_back({rect, cornerRadius, color});
  }
  void strokeRoundedRect(const PanelRect& rect, double cornerRadius, double lineWidth,
                         PanelColor color) override {
    rendering.strokes.push_back({rect, cornerRadius, lineWidth, color});
  }
  void strokeLine(PanelPoint from, PanelPoint to, double lineWidth, PanelColor color) override {
    rendering.lines.push_back({from, to, lineWidth, color});
  }
  void drawText(const std::string& text, const PanelRect& rect,
                const PanelTextStyle& style) override {
    rendering.texts.push_back({text, rect, style});
  }
  void drawImage(const Image& image, const PanelRect& rect) override {
    rendering.images.push_back({image.width, image.height, rect});
  }
  SimPanel::Rendering rendering;
};

}  // namespace

// The base reads alpha before the parameter is moved from. The frame then comes from the member,
// which must stay declared before frame_.
SimPanel::SimPanel(PanelConfiguration configuration, std::shared_ptr<Queue> queue)
    : AnimatedPanel(configuration.alpha, std::move(queue)),
      configuration(std::move(configuration)),
      frame_(this->configuration.frame) {}

void SimPanel::orderFront() {
  ++orderFrontCount;
  visible_ = true;
}

void SimPanel::animateAlpha(double target, Duration duration, AnimationTiming timing,
                            Task completion) {
  // Recorded before the base class starts the animation, so the first value is the alpha it starts
  // from.
  animations.push_back({alpha(), target, duration, timing, queue()->now()});
  AnimatedPanel::animateAlpha(target, duration, timing, std::move(completion));
}

// The drag is stored before onBegin runs, so the callback finds it active. A drag still under way
// is replaced without its onEnd being called.
void SimPanel::beginDrag(PanelDrag drag) {
  ++dragCount;
  activeDrag = std::move(drag);
  if (activeDrag->onBegin)
    activeDrag->onBegin();
}

bool SimPanel::endDrag(std::uint64_t operation) {
  if (!activeDrag)
    return false;
  // Cleared before onEnd runs, so the callback can begin a new drag without losing it here.
  PanelDrag drag = std::move(*activeDrag);
  activeDrag.reset();
  if (drag.onEnd)
    std::move(drag.onEnd)(operation);
  return true;
}

SimPanel::Rendering SimPanel::renderAll() const {
  // Uses the current content and frame size, including later setContent and setFrame calls.
  return renderDrawing(configuration.content, frame_.width, frame_.height);
}

SimPanel::Rendering SimPanel::renderDrawing(const PanelDrawing& drawing, double width,
                                            double height) {
  RecordingCanvas canvas;
  if (drawing)
    drawing(canvas, width, height);
  return canvas.rendering;
}

bool SimPanel::pressAndRelease(PanelPoint point, double dx, double dy) {
  if (!visible_ || configuration.ignoresMouseEvents)
    return false;
  PanelPress press = PanelPress::handled;
  if (configuration.onMouseDown)
    press = configuration.onMouseDown(point);
  // Panel points grow downwards but the frame's y grows upwards, so dy is subtracted: y 100 with
  // dy 10 becomes 90.
  if (press == PanelPress::movesPanel)
    frame_ = {frame_.x + dx, frame_.y - dy, frame_.width, frame_.height};
  // Runs after the move. For a press at (5, 5) with dx 10 and dy 4, a still panel gets (15, 9) and
  // a moved one (5, 5).
  if (configuration.onMouseUp) {
    // A moving panel keeps the pointer where it was pressed.
    configuration.onMouseUp(
        press == PanelPress::movesPanel ? point : PanelPoint{point.x + dx, point.y + dy});
  }
  return true;
}

CaptureRect SimPanels::displayBounds(std::uint32_t displayID) {
  // An unknown display gives a default CaptureRect, not an error.
  auto found = displays.find(displayID);
  return found == displays.end() ? CaptureRect{} : found->second;
}

PanelSize SimPanels::measureText(const std::string& text, const PanelTextStyle& style) {
  double codePoints = 0;
  // Skips UTF-8 continuation bytes (10xxxxxx), so "né" counts as 2 although it takes 3 bytes. At
  // 24 points and the default metrics it measures 28 × 32.
  for (unsigned char byte : text)
    codePoints += (byte & 0xC0) != 0x80 ? 1 : 0;
  const double scale = style.fontSize / 12;
  return {codePoints * characterWidth * scale, lineHeight * scale};
}

std::shared_ptr<Panel> SimPanels::createPanel(const PanelConfiguration& configuration,
                                              std::shared_ptr<Queue> queue) {
  auto panel = std::make_shared<SimPanel>(configuration, std::move(queue));
  panels_.push_back(panel);
  return panel;
}

std::shared_ptr<SimPanel> SimPanels::panel(std::size_t index) const {
  // Released panels keep their slot, so indexes never shift.
  return index < panels_.size() ? panels_[index].lock() : nullptr;
}

void SimPanels::addDisplay(std::uint32_t displayID, const CaptureRect& bounds) {
  // Add each ID once: a repeat replaces the bounds here but appends a second screen.
  displays[displayID] = bounds;
  // The first display flips against its own bottom edge, later ones against the first screen's
  // top. Beside a 900-high primary at y 0, a 600-high display at y 0 gets frame y 300.
  const double top = screenList.empty() ? bounds.maxY() : screenList.front().frame.maxY();
  const PanelRect frame = panelRectOf(bounds, top);
  screenList.push_back({displayID, frame, frame});
}

}  // namespace glimpse
