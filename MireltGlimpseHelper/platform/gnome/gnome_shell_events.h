#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/events.h"

namespace glimpse {

// What the helper's GNOME Shell extension tells of input while it is watched: a press of Escape
// (grabbed as a global shortcut, so no application receives it meanwhile), and each change of
// the pointer's buttons and the modifiers (Clutter's modifier mask). The shell tells no key press
// that goes to another client. `physical`: the device has a device node.
struct ShellEscape {
  bool physical = false;
};
struct ShellInputState {
  std::uint32_t state = 0;
  EventLocation location;
  bool physical = false;
};

// The host's events for a change from `previous` to `next`: a mouse-down for each button now
// pressed, a flagsChanged (with the key code of a modifier that changed) when the modifiers did.
// Releases are no events.
std::vector<InputEvent> inputEventsOf(std::uint32_t previous, const ShellInputState& next);
InputEvent inputEventOf(const ShellEscape& escape);

// Input on GNOME Shell: the listen-only tap from the extension; posting, the pointer and the key
// monitors from `compositor`, the Wayland events.
std::shared_ptr<EventsPlatform> makeGnomeShellEvents(std::shared_ptr<EventsPlatform> compositor);

}  // namespace glimpse
