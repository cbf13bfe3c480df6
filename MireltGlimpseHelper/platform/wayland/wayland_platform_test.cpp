#include "platform/wayland/wayland_platform.h"

#include <gtest/gtest.h>

#include "dispatch/virtual_scheduler.h"
#include "platform/capture.h"
#include "platform/events.h"
#include "platform/panels.h"
#include "platform/permissions.h"
#include "platform/windows.h"
#include "platform/workspace.h"

namespace glimpse {
namespace {

// A compositor that offers none of the protocols the helper uses (as GNOME's does not): every
// area answers at once that it is unavailable, and the permissions say so.
TEST(WaylandPlatform, ACompositorWithoutTheProtocolsAnswersUnavailableEverywhere) {
  Platform platform = makeWaylandPlatform(WaylandOffer{});
  EXPECT_EQ(platform.backend, "wayland");
  for (const GlimpsePermission permission :
       {GlimpsePermission::accessibility, GlimpsePermission::inputMonitoring,
        GlimpsePermission::screenRecording}) {
    EXPECT_FALSE(platform.permissions->isGranted(permission));
    EXPECT_FALSE(platform.permissions->request(permission));
  }
  EXPECT_FALSE(platform.windows->supportsWindowList());
  EXPECT_EQ(platform.windows->onScreenWindows(), std::nullopt);
  EXPECT_EQ(platform.workspace->frontmostApplication(), std::nullopt);
  EXPECT_FALSE(platform.events->supportsGlobalKeyTap());
  EXPECT_FALSE(platform.events->createListenOnlyTap(~EventMask{0}, {}).ok());
  EXPECT_FALSE(platform.events->makeEvent(event_type::leftMouseUp, 0, {}).ok());
  EXPECT_EQ(platform.events->addGlobalKeyDownMonitor(nullptr, {}), nullptr);
  EXPECT_FALSE(platform.panels->supportsPanels());

  VirtualScheduler scheduler;
  std::optional<Result<ShareableContent>> content;
  platform.capture->shareableContent(scheduler.mainQueue(),
                                     [&](Result<ShareableContent> reply) { content = reply; });
  scheduler.runUntilIdle();
  ASSERT_TRUE(content.has_value());
  EXPECT_FALSE(content->ok());
  EXPECT_FALSE(platform.capture->makeStream({}, {}, scheduler.mainQueue(), {}).ok());
}

TEST(WaylandPlatform, EachOfferedProtocolServesItsAreaAndNoGlobalTapEver) {
  Platform platform = makeWaylandPlatform(
      WaylandOffer{.toplevelList = true, .screencopy = true, .layerShell = true});
  EXPECT_EQ(platform.backend, "wayland-wlroots");
  EXPECT_TRUE(platform.windows->supportsWindowList());
  EXPECT_TRUE(platform.panels->supportsPanels());
  EXPECT_TRUE(platform.permissions->isGranted(GlimpsePermission::screenRecording));
  EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::inputMonitoring));
  EXPECT_FALSE(platform.permissions->isGranted(GlimpsePermission::accessibility));
  EXPECT_FALSE(platform.events->supportsGlobalKeyTap());
}

}  // namespace
}  // namespace glimpse
