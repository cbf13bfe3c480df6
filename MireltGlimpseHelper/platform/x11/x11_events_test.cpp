/*
 * Checks the two pure translations behind X11 input, from keysym to key code and modifier side,
 * and from device bits to modifier flags; both are called directly, so no X server is needed.
 */
#include "platform/x11/x11_events.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

struct KeysymCase {
  xcb_keysym_t keysym;
  std::uint16_t keyCode;
  // Also decides the expected isModifier(): a row with 0 here must not be a modifier.
  std::uint64_t deviceFlag;
};

TEST(X11KeyTranslationTest, MapsKeysymsToTheHostsKeyCodesAndSides) {
  // Both cases of a letter share one key code, so 'a' and 'A' both expect 0, while a keysym
  // without a host key expects key_code::unknown.
  const KeysymCase cases[] = {
      {0xff1b, key_code::escape, 0},                                   // Escape
      {0xffe9, key_code::leftOption, event_flag::deviceLeftOption},    // Alt_L
      {0xffe7, key_code::leftOption, event_flag::deviceLeftOption},    // Meta_L
      {0xffea, key_code::rightOption, event_flag::deviceRightOption},  // Alt_R
      {0xfe03, key_code::rightOption, event_flag::deviceRightOption},  // ISO_Level3_Shift
      {0xffe1, key_code::leftShift, event_flag::deviceLeftShift},
      {0xffe2, key_code::rightShift, event_flag::deviceRightShift},
      {0xffe3, key_code::leftControl, event_flag::deviceLeftControl},
      {0xffe4, key_code::rightControl, event_flag::deviceRightControl},
      {0xffeb, key_code::leftCommand, event_flag::deviceLeftCommand},  // Super_L
      {0xffec, key_code::rightCommand, event_flag::deviceRightCommand},
      {'a', 0, 0},
      {'A', 0, 0},
      {'q', 12, 0},
      {'1', 18, 0},
      {' ', key_code::space, 0},
      {0xff0d, key_code::returnKey, 0},
      {0xffbe, 122, 0},                // F1
      {0xffc9, 111, 0},                // F12
      {0xff51, 123, 0},                // Left
      {0x20ac, key_code::unknown, 0},  // EuroSign
  };
  for (const KeysymCase& c : cases) {
    KeyTranslation key = translateKeysym(c.keysym);
    // A failed expectation does not stop the loop, so the keysym is printed in hex to tell which
    // row failed.
    EXPECT_EQ(key.keyCode, c.keyCode) << std::hex << c.keysym;
    EXPECT_EQ(key.modifierDeviceFlag, c.deviceFlag) << std::hex << c.keysym;
    EXPECT_EQ(key.isModifier(), c.deviceFlag != 0) << std::hex << c.keysym;
  }
  // Caps Lock stays out of the table because isCapsLock alone makes isModifier() true, whatever
  // its device bit.
  EXPECT_TRUE(translateKeysym(0xffe5).isCapsLock);
  EXPECT_EQ(translateKeysym(0xffe5).keyCode, key_code::capsLock);
}

TEST(X11KeyTranslationTest, DeviceBitsImplyTheirSideIndependentFlags) {
  EXPECT_EQ(modifierFlagsForDeviceFlags(0), 0u);
  EXPECT_EQ(modifierFlagsForDeviceFlags(event_flag::deviceRightOption),
            event_flag::deviceRightOption | event_flag::option);
  // Sides may be mixed: the three device bits stay set and each adds its own general flag, with no
  // option flag among them.
  EXPECT_EQ(
      modifierFlagsForDeviceFlags(event_flag::deviceLeftShift | event_flag::deviceRightControl |
                                  event_flag::deviceLeftCommand),
      event_flag::deviceLeftShift | event_flag::deviceRightControl | event_flag::deviceLeftCommand |
          event_flag::shift | event_flag::control | event_flag::command);
}

}  // namespace
}  // namespace glimpse
