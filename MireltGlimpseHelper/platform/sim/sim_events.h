#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/events.h"

namespace glimpse {

class SimEvents;

// A simulated tap: records what the core does with it; events reach its handler on the attached
// queue while it is attached and enabled.
class SimEventTap : public EventTap {
 public:
  SimEventTap(EventMask mask, InputEventHandler handler, Result<void> attachResult);

  Result<void> attach(std::shared_ptr<Queue> queue) override;
  void setEnabled(bool enabled) override;
  bool isEnabled() const override { return enabled_ && !invalidated; }
  void invalidate() override { invalidated = true; }

  bool attached() const { return queue_ != nullptr; }
  void deliver(const InputEvent& event);
  // The platform switches the tap off and tells it with the notice `type`.
  void disable(std::uint32_t type);

  const EventMask mask;
  bool invalidated = false;
  int enableCount = 0;

 private:
  InputEventHandler handler_;
  Result<void> attachResult_;
  std::shared_ptr<Queue> queue_;
  bool enabled_ = false;
};

// A scriptable input system. Tests inject events with `deliver` (every live tap whose mask
// holds the type receives it) and script failures through the public fields.
class SimEvents : public EventsPlatform {
 public:
  Result<std::shared_ptr<EventTap>> createListenOnlyTap(EventMask mask,
                                                        InputEventHandler handler) override;
  Result<PostedEvent> makeEvent(std::uint32_t type, int mouseButton,
                                EventLocation location) override;
  bool supportsGlobalKeyTap() const override { return globalKeyTap; }
  std::optional<EventLocation> pointerLocation() override { return pointer; }
  void post(const std::vector<PostedEvent>& events) override;
  std::shared_ptr<void> addGlobalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<void(std::uint16_t keyCode)> onKeyDown) override;
  std::shared_ptr<void> addLocalKeyDownMonitor(
      std::shared_ptr<Queue> queue, std::function<bool(std::uint16_t keyCode)> onKeyDown) override;

  // Delivers `event` to every live tap that listens for its type.
  void deliver(const InputEvent& event);
  // A modifier change of `keyCode` leaving `flags` held.
  void deliverFlagsChanged(std::uint16_t keyCode, std::uint64_t flags);
  // A key press that goes to another application: reaches the global key-down monitors.
  void pressKeyInOtherApplication(std::uint16_t keyCode);
  // A key press that goes to a window of the helper: the local monitors see it in the order they
  // were added, on the first one's queue, until one swallows it; a key that none swallows is
  // appended to `keysPassedOn`.
  void pressKeyInHelperWindow(std::uint16_t keyCode);
  // Switches every live tap off with the notice `type`.
  void disableTaps(std::uint32_t type);
  // The taps that are neither invalidated nor released.
  std::vector<std::shared_ptr<SimEventTap>> liveTaps() const;

  // When set, tap creation fails with it.
  std::optional<GlimpseFailure> tapCreationFailure;
  // When set, attaching a new tap fails with it.
  std::optional<GlimpseFailure> tapAttachFailure;
  // False: a platform where no tap sees other applications' input.
  bool globalKeyTap = true;
  // Event types whose creation fails in makeEvent.
  std::set<std::uint32_t> failingEventTypes;
  std::optional<EventLocation> pointer;
  std::vector<PostedEvent> posted;
  std::vector<std::uint16_t> keysPassedOn;
  int tapCreationCount = 0;

 private:
  struct KeyMonitor {
    std::shared_ptr<Queue> queue;
    std::function<void(std::uint16_t)> onKeyDown;
  };
  std::vector<std::weak_ptr<SimEventTap>> taps_;
  struct LocalKeyMonitor {
    std::shared_ptr<Queue> queue;
    std::function<bool(std::uint16_t)> onKeyDown;
  };
  std::vector<std::weak_ptr<KeyMonitor>> keyMonitors_;
  std::vector<std::weak_ptr<LocalKeyMonitor>> localKeyMonitors_;
};

}  // namespace glimpse
