#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/events.h"
#include "platform/wayland/wayland_handle.h"

namespace glimpse {

class WaylandConnection;

// A virtual pointer and a virtual keyboard (with a US layout) on the compositor's seat, on a
// connection of their own. Buttons are evdev codes (BTN_LEFT, ...), keys evdev key codes.
// What they do reaches the focused client as input of the seat: a button release reaches it
// whichever pointer pressed the button, as the seat counts buttons for all its pointers; the
// modifiers become the state the focused client is told, until another keyboard types; a key
// release reaches it only for a key that this keyboard pressed. Ending the devices releases
// what they hold.
class WaylandVirtualInput {
 public:
  // Nothing when the compositor offers no virtual devices or does not answer.
  static std::unique_ptr<WaylandVirtualInput> open();
  ~WaylandVirtualInput();
  WaylandVirtualInput(const WaylandVirtualInput&) = delete;
  WaylandVirtualInput& operator=(const WaylandVirtualInput&) = delete;

  // Whether a compositor's registry offers what open() needs.
  static bool offered(const WaylandConnection& connection);

  // The pointer to (x, y) of an area `width` × `height` that spans the outputs.
  void moveTo(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  void button(std::uint32_t button, bool pressed);
  void key(std::uint32_t key, bool pressed);
  // The keyboard's modifier state, as masks of the keymap's modifiers (0: none held).
  void modifiers(std::uint32_t depressed, std::uint32_t latched, std::uint32_t locked);
  // Sends what was asked and waits until the compositor has taken it; false when it failed.
  bool flush();

 private:
  WaylandVirtualInput() = default;

  std::unique_ptr<WaylandConnection> connection_;
  WaylandHandle<wl_seat> seat_;
  WaylandHandle<zwlr_virtual_pointer_manager_v1> pointerManager_;
  WaylandHandle<zwp_virtual_keyboard_manager_v1> keyboardManager_;
  WaylandHandle<zwlr_virtual_pointer_v1> pointer_;
  WaylandHandle<zwp_virtual_keyboard_v1> keyboard_;
};

// Input under Wayland: no tap, no key monitor (global or local) and no pointer position for any
// ordinary client; posting through the compositor's virtual devices where it offers them.
std::shared_ptr<EventsPlatform> makeWaylandEvents(bool virtualInput);

// The evdev button (BTN_LEFT, ...) that a mouse-up event releases; nothing for other events.
std::optional<std::uint32_t> releasedButton(const PostedEvent& event);

// Posts events, in order, through devices of the compositor; returns once it has taken them.
using WaylandPoster = std::function<void(const std::vector<PostedEvent>& events)>;
// The same, posting through `post`.
std::shared_ptr<EventsPlatform> makePostingWaylandEvents(WaylandPoster post);

}  // namespace glimpse
