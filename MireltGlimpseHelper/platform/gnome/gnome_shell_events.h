#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/events.h"

namespace glimpse {

// What the helper's GNOME Shell extension tells of input while it is watched: a press of Escape
// (grabbed as a global shortcut, so no application receives it meanwhile); the second Alt key of
// the Option chord, pressed while the other one is held (grabbed as shortcuts, so no application
// receives that key meanwhile); and each change of the pointer's buttons and the modifiers
// (Clutter's modifier mask), which does not tell left from right Alt. The shell tells no other key
// press that goes to another client. `physical`: the device has a device node.
struct ShellEscape {
  bool physical = false;
};
struct ShellOptionChord {
  bool rightLast = false;
  bool physical = false;
};
struct ShellInputState {
  std::uint32_t state = 0;
  EventLocation location;
  bool physical = false;
};

// What a tap of `mask` asks the extension to watch (WatchInput's bits): Escape for a tap of key
// presses; the state for one of modifier changes or clicks; and the Option chord for one of
// modifier changes but not key presses (the chord's), so that the Escape monitor does not take
// the chord's keys from the focused application.
namespace shell_watch {
inline constexpr std::uint32_t escape = 1;
inline constexpr std::uint32_t state = 2;
inline constexpr std::uint32_t optionChord = 4;
}  // namespace shell_watch
std::uint32_t shellWatchOf(EventMask mask);

// The host's events for a change from `previous` to `next`: a mouse-down for each button now
// pressed, a flagsChanged (with the key code of a modifier that changed) when the modifiers did.
// Releases are no events.
std::vector<InputEvent> inputEventsOf(std::uint32_t previous, const ShellInputState& next);
InputEvent inputEventOf(const ShellEscape& escape);
// The host's events for the chord's second key pressed while `state` holds: the first Option key
// alone down (a new press of the second key follows its release), then both.
std::vector<InputEvent> inputEventsOf(const ShellOptionChord& chord, std::uint32_t state);

class GnomeShellBridge;

// Input on GNOME Shell: the listen-only tap and the releases of held input from the extension
// (`bridge`); other posting, the pointer and the key monitors from `compositor`, the Wayland
// events.
std::shared_ptr<EventsPlatform> makeGnomeShellEvents(std::shared_ptr<EventsPlatform> compositor,
                                                     std::shared_ptr<GnomeShellBridge> bridge);

}  // namespace glimpse
