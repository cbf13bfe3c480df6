#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/queue.h"
#include "platform/capture.h"

namespace glimpse {

// A rectangle in the panels' coordinates: points, origin at the bottom-left corner of the primary
// display (the first screen whose frame starts at (0, 0)), y growing upward.
struct PanelRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  friend bool operator==(const PanelRect&, const PanelRect&) = default;
};

// A colour with straight (not premultiplied) components from 0 to 1.
struct PanelColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const PanelColor&, const PanelColor&) = default;
};

// One screen as the panels see it.
struct PanelScreen {
  // The display this screen shows; screens without one exist on some platforms.
  std::optional<std::uint32_t> displayID;
  PanelRect frame;
  // The frame without the areas that docks, panels and menu bars reserve.
  PanelRect visibleFrame;
  friend bool operator==(const PanelScreen&, const PanelScreen&) = default;
};

// A size in points.
struct PanelSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const PanelSize&, const PanelSize&) = default;
};

// The weights of the system font, as the host names them.
enum class PanelFontWeight { regular, medium, semibold, bold };

// One line of text in the system font.
struct PanelTextStyle {
  // Points.
  double fontSize = 12;
  PanelFontWeight weight = PanelFontWeight::regular;
  PanelColor color;
  friend bool operator==(const PanelTextStyle&, const PanelTextStyle&) = default;
};

// How an animation's progress follows time.
enum class AnimationTiming { linear, easeIn, easeOut, easeInEaseOut };

// What a panel's content draws on. Coordinates are points in the panel, origin at its top-left
// corner, y growing downward.
class PanelCanvas {
 public:
  virtual ~PanelCanvas() = default;
  // Fills `rect` with `color`, its corners rounded with `cornerRadius` (0: square).
  virtual void fillRoundedRect(const PanelRect& rect, double cornerRadius, PanelColor color) = 0;
  // Strokes a border `lineWidth` wide just inside the edges of `rect`, its outer corners rounded
  // with `cornerRadius`.
  virtual void strokeRoundedRect(const PanelRect& rect, double cornerRadius, double lineWidth,
                                 PanelColor color) = 0;
  // Draws `text` as one line whose logical box starts at the top-left corner of `rect`; text
  // wider than `rect.width` is cut at its end with an ellipsis, and nothing is drawn when the
  // width is not positive.
  virtual void drawText(const std::string& text, const PanelRect& rect,
                        const PanelTextStyle& style) = 0;
};

// Draws a panel's whole content, `width` × `height` points, on a transparent canvas. Called on
// the panel's queue whenever the panel needs painting.
using PanelDrawing = std::function<void(PanelCanvas& canvas, double width, double height)>;

// How a panel is made.
struct PanelConfiguration {
  PanelRect frame;
  // Stacking level: a panel of a higher level is above one of a lower level. Panels of a level
  // above 0 stay above the ordinary windows, also when one of those is raised later.
  int level = 0;
  // The host's collection-behaviour bits (all Spaces, stationary, ...).
  std::uint64_t collectionBehavior = 0;
  // Clicks and the pointer pass through to the windows beneath.
  bool ignoresMouseEvents = true;
  bool hasShadow = false;
  // Left out of screen captures.
  bool excludedFromCapture = false;
  double alpha = 1;
  PanelDrawing content;
};

// A borderless panel that never takes the keyboard focus and never activates the helper.
// Belongs to the queue it was made for: call it only there.
class Panel {
 public:
  virtual ~Panel() = default;
  // Shows the panel above the other windows of its level, without activating anything.
  virtual void orderFront() = 0;
  virtual void orderOut() = 0;
  virtual bool isVisible() const = 0;
  virtual PanelRect frame() const = 0;
  virtual void setFrame(const PanelRect& frame) = 0;
  virtual double alpha() const = 0;
  virtual void setAlpha(double alpha) = 0;
  // Replaces the content and repaints.
  virtual void setContent(PanelDrawing content) = 0;
  // Animates the alpha from its current value to `target` over `duration`. `completion` runs
  // once on the panel's queue when the duration has passed, also when the panel was ordered out
  // or released in the meantime; a later animation takes over the alpha from then on.
  virtual void animateAlpha(double target, Duration duration, AnimationTiming timing,
                            Task completion) = 0;
};

// Screens and panels. screens(), displayBounds(), measureText() and accentColor() are callable
// from any thread.
class PanelsPlatform {
 public:
  virtual ~PanelsPlatform() = default;
  // The screens in the platform's order; the primary display first.
  virtual std::vector<PanelScreen> screens() = 0;
  // The bounds of a display in global top-left-origin coordinates; an empty rectangle when no
  // such display exists.
  virtual CaptureRect displayBounds(std::uint32_t displayID) = 0;
  // The size of `text` laid out as one line in `style` (its logical extent, what a label fitted
  // to its text measures).
  virtual PanelSize measureText(const std::string& text, const PanelTextStyle& style) = 0;
  // The accent colour that the user chose for the desktop, when the desktop exposes one.
  virtual std::optional<PanelColor> accentColor() = 0;
  // Makes a panel (not shown yet) that belongs to `queue`.
  virtual std::shared_ptr<Panel> createPanel(const PanelConfiguration& configuration,
                                             std::shared_ptr<Queue> queue) = 0;
};

}  // namespace glimpse
