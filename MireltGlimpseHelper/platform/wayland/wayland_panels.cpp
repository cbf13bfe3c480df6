#include "platform/wayland/wayland_panels.h"

#include <cairo.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "dispatch/bind.h"
#include "layer-shell-client.h"
#include "platform/common/animated_panel.h"
#include "platform/common/cairo_canvas.h"
#include "platform/common/panel_tool_tip.h"
#include "platform/common/portal_accent_panels.h"
#include "platform/desktop_areas.h"
#include "platform/headless/headless_platform.h"
#include "platform/wayland/shm_buffer.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_handle.h"
#include "platform/wayland/wayland_outputs.h"
#include "relative-pointer-client.h"

namespace glimpse {

namespace {

// The compositor publishes no appearance to its clients here: the colours of a desktop that
// names none of its own.
constexpr const SystemColors& kPanelColors = kLightSystemColors;

constexpr std::chrono::seconds kConfigureDeadline{2};
// Idle buffers a panel keeps for its next frames; more are made while the compositor still
// reads them, so no frame (the last one of an animation included) is dropped.
constexpr std::size_t kKeptIdleBuffers = 2;

class LayerPanel : public AnimatedPanel {
 public:
  LayerPanel(const PanelConfiguration& configuration, std::shared_ptr<Queue> queue)
      : AnimatedPanel(configuration.alpha, std::move(queue)),
        configuration_(configuration),
        frame_(configuration.frame) {
    connection_ = WaylandConnection::open();
    if (!connection_)
      return;
    compositor_.reset(connection_->bind<wl_compositor>(wl_compositor_interface, 4));
    shm_.reset(connection_->bind<wl_shm>(wl_shm_interface, 1));
    shell_.reset(connection_->bind<zwlr_layer_shell_v1>(zwlr_layer_shell_v1_interface, 3));
    // Its pointer comes with the seat's capabilities, in the outputs' round trip.
    if (!configuration.ignoresMouseEvents) {
      seat_.reset(connection_->bind<wl_seat>(wl_seat_interface, 5));
      relativePointers_.reset(connection_->bind<zwp_relative_pointer_manager_v1>(
          zwp_relative_pointer_manager_v1_interface, 1));
      if (seat_)
        wl_seat_add_listener(seat_, &kSeatListener, this);
      if (configuration.toolTipAt)
        subcompositor_.reset(connection_->bind<wl_subcompositor>(wl_subcompositor_interface, 1));
    }
    outputs_ = WaylandOutputs::bind(*connection_);
    // Frame callbacks and buffer releases are read as they arrive.
    events_ = this->queue()->watchReadable(wl_display_get_fd(connection_->display()), [this] {
      connection_->dispatchOnce(std::chrono::steady_clock::now());
      // What the handlers asked for (a pointer of the seat) goes out now.
      wl_display_flush(connection_->display());
      // A lost compositor leaves the descriptor readable for good.
      if (wl_display_get_error(connection_->display()) != 0)
        events_.reset();
    });
  }

  ~LayerPanel() override {
    events_.reset();
    frameCallback_.reset();
    unmap();
    buffers_.clear();
    dropPointer();
  }

  void orderFront() override {
    if (visible_)
      return;
    visible_ = true;
    map();
  }

  void orderOut() override {
    visible_ = false;
    unmap();
  }

  bool isVisible() const override { return visible_; }
  PanelRect frame() const override { return frame_; }

  void setFrame(const PanelRect& frame) override {
    frame_ = frame;
    if (visible_) {
      unmap();
      map();
    }
  }

  void setContent(PanelDrawing content) override {
    configuration_.content = std::move(content);
    repaint();
  }

  // A drag out of a layer surface needs a data source of the seat's data device, which these
  // panels do not offer: the drag cannot start, so it ends at once with no operation.
  void beginDrag(PanelDrag drag) override {
    if (drag.onEnd)
      std::move(drag.onEnd)(drag_operation::none);
  }

 private:
  struct Listeners {
    // The compositor presented the frame: the next one may be drawn. Handed to the queue, as
    // drawing reads the connection that is dispatching now.
    static void framePresented(void* data, wl_callback*, std::uint32_t) {
      auto& panel = *static_cast<LayerPanel*>(data);
      panel.frameCallback_.reset();
      panel.queue()->async(std::exchange(panel.onFrame_, nullptr));
    }
    static void capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
      auto& panel = *static_cast<LayerPanel*>(data);
      if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !panel.pointer_) {
        panel.pointer_.reset(wl_seat_get_pointer(seat));
        wl_pointer_add_listener(panel.pointer_, &kPointerListener, &panel);
        if (panel.relativePointers_) {
          panel.relativePointer_.reset(zwp_relative_pointer_manager_v1_get_relative_pointer(
              panel.relativePointers_, panel.pointer_));
          zwp_relative_pointer_v1_add_listener(panel.relativePointer_, &kRelativeListener, &panel);
        }
      } else if (!(capabilities & WL_SEAT_CAPABILITY_POINTER)) {
        panel.dropPointer();
      }
    }
    static void seatName(void*, wl_seat*, const char*) {}
    // Pointer events are handled on the queue, outside the dispatch that read them: a handler
    // may draw, and drawing reads the connection.
    static void enter(void* data, wl_pointer*, std::uint32_t, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y) {
      const bool inside = surface != nullptr && surface == static_cast<LayerPanel*>(data)->surface_;
      const PanelPoint point{wl_fixed_to_double(x), wl_fixed_to_double(y)};
      later(data, [inside, point](LayerPanel& panel) {
        panel.inside_ = inside;
        panel.pointerMoved(point);
      });
    }
    static void leave(void* data, wl_pointer*, std::uint32_t, wl_surface*) {
      later(data, [](LayerPanel& panel) {
        panel.inside_ = false;
        panel.dismissToolTip();
      });
    }
    static void motion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
      const PanelPoint point{wl_fixed_to_double(x), wl_fixed_to_double(y)};
      later(data, [point](LayerPanel& panel) { panel.pointerMoved(point); });
    }
    // How far the pointer went, whatever the surface under it did meanwhile: a moving panel
    // follows these, as its own moves shift the points of its motion events.
    static void relativeMotion(void* data, zwp_relative_pointer_v1*, std::uint32_t, std::uint32_t,
                               wl_fixed_t dx, wl_fixed_t dy, wl_fixed_t, wl_fixed_t) {
      const double x = wl_fixed_to_double(dx), y = wl_fixed_to_double(dy);
      later(data, [x, y](LayerPanel& panel) {
        if (!panel.moving_)
          return;
        panel.moving_->travelled.x += x;
        panel.moving_->travelled.y += y;
        panel.moveWithPointer();
      });
    }
    static void button(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                       std::uint32_t state) {
      if (button != BTN_LEFT)
        return;
      const bool pressed = state == WL_POINTER_BUTTON_STATE_PRESSED;
      later(data, [pressed](LayerPanel& panel) { panel.handleButton(pressed); });
    }
    static void axis(void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {}
    static void frame(void*, wl_pointer*) {}
    static void axisSource(void*, wl_pointer*, std::uint32_t) {}
    static void axisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
    static void axisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}

    static void later(void* data, std::function<void(LayerPanel&)> work) {
      auto& panel = *static_cast<LayerPanel*>(data);
      panel.queue()->async([weak = panel.weak_from_this(), work = std::move(work)] {
        if (const std::shared_ptr<AnimatedPanel> alive = weak.lock())
          work(static_cast<LayerPanel&>(*alive));
      });
    }

    static void configure(void* data, zwlr_layer_surface_v1* surface, std::uint32_t serial,
                          std::uint32_t width, std::uint32_t height) {
      auto& panel = *static_cast<LayerPanel*>(data);
      zwlr_layer_surface_v1_ack_configure(surface, serial);
      if (width > 0 && height > 0) {
        panel.width_ = static_cast<int>(width);
        panel.height_ = static_cast<int>(height);
      }
      panel.configured_ = true;
    }
    static void closed(void* data, zwlr_layer_surface_v1*) {
      static_cast<LayerPanel*>(data)->configured_ = false;
    }
  };
  static constexpr zwlr_layer_surface_v1_listener kListener{Listeners::configure,
                                                            Listeners::closed};
  static constexpr wl_callback_listener kFrameListener{Listeners::framePresented};
  static constexpr wl_seat_listener kSeatListener{Listeners::capabilities, Listeners::seatName};
  static constexpr zwp_relative_pointer_v1_listener kRelativeListener{Listeners::relativeMotion};
  static constexpr wl_pointer_listener kPointerListener{
      Listeners::enter,      Listeners::leave,    Listeners::motion,
      Listeners::button,     Listeners::axis,     Listeners::frame,
      Listeners::axisSource, Listeners::axisStop, Listeners::axisDiscrete};

  void dropPointer() {
    relativePointer_.reset();
    pointer_.reset();
  }

  // The press and release of the primary button, as the X11 panels hand them on: a press in the
  // panel, and a release in it or ending a move.
  void handleButton(bool pressed) {
    if (pressed) {
      dismissToolTip();
      if (inside_ && configuration_.onMouseDown &&
          configuration_.onMouseDown(pointerAt_) == PanelPress::movesPanel)
        moving_ = MoveStart{frame_, {}};
      return;
    }
    if (!inside_ && !moving_)
      return;
    if (moving_) {
      moveWithPointer();
      moving_.reset();
    }
    if (configuration_.onMouseUp)
      configuration_.onMouseUp(pointerAt_);
  }

  void pointerMoved(PanelPoint point) {
    pointerAt_ = point;
    if (!configuration_.toolTipAt || !inside_ || moving_ || !outputs_)
      return;
    if (!toolTip_)
      makeToolTip();
    const CaptureRect rect = captureRectOf(frame_, outputs_->primaryHeight());
    toolTip_->pointerMoved(point, {rect.x + point.x, rect.y + point.y});
  }

  // The core says when and where the tool tip shows.
  void makeToolTip() {
    std::weak_ptr<LayerPanel> weakSelf = std::static_pointer_cast<LayerPanel>(shared_from_this());
    toolTip_ = PanelToolTip::make({
        .queue = queue(),
        .toolTipAt = configuration_.toolTipAt,
        .measureText = measureTextLine,
        .colors = [] { return kPanelColors; },
        .show = bindWeak(weakSelf,
                         [](LayerPanel& self, const CaptureRect& frame, PanelDrawing content) {
                           self.showToolTip(frame, std::move(content));
                         }),
        .hide = bindWeak(weakSelf, [](LayerPanel& self) { self.hideToolTip(); }),
    });
  }

  // A click-through subsurface, which stays above the panel wherever it lies: the compositor
  // stacks a newer overlay surface beneath the older ones.
  void showToolTip(const CaptureRect& frame, PanelDrawing content) {
    hideToolTip();
    if (!surface_ || !subcompositor_ || !outputs_)
      return;
    const int width = std::max(1, static_cast<int>(std::lround(frame.width)));
    const int height = std::max(1, static_cast<int>(std::lround(frame.height)));
    toolTipBuffer_ = ShmBuffer::make(shm_, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
    if (!toolTipBuffer_)
      return;
    paintInto(*toolTipBuffer_, content, frame.width, frame.height, 1);
    toolTipSurface_.reset(wl_compositor_create_surface(compositor_));
    wl_region* nothing = wl_compositor_create_region(compositor_);
    wl_surface_set_input_region(toolTipSurface_, nothing);
    wl_region_destroy(nothing);
    toolTipSubsurface_.reset(
        wl_subcompositor_get_subsurface(subcompositor_, toolTipSurface_, surface_));
    const CaptureRect panel = captureRectOf(frame_, outputs_->primaryHeight());
    wl_subsurface_set_position(toolTipSubsurface_, static_cast<int>(std::lround(frame.x - panel.x)),
                               static_cast<int>(std::lround(frame.y - panel.y)));
    wl_subsurface_set_desync(toolTipSubsurface_);
    wl_surface_attach(toolTipSurface_, toolTipBuffer_->buffer(), 0, 0);
    wl_surface_damage(toolTipSurface_, 0, 0, width, height);
    wl_surface_commit(toolTipSurface_);
    // The subsurface's place takes effect with the panel's next state.
    wl_surface_commit(surface_);
    wl_display_flush(connection_->display());
  }

  void hideToolTip() {
    toolTipSubsurface_.reset();
    toolTipSurface_.reset();
    toolTipBuffer_.reset();
    if (connection_)
      wl_display_flush(connection_->display());
  }

  void dismissToolTip() {
    if (toolTip_)
      toolTip_->dismiss();
  }

  // The surface keeps the pointer while the button is held, so the move follows it off the
  // panel; the surface moves on its output without being made again, which would end that.
  void moveWithPointer() {
    const PanelRect& from = moving_->frame;
    const PanelRect to{from.x + moving_->travelled.x, from.y - moving_->travelled.y, from.width,
                       from.height};
    if (to == frame_)
      return;
    frame_ = to;
    if (layerSurface_ && mappedOutput_) {
      placeOn(*mappedOutput_);
      wl_surface_commit(surface_);
      wl_display_flush(connection_->display());
    }
  }

  // The surface's margins from the edges of `output` for the part of the panel's frame it shows.
  void placeOn(const WaylandOutput& output) {
    const CaptureRect rect = captureRectOf(frame_, outputs_->primaryHeight());
    zwlr_layer_surface_v1_set_margin(
        layerSurface_, static_cast<int>(std::lround(rect.y + clipOffsetY_ - output.logical.y)), 0,
        0, static_cast<int>(std::lround(rect.x + clipOffsetX_ - output.logical.x)));
  }

  // Paced by the compositor's frame callbacks while the panel is on screen.
  bool requestAnimationFrame(Task onFrame) override {
    if (!surface_ || !configured_ || !events_)
      return false;
    frameCallback_.reset(wl_surface_frame(surface_));
    wl_callback_add_listener(frameCallback_, &kFrameListener, this);
    onFrame_ = std::move(onFrame);
    return true;
  }

  bool usable() const { return connection_ && compositor_ && shm_ && shell_ && outputs_; }

  void map() {
    if (!usable())
      return;
    const CaptureRect rect = captureRectOf(frame_, outputs_->primaryHeight());
    const WaylandOutput* output = outputs_->showingMost(rect);
    if (!output)
      return;
    // A layer surface lies on one output: only the part of the frame on it is made, so a huge
    // frame costs the output's size, not its own.
    const CaptureRect shown = rect.intersection(output->logical);
    if (!(shown.width >= 1 && shown.height >= 1))
      return;
    clipOffsetX_ = shown.x - rect.x;
    clipOffsetY_ = shown.y - rect.y;
    width_ = static_cast<int>(std::lround(shown.width));
    height_ = static_cast<int>(std::lround(shown.height));
    surface_.reset(wl_compositor_create_surface(compositor_));
    if (configuration_.ignoresMouseEvents) {
      wl_region* nothing = wl_compositor_create_region(compositor_);
      wl_surface_set_input_region(surface_, nothing);
      wl_region_destroy(nothing);
    }
    layerSurface_.reset(zwlr_layer_shell_v1_get_layer_surface(
        shell_, surface_, output->output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "glimpse-panel"));
    zwlr_layer_surface_v1_add_listener(layerSurface_, &kListener, this);
    zwlr_layer_surface_v1_set_anchor(
        layerSurface_, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
    // Placed from the output's edges, whatever bars reserve.
    zwlr_layer_surface_v1_set_exclusive_zone(layerSurface_, -1);
    mappedOutput_ = output;
    placeOn(*output);
    zwlr_layer_surface_v1_set_size(layerSurface_, static_cast<std::uint32_t>(width_),
                                   static_cast<std::uint32_t>(height_));
    zwlr_layer_surface_v1_set_keyboard_interactivity(layerSurface_, 0);
    wl_surface_commit(surface_);
    configured_ = false;
    connection_->dispatchUntil([this] { return configured_; },
                               std::chrono::steady_clock::now() + kConfigureDeadline);
    repaint();
  }

  void unmap() {
    // A frame asked of this surface is not coming: the animation goes on with the next one.
    if (frameCallback_) {
      frameCallback_.reset();
      queue()->async(std::exchange(onFrame_, nullptr));
    }
    // Its subsurface goes first, also while the panel is destroyed and the tool tip cannot
    // reach it.
    dismissToolTip();
    hideToolTip();
    layerSurface_.reset();
    surface_.reset();
    mappedOutput_ = nullptr;
    inside_ = false;
    moving_.reset();
    configured_ = false;
    if (connection_)
      wl_display_flush(connection_->display());
  }

  ShmBuffer* freeBuffer() {
    // Releases and configure events that arrived since the last frame.
    connection_->dispatchOnce(std::chrono::steady_clock::now());
    std::size_t idle = 0;
    std::erase_if(buffers_, [this, &idle](const std::unique_ptr<ShmBuffer>& buffer) {
      if (buffer->busy())
        return false;
      return buffer->width() != width_ || buffer->height() != height_ || ++idle > kKeptIdleBuffers;
    });
    for (const auto& buffer : buffers_)
      if (!buffer->busy())
        return buffer.get();
    auto made = ShmBuffer::make(shm_, width_, height_, width_ * 4, WL_SHM_FORMAT_ARGB8888);
    if (!made)
      return nullptr;
    buffers_.push_back(std::move(made));
    return buffers_.back().get();
  }

  // `content` drawn over transparency at `width` × `height` points, scaled to the buffer, from
  // `left`, `top` of the content on (a panel cut to its output).
  static void paintInto(ShmBuffer& buffer, const PanelDrawing& content, double width, double height,
                        double alpha, double left = 0, double top = 0) {
    cairo_surface_t* target = cairo_image_surface_create_for_data(
        buffer.data(), CAIRO_FORMAT_ARGB32, buffer.width(), buffer.height(), buffer.stride());
    cairo_t* cairo = cairo_create(target);
    cairo_set_operator(cairo, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cairo, 0, 0, 0, 0);
    cairo_paint(cairo);
    cairo_scale(cairo, buffer.width() / std::max(width - left, 1.0),
                buffer.height() / std::max(height - top, 1.0));
    cairo_translate(cairo, -left, -top);
    paintPanelContent(cairo, content, width, height, alpha);
    cairo_destroy(cairo);
    cairo_surface_flush(target);
    cairo_surface_destroy(target);
  }

  void repaint() override {
    if (!visible_ || !configured_ || !surface_)
      return;
    ShmBuffer* buffer = freeBuffer();
    if (!buffer)
      return;
    paintInto(*buffer, configuration_.content, frame_.width, frame_.height, alpha(), clipOffsetX_,
              clipOffsetY_);
    wl_surface_attach(surface_, buffer->buffer(), 0, 0);
    wl_surface_damage(surface_, 0, 0, width_, height_);
    wl_surface_commit(surface_);
    buffer->markBusy();
    wl_display_flush(connection_->display());
  }

  PanelConfiguration configuration_;
  PanelRect frame_;
  bool visible_ = false;
  std::unique_ptr<WaylandConnection> connection_;
  // Each Wayland object is declared after those it is made from, so that it ends before them.
  WaylandHandle<wl_compositor> compositor_;
  WaylandHandle<wl_shm> shm_;
  WaylandHandle<zwlr_layer_shell_v1> shell_;
  std::unique_ptr<WaylandOutputs> outputs_;
  WaylandHandle<wl_surface> surface_;
  WaylandHandle<zwlr_layer_surface_v1> layerSurface_;
  bool configured_ = false;
  int width_ = 0;
  int height_ = 0;
  // Where the part of the frame on the output begins, in points from the frame's top left.
  double clipOffsetX_ = 0;
  double clipOffsetY_ = 0;
  std::vector<std::unique_ptr<ShmBuffer>> buffers_;
  std::shared_ptr<void> events_;
  WaylandHandle<wl_callback> frameCallback_;
  Task onFrame_;
  const WaylandOutput* mappedOutput_ = nullptr;
  // The pointer, for a panel that takes the mouse: where it is in the panel and whether it is.
  WaylandHandle<wl_seat> seat_;
  WaylandHandle<wl_pointer> pointer_;
  PanelPoint pointerAt_;
  bool inside_ = false;
  WaylandHandle<zwp_relative_pointer_manager_v1> relativePointers_;
  WaylandHandle<zwp_relative_pointer_v1> relativePointer_;
  // A move: the frame it started from and how far the pointer has gone since (y down).
  struct MoveStart {
    PanelRect frame;
    PanelPoint travelled;
  };
  std::optional<MoveStart> moving_;
  std::shared_ptr<PanelToolTip> toolTip_;
  WaylandHandle<wl_subcompositor> subcompositor_;
  WaylandHandle<wl_surface> toolTipSurface_;
  WaylandHandle<wl_subsurface> toolTipSubsurface_;
  std::unique_ptr<ShmBuffer> toolTipBuffer_;
};

class LayerShellPanels : public PortalAccentPanels {
 public:
  std::vector<PanelScreen> screens() override {
    std::vector<PanelScreen> screens;
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    std::unique_ptr<WaylandOutputs> outputs =
        connection ? WaylandOutputs::bind(*connection) : nullptr;
    if (!outputs)
      return screens;
    const double primaryHeight = outputs->primaryHeight();
    std::uint32_t displayID = 0;
    for (const auto& output : outputs->all()) {
      const PanelRect frame = panelRectOf(output->logical, primaryHeight);
      screens.push_back({++displayID, frame, frame});
    }
    // The primary display first.
    movePrimaryScreenFirst(screens);
    return screens;
  }

  CaptureRect displayBounds(std::uint32_t displayID) override {
    std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
    std::unique_ptr<WaylandOutputs> outputs =
        connection ? WaylandOutputs::bind(*connection) : nullptr;
    if (!outputs || displayID == 0 || displayID > outputs->all().size())
      return {};
    return outputs->all()[displayID - 1]->logical;
  }

  std::shared_ptr<Panel> createPanel(const PanelConfiguration& configuration,
                                     std::shared_ptr<Queue> queue) override {
    return std::make_shared<LayerPanel>(configuration, std::move(queue));
  }
};

}  // namespace

std::shared_ptr<PanelsPlatform> makeLayerShellPanels() {
  return std::make_shared<LayerShellPanels>();
}

// The compositor offers no overlay surfaces: panels are never shown.
std::shared_ptr<PanelsPlatform> makeUnavailableWaylandPanels() {
  return std::make_shared<HeadlessPanels>();
}

std::shared_ptr<PanelsPlatform> makeWaylandPanels(bool layerShell) {
  return layerShell ? makeLayerShellPanels() : makeUnavailableWaylandPanels();
}

}  // namespace glimpse
