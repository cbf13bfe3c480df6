#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/capture.h"

namespace glimpse {

// A value in a window description, typed as the platform reports it: a number (integers, real
// numbers and booleans alike; a boolean is 1 or 0) or text. Keeping the type lets the core tell
// "absent" from "present but not a number".
using WindowScalar = std::variant<double, std::string>;
// A dictionary value, such as a window's bounds (keys "X", "Y", "Width", "Height").
using WindowDictionary = std::map<std::string, WindowScalar, std::less<>>;
using WindowValue = std::variant<double, std::string, WindowDictionary>;
// One entry of the window list: key → value.
using WindowDescription = std::map<std::string, WindowValue, std::less<>>;

// The keys of a window description that the helper reads.
namespace window_key {
inline constexpr char layer[] = "kCGWindowLayer";
inline constexpr char alpha[] = "kCGWindowAlpha";
inline constexpr char isOnscreen[] = "kCGWindowIsOnscreen";
inline constexpr char sharingState[] = "kCGWindowSharingState";
inline constexpr char number[] = "kCGWindowNumber";
inline constexpr char bounds[] = "kCGWindowBounds";
inline constexpr char ownerPID[] = "kCGWindowOwnerPID";
// The name of the owning application.
inline constexpr char ownerName[] = "kCGWindowOwnerName";
inline constexpr char name[] = "kCGWindowName";
}  // namespace window_key

// The keys of a bounds dictionary.
namespace bounds_key {
inline constexpr char x[] = "X";
inline constexpr char y[] = "Y";
inline constexpr char width[] = "Width";
inline constexpr char height[] = "Height";
}  // namespace bounds_key

// Bounds as a window description carries them.
inline WindowDictionary boundsDictionary(const CaptureRect& rect) {
  return {{bounds_key::x, rect.x},
          {bounds_key::y, rect.y},
          {bounds_key::width, rect.width},
          {bounds_key::height, rect.height}};
}

// One active display.
struct DisplayDescription {
  std::uint32_t displayID = 0;
  // Global coordinates in points, origin at the top-left corner of the primary display.
  CaptureRect bounds;
  std::uint32_t pixelsWide = 0;
  std::uint32_t pixelsHigh = 0;

  friend bool operator==(const DisplayDescription&, const DisplayDescription&) = default;
};

// The window server: which windows are on screen, and the displays. Callable from any thread.
class WindowsPlatform {
 public:
  virtual ~WindowsPlatform() = default;

  // Whether the platform lists windows at all; where it does not, onScreenWindows() and
  // windowDescription() give nothing, and no window can be named.
  virtual bool supportsWindowList() const { return true; }
  // False while no display server can be reached: then there is no window list to give.
  virtual bool reachesDisplay() { return true; }

  // The on-screen windows without desktop elements, frontmost first; nothing when the platform
  // provides no list or its window server did not answer (a monitored stream then waits rather
  // than take a missing window for a closed one).
  virtual std::optional<std::vector<WindowDescription>> onScreenWindows() = 0;
  // The description of one window (on screen or not); nothing when no such window exists.
  virtual std::optional<WindowDescription> windowDescription(std::uint32_t windowID) = 0;
  // The active displays in the platform's order; nothing when they cannot be listed.
  virtual std::optional<std::vector<DisplayDescription>> activeDisplays() = 0;
};

}  // namespace glimpse
