// A host window on the X server: the Linux counterpart of the window behind the host's handle.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace window_material {

class HostWindow {
 public:
  // Connects to the X server that DISPLAY names and finds the window whose id `handle` holds.
  // Empty when there is no X server, or the handle names no window there.
  static std::optional<HostWindow> find(std::uint64_t handle);

  std::int32_t windowNumber() const { return static_cast<std::int32_t>(window_); }

  // Marks the window as not opaque and gives it an almost clear background.
  void makeTranslucent();
  // Asks the compositor for a drop shadow, which makes it recompute the window's shadow.
  void enableShadow();

 private:
  struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
  };
  using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

  HostWindow(Connection connection, xcb_window_t window, std::uint8_t depth)
      : connection_(std::move(connection)), window_(window), depth_(depth) {}

  xcb_atom_t atom(const char* name, bool onlyIfExists);
  // Waits until the server has carried out every request sent so far.
  void sync();

  Connection connection_;
  xcb_window_t window_;
  std::uint8_t depth_;
};

}  // namespace window_material
