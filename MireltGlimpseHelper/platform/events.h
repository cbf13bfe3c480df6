#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/result.h"
#include "dispatch/queue.h"

namespace glimpse {

// Input events in the host's vocabulary: the event type numbers, key codes, flag bits and source
// fields that the host's platform uses, whatever the native input system is.

// Event type numbers.
namespace event_type {
inline constexpr std::uint32_t leftMouseDown = 1;
inline constexpr std::uint32_t leftMouseUp = 2;
inline constexpr std::uint32_t rightMouseDown = 3;
inline constexpr std::uint32_t rightMouseUp = 4;
inline constexpr std::uint32_t mouseMoved = 5;
inline constexpr std::uint32_t leftMouseDragged = 6;
inline constexpr std::uint32_t rightMouseDragged = 7;
inline constexpr std::uint32_t keyDown = 10;
inline constexpr std::uint32_t keyUp = 11;
inline constexpr std::uint32_t flagsChanged = 12;
inline constexpr std::uint32_t scrollWheel = 22;
inline constexpr std::uint32_t otherMouseDown = 25;
inline constexpr std::uint32_t otherMouseUp = 26;
inline constexpr std::uint32_t otherMouseDragged = 27;
// Notices delivered to a tap that the platform has switched off.
inline constexpr std::uint32_t tapDisabledByTimeout = 0xFFFFFFFE;
inline constexpr std::uint32_t tapDisabledByUserInput = 0xFFFFFFFF;
}  // namespace event_type

// A set of event types: bit n stands for type n.
using EventMask = std::uint64_t;
constexpr EventMask eventMaskBit(std::uint32_t type) {
  return type < 64 ? EventMask{1} << type : EventMask{0};
}
constexpr bool eventMaskContains(EventMask mask, std::uint32_t type) {
  return (mask & eventMaskBit(type)) != 0;
}

// Virtual key codes (positions on an ANSI keyboard).
namespace key_code {
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t tab = 48;
inline constexpr std::uint16_t space = 49;
inline constexpr std::uint16_t deleteKey = 51;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t rightCommand = 54;
inline constexpr std::uint16_t leftCommand = 55;
inline constexpr std::uint16_t leftShift = 56;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t leftOption = 58;
inline constexpr std::uint16_t leftControl = 59;
inline constexpr std::uint16_t rightShift = 60;
inline constexpr std::uint16_t rightOption = 61;
inline constexpr std::uint16_t rightControl = 62;
inline constexpr std::uint16_t function = 63;
// A key that has no code in this vocabulary.
inline constexpr std::uint16_t unknown = 0xFFFF;
}  // namespace key_code

// Event flag bits: the side-independent modifier bits and the device bits of each side.
namespace event_flag {
inline constexpr std::uint64_t deviceLeftControl = 0x1;
inline constexpr std::uint64_t deviceLeftShift = 0x2;
inline constexpr std::uint64_t deviceRightShift = 0x4;
inline constexpr std::uint64_t deviceLeftCommand = 0x8;
inline constexpr std::uint64_t deviceRightCommand = 0x10;
inline constexpr std::uint64_t deviceLeftOption = 0x20;
inline constexpr std::uint64_t deviceRightOption = 0x40;
inline constexpr std::uint64_t deviceRightControl = 0x2000;
inline constexpr std::uint64_t capsLock = 0x10000;
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t option = 0x80000;
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t function = 0x800000;
}  // namespace event_flag

// Event source states.
namespace source_state {
inline constexpr std::int64_t privateState = -1;
inline constexpr std::int64_t combinedSession = 0;
// Input that came from the hardware.
inline constexpr std::int64_t hidSystem = 1;
}  // namespace source_state

// A point in global coordinates: points, origin at the top-left corner of the primary display.
struct EventLocation {
  double x = 0;
  double y = 0;
  friend bool operator==(const EventLocation&, const EventLocation&) = default;
};

// One event as a tap sees it.
struct InputEvent {
  std::uint32_t type = 0;
  std::uint16_t keyCode = 0;  // keyboard events; 0 otherwise
  std::uint64_t flags = 0;    // modifiers held after the event
  // The process that posted the event; 0 for hardware input.
  std::int64_t sourceProcessID = 0;
  std::int64_t sourceStateID = source_state::hidSystem;
  // A tag that the posting program attached; 0 when none.
  std::int64_t sourceUserData = 0;
  EventLocation location;

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// A passive, listen-only tap on the login session: it observes events and never alters, drops or
// delays them. Made by EventsPlatform::createListenOnlyTap; delivers nothing until attached and
// enabled.
class EventTap {
 public:
  virtual ~EventTap() = default;
  // Starts delivering events to the tap's handler on `queue`. Fails when the platform cannot
  // attach the tap; the failure's message is the platform's description.
  virtual Result<void> attach(std::shared_ptr<Queue> queue) = 0;
  virtual void setEnabled(bool enabled) = 0;
  // False after the platform switched the tap off (it then delivers a tapDisabled notice) and
  // after invalidate().
  virtual bool isEnabled() const = 0;
  // Detaches the tap for good: no event is delivered once this returns.
  virtual void invalidate() = 0;
};

using InputEventHandler = std::function<void(const InputEvent& event)>;

// An event to post as if it came from the input devices.
struct PostedEvent {
  std::uint32_t type = 0;
  // Mouse events: 0 left, 1 right, 2 centre.
  int mouseButton = 0;
  EventLocation location;
  // flagsChanged events: the modifiers held afterwards (0 releases every modifier).
  std::uint64_t flags = 0;

  friend bool operator==(const PostedEvent&, const PostedEvent&) = default;
};

// Input: taps, posting and key monitors. Callable from any thread.
class EventsPlatform {
 public:
  virtual ~EventsPlatform() = default;

  // Whether a tap or key monitor can see input that goes to other applications; where it
  // cannot, createListenOnlyTap() fails and addGlobalKeyDownMonitor() gives nothing.
  virtual bool supportsGlobalKeyTap() const { return true; }

  // A listen-only session tap for the event types in `mask`; tapDisabled notices are delivered
  // whatever the mask. Fails when the platform cannot create one (message: its description).
  virtual Result<std::shared_ptr<EventTap>> createListenOnlyTap(EventMask mask,
                                                                InputEventHandler handler) = 0;

  // Makes a mouse event (leftMouseUp and the like) at `location`, or a flagsChanged event when
  // `type` is flagsChanged; fails when the platform cannot create it. Nothing is posted yet.
  virtual Result<PostedEvent> makeEvent(std::uint32_t type, int mouseButton,
                                        EventLocation location) = 0;
  // Where the pointer is now; nothing when the platform cannot tell.
  virtual std::optional<EventLocation> pointerLocation() = 0;
  // Posts the events in order at the hardware level.
  virtual void post(const std::vector<PostedEvent>& events) = 0;

  // Calls `onKeyDown` on `queue` with the key code of every key press that goes to another
  // application's window, until the token is released. Nothing when the platform gives no
  // monitor.
  virtual std::shared_ptr<void> addGlobalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<void(std::uint16_t keyCode)> onKeyDown) = 0;
  // Calls `onKeyDown` on `queue` with the key code of every key press that goes to one of the
  // helper's own windows, until the token is released. It answers true to swallow the key, false
  // to pass it on to the window. Nothing when the platform gives no monitor.
  virtual std::shared_ptr<void> addLocalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<bool(std::uint16_t keyCode)> onKeyDown) = 0;
};

}  // namespace glimpse
