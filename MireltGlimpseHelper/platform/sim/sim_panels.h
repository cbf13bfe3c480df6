#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/animated_panel.h"

namespace glimpse {

// A simulated panel: records its state and every animation; its alpha animates as every
// backend's does, on the panel's (virtual) queue.
class SimPanel : public AnimatedPanel {
 public:
  struct Animation {
    double from = 0;
    double target = 0;
    Duration duration{};
    AnimationTiming timing = AnimationTiming::linear;
    TimePoint startedAt;
    friend bool operator==(const Animation&, const Animation&) = default;
  };
  struct Fill {
    PanelRect rect;
    double cornerRadius = 0;
    PanelColor color;
    friend bool operator==(const Fill&, const Fill&) = default;
  };
  struct Stroke {
    PanelRect rect;
    double cornerRadius = 0;
    double lineWidth = 0;
    PanelColor color;
    friend bool operator==(const Stroke&, const Stroke&) = default;
  };
  struct Text {
    std::string text;
    PanelRect rect;
    PanelTextStyle style;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct Line {
    PanelPoint from, to;
    double lineWidth = 0;
    PanelColor color;
    friend bool operator==(const Line&, const Line&) = default;
  };
  struct ImageDraw {
    int pixelWidth = 0;
    int pixelHeight = 0;
    PanelRect rect;
    friend bool operator==(const ImageDraw&, const ImageDraw&) = default;
  };
  // Everything one run of the content's drawing did, each kind in the order drawn.
  struct Rendering {
    std::vector<Fill> fills;
    std::vector<Stroke> strokes;
    std::vector<Text> texts;
    std::vector<Line> lines;
    std::vector<ImageDraw> images;
  };

  SimPanel(PanelConfiguration configuration, std::shared_ptr<Queue> queue);

  void orderFront() override;
  void orderOut() override { visible_ = false; }
  bool isVisible() const override { return visible_; }
  PanelRect frame() const override { return frame_; }
  void setFrame(const PanelRect& frame) override { frame_ = frame; }
  void setContent(PanelDrawing content) override { configuration.content = std::move(content); }
  void animateAlpha(double target, Duration duration, AnimationTiming timing,
                    Task completion) override;
  void beginDrag(PanelDrag drag) override;

  // Runs the content's drawing and returns what it filled.
  std::vector<Fill> render() const { return renderAll().fills; }
  Rendering renderAll() const;
  // Runs a drawing of `width` × `height` points, such as a drag image.
  static Rendering renderDrawing(const PanelDrawing& drawing, double width, double height);

  // The pointer: a press at `point` (panel coordinates) and its release `dx`, `dy` points
  // further; the panel follows the pointer when the press answered movesPanel. False when the
  // panel takes no mouse or is not visible.
  bool pressAndRelease(PanelPoint point, double dx = 0, double dy = 0);
  // Ends the drag under way with `operation`; false when none is under way.
  bool endDrag(std::uint64_t operation);

  PanelConfiguration configuration;
  std::vector<Animation> animations;
  int orderFrontCount = 0;
  // The drag under way, begun by beginDrag and not yet ended, and how many drags began.
  std::optional<PanelDrag> activeDrag;
  int dragCount = 0;

 private:
  void repaint() override {}

  PanelRect frame_;
  bool visible_ = false;
};

// Scriptable screens and displays. Remembers every panel it made without keeping it alive.
class SimPanels : public PanelsPlatform {
 public:
  bool supportsPanels() const override { return panelsReachScreen; }
  std::vector<PanelScreen> screens() override { return screenList; }
  SystemColors systemColors() override { return colors; }
  CaptureRect displayBounds(std::uint32_t displayID) override;
  // Every character (code point) is `characterWidth` points wide at 12 points, proportionally
  // at other sizes; a line is `lineHeight` × size / 12 high.
  PanelSize measureText(const std::string& text, const PanelTextStyle& style) override;
  std::optional<PanelColor> accentColor() override { return accent; }
  std::shared_ptr<Panel> createPanel(const PanelConfiguration& configuration,
                                     std::shared_ptr<Queue> queue) override;

  // A display with its screen: the screen's frame is `bounds` flipped against the primary
  // display (the first one added), and its visible frame the same.
  void addDisplay(std::uint32_t displayID, const CaptureRect& bounds);

  // The panel made `index`-th, or null once it has been released.
  std::shared_ptr<SimPanel> panel(std::size_t index) const;
  std::size_t createdPanelCount() const { return panels_.size(); }

  std::vector<PanelScreen> screenList;
  std::map<std::uint32_t, CaptureRect> displays;
  bool panelsReachScreen = true;
  SystemColors colors = kLightSystemColors;
  double characterWidth = 7;
  double lineHeight = 16;
  std::optional<PanelColor> accent;

 private:
  std::vector<std::weak_ptr<SimPanel>> panels_;
};

}  // namespace glimpse
