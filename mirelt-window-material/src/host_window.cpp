#include "host_window.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace window_material {
namespace {

// Alpha of the background while blurred: 0.01 of full, as an 8-bit channel.
constexpr std::uint32_t kBackgroundAlpha = 3;
// Only windows of a 32-bit (ARGB) visual carry alpha in their pixels.
constexpr std::uint8_t kArgbDepth = 32;

template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> own(Reply* reply) {
  return ReplyPtr<Reply>(reply, &std::free);
}

}  // namespace

std::optional<HostWindow> HostWindow::find(std::uint64_t handle) {
  if (handle == 0 || handle > std::numeric_limits<xcb_window_t>::max()) {
    return std::nullopt;
  }
  Connection connection(xcb_connect(nullptr, nullptr));
  if (xcb_connection_has_error(connection.get())) {
    return std::nullopt;
  }
  const auto window = static_cast<xcb_window_t>(handle);
  // Attributes exist only for windows; the geometry gives the depth and would also answer for a
  // pixmap, so both have to succeed.
  const auto attributesCookie = xcb_get_window_attributes(connection.get(), window);
  const auto geometryCookie = xcb_get_geometry(connection.get(), window);
  const auto attributes =
      own(xcb_get_window_attributes_reply(connection.get(), attributesCookie, nullptr));
  const auto geometry = own(xcb_get_geometry_reply(connection.get(), geometryCookie, nullptr));
  if (!attributes || !geometry) {
    return std::nullopt;
  }
  return HostWindow(std::move(connection), window, geometry->depth);
}

xcb_atom_t HostWindow::atom(const char* name, bool onlyIfExists) {
  const auto reply = own(xcb_intern_atom_reply(
      connection_.get(), xcb_intern_atom(connection_.get(), onlyIfExists, std::strlen(name), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void HostWindow::sync() {
  std::free(xcb_get_input_focus_reply(connection_.get(), xcb_get_input_focus(connection_.get()),
                                      nullptr));
}

void HostWindow::makeTranslucent() {
  // Without an opaque region the compositor blends the whole window with what lies below.
  if (const xcb_atom_t opaqueRegion = atom("_NET_WM_OPAQUE_REGION", true);
      opaqueRegion != XCB_ATOM_NONE) {
    xcb_delete_property(connection_.get(), window_, opaqueRegion);
  }
  if (depth_ == kArgbDepth) {
    // Premultiplied clear colour: black at the background alpha.
    const std::uint32_t background = kBackgroundAlpha << 24;
    xcb_change_window_attributes(connection_.get(), window_, XCB_CW_BACK_PIXEL, &background);
    xcb_clear_area(connection_.get(), false, window_, 0, 0, 0, 0);
  }
  sync();
}

void HostWindow::enableShadow() {
  // Compositors read this property for a per-window shadow; a new value makes them redraw it.
  if (const xcb_atom_t shadow = atom("_COMPTON_SHADOW", false); shadow != XCB_ATOM_NONE) {
    const std::uint32_t shadowOn = 1;
    xcb_change_property(connection_.get(), XCB_PROP_MODE_REPLACE, window_, shadow,
                        XCB_ATOM_CARDINAL, 32, 1, &shadowOn);
  }
  sync();
}

}  // namespace window_material
