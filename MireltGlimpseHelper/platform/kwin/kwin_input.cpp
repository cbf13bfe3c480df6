#include "platform/kwin/kwin_input.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <utility>

#include "core/trace.h"
#include "fake-input-client.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_input.h"

namespace glimpse {

namespace {

// keyboard_key came with version 4.
constexpr std::uint32_t kFakeInputVersion = 4;

// The evdev keys of each side-independent modifier.
constexpr std::pair<std::uint64_t, std::uint32_t> kModifierKeys[] = {
    {event_flag::shift, KEY_LEFTSHIFT},  {event_flag::shift, KEY_RIGHTSHIFT},
    {event_flag::control, KEY_LEFTCTRL}, {event_flag::control, KEY_RIGHTCTRL},
    {event_flag::option, KEY_LEFTALT},   {event_flag::option, KEY_RIGHTALT},
    {event_flag::command, KEY_LEFTMETA}, {event_flag::command, KEY_RIGHTMETA}};

// A button release goes where the pointer is, which nothing here can read. A modifier change
// releases the keys of every modifier that is no longer held.
void postThroughFakeInput(const std::vector<PostedEvent>& events) {
  std::unique_ptr<WaylandConnection> connection = WaylandConnection::open();
  auto* input = connection ? connection->bind<org_kde_kwin_fake_input>(
                                 org_kde_kwin_fake_input_interface, kFakeInputVersion)
                           : nullptr;
  if (!input) {
    trace("kwin", "the compositor offers no fake input device");
    return;
  }
  org_kde_kwin_fake_input_authenticate(input, "mirelt-glimpse-helper", "Releases held input");
  for (const PostedEvent& event : events) {
    if (const std::optional<std::uint32_t> button = releasedButton(event)) {
      org_kde_kwin_fake_input_button(input, *button, WL_POINTER_BUTTON_STATE_RELEASED);
    } else if (event.type == event_type::flagsChanged) {
      for (const auto& [flag, key] : kModifierKeys)
        if (!(event.flags & flag))
          org_kde_kwin_fake_input_keyboard_key(input, key, WL_KEYBOARD_KEY_STATE_RELEASED);
    }
  }
  // The compositor has acted on the events when this returns: the release mode ends the process
  // right after posting.
  if (!connection->roundtrip())
    trace("kwin", "the compositor did not take the posted input");
  org_kde_kwin_fake_input_destroy(input);
}

}  // namespace

std::shared_ptr<EventsPlatform> makeKWinEvents() {
  return makePostingWaylandEvents(postThroughFakeInput);
}

}  // namespace glimpse
