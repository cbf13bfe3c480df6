#include "platform/wayland/wayland_input.h"

#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/file_io.h"
#include "core/trace.h"
#include "platform/headless/headless_platform.h"
#include "platform/wayland/wayland_connection.h"
#include "virtual-keyboard-client.h"
#include "virtual-pointer-client.h"

namespace glimpse {

namespace {

// The compositor compiles the keymap from its own layout descriptions.
constexpr std::string_view kKeymap =
    "xkb_keymap {\n"
    "  xkb_keycodes { include \"evdev+aliases(qwerty)\" };\n"
    "  xkb_types { include \"complete\" };\n"
    "  xkb_compat { include \"complete\" };\n"
    "  xkb_symbols { include \"pc+us+inet(evdev)\" };\n"
    "};\n";

std::uint32_t milliseconds() {
  return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// A memory file holding the keymap and its terminating zero; -1 when none can be made.
int keymapFile() {
  const int fd = ::memfd_create("glimpse-keymap", MFD_CLOEXEC);
  if (fd < 0)
    return -1;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(kKeymap.data());
  const std::uint8_t zero = 0;
  if (!writeAll(fd, {bytes, kKeymap.size()}) || !writeAll(fd, {&zero, 1})) {
    ::close(fd);
    return -1;
  }
  return fd;
}

GlimpseFailure noGlobalInput() {
  return {"", "Wayland delivers input only to the focused client; no global tap exists."};
}

// The keymap's modifier masks of the host's side-independent modifier bits; Caps Lock is the
// keymap's lock.
struct ModifierMasks {
  std::uint32_t depressed = 0;
  std::uint32_t locked = 0;
};
ModifierMasks modifierMasks(std::uint64_t flags) {
  ModifierMasks masks;
  constexpr std::pair<std::uint64_t, std::uint32_t> kHeld[] = {{event_flag::shift, 1},
                                                               {event_flag::control, 4},
                                                               {event_flag::option, 8},
                                                               {event_flag::command, 64}};
  for (const auto& [flag, mask] : kHeld)
    if (flags & flag)
      masks.depressed |= mask;
  if (flags & event_flag::capsLock)
    masks.locked = 2;
  return masks;
}

// A button release needs no place: it goes where the seat's pointer is, which nothing here can
// read. A modifier change becomes the state the focused client is told.
void postThroughVirtualDevices(const std::vector<PostedEvent>& events) {
  std::unique_ptr<WaylandVirtualInput> input = WaylandVirtualInput::open();
  if (!input)
    return;
  for (const PostedEvent& event : events) {
    if (const std::optional<std::uint32_t> button = releasedButton(event)) {
      input->button(*button, false);
    } else if (event.type == event_type::flagsChanged) {
      const ModifierMasks masks = modifierMasks(event.flags);
      input->modifiers(masks.depressed, 0, masks.locked);
    }
  }
  // The compositor has acted on the events when this returns: the release mode ends the
  // process right after posting.
  input->flush();
}

class WaylandEvents : public HeadlessEvents {
 public:
  explicit WaylandEvents(WaylandPoster post) : post_(std::move(post)) {}

  bool supportsGlobalKeyTap() const override { return false; }
  Result<std::shared_ptr<EventTap>> createListenOnlyTap(EventMask, InputEventHandler) override {
    return noGlobalInput();
  }

  Result<PostedEvent> makeEvent(std::uint32_t type, int mouseButton,
                                EventLocation location) override {
    if (!post_)
      return GlimpseFailure{"", "The compositor offers no virtual pointer and keyboard."};
    return PostedEvent{.type = type, .mouseButton = mouseButton, .location = location};
  }
  void post(const std::vector<PostedEvent>& events) override {
    if (post_)
      post_(events);
  }

 private:
  const WaylandPoster post_;
};

}  // namespace

std::optional<std::uint32_t> releasedButton(const PostedEvent& event) {
  static constexpr std::uint32_t kButtons[] = {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE};
  const bool mouseUp = event.type == event_type::leftMouseUp ||
                       event.type == event_type::rightMouseUp ||
                       event.type == event_type::otherMouseUp;
  if (!mouseUp || event.mouseButton < 0 || event.mouseButton > 2)
    return std::nullopt;
  return kButtons[event.mouseButton];
}

std::shared_ptr<EventsPlatform> makeWaylandEvents(bool virtualInput) {
  return makePostingWaylandEvents(virtualInput ? WaylandPoster(postThroughVirtualDevices)
                                               : WaylandPoster());
}
std::shared_ptr<EventsPlatform> makePostingWaylandEvents(WaylandPoster post) {
  return std::make_shared<WaylandEvents>(std::move(post));
}

bool WaylandVirtualInput::offered(const WaylandConnection& connection) {
  return connection.offers("wl_seat") && connection.offers("zwlr_virtual_pointer_manager_v1") &&
         connection.offers("zwp_virtual_keyboard_manager_v1");
}

std::unique_ptr<WaylandVirtualInput> WaylandVirtualInput::open() {
  std::unique_ptr<WaylandVirtualInput> input(new WaylandVirtualInput());
  input->connection_ = WaylandConnection::open();
  if (!input->connection_ || !offered(*input->connection_))
    return nullptr;
  WaylandConnection& connection = *input->connection_;
  input->seat_.reset(connection.bind<wl_seat>(wl_seat_interface, 1));
  input->pointerManager_.reset(connection.bind<zwlr_virtual_pointer_manager_v1>(
      zwlr_virtual_pointer_manager_v1_interface, 1));
  input->keyboardManager_.reset(connection.bind<zwp_virtual_keyboard_manager_v1>(
      zwp_virtual_keyboard_manager_v1_interface, 1));
  input->pointer_.reset(
      zwlr_virtual_pointer_manager_v1_create_virtual_pointer(input->pointerManager_, input->seat_));
  input->keyboard_.reset(zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
      input->keyboardManager_, input->seat_));
  const int keymap = keymapFile();
  if (keymap < 0) {
    trace("wayland", "no memory file for the virtual keyboard's keymap: ", std::strerror(errno));
    return nullptr;
  }
  zwp_virtual_keyboard_v1_keymap(input->keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap,
                                 static_cast<std::uint32_t>(kKeymap.size() + 1));
  ::close(keymap);
  if (!input->flush()) {
    trace("wayland", "the compositor refused the virtual input devices");
    return nullptr;
  }
  return input;
}

WaylandVirtualInput::~WaylandVirtualInput() {
  // The devices end first, so that the compositor has released what they held by the end of
  // the round trip; the managers and the seat have no destructor request in these versions and
  // are dropped here only.
  keyboard_.reset();
  pointer_.reset();
  keyboardManager_.reset();
  pointerManager_.reset();
  seat_.reset();
  if (connection_)
    connection_->roundtrip();
}

void WaylandVirtualInput::moveTo(std::uint32_t x, std::uint32_t y, std::uint32_t width,
                                 std::uint32_t height) {
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, milliseconds(), x, y, width, height);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void WaylandVirtualInput::button(std::uint32_t button, bool pressed) {
  zwlr_virtual_pointer_v1_button(
      pointer_, milliseconds(), button,
      pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void WaylandVirtualInput::key(std::uint32_t key, bool pressed) {
  zwp_virtual_keyboard_v1_key(
      keyboard_, milliseconds(), key,
      pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void WaylandVirtualInput::modifiers(std::uint32_t depressed, std::uint32_t latched,
                                    std::uint32_t locked) {
  zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, latched, locked, 0);
}

bool WaylandVirtualInput::flush() {
  return connection_->roundtrip();
}

}  // namespace glimpse
