#include "modes/mode_index.h"

#include <gtest/gtest.h>

namespace glimpse {
namespace {

// Each mode connects to the servers it uses and builds only the areas it reads: the permission
// modes ask the X server about permissions alone, the audio modes never reach it, and only the
// modes with panels load what draws them.
TEST(PlatformNeedsTest, EachModeNeedsWhatItUses) {
  struct Case {
    GlimpseMode mode;
    bool display, audio, windowsAndInput, panels;
  };
  const Case cases[] = {
      {CheckPermissionsMode{}, true, false, false, false},
      {RequestPermissionsMode{}, true, false, false, false},
      {PreparePermissionSetupMode{}, true, false, false, false},
      {PermissionGuideMode{}, true, false, true, true},
      {WatchMode{}, true, false, true, true},
      {ComputerFramesMode{}, true, false, true, false},
      {AudioLevelMode{}, false, true, false, false},
      {ReleaseHeldInputMode{}, true, false, true, false},
      {EscapeMonitorMode{}, true, false, true, false},
      {ShieldMode{}, true, false, true, true},
      {ListAudioInputsMode{}, false, true, false, false},
  };
  for (const Case& c : cases) {
    const PlatformNeeds needs = platformNeedsOf(c.mode);
    SCOPED_TRACE(c.mode.index());
    EXPECT_EQ(needs.display, c.display);
    EXPECT_EQ(needs.audio, c.audio);
    EXPECT_EQ(needs.windowsAndInput, c.windowsAndInput);
    EXPECT_EQ(needs.panels, c.panels);
  }
}

}  // namespace
}  // namespace glimpse
