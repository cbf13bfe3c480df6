#include "platform/x11/x11_panels.h"

#include <cairo-xcb.h>
#include <cairo.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>

#include "dispatch/bind.h"
#include "dispatch/mutex.h"
#include "platform/common/animated_panel.h"
#include "platform/common/cairo_canvas.h"
#include "platform/common/panel_tool_tip.h"
#include "platform/desktop_areas.h"
#include "platform/x11/x11_drag_source.h"
#include "platform/xdg/desktop_accent.h"

namespace glimpse {

namespace {

using namespace std::chrono_literals;

// The default colours of the desktop's appearance, light or dark as its XSETTINGS say.
SystemColors appearanceColors(X11Settings& settings) {
  const std::optional<std::string> blob = settings.blob();
  return blob && xsettingsPreferDark(*blob) ? kDarkSystemColors : kLightSystemColors;
}

xcb_visualtype_t* findVisual(const xcb_screen_t& screen, std::uint8_t depth,
                             xcb_visualid_t wanted = 0) {
  for (auto d = xcb_screen_allowed_depths_iterator(&screen); d.rem > 0; xcb_depth_next(&d)) {
    if (d.data->depth != depth)
      continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem > 0; xcb_visualtype_next(&v)) {
      if (wanted != 0 ? v.data->visual_id == wanted
                      : v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
        return v.data;
      }
    }
  }
  return nullptr;
}

}  // namespace

// The shown panels of a positive level. Override-redirect windows are stacked like any other,
// so a window that the window manager raises later covers them; each time it maps or restacks
// one of its windows, these panels are raised again, lowest level first.
class X11PanelStack : public std::enable_shared_from_this<X11PanelStack> {
 public:
  explicit X11PanelStack(std::shared_ptr<X11Connection> connection)
      : connection_(std::move(connection)) {}
  ~X11PanelStack() {
    if (handlerId_ != 0)
      connection_->removeEventHandler(handlerId_);
  }

  // Raises `window` above every other window and keeps it there until hide().
  void show(xcb_window_t window, int level) {
    std::call_once(watching_, [this] { watchTopLevelWindows(); });
    MutexLock lock(mutex_);
    std::erase_if(shown_, [window](const Entry& entry) { return entry.window == window; });
    shown_.push_back({window, level});
    std::stable_sort(shown_.begin(), shown_.end(),
                     [](const Entry& a, const Entry& b) { return a.level < b.level; });
    raiseAll();
  }

  void hide(xcb_window_t window) {
    MutexLock lock(mutex_);
    std::erase_if(shown_, [window](const Entry& entry) { return entry.window == window; });
  }

 private:
  struct Entry {
    xcb_window_t window;
    int level;
  };

  void watchTopLevelWindows() {
    connection_->selectRootEvents(XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    const xcb_window_t root = connection_->root();
    std::weak_ptr<X11PanelStack> weakSelf = weak_from_this();
    handlerId_ = connection_->addEventHandler([weakSelf, root](const xcb_generic_event_t& event) {
      // Only managed windows count: other override-redirect windows (menus, another helper's
      // panels) do not make these panels move, so two stacks never chase each other.
      const std::uint8_t type = event.response_type & 0x7f;
      bool managedWindowMoved = false;
      if (type == XCB_CONFIGURE_NOTIFY) {
        const auto& configure = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        managedWindowMoved = configure.event == root && !configure.override_redirect;
      } else if (type == XCB_MAP_NOTIFY) {
        const auto& map = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        managedWindowMoved = map.event == root && !map.override_redirect;
      }
      if (!managedWindowMoved)
        return;
      if (auto self = weakSelf.lock()) {
        MutexLock lock(self->mutex_);
        self->raiseAll();
      }
    });
  }

  void raiseAll() GLIMPSE_REQUIRES(mutex_) {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    for (const Entry& entry : shown_)
      xcb_configure_window(connection_->get(), entry.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_flush(connection_->get());
  }

  std::shared_ptr<X11Connection> connection_;
  std::once_flag watching_;
  Mutex mutex_;
  std::vector<Entry> shown_ GLIMPSE_GUARDED_BY(mutex_);
  int handlerId_ = 0;
};

// What the panels of one X11Panels share: the connection, the stack of raised panels, the
// desktop's settings and the compositor, whose selection owner says whether panels can be
// translucent.
struct X11PanelShared {
  std::shared_ptr<X11Connection> connection;
  std::shared_ptr<X11PanelStack> stack;
  std::shared_ptr<X11Settings> settings;
  std::shared_ptr<X11SelectionOwner> compositor;
};

namespace {

// A refused drag's image glides back to where the drag started, then goes.
constexpr Duration kSlideBackDuration = 200ms;
constexpr Duration kSlideBackFrameInterval = 16ms;

void slideImageBack(const std::shared_ptr<Panel>& image, const PanelRect& start,
                    const std::shared_ptr<Queue>& queue, Task done) {
  const PanelRect from = image->frame();
  const TimePoint began = queue->now();
  auto ticker = std::make_shared<TimerHandle>();
  *ticker = queue->every(
      kSlideBackFrameInterval, kSlideBackFrameInterval,
      [image, from, start, began, queue, ticker, done = std::move(done)] {
        const double t = std::min(1.0, std::chrono::duration<double>(queue->now() - began) /
                                           std::chrono::duration<double>(kSlideBackDuration));
        const double p = animationProgress(AnimationTiming::easeOut, t);
        image->setFrame({from.x + (start.x - from.x) * p, from.y + (start.y - from.y) * p,
                         from.width, from.height});
        if (t < 1)
          return;
        ticker->cancel();
        image->orderOut();
        done();
      });
}

class X11Panel : public AnimatedPanel {
 public:
  X11Panel(std::shared_ptr<const X11PanelShared> shared, const PanelConfiguration& configuration,
           std::shared_ptr<Queue> queue)
      : AnimatedPanel(configuration.alpha, std::move(queue)),
        shared_(std::move(shared)),
        configuration_(configuration),
        frame_(configuration.frame) {}

  ~X11Panel() override {
    shared_->stack->hide(window_);
    if (handlerId_ != 0)
      shared_->connection->removeEventHandler(handlerId_);
    if (surface_ != nullptr)
      cairo_surface_destroy(surface_);
    releaseBackground();
    xcb_connection_t* c = shared_->connection->get();
    xcb_destroy_window(c, window_);
    if (colormap_ != XCB_NONE)
      xcb_free_colormap(c, colormap_);
    xcb_flush(c);
  }

  // Makes the window; separate from the constructor because the expose handler needs a weak
  // reference to the panel.
  void create() {
    xcb_connection_t* c = shared_->connection->get();
    const xcb_screen_t& screen = *shared_->connection->screen();
    window_ = xcb_generate_id(c);
    const bool compositorRuns = shared_->compositor->state().owner != XCB_NONE;
    visual_ = compositorRuns ? findVisual(screen, 32) : nullptr;
    std::uint8_t depth = 32;
    if (visual_ != nullptr) {
      colormap_ = xcb_generate_id(c);
      xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, colormap_, screen.root, visual_->visual_id);
    } else {
      visual_ = findVisual(screen, screen.root_depth, screen.root_visual);
      depth = screen.root_depth;
    }
    placement_ = placeOnRoot();
    const xcb_rectangle_t area = placement_.window.value_or(xcb_rectangle_t{0, 0, 1, 1});
    std::uint32_t events = XCB_EVENT_MASK_EXPOSURE;
    if (!configuration_.ignoresMouseEvents) {
      events |= XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                XCB_EVENT_MASK_BUTTON_MOTION;
    }
    if (configuration_.becomesKeyOnClick)
      events |= XCB_EVENT_MASK_KEY_PRESS;
    if (configuration_.toolTipAt) {
      events |= XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW;
      makeToolTip();
    }
    const std::uint32_t values[] = {0, 0, 1, events, colormap_};
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT |
                         XCB_CW_EVENT_MASK |
                         (colormap_ != XCB_NONE ? std::uint32_t{XCB_CW_COLORMAP} : 0u);
    xcb_create_window(c, depth, window_, screen.root, area.x, area.y, area.width, area.height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual_->visual_id, mask, values);
    setProperties();
    if (configuration_.ignoresMouseEvents)
      passClicksThrough();
    surface_ = cairo_xcb_surface_create(c, window_, visual_, area.width, area.height);

    std::weak_ptr<AnimatedPanel> weakSelf = weak_from_this();
    xcb_window_t window = window_;
    std::shared_ptr<Queue> panelQueue = queue();
    const xcb_window_t root = shared_->connection->root();
    handlerId_ = shared_->connection->addEventHandler(
        [weakSelf, window, root, panelQueue](const xcb_generic_event_t& event) {
          const std::uint8_t type = event.response_type & 0x7f;
          if (type == XCB_EXPOSE) {
            if (reinterpret_cast<const xcb_expose_event_t&>(event).window != window)
              return;
            panelQueue->async([weakSelf] {
              if (auto self = weakSelf.lock())
                static_cast<X11Panel&>(*self).repaint();
            });
            return;
          }
          if (type != XCB_BUTTON_PRESS && type != XCB_BUTTON_RELEASE && type != XCB_MOTION_NOTIFY &&
              type != XCB_LEAVE_NOTIFY) {
            return;
          }
          // Presses, releases, motion and leaving share their layout up to the fields read
          // here. A moving panel's grab reports on the root window.
          const auto& pointer = reinterpret_cast<const xcb_button_press_event_t&>(event);
          if (pointer.event != window && pointer.event != root)
            return;
          const PointerNotice notice{type,         pointer.detail, pointer.event == window,
                                     pointer.time, pointer.root_x, pointer.root_y};
          panelQueue->async([weakSelf, notice] {
            if (auto self = weakSelf.lock())
              static_cast<X11Panel&>(*self).handlePointer(notice);
          });
        });
    xcb_flush(c);
  }

  void orderFront() override {
    xcb_connection_t* c = shared_->connection->get();
    visible_ = true;
    // A panel that no monitor shows has no window on screen, nor a copy of what lies beneath.
    if (!mapped_ && placement_.window) {
      if (colormap_ == XCB_NONE)
        copyBackground();
      xcb_map_window(c, window_);
      mapped_ = true;
    }
    if (configuration_.level > 0) {
      shared_->stack->show(window_, configuration_.level);
    } else {
      const std::uint32_t above = XCB_STACK_MODE_ABOVE;
      xcb_configure_window(c, window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    }
    repaint();
  }

  void orderOut() override {
    if (!visible_)
      return;
    visible_ = false;
    shared_->stack->hide(window_);
    unmap();
  }

  bool isVisible() const override { return visible_; }
  PanelRect frame() const override { return frame_; }

  void setFrame(const PanelRect& frame) override {
    const bool wasVisible = visible_;
    // The copy of beneath must not show the panel itself; but a panel with the keyboard would
    // lose it when unmapped, so it moves with the copy it has.
    if (wasVisible && colormap_ == XCB_NONE && !hasKeyboard())
      orderOut();
    frame_ = frame;
    placement_ = placeOnRoot();
    if (const std::optional<xcb_rectangle_t> area = placement_.window) {
      const std::uint32_t values[] = {std::uint32_t(std::int32_t(area->x)),
                                      std::uint32_t(std::int32_t(area->y)), area->width,
                                      area->height};
      xcb_configure_window(shared_->connection->get(), window_,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT,
                           values);
      cairo_xcb_surface_set_size(surface_, area->width, area->height);
    } else {
      unmap();
    }
    if (wasVisible) {
      orderFront();
    } else {
      xcb_flush(shared_->connection->get());
    }
  }

  void setContent(PanelDrawing content) override {
    configuration_.content = std::move(content);
    repaint();
  }

  // The drag runs as an XDND source; its image is a click-through panel that keeps its place
  // under the pointer.
  void beginDrag(PanelDrag drag) override {
    if (dragSource_) {  // one drag at a time
      if (drag.onEnd)
        std::move(drag.onEnd)(drag_operation::none);
      return;
    }
    const double scale = placement_.scale;
    const int startX = static_cast<int>(placement_.frame.x + std::round(drag.frame.x * scale));
    const int startY = static_cast<int>(placement_.frame.y + std::round(drag.frame.y * scale));
    const int offsetX = pressRootX_ - startX, offsetY = pressRootY_ - startY;
    const double width = drag.frame.width, height = drag.frame.height;
    const double top = primaryTopInPoints(scale);
    auto frameAt = [top, scale, width, height](int rootX, int rootY) {
      return panelRectOf({rootX / scale, rootY / scale, width, height}, top);
    };
    auto image = std::make_shared<X11Panel>(shared_,
                                            PanelConfiguration{.frame = frameAt(startX, startY),
                                                               .level = configuration_.level + 1,
                                                               .ignoresMouseEvents = true,
                                                               .excludedFromCapture = true,
                                                               .content = drag.image},
                                            queue());
    image->create();
    image->orderFront();
    X11DragSource::Image moves{
        .move = [image, frameAt, offsetX, offsetY](
                    int rootX,
                    int rootY) { image->setFrame(frameAt(rootX - offsetX, rootY - offsetY)); },
        .finish =
            [image, start = frameAt(startX, startY), queue = queue()](bool slideBack, Task done) {
              if (!slideBack) {
                image->orderOut();
                done();
                return;
              }
              slideImageBack(image, start, queue, std::move(done));
            }};
    std::weak_ptr<AnimatedPanel> weakSelf = weak_from_this();
    drag.onEnd = [weakSelf, onEnd = std::move(drag.onEnd)](std::uint64_t operation) mutable {
      if (auto self = weakSelf.lock())
        static_cast<X11Panel&>(*self).dragSource_.reset();
      if (onEnd)
        std::move(onEnd)(operation);
    };
    dragSource_ = X11DragSource::start(shared_->connection, queue(), std::move(drag),
                                       std::move(moves), pressRootX_, pressRootY_);
  }

  // A pointer event of the panel's window, or of the root while the panel is moving.
  struct PointerNotice {
    std::uint8_t type;
    std::uint8_t button;
    bool inPanel;
    xcb_timestamp_t time;
    std::int16_t rootX;
    std::int16_t rootY;
  };

  void handlePointer(const PointerNotice& notice) {
    const double scale = placement_.scale;
    const PanelPoint point{(notice.rootX - placement_.frame.x) / scale,
                           (notice.rootY - placement_.frame.y) / scale};
    switch (notice.type) {
      case XCB_BUTTON_PRESS:
        if (notice.button != XCB_BUTTON_INDEX_1 || !notice.inPanel)
          return;
        pressRootX_ = notice.rootX;
        pressRootY_ = notice.rootY;
        dismissToolTip();
        if (configuration_.becomesKeyOnClick) {
          xcb_set_input_focus(shared_->connection->get(), XCB_INPUT_FOCUS_PARENT, window_,
                              notice.time);
        }
        if (configuration_.onMouseDown &&
            configuration_.onMouseDown(point) == PanelPress::movesPanel) {
          startMoving(notice);
        }
        xcb_flush(shared_->connection->get());
        return;
      case XCB_MOTION_NOTIFY:
        if (moving_) {
          moveWith(notice);
        } else if (notice.inPanel && toolTip_) {
          toolTip_->pointerMoved(point, {notice.rootX / scale, notice.rootY / scale});
        }
        return;
      case XCB_LEAVE_NOTIFY:
        dismissToolTip();
        return;
      case XCB_BUTTON_RELEASE:
        if (notice.button != XCB_BUTTON_INDEX_1 || (!notice.inPanel && !moving_))
          return;
        if (moving_) {
          moveWith(notice);
          moving_.reset();
          xcb_ungrab_pointer(shared_->connection->get(), notice.time);
          xcb_flush(shared_->connection->get());
        }
        if (configuration_.onMouseUp)
          configuration_.onMouseUp(point);
        return;
      default:
        return;
    }
  }

  void repaint() override {
    if (!mapped_)
      return;
    cairo_t* cairo = cairo_create(surface_);
    // Panel coordinates: the window shows the part of the frame that lies on the monitors.
    cairo_translate(cairo, placement_.frame.x - placement_.window->x,
                    placement_.frame.y - placement_.window->y);
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    if (background_ != nullptr) {
      cairo_set_source_surface(cairo, background_, backgroundAt_.x, backgroundAt_.y);
    } else {
      cairo_set_source_rgba(cairo, 0, 0, 0, 0);
    }
    cairo_paint(cairo);
    // The content is drawn in points.
    cairo_scale(cairo, placement_.scale, placement_.scale);
    paintPanelContent(cairo, configuration_.content, frame_.width, frame_.height, alpha());
    cairo_destroy(cairo);
    cairo_surface_flush(surface_);
    xcb_flush(shared_->connection->get());
  }

 private:
  // Where the panel lies on the root window.
  struct RootPlacement {
    // The pixels per point that the frame was placed with.
    double scale = 1;
    // The frame in root coordinates, in whole pixels and at least 1 × 1.
    CaptureRect frame;
    // The window's area: the part of the frame that the monitors show. Nothing when they show
    // none of it.
    std::optional<xcb_rectangle_t> window;
  };

  // The top edge of the primary monitor, in points of `scale` root pixels.
  double primaryTopInPoints(double scale) const {
    return primaryTopEdge(listMonitors(*shared_->connection), *shared_->connection->screen()) /
           scale;
  }

  RootPlacement placeOnRoot() const {
    const std::vector<X11Monitor> monitors = listMonitors(*shared_->connection);
    const double scale = shared_->settings->scale();
    const CaptureRect flipped =
        captureRectOf(frame_, primaryTopEdge(monitors, *shared_->connection->screen()) / scale)
            .scaled(scale);
    RootPlacement placement{.scale = scale,
                            .frame = {std::round(flipped.x), std::round(flipped.y),
                                      std::max(1.0, std::round(flipped.width)),
                                      std::max(1.0, std::round(flipped.height))}};
    // Monitors lie within the root window, whose sides are at most 32767 pixels.
    const CaptureRect shown = partOnDisplays(placement.frame, monitors, &X11Monitor::bounds);
    if (shown.width > 0 && shown.height > 0) {
      placement.window = xcb_rectangle_t{
          static_cast<std::int16_t>(shown.x), static_cast<std::int16_t>(shown.y),
          static_cast<std::uint16_t>(shown.width), static_cast<std::uint16_t>(shown.height)};
    }
    return placement;
  }

  void unmap() {
    if (!mapped_)
      return;
    mapped_ = false;
    xcb_unmap_window(shared_->connection->get(), window_);
    xcb_flush(shared_->connection->get());
  }

  bool hasKeyboard() const {
    if (!configuration_.becomesKeyOnClick)
      return false;
    xcb_connection_t* c = shared_->connection->get();
    const auto focus = takeReply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return focus && focus->focus == window_;
  }

  // The core says when and where the tool tip shows; it is drawn as a click-through panel
  // above this one.
  void makeToolTip() {
    std::weak_ptr<X11Panel> weakSelf = std::static_pointer_cast<X11Panel>(shared_from_this());
    toolTip_ = PanelToolTip::make({
        .queue = queue(),
        .toolTipAt = configuration_.toolTipAt,
        .measureText = measureTextLine,
        .colors = [settings = shared_->settings] { return appearanceColors(*settings); },
        .show = bindWeak(weakSelf,
                         [](X11Panel& self, const CaptureRect& frame, PanelDrawing content) {
                           self.showToolTip(frame, std::move(content));
                         }),
        .hide = bindWeak(weakSelf, [](X11Panel& self) { self.toolTipPanel_.reset(); }),
    });
  }

  void showToolTip(const CaptureRect& frame, PanelDrawing content) {
    const double top = primaryTopInPoints(placement_.scale);
    toolTipPanel_ = std::make_shared<X11Panel>(shared_,
                                               PanelConfiguration{.frame = panelRectOf(frame, top),
                                                                  .level = configuration_.level + 1,
                                                                  .ignoresMouseEvents = true,
                                                                  .content = std::move(content)},
                                               queue());
    toolTipPanel_->create();
    toolTipPanel_->orderFront();
  }

  void dismissToolTip() {
    if (toolTip_)
      toolTip_->dismiss();
  }

  // The panel follows the pointer from here until the button is released. The grab is on the
  // root: a panel that is unmapped while it moves (to copy what lies beneath) would lose it.
  void startMoving(const PointerNotice& notice) {
    moving_ = MoveStart{notice.rootX, notice.rootY, frame_};
    xcb_grab_pointer(shared_->connection->get(), 0, shared_->connection->root(),
                     XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION,
                     XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, notice.time);
  }

  void moveWith(const PointerNotice& notice) {
    const PanelRect& from = moving_->frame;
    const double scale = placement_.scale;
    const PanelRect to{from.x + (notice.rootX - moving_->rootX) / scale,
                       from.y - (notice.rootY - moving_->rootY) / scale, from.width, from.height};
    if (to != frame_)
      setFrame(to);
  }

  void setProperties() {
    xcb_connection_t* c = shared_->connection->get();
    auto setAtom = [&](const char* property, const char* value) {
      xcb_atom_t atom = shared_->connection->atom(value);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, shared_->connection->atom(property),
                          XCB_ATOM_ATOM, 32, 1, &atom);
    };
    setAtom("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    setAtom("_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR");
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, shared_->connection->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &pid);
    static constexpr char kName[] = "mirelt-glimpse panel";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof kName - 1, kName);
    // Marks the helper's own panels, so that window listings and captures can leave them out.
    const std::uint32_t marker = 1;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window_,
                        shared_->connection->atom("_MIRELT_GLIMPSE_PANEL"), XCB_ATOM_CARDINAL, 32,
                        1, &marker);
  }

  // An empty input shape: pointer events go to whatever lies beneath.
  void passClicksThrough() {
    xcb_connection_t* c = shared_->connection->get();
    if (shared_->connection->extension(&xcb_xfixes_id) == nullptr)
      return;
    takeReply(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    xcb_xfixes_region_t region = xcb_generate_id(c);
    xcb_xfixes_create_region(c, region, 0, nullptr);
    xcb_xfixes_set_window_shape_region(c, window_, XCB_SHAPE_SK_INPUT, 0, 0, region);
    xcb_xfixes_destroy_region(c, region);
  }

  // Without a compositor the window cannot be translucent: paint a copy of what lies beneath
  // and blend the content over it. The copy stays in the server (a pixmap of the root's depth,
  // drawn with the root visual like the panel itself), so nothing crosses the connection.
  void copyBackground() {
    releaseBackground();
    xcb_connection_t* c = shared_->connection->get();
    const xcb_screen_t& screen = *shared_->connection->screen();
    const xcb_rectangle_t area = *placement_.window;
    backgroundPixmap_ = xcb_generate_id(c);
    xcb_create_pixmap(c, screen.root_depth, backgroundPixmap_, screen.root, area.width,
                      area.height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const std::uint32_t values[] = {screen.black_pixel, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
    xcb_create_gc(c, gc, backgroundPixmap_, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
    // What lies off screen stays black.
    const xcb_rectangle_t whole{0, 0, area.width, area.height};
    xcb_poly_fill_rectangle(c, backgroundPixmap_, gc, 1, &whole);
    xcb_copy_area(c, screen.root, backgroundPixmap_, gc, area.x, area.y, 0, 0, area.width,
                  area.height);
    xcb_free_gc(c, gc);
    background_ = cairo_xcb_surface_create(c, backgroundPixmap_, visual_, area.width, area.height);
    backgroundAt_ = {area.x - placement_.frame.x, area.y - placement_.frame.y};
  }

  void releaseBackground() {
    if (background_ != nullptr)
      cairo_surface_destroy(background_);
    background_ = nullptr;
    if (backgroundPixmap_ != XCB_NONE)
      xcb_free_pixmap(shared_->connection->get(), backgroundPixmap_);
    backgroundPixmap_ = XCB_NONE;
  }

  std::shared_ptr<const X11PanelShared> shared_;
  PanelConfiguration configuration_;
  PanelRect frame_;
  xcb_window_t window_ = XCB_NONE;
  xcb_colormap_t colormap_ = XCB_NONE;
  xcb_visualtype_t* visual_ = nullptr;
  cairo_surface_t* surface_ = nullptr;
  xcb_pixmap_t backgroundPixmap_ = XCB_NONE;
  cairo_surface_t* background_ = nullptr;
  // Where the copy lies in the panel: a panel that moves with its copy keeps it in place.
  PanelPoint backgroundAt_;
  int handlerId_ = 0;
  RootPlacement placement_;
  // Whether orderFront() showed the panel last, and whether its window is mapped: not while no
  // monitor shows the panel.
  bool visible_ = false;
  bool mapped_ = false;
  struct MoveStart {
    std::int16_t rootX;
    std::int16_t rootY;
    PanelRect frame;
  };
  std::optional<MoveStart> moving_;
  int pressRootX_ = 0;
  int pressRootY_ = 0;
  std::shared_ptr<X11DragSource> dragSource_;
  std::shared_ptr<PanelToolTip> toolTip_;
  std::shared_ptr<X11Panel> toolTipPanel_;
};

// The work area of the current desktop, as the window manager publishes it.
std::optional<CaptureRect> workArea(X11Connection& connection) {
  xcb_ewmh_connection_t& ewmh = connection.ewmh();
  std::uint32_t desktop = 0;
  xcb_ewmh_get_current_desktop_reply(
      &ewmh, xcb_ewmh_get_current_desktop(&ewmh, connection.screenNumber()), &desktop, nullptr);
  xcb_ewmh_get_workarea_reply_t areas;
  if (!xcb_ewmh_get_workarea_reply(&ewmh, xcb_ewmh_get_workarea(&ewmh, connection.screenNumber()),
                                   &areas, nullptr)) {
    return std::nullopt;
  }
  std::optional<CaptureRect> area;
  if (desktop < areas.workarea_len) {
    const xcb_ewmh_geometry_t& g = areas.workarea[desktop];
    area = CaptureRect{double(g.x), double(g.y), double(g.width), double(g.height)};
  }
  xcb_ewmh_get_workarea_reply_wipe(&areas);
  return area;
}

}  // namespace

std::vector<X11Monitor> listMonitors(X11Connection& connection) {
  std::vector<X11Monitor> monitors;
  xcb_connection_t* c = connection.get();
  if (connection.extension(&xcb_randr_id) != nullptr) {
    auto reply = takeReply(
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, connection.root(), 1), nullptr));
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& m = *it.data;
        X11Monitor monitor{m.name, {double(m.x), double(m.y), double(m.width), double(m.height)}};
        // The primary monitor comes first, as the primary display does on the host.
        if (m.primary) {
          monitors.insert(monitors.begin(), monitor);
        } else {
          monitors.push_back(monitor);
        }
      }
    }
  }
  if (monitors.empty()) {
    const xcb_screen_t& screen = *connection.screen();
    monitors.push_back({connection.root(),
                        {0, 0, double(screen.width_in_pixels), double(screen.height_in_pixels)}});
  }
  return monitors;
}

double primaryTopEdge(const std::vector<X11Monitor>& monitors, const xcb_screen_t& screen) {
  for (const X11Monitor& monitor : monitors) {
    if (monitor.bounds.x == 0 && monitor.bounds.y == 0)
      return monitor.bounds.height;
  }
  return screen.height_in_pixels;
}

X11Panels::X11Panels(std::shared_ptr<X11Connection> connection,
                     std::shared_ptr<X11Settings> settings, AccentColorSource accentColorSource)
    : shared_(std::make_shared<const X11PanelShared>(X11PanelShared{
          .connection = connection,
          .stack = std::make_shared<X11PanelStack>(connection),
          .settings = std::move(settings),
          .compositor = X11SelectionOwner::make(
              connection, "_NET_WM_CM_S" + std::to_string(connection->screenNumber()))})),
      accentColorSource_(std::move(accentColorSource)) {}

std::optional<PanelColor> X11Panels::accentColor() {
  std::call_once(accentColorRead_, [this] {
    if (accentColorSource_)
      accentColor_ = accentColorSource_();
  });
  return accentColor_;
}

std::vector<PanelScreen> X11Panels::screens() {
  std::vector<X11Monitor> monitors = listMonitors(*shared_->connection);
  const double top = primaryTopEdge(monitors, *shared_->connection->screen());
  const double points = 1 / shared_->settings->scale();
  std::optional<CaptureRect> work = workArea(*shared_->connection);
  std::vector<PanelScreen> screens;
  for (const X11Monitor& monitor : monitors) {
    CaptureRect visible = work ? monitor.bounds.intersection(*work) : monitor.bounds;
    screens.push_back({monitor.displayID, panelRectOf(monitor.bounds, top).scaled(points),
                       panelRectOf(visible, top).scaled(points)});
  }
  return screens;
}

PanelSize X11Panels::measureText(const std::string& text, const PanelTextStyle& style) {
  return measureTextLine(text, style);
}

SystemColors X11Panels::systemColors() {
  SystemColors colors = appearanceColors(*shared_->settings);
  // The accent that the user chose, where the desktop exposes one.
  if (std::optional<PanelColor> accent = accentColor())
    colors.controlAccent = *accent;
  return colors;
}

CaptureRect X11Panels::displayBounds(std::uint32_t displayID) {
  for (const X11Monitor& monitor : listMonitors(*shared_->connection)) {
    if (monitor.displayID == displayID)
      return monitor.bounds.scaled(1 / shared_->settings->scale());
  }
  return {};
}

std::shared_ptr<Panel> X11Panels::createPanel(const PanelConfiguration& configuration,
                                              std::shared_ptr<Queue> queue) {
  auto panel = std::make_shared<X11Panel>(shared_, configuration, std::move(queue));
  panel->create();
  return panel;
}

std::shared_ptr<PanelsPlatform> makeX11Panels(const std::shared_ptr<X11Connection>& connection,
                                              const std::shared_ptr<X11Settings>& settings) {
  return std::make_shared<X11Panels>(
      connection, settings, [] { return readPortalAccentColor(std::chrono::milliseconds(250)); });
}

}  // namespace glimpse
