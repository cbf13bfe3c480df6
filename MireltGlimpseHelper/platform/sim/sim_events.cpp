/*
 * Simulates listen-only taps, key-down monitors and event posting, with tests supplying the input.
 * Injected events are checked against the subscribers alive at that moment, then handed to their
 * callbacks on the queue each one registered. SimEvents holds subscribers only weakly, so dropping
 * the returned pointer ends a subscription. A tap passes input on only after a successful attach
 * and setEnabled(true).
 */
#include "platform/sim/sim_events.h"

namespace glimpse {

SimEventTap::SimEventTap(EventMask mask, InputEventHandler handler, Result<void> attachResult)
    : mask(mask), handler_(std::move(handler)), attachResult_(std::move(attachResult)) {}

Result<void> SimEventTap::attach(std::shared_ptr<Queue> queue) {
  // A failed attach leaves the queue null, so attached() stays false and deliver() drops
  // everything.
  if (!attachResult_.ok())
    return attachResult_;
  queue_ = std::move(queue);
  return {};
}

void SimEventTap::setEnabled(bool enabled) {
  // Counts every call with true, even when the tap is already enabled.
  if (enabled)
    ++enableCount;
  enabled_ = enabled;
}

// The checks happen now, not when the task runs: an event queued before the tap is disabled or
// invalidated still reaches the handler.
void SimEventTap::deliver(const InputEvent& event) {
  if (!attached() || !isEnabled())
    return;
  if (!eventMaskContains(mask, event.type))
    return;
  queue_->async([handler = handler_, event] { handler(event); });
}

// The notice skips the mask and is sent even if the tap was already off. The tap then stays off
// until setEnabled(true).
void SimEventTap::disable(std::uint32_t type) {
  if (!attached() || invalidated)
    return;
  enabled_ = false;
  queue_->async([handler = handler_, type] { handler(InputEvent{.type = type}); });
}

Result<std::shared_ptr<EventTap>> SimEvents::createListenOnlyTap(EventMask mask,
                                                                 InputEventHandler handler) {
  // Failed attempts count as well.
  ++tapCreationCount;
  if (tapCreationFailure)
    return *tapCreationFailure;
  // The attach outcome is fixed at creation, so changing tapAttachFailure later affects only new
  // taps.
  Result<void> attachResult;
  if (tapAttachFailure)
    attachResult = *tapAttachFailure;
  auto tap = std::make_shared<SimEventTap>(mask, std::move(handler), attachResult);
  taps_.push_back(tap);
  return std::shared_ptr<EventTap>(tap);
}

Result<PostedEvent> SimEvents::makeEvent(std::uint32_t type, int mouseButton,
                                         EventLocation location) {
  if (failingEventTypes.contains(type)) {
    return GlimpseFailure{"event_create_failed", "The simulated event could not be created."};
  }
  return PostedEvent{.type = type, .mouseButton = mouseButton, .location = location};
}

// Only records the events; they are not fed back to the taps.
void SimEvents::post(const std::vector<PostedEvent>& events) {
  posted.insert(posted.end(), events.begin(), events.end());
}

std::shared_ptr<void> SimEvents::addGlobalKeyDownMonitor(
    std::shared_ptr<Queue> queue, std::function<void(std::uint16_t keyCode)> onKeyDown) {
  auto monitor = std::make_shared<KeyMonitor>(KeyMonitor{std::move(queue), std::move(onKeyDown)});
  keyMonitors_.push_back(monitor);
  return monitor;
}

std::shared_ptr<void> SimEvents::addLocalKeyDownMonitor(
    std::shared_ptr<Queue> queue, std::function<bool(std::uint16_t keyCode)> onKeyDown) {
  auto monitor =
      std::make_shared<LocalKeyMonitor>(LocalKeyMonitor{std::move(queue), std::move(onKeyDown)});
  localKeyMonitors_.push_back(monitor);
  return monitor;
}

// With no live monitor the key is passed on at once, within this call; otherwise the decision is
// made later on the queue.
void SimEvents::pressKeyInHelperWindow(std::uint16_t keyCode) {
  std::shared_ptr<Queue> queue;
  for (const auto& weakMonitor : localKeyMonitors_) {
    if (auto monitor = weakMonitor.lock(); monitor && !queue)
      queue = monitor->queue;
  }
  if (!queue) {
    keysPassedOn.push_back(keyCode);
    return;
  }
  queue->async([this, keyCode] {
    // Looks the monitors up again, since some may have gone since the key was queued. The strong
    // copies also let a callback add or release monitors without disturbing the loop.
    std::vector<std::shared_ptr<LocalKeyMonitor>> live;
    for (const auto& weakMonitor : localKeyMonitors_) {
      if (auto monitor = weakMonitor.lock())
        live.push_back(std::move(monitor));
    }
    for (const auto& monitor : live) {
      // True swallows the key: if the second of three monitors returns true, the third never sees
      // it and keysPassedOn is unchanged.
      if (monitor->onKeyDown(keyCode))
        return;
    }
    keysPassedOn.push_back(keyCode);
  });
}

void SimEvents::deliver(const InputEvent& event) {
  for (const auto& tap : liveTaps())
    tap->deliver(event);
}

void SimEvents::deliverFlagsChanged(std::uint16_t keyCode, std::uint64_t flags) {
  deliver(InputEvent{.type = event_type::flagsChanged, .keyCode = keyCode, .flags = flags});
}

void SimEvents::pressKeyInOtherApplication(std::uint16_t keyCode) {
  for (const auto& weakMonitor : keyMonitors_) {
    if (auto monitor = weakMonitor.lock()) {
      // Every live monitor gets the key on its own queue, and none can swallow it.
      monitor->queue->async([onKeyDown = monitor->onKeyDown, keyCode] { onKeyDown(keyCode); });
    }
  }
}

void SimEvents::disableTaps(std::uint32_t type) {
  for (const auto& tap : liveTaps())
    tap->disable(type);
}

// The returned strong pointers keep the taps alive while callers loop over them.
std::vector<std::shared_ptr<SimEventTap>> SimEvents::liveTaps() const {
  std::vector<std::shared_ptr<SimEventTap>> live;
  for (const auto& weakTap : taps_) {
    if (auto tap = weakTap.lock(); tap && !tap->invalidated)
      live.push_back(tap);
  }
  return live;
}

}  // namespace glimpse
