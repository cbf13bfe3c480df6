#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/emitter.h"
#include "dispatch/queue.h"
#include "input/listener_installer.h"
#include "platform/events.h"
#include "platform/permissions.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {

// The event types that the armed monitor listens to: keyDown, flagsChanged, leftMouseDown,
// rightMouseDown, otherMouseDown and scrollWheel (0x240140A).
inline constexpr EventMask kEscapeMonitorEventMask =
    eventMaskBit(event_type::keyDown) | eventMaskBit(event_type::flagsChanged) |
    eventMaskBit(event_type::leftMouseDown) | eventMaskBit(event_type::rightMouseDown) |
    eventMaskBit(event_type::otherMouseDown) | eventMaskBit(event_type::scrollWheel);

// Whether an event comes from a person at the machine rather than from software.
struct EscapePhysicalClassifier {
  // True for a hardware event (one of the listened types, source process 0, the hardware source
  // state, no user data) of one of the listened types.
  static bool isPhysical(std::uint32_t type, std::int64_t sourceProcessID,
                         std::int64_t sourceStateID, std::int64_t sourceUserData);
  // True exactly for a physical keyDown of Escape without Shift, Control, Option or Command
  // while armed; Caps Lock, Function and the other flags do not matter.
  static bool isPhysicalEscape(std::uint32_t type, std::uint16_t keyCode, std::uint64_t flags,
                               std::int64_t sourceProcessID, std::int64_t sourceStateID,
                               std::int64_t sourceUserData, bool armed);
};

// The owner and number of a window.
struct WindowAtPoint {
  std::int32_t ownerPID = 0;
  std::uint32_t windowID = 0;
  friend bool operator==(const WindowAtPoint&, const WindowAtPoint&) = default;
};

// The first window of `windows` (front to back) on layer 0, with an owner of at least 1, a
// number and bounds that contain `point`; nothing when none qualifies.
std::optional<WindowAtPoint> topmostLayerZeroWindowAt(const std::vector<WindowDescription>& windows,
                                                      EventLocation point);

// The kill switch and takeover detector: while armed, a passive tap on the session reports a
// physical Escape press through `onEscape` and any other physical key press, modifier change,
// click or scroll as `physical-input`. Synthesized input never counts. While armed it re-checks
// the tap every 5 seconds, reinstalls it when the platform switches it off, and reports each
// installation failure once. Main queue only.
class EscapeKillSwitchMonitor : public std::enable_shared_from_this<EscapeKillSwitchMonitor> {
 public:
  static constexpr Duration kRecheckInterval = std::chrono::seconds(5);

  struct Seam {
    PermissionsPlatform& permissions;
    EventsPlatform& events;
    WindowsPlatform& windows;
    WorkspacePlatform& workspace;
  };
  struct Options {
    Seam seam;
    // The queue that owns the monitor: its tap delivers there, and its re-check runs there.
    std::shared_ptr<Queue> mainQueue;
    // Called for every physical Escape press while armed.
    Task onEscape;
  };

  static std::shared_ptr<EscapeKillSwitchMonitor> make(NDJSONEmitter& emitter, Options options);
  ~EscapeKillSwitchMonitor();
  EscapeKillSwitchMonitor(const EscapeKillSwitchMonitor&) = delete;
  EscapeKillSwitchMonitor& operator=(const EscapeKillSwitchMonitor&) = delete;

  // When armed: installs the tap and makes sure the re-check runs. A new monitor is disarmed,
  // so this does nothing until it is armed.
  void start();
  // Arms or disarms; writes `escape-monitor-state` after each change, nothing when unchanged.
  void setArmed(bool armed);
  // One event of the tap, or its notice that the platform switched it off.
  void handleEvent(const InputEvent& event);

  bool armed() const { return armed_; }
  bool hasEventTap() const { return eventTap_ != nullptr; }
  bool isRechecking() const { return retryTimer_.valid(); }

 private:
  EscapeKillSwitchMonitor(NDJSONEmitter& emitter, Options options);

  void installEventTap();
  void tearDownEventTap();
  void scheduleRetry();
  void reportPhysicalInput(const InputEvent& event);

  NDJSONEmitter& emitter_;
  const Options options_;
  std::shared_ptr<EventTap> eventTap_;
  // Counts installed taps, so that events still queued from a torn-down tap are dropped.
  std::uint64_t tapGeneration_ = 0;
  TimerHandle retryTimer_;
  ListenerInstaller installer_;
  bool armed_ = false;
};

}  // namespace glimpse
