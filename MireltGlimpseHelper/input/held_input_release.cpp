#include "input/held_input_release.h"

#include "core/trace.h"

namespace glimpse {

namespace {

struct MouseRelease {
  std::uint32_t type;
  int button;
  const char* detail;
};

constexpr MouseRelease kMouseReleases[] = {
    {event_type::leftMouseUp, 0, "left_mouse_up"},
    {event_type::rightMouseUp, 1, "right_mouse_up"},
    {event_type::otherMouseUp, 2, "other_mouse_up"},
};

HeldInputRelease notReleased(const char* reason, const GlimpseFailure& failure) {
  trace("held-input", reason, ": ", failure.message);
  return {.released = false, .reason = reason};
}

}  // namespace

HeldInputRelease releaseHeldInputEvents(EventsPlatform& events) {
  const EventLocation pointer = events.pointerLocation().value_or(EventLocation{});
  std::vector<PostedEvent> releases;
  std::vector<std::string> details;
  for (const MouseRelease& release : kMouseReleases) {
    Result<PostedEvent> event = events.makeEvent(release.type, release.button, pointer);
    if (!event.ok())
      return notReleased("mouse_event_create_failed", event.failure());
    releases.push_back(*event);
    details.emplace_back(release.detail);
  }
  Result<PostedEvent> modifiers = events.makeEvent(event_type::flagsChanged, 0, pointer);
  if (!modifiers.ok())
    return notReleased("flags_event_create_failed", modifiers.failure());
  modifiers->flags = 0;
  releases.push_back(*modifiers);
  details.emplace_back("modifier_flags");
  events.post(releases);
  return {.released = true, .details = std::move(details)};
}

}  // namespace glimpse
