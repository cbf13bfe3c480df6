#include "platform/gnome/gnome_shell_panels.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>

#include "platform/common/animated_panel.h"
#include "platform/common/cairo_canvas.h"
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

// One panel in the shell. Its pixels go to the shell when its content or size changes; a fade
// only changes the widget's opacity.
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
    if (visible_)
      bridge_->removePanel(number_);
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
    bridge_->placePanel(number_, captureRectOf(frame_, top_), alpha(), configuration_.level);
  }

  void paint() {
    bridge_->paintPanel(number_,
                        drawnContent(configuration_.content, static_cast<int>(frame_.width),
                                     static_cast<int>(frame_.height)));
  }

  const std::shared_ptr<GnomeShellBridge> bridge_;
  const double top_;
  PanelConfiguration configuration_;
  PanelRect frame_;
  const std::uint32_t number_;
  bool visible_ = false;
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

  std::shared_ptr<Panel> createPanel(const PanelConfiguration& configuration,
                                     std::shared_ptr<Queue> queue) override {
    return std::make_shared<GnomeShellPanel>(bridge_, primaryTop(displays()), configuration,
                                             std::move(queue));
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
