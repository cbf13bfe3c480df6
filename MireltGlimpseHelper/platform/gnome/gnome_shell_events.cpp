#include "platform/gnome/gnome_shell_events.h"

#include <systemd/sd-bus.h>

#include <atomic>

#include "core/trace.h"
#include "platform/gnome/gnome_shell_bridge.h"

namespace glimpse {

namespace {

// Clutter's modifier mask.
namespace clutter {
constexpr std::uint32_t shift = 1 << 0;
constexpr std::uint32_t lock = 1 << 1;
constexpr std::uint32_t control = 1 << 2;
constexpr std::uint32_t mod1 = 1 << 3;
constexpr std::uint32_t button1 = 1 << 8;
constexpr std::uint32_t button2 = 1 << 9;
constexpr std::uint32_t button3 = 1 << 10;
constexpr std::uint32_t super = 1 << 26;
constexpr std::uint32_t meta = 1 << 28;
}  // namespace clutter

struct ModifierBit {
  std::uint32_t shellBit;
  std::uint64_t flag;
  std::uint16_t keyCode;
};
constexpr ModifierBit kModifiers[] = {
    {clutter::shift, event_flag::shift, key_code::leftShift},
    {clutter::control, event_flag::control, key_code::leftControl},
    {clutter::mod1, event_flag::option, key_code::leftOption},
    {clutter::super | clutter::meta, event_flag::command, key_code::leftCommand},
    {clutter::lock, event_flag::capsLock, key_code::capsLock},
};

std::uint64_t flagsOf(std::uint32_t state) {
  std::uint64_t flags = 0;
  for (const ModifierBit& modifier : kModifiers)
    if (state & modifier.shellBit)
      flags |= modifier.flag;
  return flags;
}

// Input from a device without a node is some program's, as XTEST's is on X11.
InputEvent sourced(InputEvent event, bool physical) {
  event.sourceStateID = physical ? source_state::hidSystem : source_state::privateState;
  return event;
}

// Watches input through the extension's signals, read on the queue it was attached to.
class GnomeShellTap : public EventTap {
 public:
  GnomeShellTap(EventMask mask, InputEventHandler handler)
      : mask_(mask), handler_(std::move(handler)) {}
  ~GnomeShellTap() override { invalidate(); }

  Result<void> attach(std::shared_ptr<Queue> queue) override {
    Result<std::unique_ptr<ShellSignalWatch>> signals =
        ShellSignalWatch::start({"WatchInput", "u", shellWatchOf(mask_)}, queue,
                                [this](sd_bus_message* message) { deliver(message); });
    if (!signals)
      return signals.failure();
    signals_ = std::move(*signals);
    return {};
  }

  void setEnabled(bool enabled) override { enabled_ = enabled && signals_; }
  bool isEnabled() const override { return enabled_; }

  void invalidate() override {
    enabled_ = false;
    signals_.reset();
  }

 private:
  void deliver(sd_bus_message* message) {
    std::vector<InputEvent> events;
    if (sd_bus_message_is_signal(message, nullptr, "Escape")) {
      int physical = 0;
      if (sd_bus_message_read(message, "b", &physical) >= 0)
        events.push_back(inputEventOf({physical != 0}));
    } else if (sd_bus_message_is_signal(message, nullptr, "OptionChord")) {
      int rightLast = 0, physical = 0;
      if (sd_bus_message_read(message, "bb", &rightLast, &physical) >= 0)
        events = inputEventsOf({.rightLast = rightLast != 0, .physical = physical != 0}, state_);
    } else if (sd_bus_message_is_signal(message, nullptr, "InputState")) {
      ShellInputState next;
      int physical = 0;
      if (sd_bus_message_read(message, "uddb", &next.state, &next.location.x, &next.location.y,
                              &physical) < 0)
        return;
      next.physical = physical != 0;
      events = inputEventsOf(state_, next);
      state_ = next.state;
    }
    for (const InputEvent& event : events)
      if (enabled_ && eventMaskContains(mask_, event.type))
        handler_(event);
  }

  const EventMask mask_;
  const InputEventHandler handler_;
  std::unique_ptr<ShellSignalWatch> signals_;
  std::atomic<bool> enabled_ = false;
  std::uint32_t state_ = 0;
};

// The Clutter button of a release of the host's button `mouseButton` (0 left, 1 right, 2 centre),
// or nothing when `type` is no button release.
std::optional<std::uint32_t> releasedButtonOf(std::uint32_t type, int mouseButton) {
  constexpr std::uint32_t kButtons[] = {clutter::button1, clutter::button3, clutter::button2};
  const bool release = type == event_type::leftMouseUp || type == event_type::rightMouseUp ||
                       type == event_type::otherMouseUp;
  if (!release || mouseButton < 0 || mouseButton > 2)
    return std::nullopt;
  return kButtons[mouseButton];
}

class GnomeShellEvents : public EventsPlatform {
 public:
  GnomeShellEvents(std::shared_ptr<EventsPlatform> compositor,
                   std::shared_ptr<GnomeShellBridge> bridge)
      : compositor_(std::move(compositor)), bridge_(std::move(bridge)) {}

  Result<std::shared_ptr<EventTap>> createListenOnlyTap(EventMask mask,
                                                        InputEventHandler handler) override {
    return std::shared_ptr<EventTap>(std::make_shared<GnomeShellTap>(mask, std::move(handler)));
  }
  // Releases through the shell, which drops a release from any device but the one that pressed:
  // a button that some device holds cannot be released, one that none holds needs nothing, and
  // the modifiers are let go of by the shell (releaseModifiers). Other events are the
  // compositor's.
  Result<PostedEvent> makeEvent(std::uint32_t type, int mouseButton,
                                EventLocation location) override {
    const std::optional<std::uint32_t> button = releasedButtonOf(type, mouseButton);
    if (!button && type != event_type::flagsChanged)
      return compositor_->makeEvent(type, mouseButton, location);
    const Result<GnomeShellBridge::HeldInput> held = bridge_->heldInput();
    if (!held)
      return held.failure();
    if (button && (held->buttons & *button))
      return GlimpseFailure{"", "another device holds the button, and only it can release it"};
    if (!button && !held->modifiersReleasable)
      return GlimpseFailure{"", "the shell has applied no keymap to build again"};
    return PostedEvent{.type = type, .mouseButton = mouseButton, .location = location};
  }
  void post(const std::vector<PostedEvent>& events) override {
    for (const PostedEvent& event : events) {
      // No device holds the button: it is up already.
      if (releasedButtonOf(event.type, event.mouseButton))
        continue;
      if (event.type != event_type::flagsChanged || event.flags != 0)
        compositor_->post({event});
      else if (const Result<void> released = bridge_->releaseModifiers(); !released)
        trace("gnome", "the modifiers were not released: ", released.failure().message);
    }
  }
  std::optional<EventLocation> pointerLocation() override { return compositor_->pointerLocation(); }
  std::shared_ptr<void> addGlobalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<void(std::uint16_t)> onKeyDown) override {
    return compositor_->addGlobalKeyDownMonitor(std::move(queue), std::move(onKeyDown));
  }
  std::shared_ptr<void> addLocalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<bool(std::uint16_t)> onKeyDown) override {
    return compositor_->addLocalKeyDownMonitor(std::move(queue), std::move(onKeyDown));
  }

 private:
  const std::shared_ptr<EventsPlatform> compositor_;
  const std::shared_ptr<GnomeShellBridge> bridge_;
};

}  // namespace

std::vector<InputEvent> inputEventsOf(std::uint32_t previous, const ShellInputState& next) {
  struct Button {
    std::uint32_t shellBit;
    std::uint32_t type;
  };
  constexpr Button kButtons[] = {{clutter::button1, event_type::leftMouseDown},
                                 {clutter::button3, event_type::rightMouseDown},
                                 {clutter::button2, event_type::otherMouseDown}};
  std::vector<InputEvent> events;
  for (const ModifierBit& modifier : kModifiers) {
    if ((previous ^ next.state) & modifier.shellBit) {
      events.push_back(sourced({.type = event_type::flagsChanged,
                                .keyCode = modifier.keyCode,
                                .flags = flagsOf(next.state),
                                .location = next.location},
                               next.physical));
    }
  }
  for (const Button& button : kButtons) {
    if ((next.state & button.shellBit) && !(previous & button.shellBit)) {
      events.push_back(
          sourced({.type = button.type, .flags = flagsOf(next.state), .location = next.location},
                  next.physical));
    }
  }
  return events;
}

std::uint32_t shellWatchOf(EventMask mask) {
  const bool keys = eventMaskContains(mask, event_type::keyDown);
  const bool modifiers = eventMaskContains(mask, event_type::flagsChanged);
  const bool clicks = eventMaskContains(mask, event_type::leftMouseDown) ||
                      eventMaskContains(mask, event_type::rightMouseDown) ||
                      eventMaskContains(mask, event_type::otherMouseDown);
  return (keys ? shell_watch::escape : 0) | (modifiers || clicks ? shell_watch::state : 0) |
         (modifiers && !keys ? shell_watch::optionChord : 0);
}

std::vector<InputEvent> inputEventsOf(const ShellOptionChord& chord, std::uint32_t state) {
  const std::uint64_t held = flagsOf(state) | event_flag::option;
  const std::uint16_t firstKey = chord.rightLast ? key_code::leftOption : key_code::rightOption;
  const std::uint16_t secondKey = chord.rightLast ? key_code::rightOption : key_code::leftOption;
  const std::uint64_t firstSide =
      chord.rightLast ? event_flag::deviceLeftOption : event_flag::deviceRightOption;
  const auto change = [&](std::uint16_t keyCode, std::uint64_t flags) {
    return sourced({.type = event_type::flagsChanged, .keyCode = keyCode, .flags = flags},
                   chord.physical);
  };
  return {change(firstKey, held | firstSide),
          change(secondKey, held | event_flag::deviceLeftOption | event_flag::deviceRightOption)};
}

InputEvent inputEventOf(const ShellEscape& escape) {
  return sourced({.type = event_type::keyDown, .keyCode = key_code::escape}, escape.physical);
}

std::shared_ptr<EventsPlatform> makeGnomeShellEvents(std::shared_ptr<EventsPlatform> compositor,
                                                     std::shared_ptr<GnomeShellBridge> bridge) {
  return std::make_shared<GnomeShellEvents>(std::move(compositor), std::move(bridge));
}

}  // namespace glimpse
