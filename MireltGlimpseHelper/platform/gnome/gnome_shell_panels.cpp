#include "platform/gnome/gnome_shell_panels.h"

#include <cairo.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "core/trace.h"
#include "dispatch/bind.h"
#include "platform/common/animated_panel.h"
#include "platform/common/cairo_canvas.h"
#include "platform/common/panel_tool_tip.h"
#include "platform/common/portal_accent_panels.h"
#include "platform/gnome/gnome_shell_bridge.h"
#include "platform/gnome/gnome_shell_platform.h"
#include "platform/wayland/wayland_panels.h"

namespace glimpse {

namespace {

// The top edge that flips between the panels' coordinates and the shell's: the height of the
// monitor at the origin (else of the first).
double primaryTop(const std::vector<DisplayDescription>& displays) {
  const auto primary = primaryDisplay(displays, &DisplayDescription::bounds);
  return primary == displays.end() ? 0 : primary->bounds.maxY();
}

// `content` drawn at `width` × `height` points, one pixel a point.
Image drawnContent(const PanelDrawing& content, int width, int height) {
  Image image = Image::make(std::max(width, 1), std::max(height, 1));
  cairo_surface_t* surface =
      cairo_image_surface_create_for_data(image.pixels.data(), CAIRO_FORMAT_ARGB32, image.width,
                                          image.height, static_cast<int>(image.stride));
  cairo_t* cairo = cairo_create(surface);
  paintPanelContent(cairo, content, image.width, image.height, 1);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  return image;
}

// A pointer event of an interactive panel, as the extension tells it: where it happened in the
// panel and on the stage (global coordinates, top-left origin).
struct ShellPanelPointer {
  std::string_view kind;
  std::uint32_t button = 0;
  PanelPoint point;
  PanelPoint stage;
};

std::optional<ShellPanelPointer> readPanelPointer(sd_bus_message* signal, std::uint32_t panel) {
  std::uint32_t number = 0;
  const char* kind = nullptr;
  ShellPanelPointer pointer;
  if (!sd_bus_message_is_signal(signal, nullptr, "PanelPointer") ||
      sd_bus_message_read(signal, "usudddd", &number, &kind, &pointer.button, &pointer.point.x,
                          &pointer.point.y, &pointer.stage.x, &pointer.stage.y) < 0 ||
      number != panel)
    return std::nullopt;
  pointer.kind = kind;
  return pointer;
}

// Clutter's primary button.
constexpr std::uint32_t kPrimaryButton = 1;

// One panel in the shell. Its pixels go to the shell when its content or size changes; a fade
// only changes the widget's opacity. A panel that takes the mouse hands the pointer's events to
// its configuration's handlers, as the other desktops' panels do.
class GnomeShellPanel : public AnimatedPanel {
 public:
  GnomeShellPanel(std::shared_ptr<GnomeShellBridge> bridge, double top,
                  const PanelConfiguration& configuration, std::shared_ptr<Queue> queue)
      : AnimatedPanel(configuration.alpha, std::move(queue)),
        bridge_(std::move(bridge)),
        top_(top),
        configuration_(configuration),
        frame_(configuration.frame),
        number_(nextNumber()) {}

  ~GnomeShellPanel() override {
    pointer_.reset();
    if (visible_)
      bridge_->removePanel(number_);
  }

  // The pointer's events come to the connection that placed the panel, which must be this
  // panel's own.
  void takePointer() {
    pointer_ = bridge_->deliverSignals(
        queue(), [weak = weak_from_this(), number = number_](sd_bus_message* signal) {
          const std::optional<ShellPanelPointer> pointer = readPanelPointer(signal, number);
          const std::shared_ptr<AnimatedPanel> alive = weak.lock();
          if (pointer && alive)
            static_cast<GnomeShellPanel&>(*alive).handlePointer(*pointer);
        });
    if (pointer_ && configuration_.toolTipAt)
      makeToolTip();
  }

  void orderFront() override {
    if (visible_)
      return;
    visible_ = true;
    place();
    paint();
  }

  void orderOut() override {
    if (!visible_)
      return;
    visible_ = false;
    bridge_->removePanel(number_);
  }

  bool isVisible() const override { return visible_; }
  PanelRect frame() const override { return frame_; }

  void setFrame(const PanelRect& frame) override {
    const bool resized = frame.width != frame_.width || frame.height != frame_.height;
    frame_ = frame;
    if (!visible_)
      return;
    place();
    if (resized)
      paint();
  }

  void setContent(PanelDrawing content) override {
    configuration_.content = std::move(content);
    if (visible_)
      paint();
  }

  // The shell's widgets offer no drag source to the helper: the drag ends at once.
  void beginDrag(PanelDrag drag) override {
    if (drag.onEnd)
      std::move(drag.onEnd)(drag_operation::none);
  }

 private:
  static std::uint32_t nextNumber() {
    static std::atomic<std::uint32_t> last{0};
    return ++last;
  }

  void repaint() override {
    if (visible_)
      place();
  }

  void place() {
    bridge_->placePanel(number_, captureRectOf(frame_, top_), alpha(), configuration_.level,
                        pointer_ != nullptr);
  }

  void paint() {
    bridge_->paintPanel(number_,
                        drawnContent(configuration_.content, static_cast<int>(frame_.width),
                                     static_cast<int>(frame_.height)));
  }

  // A press and the release of the primary button, as the other desktops' panels hand them on:
  // the extension holds the pointer from a press in the panel until its release.
  void handlePointer(const ShellPanelPointer& pointer) {
    trace("gnome", "panel ", number_, ": ", pointer.kind, " ", pointer.button, " at ",
          pointer.point.x, ", ", pointer.point.y, " (", pointer.stage.x, ", ", pointer.stage.y,
          " on the stage)");
    if (pointer.kind == "press" && pointer.button == kPrimaryButton) {
      dismissToolTip();
      pressed_ = true;
      if (configuration_.onMouseDown &&
          configuration_.onMouseDown(pointer.point) == PanelPress::movesPanel)
        moving_ = MoveStart{frame_, pointer.stage};
    } else if (pointer.kind == "release" && pointer.button == kPrimaryButton && pressed_) {
      pressed_ = false;
      if (moving_) {
        moveWith(pointer.stage);
        moving_.reset();
      }
      if (configuration_.onMouseUp)
        configuration_.onMouseUp(pointer.point);
    } else if (pointer.kind == "motion" || pointer.kind == "enter") {
      if (moving_)
        moveWith(pointer.stage);
      else if (toolTip_)
        toolTip_->pointerMoved(pointer.point, pointer.stage);
    } else if (pointer.kind == "leave") {
      dismissToolTip();
    }
  }

  // The panel follows the pointer on the stage: its own moves shift the points in it.
  void moveWith(PanelPoint stage) {
    const PanelRect& from = moving_->frame;
    setFrame({from.x + stage.x - moving_->stage.x, from.y - (stage.y - moving_->stage.y),
              from.width, from.height});
  }

  // The core says when and where the tool tip shows: a click-through panel above this one.
  void makeToolTip() {
    std::weak_ptr<GnomeShellPanel> weakSelf =
        std::static_pointer_cast<GnomeShellPanel>(shared_from_this());
    toolTip_ = PanelToolTip::make({
        .queue = queue(),
        .toolTipAt = configuration_.toolTipAt,
        .measureText = measureTextLine,
        .colors = [] { return kLightSystemColors; },
        .show = bindWeak(weakSelf,
                         [](GnomeShellPanel& self, const CaptureRect& frame, PanelDrawing content) {
                           self.toolTipPanel_ = std::make_shared<GnomeShellPanel>(
                               self.bridge_, self.top_,
                               PanelConfiguration{.frame = panelRectOf(frame, self.top_),
                                                  .level = self.configuration_.level + 1,
                                                  .content = std::move(content)},
                               self.queue());
                           self.toolTipPanel_->orderFront();
                         }),
        .hide = bindWeak(weakSelf, [](GnomeShellPanel& self) { self.toolTipPanel_.reset(); }),
    });
  }

  void dismissToolTip() {
    if (toolTip_)
      toolTip_->dismiss();
  }

  struct MoveStart {
    PanelRect frame;
    PanelPoint stage;
  };

  const std::shared_ptr<GnomeShellBridge> bridge_;
  const double top_;
  PanelConfiguration configuration_;
  PanelRect frame_;
  const std::uint32_t number_;
  bool visible_ = false;
  std::shared_ptr<void> pointer_;
  bool pressed_ = false;
  std::optional<MoveStart> moving_;
  std::shared_ptr<PanelToolTip> toolTip_;
  std::shared_ptr<GnomeShellPanel> toolTipPanel_;
};

class GnomeShellPanels : public PortalAccentPanels {
 public:
  explicit GnomeShellPanels(std::shared_ptr<GnomeShellBridge> bridge)
      : bridge_(std::move(bridge)) {}

  std::vector<PanelScreen> screens() override {
    const std::vector<DisplayDescription> all = displays();
    const double top = primaryTop(all);
    std::vector<PanelScreen> screens;
    for (const DisplayDescription& display : all) {
      const PanelRect frame = panelRectOf(display.bounds, top);
      screens.push_back({display.displayID, frame, frame});
    }
    // The primary display first.
    movePrimaryScreenFirst(screens);
    return screens;
  }

  CaptureRect displayBounds(std::uint32_t displayID) override {
    const std::vector<DisplayDescription> all = displays();
    const auto found = std::ranges::find(all, displayID, &DisplayDescription::displayID);
    return found == all.end() ? CaptureRect{} : found->bounds;
  }

  // A panel that takes the mouse is placed through a connection of its own, which alone hears
  // its pointer; without one it is click-through.
  std::shared_ptr<Panel> createPanel(const PanelConfiguration& configuration,
                                     std::shared_ptr<Queue> queue) override {
    const double top = primaryTop(displays());
    std::shared_ptr<GnomeShellBridge> own =
        configuration.ignoresMouseEvents ? nullptr : GnomeShellBridge::open();
    auto panel = std::make_shared<GnomeShellPanel>(own ? own : bridge_, top, configuration,
                                                   std::move(queue));
    if (own)
      panel->takePointer();
    return panel;
  }

 private:
  std::vector<DisplayDescription> displays() {
    const Result<std::string> listing = bridge_->listDisplays();
    return (listing ? parseShellDisplays(*listing) : std::nullopt)
        .value_or(std::vector<DisplayDescription>{});
  }

  const std::shared_ptr<GnomeShellBridge> bridge_;
};

}  // namespace

std::shared_ptr<PanelsPlatform> makeGnomeShellPanels() {
  std::shared_ptr<GnomeShellBridge> bridge = GnomeShellBridge::open();
  // The extension went away after the start-up: panels that are never shown.
  if (!bridge)
    return makeUnavailableWaylandPanels();
  return std::make_shared<GnomeShellPanels>(std::move(bridge));
}

}  // namespace glimpse
