#include "input/held_input_release.h"

#include <gtest/gtest.h>

#include "platform/sim/sim_events.h"

namespace glimpse {
namespace {

TEST(HeldInputReleaseTest, ReleasesTheThreeButtonsAtThePointerThenEveryModifier) {
  SimEvents events;
  events.pointer = EventLocation{812.5, 97};
  const HeldInputRelease release = releaseHeldInputEvents(events);
  EXPECT_EQ(release, (HeldInputRelease{
                         .released = true,
                         .details = std::vector<std::string>{"left_mouse_up", "right_mouse_up",
                                                             "other_mouse_up", "modifier_flags"}}));
  const EventLocation at{812.5, 97};
  EXPECT_EQ(events.posted, (std::vector<PostedEvent>{{event_type::leftMouseUp, 0, at, 0},
                                                     {event_type::rightMouseUp, 1, at, 0},
                                                     {event_type::otherMouseUp, 2, at, 0},
                                                     {event_type::flagsChanged, 0, at, 0}}));
}

TEST(HeldInputReleaseTest, AnUnknownPointerPositionIsTheOrigin) {
  SimEvents events;
  ASSERT_TRUE(releaseHeldInputEvents(events).released);
  ASSERT_EQ(events.posted.size(), 4u);
  for (const PostedEvent& event : events.posted)
    EXPECT_EQ(event.location, EventLocation{});
}

TEST(HeldInputReleaseTest, AFailedCreationPostsNothing) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {event_type::leftMouseUp, "mouse_event_create_failed"},
      {event_type::rightMouseUp, "mouse_event_create_failed"},
      {event_type::otherMouseUp, "mouse_event_create_failed"},
      {event_type::flagsChanged, "flags_event_create_failed"},
  };
  for (const auto& [failingType, reason] : cases) {
    SimEvents events;
    events.failingEventTypes = {failingType};
    EXPECT_EQ(releaseHeldInputEvents(events),
              (HeldInputRelease{.released = false, .reason = reason}))
        << failingType;
    EXPECT_TRUE(events.posted.empty()) << failingType;
  }
}

}  // namespace
}  // namespace glimpse
