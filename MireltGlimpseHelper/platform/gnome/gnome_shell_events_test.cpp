/*
 * Checks the conversions from the shell extension's reports to the host's events, and from a tap's
 * event mask to the bits the extension watches. Each is called as a plain function on made-up
 * values, so no shell, bridge or compositor has to run. The tests are mostly tables of named
 * cases, and a failure prints the name of its case. Source state is checked along with the events,
 * since it separates a device's input from a program's.
 */
#include "platform/gnome/gnome_shell_events.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

// Positions in Clutter's modifier mask. Alt is one bit for both keys, so a change of it alone can
// only be expected as the left key's code.
constexpr std::uint32_t kShift = 1 << 0, kControl = 1 << 2, kAlt = 1 << 3, kButton1 = 1 << 8,
                        kButton2 = 1 << 9, kButton3 = 1 << 10, kSuper = 1 << 26;

// Each change of the shell's state becomes the host's events: presses, never releases.
TEST(GnomeShellInput, StateChangesBecomePressesAndModifierChanges) {
  struct Case {
    const char* name;
    std::uint32_t previous, next;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> events;  // type, key code
    // One value for the whole case: the events of one change all carry the modifiers held after
    // it.
    std::uint64_t flags;
  };
  // Clutter counts the middle button as 2 and the right one as 3, hence kButton3 for
  // rightMouseDown. A modifier's release does bring an event: from kShift | kControl (5) to kShift
  // (1) the changed bit is 4, which gives a flagsChanged with Control's key code and only Shift
  // left in the flags.
  const Case cases[] = {
      {"LeftPress", 0, kButton1, {{event_type::leftMouseDown, 0}}, 0},
      {"LeftRelease", kButton1, 0, {}, 0},
      {"RightAndMiddle",
       0,
       kButton3 | kButton2,
       {{event_type::rightMouseDown, 0}, {event_type::otherMouseDown, 0}},
       0},
      {"AltDown", 0, kAlt, {{event_type::flagsChanged, key_code::leftOption}}, event_flag::option},
      {"ControlUpWhileShiftStays",
       kShift | kControl,
       kShift,
       {{event_type::flagsChanged, key_code::leftControl}},
       event_flag::shift},
      {"SuperWithClick",
       0,
       kSuper | kButton1,
       {{event_type::flagsChanged, key_code::leftCommand}, {event_type::leftMouseDown, 0}},
       event_flag::command},
      {"NothingChanged", kShift, kShift, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<InputEvent> events =
        inputEventsOf(c.previous, {.state = c.next, .location = {300, 200}, .physical = true});
    // Ends the test on a mismatch, because the loop below indexes both lists by the same number.
    ASSERT_EQ(events.size(), c.events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
      EXPECT_EQ(events[i].type, c.events[i].first);
      EXPECT_EQ(events[i].keyCode, c.events[i].second);
      EXPECT_EQ(events[i].flags, c.flags);
      EXPECT_EQ(events[i].location, (EventLocation{300, 200}));
      EXPECT_EQ(events[i].sourceStateID, source_state::hidSystem);
    }
  }
}

// The Option chord's tap alone has the chord's keys grabbed; a tap of key presses has Escape.
TEST(GnomeShellInput, EachTapWatchesWhatItsMaskNeeds) {
  const EventMask modifiers = eventMaskBit(event_type::flagsChanged);
  const EventMask keys = eventMaskBit(event_type::keyDown);
  const EventMask clicks = eventMaskBit(event_type::leftMouseDown);
  struct Case {
    const char* name;
    EventMask mask;
    std::uint32_t watched;
  };
  // Adding key presses to modifier changes swaps the chord for Escape: modifiers alone give 2 | 4
  // = 6, while keys, modifiers and clicks give 1 | 2 = 3.
  const Case cases[] = {
      {"OptionChord", modifiers, shell_watch::state | shell_watch::optionChord},
      {"EscapeMonitor", keys | modifiers | clicks, shell_watch::escape | shell_watch::state},
      {"KeysAlone", keys, shell_watch::escape},
      {"ClicksAlone", clicks, shell_watch::state},
      {"Nothing", 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shellWatchOf(c.mask), c.watched) << c.name;
}

// The chord's second key, in either order, is a press of the first Option key alone and then of
// both, with the other modifiers held.
TEST(GnomeShellInput, TheChordsSecondKeyBringsBothOptionKeysDown) {
  constexpr std::uint64_t kBoth = event_flag::deviceLeftOption | event_flag::deviceRightOption;
  struct Case {
    const char* name;
    bool rightLast;
    std::uint16_t firstKey, secondKey;
    std::uint64_t firstSide;
  };
  // With rightLast the left key was the one already held, so the first event names the left key
  // and carries its side bit alone.
  const Case cases[] = {
      {"LeftThenRight", true, key_code::leftOption, key_code::rightOption,
       event_flag::deviceLeftOption},
      {"RightThenLeft", false, key_code::rightOption, key_code::leftOption,
       event_flag::deviceRightOption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t held = event_flag::option | event_flag::shift;
    EXPECT_EQ(
        inputEventsOf({.rightLast = c.rightLast, .physical = true}, kAlt | kShift),
        (std::vector<InputEvent>{
            {.type = event_type::flagsChanged, .keyCode = c.firstKey, .flags = held | c.firstSide},
            {.type = event_type::flagsChanged, .keyCode = c.secondKey, .flags = held | kBoth}}));
  }
  // Element 1 is the second key's press, the one the device reported.
  EXPECT_EQ(inputEventsOf({.rightLast = true, .physical = false}, kAlt)[1].sourceStateID,
            source_state::privateState);
}

// A virtual device's input (the shell's own, another program's RemoteDesktop) is some program's.
TEST(GnomeShellInput, OnlyDevicesWithANodeArePhysical) {
  EXPECT_EQ(inputEventOf({.physical = true}),
            (InputEvent{.type = event_type::keyDown, .keyCode = key_code::escape}));
  EXPECT_EQ(inputEventOf({.physical = false}).sourceStateID, source_state::privateState);
  EXPECT_EQ(inputEventsOf(0, {.state = kButton1, .physical = false})[0].sourceStateID,
            source_state::privateState);
}

}  // namespace
}  // namespace glimpse
