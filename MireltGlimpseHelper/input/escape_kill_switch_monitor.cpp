#include "input/escape_kill_switch_monitor.h"

#include <cmath>
#include <limits>

#include "core/timestamp.h"

namespace glimpse {

namespace {

// Shift, Control, Option and Command: any of them makes Escape ordinary input.
constexpr std::uint64_t kDisqualifyingModifiers =
    event_flag::shift | event_flag::control | event_flag::option | event_flag::command;

bool isKeyboardType(std::uint32_t type) {
  return type == event_type::keyDown || type == event_type::flagsChanged;
}

bool isModifierKeyCode(std::uint16_t keyCode) {
  return keyCode >= key_code::rightCommand && keyCode <= key_code::function;
}

std::optional<double> numberAt(const WindowDescription& window, std::string_view key) {
  const auto entry = window.find(key);
  if (entry == window.end() || !std::holds_alternative<double>(entry->second))
    return std::nullopt;
  return std::get<double>(entry->second);
}

// Whether the bounds dictionary of `window` holds four numbers that make a rectangle containing
// `point` (left and top edges inside, right and bottom edges outside).
bool boundsContain(const WindowDescription& window, EventLocation point) {
  const auto entry = window.find(window_key::bounds);
  if (entry == window.end() || !std::holds_alternative<WindowDictionary>(entry->second))
    return false;
  const WindowDictionary& bounds = std::get<WindowDictionary>(entry->second);
  double values[4];
  const char* const keys[4] = {bounds_key::x, bounds_key::y, bounds_key::width, bounds_key::height};
  for (int i = 0; i < 4; ++i) {
    const auto field = bounds.find(keys[i]);
    if (field == bounds.end() || !std::holds_alternative<double>(field->second))
      return false;
    values[i] = std::get<double>(field->second);
  }
  return point.x >= values[0] && point.x < values[0] + values[2] && point.y >= values[1] &&
         point.y < values[1] + values[3];
}

// A number as an integer of type `Integer`, truncated toward zero; nothing when it does not fit.
template <typename Integer>
std::optional<Integer> integerValue(double value) {
  const double truncated = std::trunc(value);
  if (!(truncated >= static_cast<double>(std::numeric_limits<Integer>::min()) &&
        truncated <= static_cast<double>(std::numeric_limits<Integer>::max()))) {
    return std::nullopt;
  }
  return static_cast<Integer>(truncated);
}

}  // namespace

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

std::optional<WindowAtPoint> topmostLayerZeroWindowAt(const std::vector<WindowDescription>& windows,
                                                      EventLocation point) {
  for (const WindowDescription& window : windows) {
    const std::optional<double> layer = numberAt(window, window_key::layer);
    const std::optional<double> owner = numberAt(window, window_key::ownerPID);
    const std::optional<double> number = numberAt(window, window_key::number);
    if (layer != 0.0 || !owner || !(*owner >= 1) || !number || !boundsContain(window, point))
      continue;
    const std::optional<std::int32_t> ownerPID = integerValue<std::int32_t>(*owner);
    const std::optional<std::uint32_t> windowID = integerValue<std::uint32_t>(*number);
    if (ownerPID && windowID)
      return WindowAtPoint{*ownerPID, *windowID};
  }
  return std::nullopt;
}

std::shared_ptr<EscapeKillSwitchMonitor> EscapeKillSwitchMonitor::make(
    EscapeKillSwitchMonitorOptions options) {
  return std::shared_ptr<EscapeKillSwitchMonitor>(new EscapeKillSwitchMonitor(std::move(options)));
}

EscapeKillSwitchMonitor::EscapeKillSwitchMonitor(EscapeKillSwitchMonitorOptions options)
    : options_(std::move(options)) {}

EscapeKillSwitchMonitor::~EscapeKillSwitchMonitor() {
  retryTimer_.cancel();
  tearDownEventTap();
}

void EscapeKillSwitchMonitor::start() {
  if (!armed_)
    return;
  installEventTap();
  if (!retryTimer_.valid())
    scheduleRetry();
}

void EscapeKillSwitchMonitor::setArmed(bool armed) {
  if (armed == armed_)
    return;
  armed_ = armed;
  if (armed) {
    lastInstallErrorCode_.reset();
    installEventTap();
    if (!retryTimer_.valid())
      scheduleRetry();
  } else {
    retryTimer_.cancel();
    retryTimer_ = TimerHandle();
    tearDownEventTap();
  }
  options_.emitter.emitEscapeMonitorState(armed, timestampNow());
}

void EscapeKillSwitchMonitor::installEventTap() {
  if (!armed_)
    return;
  if (!options_.permissions.isGranted(GlimpsePermission::inputMonitoring)) {
    tearDownEventTap();
    reportInstallFailure(
        {"input-monitoring-required",
         "Input Monitoring permission is required for Escape and human takeover detection."});
    return;
  }
  if (eventTap_ && eventTap_->isEnabled())
    return;
  tearDownEventTap();

  const std::uint64_t generation = tapGeneration_ + 1;
  std::weak_ptr<EscapeKillSwitchMonitor> weakSelf = weak_from_this();
  auto tap = options_.events.createListenOnlyTap(
      kEscapeMonitorEventMask, [weakSelf, generation](const InputEvent& event) {
        auto self = weakSelf.lock();
        if (self && self->eventTap_ && self->tapGeneration_ == generation)
          self->handleEvent(event);
      });
  if (!tap.ok()) {
    reportInstallFailure(
        {"event_tap_unavailable", "macOS could not create the passive Escape listener."});
    return;
  }
  if (!(*tap)->attach(options_.mainQueue).ok()) {
    (*tap)->invalidate();
    reportInstallFailure(
        {"event_tap_unavailable", "macOS could not attach the Escape listener to the run loop."});
    return;
  }
  eventTap_ = std::move(*tap);
  tapGeneration_ = generation;
  lastInstallErrorCode_.reset();
  eventTap_->setEnabled(true);
  options_.emitter.emitReady();
}

void EscapeKillSwitchMonitor::tearDownEventTap() {
  if (!eventTap_)
    return;
  eventTap_->invalidate();
  eventTap_.reset();
}

void EscapeKillSwitchMonitor::scheduleRetry() {
  std::weak_ptr<EscapeKillSwitchMonitor> weakSelf = weak_from_this();
  retryTimer_ = options_.mainQueue->every(kRecheckInterval, kRecheckInterval, [weakSelf] {
    if (auto self = weakSelf.lock())
      self->installEventTap();
  });
}

void EscapeKillSwitchMonitor::reportInstallFailure(const GlimpseFailure& failure) {
  if (lastInstallErrorCode_ == failure.code)
    return;
  lastInstallErrorCode_ = failure.code;
  options_.emitter.emitError(failure, timestampNow());
}

void EscapeKillSwitchMonitor::handleEvent(const InputEvent& event) {
  if (event.type == event_type::tapDisabledByTimeout ||
      event.type == event_type::tapDisabledByUserInput) {
    tearDownEventTap();
    options_.emitter.emitError(
        {"event_tap_disabled",
         "macOS disabled the computer input listener; checking access before reconnecting."},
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
    if (std::optional<RunningApplication> frontmost = options_.workspace.frontmostApplication())
      pid = frontmost->processIdentifier;
    if (event.type == event_type::flagsChanged)
      modifierKey = isModifierKeyCode(event.keyCode);
  } else if (const auto windows = options_.windows.onScreenWindows()) {
    if (const std::optional<WindowAtPoint> window =
            topmostLayerZeroWindowAt(*windows, event.location)) {
      pid = window->ownerPID;
      windowID = window->windowID;
    }
  }
  options_.emitter.emitPhysicalInput(keyboard ? "keyboard" : "pointer", pid, windowID, event.type,
                                     event.sourceProcessID, event.sourceStateID,
                                     event.sourceUserData != 0, modifierKey, timestampNow());
}

}  // namespace glimpse
