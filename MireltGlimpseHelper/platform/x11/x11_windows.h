#pragma once

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/windows.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/xsettings.h"

namespace glimpse {

// The window list of an X server in the host's vocabulary. With an EWMH window manager the
// windows are its client list in stacking order; without one, the root's mapped children. A
// window's number is the client window's XID, never the manager's frame. Bounds are in the
// host's points: root pixels over the scale that the desktop's settings publish; a display's
// pixels stay pixels, so that its backing scale is that scale.
class X11Windows : public WindowsPlatform {
 public:
  X11Windows(std::shared_ptr<X11Connection> connection, std::shared_ptr<X11Settings> settings);

  std::optional<std::vector<WindowDescription>> onScreenWindows() override;
  std::optional<WindowDescription> windowDescription(std::uint32_t windowID) override;
  std::optional<std::vector<DisplayDescription>> activeDisplays() override;

 private:
  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<X11Settings> settings_;
};

// The X11 window list.
std::shared_ptr<WindowsPlatform> makeX11Windows(std::shared_ptr<X11Connection> connection,
                                                std::shared_ptr<X11Settings> settings);

// Window facts shared by the X11 windows and workspace adapters.
namespace x11_window {

// Top-level client windows front to back (mapped or not), or nothing when the server cannot be
// read. `managed` tells whether an EWMH window manager provided the list.
std::optional<std::vector<xcb_window_t>> clientsFrontToBack(X11Connection& connection,
                                                            bool* managed = nullptr);
// The owning process of each window, in order: _NET_WM_PID; else the local process that the
// server reports for the client that created the window (X-Resource 1.2). A process that no
// longer runs is no owner. Every request is sent before any reply is read, so the whole batch
// costs one round trip.
std::vector<std::optional<std::int32_t>> processIDs(X11Connection& connection,
                                                    std::span<const xcb_window_t> windows);
// processIDs of one window.
std::optional<std::int32_t> processID(X11Connection& connection, xcb_window_t window);
// The class part of WM_CLASS.
std::optional<std::string> className(X11Connection& connection, xcb_window_t window);
// className of each window, in order, with one batch of requests.
std::vector<std::optional<std::string>> classNames(X11Connection& connection,
                                                   std::span<const xcb_window_t> windows);
// _NET_WM_NAME, else WM_NAME (Latin-1 converted to UTF-8). Bytes are passed on as they are
// otherwise: the emitter replaces invalid UTF-8.
std::optional<std::string> title(X11Connection& connection, xcb_window_t window);
// The _NET_WM_ICON image closest to `side` (the smallest at least that large, else the
// largest), as premultiplied BGRA.
std::optional<Image> icon(X11Connection& connection, xcb_window_t window, int side);

}  // namespace x11_window

}  // namespace glimpse
