/*
 * Keeps a passive input tap alive while armed and sorts what it delivers: a physical Escape goes
 * to the callback, other physical input becomes an event that names the application or window
 * concerned, and synthesized input is dropped. Arming, the repeating timer and the notice that a
 * tap was switched off all lead to the same installation step, which leaves a working tap alone
 * and replaces any other. Everything runs on the main queue, and the tap generation ties each
 * queued event to the tap it came from.
 */
#include "input/escape_kill_switch_monitor.h"

#include "core/timestamp.h"
#include "core/trace.h"
#include "dispatch/bind.h"
#include "platform/window_description.h"

namespace glimpse {

namespace {

// Shift, Control, Option and Command: any of them makes Escape ordinary input.
constexpr std::uint64_t kDisqualifyingModifiers =
    event_flag::shift | event_flag::control | event_flag::option | event_flag::command;

// Anything else is reported as pointer input. That holds because events are checked against the
// listened mask before they are reported, so a keyUp does not get this far.
bool isKeyboardType(std::uint32_t type) {
  return type == event_type::keyDown || type == event_type::flagsChanged;
}

// Relies on the modifier key codes lying together between these two constants.
bool isModifierKeyCode(std::uint16_t keyCode) {
  return keyCode >= key_code::rightCommand && keyCode <= key_code::function;
}

// A Wayland compositor shows a client only the input aimed at its own surfaces: nothing can be
// granted that would let the listener see the rest.
constexpr const char* kNoGlobalTap =
    "The compositor shows no application the input of others, so the passive Escape listener "
    "cannot be created.";

}  // namespace

// The mask check comes first so that types outside the listened set, such as keyUp, do not count
// even when their source fields look like hardware.
bool EscapePhysicalClassifier::isPhysical(std::uint32_t type, std::int64_t sourceProcessID,
                                          std::int64_t sourceStateID, std::int64_t sourceUserData) {
  return eventMaskContains(kEscapeMonitorEventMask, type) && sourceProcessID == 0 &&
         sourceStateID == source_state::hidSystem && sourceUserData == 0;
}

bool EscapePhysicalClassifier::isPhysicalEscape(std::uint32_t type, std::uint16_t keyCode,
                                                std::uint64_t flags, std::int64_t sourceProcessID,
                                                std::int64_t sourceStateID,
                                                std::int64_t sourceUserData, bool armed) {
  return armed && isPhysical(type, sourceProcessID, sourceStateID, sourceUserData) &&
         type == event_type::keyDown && keyCode == key_code::escape &&
         (flags & kDisqualifyingModifiers) == 0;
}

// The list must be ordered front to back, because the first match wins. A window that lacks a
// usable field is passed over, and the search goes on behind it.
std::optional<WindowAtPoint> topmostLayerZeroWindowAt(const std::vector<WindowDescription>& windows,
                                                      EventLocation point) {
  for (const WindowDescription& window : windows) {
    const std::optional<std::int32_t> owner = ownerPID(window);
    const std::optional<std::uint32_t> number = windowNumber(window);
    const std::optional<CaptureRect> bounds = boundsValue(window);
    // A layer that is missing or is not a number compares unequal to 0.0, so that window is
    // skipped rather than taken to be on layer 0.
    if (numberValue(window, window_key::layer) == 0.0 && owner && *owner >= 1 && number && bounds &&
        bounds->containsPoint(point.x, point.y)) {
      return WindowAtPoint{*owner, *number};
    }
  }
  return std::nullopt;
}

std::shared_ptr<EscapeKillSwitchMonitor> EscapeKillSwitchMonitor::make(NDJSONEmitter& emitter,
                                                                       Options options) {
  // The constructor is private, which rules out make_shared. The shared owner is needed because
  // the tap and timer callbacks use weak_from_this.
  return std::shared_ptr<EscapeKillSwitchMonitor>(
      new EscapeKillSwitchMonitor(emitter, std::move(options)));
}

// The installer is initialized from options_, so options_ must stay declared before installer_ in
// the class.
EscapeKillSwitchMonitor::EscapeKillSwitchMonitor(NDJSONEmitter& emitter, Options options)
    : emitter_(emitter),
      options_(std::move(options)),
      installer_(emitter,
                 {.permissions = options_.seam.permissions, .events = options_.seam.events},
                 {.permissionRequired = "Input Monitoring permission is required for Escape and "
                                        "human takeover detection.",
                  .notCreated = "The desktop could not create the passive Escape listener.",
                  .notAttached = "The helper could not attach the Escape listener to its event "
                                 "loop."},
                 "escape-monitor") {}

EscapeKillSwitchMonitor::~EscapeKillSwitchMonitor() {
  retryTimer_.cancel();
  tearDownEventTap();
}

void EscapeKillSwitchMonitor::start() {
  GLIMPSE_ASSERT_ON_QUEUE(*options_.mainQueue);
  if (!armed_)
    return;
  installEventTap();
  // The timer may already run from setArmed; a second one would double the re-checks.
  if (!retryTimer_.valid())
    scheduleRetry();
}

void EscapeKillSwitchMonitor::setArmed(bool armed) {
  GLIMPSE_ASSERT_ON_QUEUE(*options_.mainQueue);
  if (armed == armed_)
    return;
  // Must be set before installing, since installEventTap returns at once while this is false.
  armed_ = armed;
  if (armed) {
    // Without this, a failure already reported during an earlier arming would stay silent in this
    // one.
    installer_.forgetReportedFailure();
    installEventTap();
    if (!retryTimer_.valid())
      scheduleRetry();
  } else {
    retryTimer_.cancel();
    // An empty handle is not valid, which lets the next arming schedule a new timer.
    retryTimer_ = TimerHandle();
    tearDownEventTap();
  }
  trace("escape-monitor", armed ? "armed" : "disarmed");
  // Comes after the installation attempt, so `ready` or the error is written before the state.
  emitter_.emitEscapeMonitorState(armed, timestampNow());
}

void EscapeKillSwitchMonitor::installEventTap() {
  if (!armed_)
    return;
  // Checked before the permission: otherwise a platform that can never provide the tap would ask
  // the user for access that changes nothing.
  if (!options_.seam.events.supportsGlobalKeyTap()) {
    trace("escape-monitor", "the platform gives no global input tap");
    installer_.reportFailure({"event_tap_unavailable", kNoGlobalTap});
    return;
  }
  if (!installer_.permitted()) {
    // Access can be withdrawn while a tap exists, so the old tap goes too.
    tearDownEventTap();
    return;
  }
  // Makes the periodic call free of effect while the tap works: no new tap and no further `ready`.
  if (eventTap_ && eventTap_->isEnabled())
    return;
  tearDownEventTap();

  // The number is fixed before installing but stored only on success. Once tap 2 replaces tap 1,
  // an event still queued from tap 1 carries 1, does not equal 2 and is dropped; while no tap is
  // held, the null check drops it.
  const std::uint64_t generation = tapGeneration_ + 1;
  std::shared_ptr<EventTap> tap = installer_.install(
      kEscapeMonitorEventMask,
      bindWeak(weak_from_this(),
               [generation](EscapeKillSwitchMonitor& self, const InputEvent& event) {
                 if (self.eventTap_ && self.tapGeneration_ == generation)
                   self.handleEvent(event);
               }),
      options_.mainQueue);
  if (!tap)
    return;
  eventTap_ = std::move(tap);
  tapGeneration_ = generation;
  trace("escape-monitor", "listening");
  emitter_.emitReady();
}

void EscapeKillSwitchMonitor::tearDownEventTap() {
  if (!eventTap_)
    return;
  eventTap_->invalidate();
  eventTap_.reset();
}

void EscapeKillSwitchMonitor::scheduleRetry() {
  // A platform that gives no global tap never will: nothing to check again.
  if (!options_.seam.events.supportsGlobalKeyTap())
    return;
  // The weak binding keeps the timer from prolonging the monitor's life.
  retryTimer_ = options_.mainQueue->every(
      kRecheckInterval, kRecheckInterval,
      bindWeak(weak_from_this(), &EscapeKillSwitchMonitor::installEventTap));
}

void EscapeKillSwitchMonitor::handleEvent(const InputEvent& event) {
  GLIMPSE_ASSERT_ON_QUEUE(*options_.mainQueue);
  if (event.type == event_type::tapDisabledByTimeout ||
      event.type == event_type::tapDisabledByUserInput) {
    trace("escape-monitor", "the listener was switched off (notice ", event.type, ")");
    // Removed before the error and the new installation, so the output reads `event_tap_disabled`
    // first and then `ready` or the reason why there is no tap. Reinstalling here avoids waiting
    // for the next re-check.
    tearDownEventTap();
    emitter_.emitError(
        {"event_tap_disabled",
         "The desktop disabled the computer input listener; checking access before reconnecting."},
        timestampNow());
    installEventTap();
    return;
  }
  if (EscapePhysicalClassifier::isPhysicalEscape(event.type, event.keyCode, event.flags,
                                                 event.sourceProcessID, event.sourceStateID,
                                                 event.sourceUserData, armed_)) {
    options_.onEscape();
    return;
  }
  // Escape with Shift, Control, Option or Command ends up here and is reported as ordinary
  // keyboard input.
  if (armed_ && EscapePhysicalClassifier::isPhysical(event.type, event.sourceProcessID,
                                                     event.sourceStateID, event.sourceUserData)) {
    reportPhysicalInput(event);
  }
}

void EscapeKillSwitchMonitor::reportPhysicalInput(const InputEvent& event) {
  std::optional<std::int32_t> pid;
  std::optional<std::uint32_t> windowID;
  std::optional<bool> modifierKey;
  const bool keyboard = isKeyboardType(event.type);
  if (keyboard) {
    // A key press has no useful position, so it is attributed to the frontmost application.
    // Without one the event still goes out, only with no pid.
    if (std::optional<RunningApplication> frontmost =
            options_.seam.workspace.frontmostApplication())
      pid = frontmost->processIdentifier;
    if (event.type == event_type::flagsChanged)
      modifierKey = isModifierKeyCode(event.keyCode);
  } else if (const auto windows = options_.seam.windows.onScreenWindows()) {
    // With no window list, or no matching window under the point, the click is still reported with
    // pid and windowID left empty.
    if (const std::optional<WindowAtPoint> window =
            topmostLayerZeroWindowAt(*windows, event.location)) {
      pid = window->ownerPID;
      windowID = window->windowID;
    }
  }
  emitter_.emitPhysicalInput(keyboard ? "keyboard" : "pointer", pid, windowID, event.type,
                             event.sourceProcessID, event.sourceStateID, event.sourceUserData != 0,
                             modifierKey, timestampNow());
}

}  // namespace glimpse
