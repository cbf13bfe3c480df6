#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/once_callback.h"
#include "dispatch/queue.h"
#include "image/image.h"
#include "platform/capture.h"
#include "platform/geometry.h"

namespace glimpse {

// A colour with straight (not premultiplied) components from 0 to 1.
struct PanelColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const PanelColor&, const PanelColor&) = default;
};

// The colours that the desktop's appearance gives to the parts of a view, by the host's names.
struct SystemColors {
  PanelColor windowBackground;
  PanelColor controlBackground;
  PanelColor separator;
  PanelColor controlAccent;
  PanelColor label;
  PanelColor secondaryLabel;
  PanelColor tertiaryLabel;
  friend bool operator==(const SystemColors&, const SystemColors&) = default;
};

// The colours of a light and of a dark desktop where the desktop names none of its own.
inline constexpr SystemColors kLightSystemColors{.windowBackground = {0.925, 0.925, 0.925, 1},
                                                 .controlBackground = {1, 1, 1, 1},
                                                 .separator = {0, 0, 0, 0.1},
                                                 .controlAccent = {0, 0.478, 1, 1},
                                                 .label = {0, 0, 0, 0.85},
                                                 .secondaryLabel = {0, 0, 0, 0.5},
                                                 .tertiaryLabel = {0, 0, 0, 0.26}};
inline constexpr SystemColors kDarkSystemColors{.windowBackground = {0.196, 0.196, 0.196, 1},
                                                .controlBackground = {0.118, 0.118, 0.118, 1},
                                                .separator = {1, 1, 1, 0.1},
                                                .controlAccent = {0.039, 0.518, 1, 1},
                                                .label = {1, 1, 1, 0.85},
                                                .secondaryLabel = {1, 1, 1, 0.55},
                                                .tertiaryLabel = {1, 1, 1, 0.25}};

// One screen as the panels see it.
struct PanelScreen {
  // The display this screen shows; screens without one exist on some platforms.
  std::optional<std::uint32_t> displayID;
  PanelRect frame;
  // The frame without the areas that docks, panels and menu bars reserve.
  PanelRect visibleFrame;
  friend bool operator==(const PanelScreen&, const PanelScreen&) = default;
};

// The primary screen: the one at the origin, else the first one; end() when there are none.
inline std::vector<PanelScreen>::const_iterator primaryScreen(
    const std::vector<PanelScreen>& screens) {
  return primaryDisplay(screens, &PanelScreen::frame);
}

// The top edge of the primary screen that the flip between top-left and bottom-left coordinates
// uses; nothing when there are no screens.
inline std::optional<double> primaryTopEdge(const std::vector<PanelScreen>& screens) {
  const auto primary = primaryScreen(screens);
  if (primary == screens.end())
    return std::nullopt;
  return primary->frame.maxY();
}

// `rect` (global coordinates) in the panels' coordinates, flipped about the primary screen's top
// edge; without screens, about the rectangle's own bottom edge, so that it lands at y = 0.
inline PanelRect panelRectOf(const CaptureRect& rect, const std::vector<PanelScreen>& screens) {
  return panelRectOf(rect, primaryTopEdge(screens).value_or(rect.maxY()));
}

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
  // Draws a straight line with round ends.
  virtual void strokeLine(PanelPoint from, PanelPoint to, double lineWidth, PanelColor color) = 0;
  // Draws `image` scaled proportionally, up or down, to fit `rect`, centred in it.
  virtual void drawImage(const Image& image, const PanelRect& rect) = 0;
};

// Draws a panel's whole content, `width` × `height` points, on a transparent canvas. Called on
// the panel's queue whenever the panel needs painting.
using PanelDrawing = std::function<void(PanelCanvas& canvas, double width, double height)>;

// What a press of the pointer in a panel does beyond what the panel's handler did.
enum class PanelPress {
  // Nothing more.
  handled,
  // The panel follows the pointer until the button is released, as a window dragged by its
  // background.
  movesPanel,
};

// A drag whose source is a panel. The host's pasteboard vocabulary: one item that offers its
// data for `type` ("public.file-url": the bytes of a URL), provided only when a target asks.
struct PanelDrag {
  std::string type;
  std::function<std::optional<std::string>(const std::string& type)> provideData;
  // The operations that the source allows, as the host's bits (copy 1, link 2, generic 4,
  // private 8, move 16, delete 32).
  std::uint64_t allowedOperations = 0;
  // What is dragged: `image` drawn at the size of `frame`, which says where it starts (panel
  // points).
  PanelRect frame;
  PanelDrawing image;
  // A refused or cancelled drag's image slides back to where it started.
  bool slidesBackOnFailure = false;
  // On the panel's queue: the drag has begun; it has ended with `operation` (none: refused or
  // cancelled). onEnd runs exactly once per drag: after onBegin, or alone when the drag could
  // not start.
  Task onBegin;
  OnceCallback<void(std::uint64_t operation)> onEnd;
};

namespace drag_operation {
inline constexpr std::uint64_t none = 0;
inline constexpr std::uint64_t copy = 1;
inline constexpr std::uint64_t link = 2;
inline constexpr std::uint64_t generic = 4;
inline constexpr std::uint64_t move = 16;
}  // namespace drag_operation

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
  // Presses and releases of the primary button in a panel that takes the mouse, on the panel's
  // queue, at points in the panel. A press without a handler moves nothing.
  std::function<PanelPress(PanelPoint point)> onMouseDown;
  std::function<void(PanelPoint point)> onMouseUp;
  // A click gives the panel the keyboard, without activating the helper; local key monitors
  // then see what is typed.
  bool becomesKeyOnClick = false;
  // The tool tip of the part of a panel that takes the mouse at `point`, or nothing. The
  // platform shows it, as it shows tool tips of its own, when the pointer rests there.
  std::function<std::optional<std::string>(PanelPoint point)> toolTipAt;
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
  // Starts `drag` with the button that is pressed now; call it from the panel's onMouseDown.
  virtual void beginDrag(PanelDrag drag) = 0;
};

// Screens and panels. screens(), displayBounds(), measureText() and accentColor() are callable
// from any thread.
class PanelsPlatform {
 public:
  virtual ~PanelsPlatform() = default;
  // Whether panels reach the screen; where they do not, createPanel() gives panels that are
  // never seen.
  virtual bool supportsPanels() const { return true; }
  // The screens in the platform's order; the primary display first.
  virtual std::vector<PanelScreen> screens() = 0;
  // The bounds of a display in global top-left-origin coordinates; an empty rectangle when no
  // such display exists.
  virtual CaptureRect displayBounds(std::uint32_t displayID) = 0;
  // The colours of the desktop's current appearance (light or dark).
  virtual SystemColors systemColors() = 0;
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
